// What a second start of the program hands to the running one: its
// arguments (without the program's path) and its working folder, as one
// JSON document {"args": [text, ...], "cwd": text}. The same document on
// every system: over the lock's Unix socket on Linux (shell/single_instance.h),
// as one message over a named pipe on Windows (shell/windows).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velkor::desktop {

// Larger than any Windows command line can make it (32,767 UTF-16 units,
// each at most six bytes once escaped); a larger message is refused.
inline constexpr size_t kMaxInstanceMessage = 256 * 1024;

struct InstanceMessage {
  std::vector<std::string> args;
  std::string cwd;
  bool operator==(const InstanceMessage&) const = default;
};

// The document; invalid UTF-8 is replaced. Fails when it would be larger
// than kMaxInstanceMessage.
Result<std::string> encodeInstanceMessage(const InstanceMessage& message);
// The message, or none when `data` is larger than kMaxInstanceMessage, is
// not JSON or not of the shape above (every argument a text, the folder a
// text). Unknown keys are ignored.
std::optional<InstanceMessage> decodeInstanceMessage(std::string_view data);

}  // namespace velkor::desktop
