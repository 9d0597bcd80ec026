// The protocol commands: registering the velkor:// URL scheme with the
// operating system and removing the registration. Their errors go to the
// framework (exit status 1).
#include <fmt/format.h>

#include <memory>
#include <ostream>

#include "base/text.h"
#include "cli/commands.h"
#include "platform/paths.h"
#include "protocol/protocol.h"

namespace velkor::cli {

namespace {

using Args = std::vector<std::string>;

// An empty execPath means the running program registers itself. A given path is passed on as it
// was typed.
Result<void> runRegister(Runtime& rt, const std::string& execPath) {
  std::string path = execPath;
  if (path.empty()) {
    auto self = platform::executablePath();
    if (!self) return failWrap("failed to get current executable path: ", self.error());
    path = self->string();
  }
  // The success line comes only after Register has returned without error, and it shows the path
  // that was used.
  if (auto r = protocol::Register(path); !r) return failWrap("failed to register protocol handler: ", r.error());
  rt.out() << fmt::format("Successfully registered velkor:// URL protocol handler pointing to {}\n",
                          text::quoted(path));
  return {};
}

Result<void> runUnregister(Runtime& rt, const Args&) {
  if (auto r = protocol::Unregister(); !r) return failWrap("failed to unregister protocol handler: ", r.error());
  rt.out() << "Successfully unregistered velkor:// URL protocol handler\n";
  return {};
}

}  // namespace

void registerProtocolCommands(Root& root) {
  CLI::App* protocol = root.addCommand(
      {.use = "protocol",
       .shortHelp = "Manage OS custom URL protocol registration for velkor://",
       .longHelp = "Manage OS registration for the custom URL protocol scheme velkor:// which is used to install "
                   "addons directly from the web UI."});
  // CLI11 keeps a reference to this string and fills it while parsing, long after this function
  // has returned. The copy of the shared pointer in the run lambda keeps the string alive.
  auto execPath = std::make_shared<std::string>();
  CLI::App* reg = root.addCommand(
      {.use = "register",
       .shortHelp = "Register the custom URL protocol handler in the OS",
       .run = [execPath](Runtime& rt, const Args&) { return runRegister(rt, *execPath); }},
      protocol);
  // The option is added to the App returned by addCommand, because CommandSpec as used here
  // describes only the command and its arguments.
  reg->add_option("--exec-path", *execPath,
                  "Override the executable path to register (defaults to current executable)");
  root.addCommand({.use = "unregister",
                   .shortHelp = "Unregister the custom URL protocol handler from the OS",
                   .run = runUnregister},
                  protocol);
}

}  // namespace velkor::cli
