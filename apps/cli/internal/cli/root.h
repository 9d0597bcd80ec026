// The program frame of velkor-cli: the root command with its global options,
// the command tree, the start-up hook (initConfig) and the exit statuses.
//
// Commands are attached with Root::addCommand. Each one names its argument
// rule and its action; the frame parses the command line, runs initConfig,
// checks the rule and runs the action. An action returns an error only for
// failures the framework reports ("Error: " + message, then the command's
// usage, exit status 1); failures of the work itself are reported by the
// action with report() (Runtime::PrintError), which also marks the run as
// failed, so the process exits with status 1 as well.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "cli/runtime.h"

namespace velkor::cli {

class HelpFormatter;

// How many arguments a command accepts.
class ArgsRule {
 public:
  static ArgsRule Any() { return ArgsRule(0, SIZE_MAX); }
  // "accepts %d arg(s), received %d"
  static ArgsRule Exact(size_t n) { return ArgsRule(n, n); }
  // "requires at least %d arg(s), only received %d"
  static ArgsRule AtLeast(size_t n) { return ArgsRule(n, SIZE_MAX); }
  // "accepts between %d and %d arg(s), received %d"
  static ArgsRule Range(size_t min, size_t max) { return ArgsRule(min, max); }

  std::optional<Error> check(size_t count) const;

 private:
  ArgsRule(size_t min, size_t max) : min_(min), max_(max) {}
  size_t min_;
  size_t max_;
};

using Action = std::function<Result<void>(Runtime& rt, const std::vector<std::string>& args)>;

struct CommandSpec {
  // The use line: the command's name, then what its arguments are
  // ("search [query]").
  std::string use;
  std::vector<std::string> aliases;
  std::string shortHelp;  // shown in the parent's list of commands
  std::string longHelp;   // shown at the top of the command's own help; short help when empty
  ArgsRule args = ArgsRule::Any();
  // Empty for a command that only groups sub-commands: run on its own it
  // prints its help.
  Action run;
};

// The global options as given on the command line (their bound keys are the
// long names).
struct GlobalOptions {
  std::string output = "table";
  bool verbose = false;
  std::string context;
  bool log = false;
  std::string logPath;
  std::string logFormat = "text";
  std::string logLevel = "info";
};

class Root {
 public:
  explicit Root(Runtime& rt);
  ~Root();
  Root(const Root&) = delete;
  Root& operator=(const Root&) = delete;

  // Attaches a command under `parent` (the root when null) and returns it, so
  // the caller can add the command's own options. Help shows an option's
  // default when the option has a default text: capture_default_str() for
  // options with values, default_str("true") for a flag that is on by default.
  CLI::App* addCommand(const CommandSpec& def, CLI::App* parent = nullptr);

  // Parses `args` (without the program name), runs initConfig and the chosen
  // command. Framework errors are printed here and returned.
  Result<void> Execute(const std::vector<std::string>& args);

  // Sets up the configuration reader and the logger from the global options.
  void initConfig();

  CLI::App& app() { return *app_; }
  const GlobalOptions& globals() const { return globals_; }
  Runtime& runtime() { return rt_; }

  // The help text of a command, and its usage text (the help without the
  // description at the top).
  std::string helpText(const CLI::App* cmd) const;
  std::string usageText(const CLI::App* cmd) const;

 private:
  struct Command {
    CommandSpec def;
    std::vector<std::string> args;
  };
  CLI::App* resolveCommandPath(const std::vector<std::string>& args);
  void bindGlobals();
  Result<void> frameworkError(const Error& e, const CLI::App* cmd);
  std::string outputOfRefusedLine() const;
  Result<void> helpCommand(const std::vector<std::string>& topic);

  Runtime& rt_;
  std::unique_ptr<CLI::App> app_;
  std::shared_ptr<HelpFormatter> formatter_;
  GlobalOptions globals_;
  std::map<const CLI::App*, std::unique_ptr<Command>> commands_;
};

// Attaches the program's commands to the root.
void registerCommands(Root& root);

// Runs the program over the process's streams; returns the exit status.
int run(int argc, char** argv);
// Runs the program over the runtime's streams with the commands `attach`
// adds; returns the exit status. No exception leaves it: an unexpected one is
// reported as "Error: unexpected failure: ..." with exit status 1.
int run(const std::vector<std::string>& args, Runtime& rt,
        const std::function<void(Root&)>& attach = registerCommands);

}  // namespace velkor::cli
