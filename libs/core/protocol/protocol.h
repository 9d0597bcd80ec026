// Registration of the "velkor" URL scheme with the operating system, so that
// velkor:// links open the desktop program.
//
// Windows: the per-user registry keys below HKEY_CURRENT_USER\Software\Classes\velkor.
// Linux: a desktop entry in $XDG_DATA_HOME/applications (default
// ~/.local/share/applications) declaring x-scheme-handler/velkor, made the
// default handler with `xdg-mime default` when that command is installed.
#pragma once

#include <string_view>

#include "base/error.h"

namespace velkor::protocol {

inline constexpr std::string_view Scheme = "velkor";

// Registers the scheme for `executablePath`; an empty path means the running
// program. Registering again overwrites the earlier registration.
Result<void> Register(std::string_view executablePath);

// Removes the registration; succeeds when there is none.
Result<void> Unregister();

}  // namespace velkor::protocol
