#include "app/entry.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <filesystem>
#include <iostream>
#include <memory>

#include "app/app.h"
#include "bridge/method_table.h"
#include "cmdline/config_source.h"
#include "logger/logger.h"
#include "platform/files.h"
#include "platform/io.h"
#include "shell/shell.h"
#ifdef VELKOR_HAVE_WEBKIT
#include "shell/gtk/window_shell.h"
#endif

namespace velkor::desktop {

namespace {

// The log path in force: the default log path, replaced by the "log-path"
// flag; the last-resort reporting writes to it.
std::string logPath;

// Appends one line to the log file in force (created with mode 0666 before
// the umask), or writes it to standard error when no log path is set. An
// unopenable file gets nothing.
void reportLastResort(const std::string& text) {
  if (logPath.empty()) {
    std::cerr << text << "\n";
    std::cerr.flush();
    return;
  }
  int fd = platform::openForAppending(logPath, 0666);
  if (fd < 0) return;
  std::string line = text + "\n";
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

struct Flags {
  bool log = true;
  std::string logFormat = "json";
  std::string logLevel = "info";
  bool browser = false;
};

// The run step of the "desktop" command.
Result<void> runStep(const CLI::App& cmd, const Flags& flags, const std::vector<std::string>& args) {
  auto config = cmdline::defaultConfigSource();
  if (auto r = config->init(); !r) {
    std::cerr << fmt::format("Failed to initialize configuration: {}\n", r.error().message());
  }
  using cmdline::flagText;
  cmdline::bindOptions(*config, cmd,
                       {{"log", "--log", flagText(flags.log)},
                        {"log-path", "--log-path", logPath},
                        {"log-format", "--log-format", flags.logFormat},
                        {"log-level", "--log-level", flags.logLevel},
                        {"browser", "--browser", flagText(flags.browser)}});
  const bool logOn = config->getBool("log").value_or(true);
  if (auto r = logger::InitLogger(logOn, config->getString("log-path").value_or(""),
                                  config->getString("log-format").value_or("json"),
                                  config->getString("log-level").value_or("info"));
      !r) {
    std::cerr << fmt::format("Failed to initialize logger: {}\n", r.error().message());
  }
  std::cerr.flush();

#ifdef VELKOR_HAVE_WEBKIT
  // Before the App and the shell start threads: this changes the environment.
  if (!config->getBool("browser").value_or(false)) WindowShell::prepareEnvironment();
#endif
  auto app = std::make_shared<App>(findVelkorURI(args));

  ShellOptions options;
  options.instanceID = kInstanceID;
  options.browser = config->getBool("browser").value_or(false);
  options.useProgramLogger = logOn;
  options.args = args;

  ShellHooks hooks;
  hooks.startup = [app](Shell& shell) { app->startup(shell); };
  hooks.beforeClose = [app] { return app->beforeClose(); };
  hooks.shutdown = [app] { app->shutdown(); };
  hooks.secondInstance = [app](const std::vector<std::string>& a, const std::string& cwd) {
    app->onSecondInstanceLaunch(a, cwd);
  };
  // Calls may still run on worker threads when the shell stops: they keep the App alive.
  hooks.call = [app](const json::Json& request) {
    CallReply r;
    r.reply = HandleRequest(Methods(), *app, request, &r.malformed);
    return r;
  };
  if (auto r = RunShell(options, hooks); !r) {
    // A failing shell is a failure of the main path: the last-resort handler reports it.
    throw std::runtime_error(r.error().message());
  }
  return {};
}

}  // namespace

int run(const std::vector<std::string>& args) {
  // 1. The default log path.
  logPath = logger::DefaultLogPath();
  // 3. Its folder (a failure is ignored).
  if (!logPath.empty()) {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::path(logPath).parent_path();
    if (!dir.empty() && std::filesystem::create_directories(dir, ec)) {
      std::filesystem::permissions(dir, std::filesystem::perms(0755), ec);
    }
  }
  try {
    // 4. The command and its flags.
    Flags flags;
    CLI::App cmd("Velkor Addon Manager", "desktop");
    cmd.add_flag("--log{true}", flags.log, "Enable logging")->default_str("true");
    cmd.add_option("--log-path", logPath, "Path to the log file")->capture_default_str();
    cmd.add_option("--log-format", flags.logFormat, "Format of the logs: 'json' or 'text'")->capture_default_str();
    cmd.add_option("--log-level", flags.logLevel, "Log level (debug, info, warn, error)")->capture_default_str();
    cmd.add_flag("--browser", flags.browser, "Show the page in your web browser instead of a window");
    // Links and whatever the desktop passes along stay arguments.
    cmd.allow_extras();
    // 5. Parse and run.
    try {
      cmd.parse(std::vector<std::string>(args.rbegin(), args.rend()));
    } catch (const CLI::CallForHelp&) {
      std::cout << cmd.help();
      return 0;
    } catch (const CLI::ParseError& e) {
      // 6. A command-line error.
      std::cerr << "Error: " << e.what() << "\n";
      if (logPath.empty()) return 1;
      reportLastResort(fmt::format("Execution error: {}", e.what()));
      return 1;
    }
    for (const std::string& extra : cmd.remaining()) {
      if (extra.size() > 1 && extra[0] == '-') {
        std::cerr << "Error: unknown flag: " << extra << "\n";
        if (logPath.empty()) return 1;
        reportLastResort("Execution error: unknown flag: " + extra);
        return 1;
      }
    }
    if (auto r = runStep(cmd, flags, args); !r) {
      reportLastResort(fmt::format("Execution error: {}", r.error().message()));
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    // 7. The last-resort handler.
    reportLastResort(fmt::format("Fatal panic: {}", e.what()));
  } catch (...) {
    reportLastResort("Fatal panic: unknown failure");
  }
  return 1;
}

int run(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return run(args);
}

}  // namespace velkor::desktop
