/*
 * Builds the command tree on CLI11 and carries one command line from its words to an exit status.
 * Commands are added through addCommand, which ties each CLI11 App to its definition and argument
 * list, and this must happen before Execute. Execute finds the target command, parses with the
 * others disabled, then loads configuration and logging, checks the argument count and runs the
 * command. The run functions wrap this, turning errors and exceptions into status 1.
 */
#include "cli/root.h"

#include <fmt/format.h>

#include <cstdlib>
#include <iostream>
#include <string_view>

#include "base/text.h"

#include "cli/completion.h"
#include "cli/help.h"
#include "cli/version.h"
#include "logger/logger.h"

namespace velkor::cli {

namespace {

constexpr const char* kRootShort = "Command line interface for Velkor Addon Manager";
constexpr const char* kRootLong =
    "velkor-cli is a fast and flexible CLI to manage your Elder Scrolls Online addons.\n\n"
    "Exit status: 0 when the command did its work; 1 when it failed (the error is printed:\n"
    "on standard error, or as the \"error\" key with -o json / yaml), when any addon of an\n"
    "update or an import failed, or when the command line was wrong.";

// Looks in the command first and then in its parents, because global options may also be typed
// after a sub-command.
const CLI::Option* findOption(const CLI::App* app, const std::string& name) {
  for (; app != nullptr; app = app->get_parent()) {
    if (const CLI::Option* o = app->get_option_no_throw(name)) return o;
  }
  return nullptr;
}

// A flag is an option that expects no value (its type size is still 1 in
// CLI11, so the type size cannot tell flags from options).
bool takesValue(const CLI::Option* o) { return o != nullptr && o->get_items_expected_max() > 0; }

CLI::App* findSubcommand(CLI::App* app, const std::string& name) {
  // With a filter CLI11 returns the declared sub-commands; without one it would return only those
  // already parsed. check_name also matches aliases.
  for (CLI::App* s : app->get_subcommands([](CLI::App*) { return true; })) {
    if (s->check_name(name)) return s;
  }
  return nullptr;
}

// Enables the commands on the path from the root to `target` and disables
// every other one, so that an argument equal to the name of another command
// stays an argument.
void restrictTo(CLI::App* app, const std::vector<CLI::App*>& path) {
  // For "profile save list" the path is profile and save. The sibling command list is disabled, so
  // the word becomes the name of the new profile.
  for (CLI::App* s : app->get_subcommands([](CLI::App*) { return true; })) {
    bool onPath = std::find(path.begin(), path.end(), s) != path.end();
    s->disabled(!onPath);
    if (onPath) restrictTo(s, path);
  }
}

// Undoes restrictTo over the whole tree, so that help texts and the command itself meet the full
// set of commands.
void enableAll(CLI::App* app) {
  for (CLI::App* s : app->get_subcommands([](CLI::App*) { return true; })) {
    s->disabled(false);
    enableAll(s);
  }
}

// The parser's message in the words the rest of the program uses.
std::string parseErrorText(const CLI::ParseError& e) {
  std::string msg = e.what();
  const std::string convert = "Could not convert: ";
  if (msg.starts_with(convert)) {
    std::string rest = msg.substr(convert.size());
    // "Could not convert: --n = abc" becomes: invalid argument "abc" for "--n". The split is at
    // the first " = ", so a value that contains the same characters stays whole.
    if (size_t eq = rest.find(" = "); eq != std::string::npos) {
      return fmt::format("invalid argument \"{}\" for \"{}\"", rest.substr(eq + 3), rest.substr(0, eq));
    }
  }
  // "--log-path: 1 required TEXT missing" becomes "flag needs an argument: --log-path". The
  // leading dash is required so that messages about positional arguments keep their own wording.
  if (msg.ends_with(" missing") && msg.find(" required ") != std::string::npos) {
    if (size_t colon = msg.find(": "); colon != std::string::npos && msg.starts_with("-")) {
      return "flag needs an argument: " + msg.substr(0, colon);
    }
  }
  return msg;
}

}  // namespace

// Returns no error when count lies within min_ and max_, both included. Otherwise the bounds
// choose the wording: equal bounds give "accepts 1 arg(s), received 2", and a maximum of SIZE_MAX
// stands for no upper limit.
std::optional<Error> ArgsRule::check(size_t count) const {
  if (count >= min_ && count <= max_) return std::nullopt;
  if (min_ == max_) {
    return errorf(ErrorKind::InvalidArgument, "accepts {} arg(s), received {}", min_, count);
  }
  if (max_ == SIZE_MAX) {
    return errorf(ErrorKind::InvalidArgument, "requires at least {} arg(s), only received {}", min_, count);
  }
  return errorf(ErrorKind::InvalidArgument, "accepts between {} and {} arg(s), received {}", min_, max_, count);
}

Root::Root(Runtime& rt)
    : rt_(rt), app_(std::make_unique<CLI::App>(kRootShort, "velkor-cli")), formatter_(std::make_shared<HelpFormatter>()) {
  // Set before the first addCommand, because a CLI11 sub-command copies the formatter and settings
  // such as fallthrough from its parent when it is created.
  app_->formatter(formatter_);
  formatter_->describe(app_.get(), "", kRootLong, false);
  app_->set_help_flag("-h,--help", "Show help for velkor-cli");
  app_->set_version_flag("--version", fmt::format("velkor-cli version {}", Version()), "Show the version of velkor-cli");
  app_->add_option("-o,--output", globals_.output, "Output format (table, json, yaml)")->capture_default_str();
  app_->add_flag("-v,--verbose", globals_.verbose, "Enable verbose output");
  app_->add_option("-c,--context", globals_.context,
                   "Use this context for the command and make it the default context for later ones");
  app_->add_flag("--log", globals_.log, "Enable logging to file or standard out");
  app_->add_option("--log-path", globals_.logPath, "Path to the log file");
  app_->add_option("--log-format", globals_.logFormat, "Format of the logs: 'json' or 'text'")->capture_default_str();
  app_->add_option("--log-level", globals_.logLevel, "Log level (debug, info, warn, error)")->capture_default_str();
  app_->fallthrough();
  // Words nobody claims are kept instead of raising a parse error; Execute reads them back with
  // remaining and reports them in its own words.
  app_->allow_extras();

  addCommand(CommandSpec{
      .use = "help [command]",
      .aliases = {},
      .shortHelp = "Help about any command",
      .longHelp = "Shows the help of any command: velkor-cli help [path to command].",
      .args = ArgsRule::Any(),
      .run = [this](Runtime&, const std::vector<std::string>& topic) { return helpCommand(topic); },
  });
  CLI::App* completion = addCommand(CommandSpec{
      .use = "completion",
      .shortHelp = "Generate the autocompletion script for the specified shell",
      .longHelp = "Generates a completion script for velkor-cli. Load it into the current shell with\n"
                  "  source <(velkor-cli completion bash)",
  });
  // Creates the two commands bash and zsh, which differ only in their texts and in the flag
  // captured by the lambda.
  for (bool zsh : {false, true}) {
    addCommand(CommandSpec{.use = zsh ? "zsh" : "bash",
                           .shortHelp = zsh ? "Generate the autocompletion script for zsh"
                                            : "Generate the autocompletion script for bash",
                           .args = ArgsRule::Exact(0),
                           .run = [this, zsh](Runtime& rt, const std::vector<std::string>&) -> Result<void> {
                             // The script is generated when the command runs, so it is built from
                             // a tree that includes commands attached after this constructor.
                             rt.PrintText(bashCompletion(*app_, zsh));
                             return {};
                           }},
               completion);
  }
}

Root::~Root() = default;

CLI::App* Root::addCommand(const CommandSpec& def, CLI::App* parent) {
  if (parent == nullptr) parent = app_.get();
  // "apply ID_OR_NAME" is split into the name "apply" and the usage text "ID_OR_NAME". Without a
  // space the whole text is the name and the usage text is empty.
  size_t space = def.use.find(' ');
  std::string name = def.use.substr(0, space);
  std::string useArgs = space == std::string::npos ? "" : def.use.substr(space + 1);

  CLI::App* cmd = parent->add_subcommand(name, def.shortHelp);
  for (const auto& a : def.aliases) cmd->alias(a);
  cmd->set_help_flag("-h,--help", "Show help for " + HelpFormatter::commandPath(cmd));
  cmd->fallthrough();
  // CLI11 keeps a reference to command->args. The Command lives on the heap, so its address stays
  // the same when the pointer moves into commands_.
  auto command = std::make_unique<Command>();
  command->def = def;
  // Only commands that run accept free words. For a pure group they stay unclaimed, which lets
  // Execute report an unknown command.
  if (def.run) cmd->add_option("args", command->args, "Arguments");
  formatter_->describe(cmd, useArgs, def.longHelp, static_cast<bool>(def.run));
  commands_[cmd] = std::move(command);
  return cmd;
}

// Follows the command names at the start of the command line (skipping
// options and their values) down the tree; the first word that is not a
// sub-command of the current command ends the path.
CLI::App* Root::resolveCommandPath(const std::vector<std::string>& args) {
  CLI::App* cur = app_.get();
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Everything after "--" is an argument, even if it equals a command name.
    if (a == "--") break;
    if (a.size() > 1 && a[0] == '-') {
      // "--output=json" brings its value along, so the next word is not skipped.
      if (a.find('=') != std::string::npos) continue;
      if (a[1] == '-') {
        // In "--output json profile" the word json must be skipped, or it would be tried as a
        // command and end the path. An option that is not found counts as taking no value.
        if (takesValue(findOption(cur, a))) ++i;
      } else if (a.size() == 2) {
        if (takesValue(findOption(cur, a))) ++i;
      } else if (!takesValue(findOption(cur, a.substr(0, 2))) &&
                 takesValue(findOption(cur, std::string("-") + a.back()))) {
        ++i;  // a group of short flags ending with an option that takes a value
      }
      continue;
    }
    CLI::App* sub = findSubcommand(cur, a);
    if (sub == nullptr) break;
    cur = sub;
  }
  return cur;
}

// Prints the error with the usage of cmd and returns it as a failure, so Execute can return the
// result directly. The output form must already be set on rt_, since documentForm decides whether
// a document is printed too.
Result<void> Root::frameworkError(const Error& e, const CLI::App* cmd) {
  // Under -o json / yaml standard output still gets its one document.
  if (rt_.documentForm()) rt_.PrintError(e);
  rt_.err() << "Error: " << e.message() << "\n" << usageText(cmd);
  rt_.err().flush();
  return fail(e);
}

// The output form of a command line that did not parse: the option's value
// when the parser took it, else the environment's. (The settings file is not
// read for a command line that is refused.)
std::string Root::outputOfRefusedLine() const {
  // The count is tested because globals_.output holds its initial value when the option is absent,
  // and returning that would hide VELKOR_OUTPUT.
  if (const CLI::Option* o = app_->get_option_no_throw("--output"); o != nullptr && o->count() > 0) {
    return globals_.output;
  }
  if (const char* env = std::getenv("VELKOR_OUTPUT")) return env;
  return "";
}

std::string Root::helpText(const CLI::App* cmd) const { return formatter_->make_help(cmd, "", CLI::AppFormatMode::Normal); }

std::string Root::usageText(const CLI::App* cmd) const { return formatter_->usage(cmd); }

// Prints what the user needs to see before it returns a failure, so the caller only has to turn
// the result into a status.
Result<void> Root::Execute(const std::vector<std::string>& args) {
  CLI::App* target = resolveCommandPath(args);
  std::vector<CLI::App*> path;
  // Collects the target and its parents without the root. The order does not matter, as restrictTo
  // only searches the list.
  for (CLI::App* c = target; c != nullptr && c != app_.get(); c = c->get_parent()) path.push_back(c);
  restrictTo(app_.get(), path);

  std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them last first
  try {
    app_->parse(reversed);
  } catch (const CLI::CallForHelp&) {
    enableAll(app_.get());
    rt_.PrintText(helpText(target));
    return {};
  } catch (const CLI::CallForAllHelp&) {
    enableAll(app_.get());
    rt_.PrintText(helpText(target));
    return {};
  } catch (const CLI::CallForVersion& e) {
    rt_.PrintText(std::string(e.what()) + "\n");
    return {};
  } catch (const CLI::ParseError& e) {
    enableAll(app_.get());
    // The output form is set before frameworkError asks for it; initConfig, which normally sets
    // it, has not run at this point.
    rt_.useOutput(outputOfRefusedLine());
    return frameworkError(Error(parseErrorText(e), ErrorKind::InvalidArgument), target);
  }
  enableAll(app_.get());

  // The argument true also collects leftovers from the sub-commands. Only the first one is
  // reported.
  if (auto extras = app_->remaining(true); !extras.empty()) {
    const std::string& first = extras.front();
    // A word with a dash and more text is called an unknown flag; a lone "-" is treated as a word
    // and reported as an unknown command.
    if (first.size() > 1 && first[0] == '-') {
      rt_.useOutput(outputOfRefusedLine());
      return frameworkError(errorf(ErrorKind::InvalidArgument, "unknown flag: {}", text::quoted(first)), target);
    }
    std::string path = HelpFormatter::commandPath(target);
    Error e = errorf(ErrorKind::InvalidArgument, "unknown command \"{}\" for \"{}\"", text::quoted(first), path);
    rt_.useOutput(outputOfRefusedLine());
    if (rt_.documentForm()) rt_.PrintError(e);
    // Printed here rather than through frameworkError, because an unknown command gets a one-line
    // hint instead of the whole usage text.
    rt_.err() << "Error: " << e.message() << "\n" << fmt::format("Run '{} --help' for usage.\n", path);
    rt_.err().flush();
    return fail(e);
  }

  // Runs only for a line that parsed and left no extra words, so --help and refused lines return
  // before configuration and logging are touched.
  initConfig();

  auto it = commands_.find(target);
  // The root itself is not in commands_, so a bare velkor-cli prints its help here, as does a
  // group without a run function. Both count as success.
  if (it == commands_.end() || !it->second->def.run) {
    rt_.PrintText(helpText(target));
    return {};
  }
  Command& cmd = *it->second;
  if (auto e = cmd.def.args.check(cmd.args.size())) return frameworkError(*e, target);
  // An error that the command returns is printed here with its usage text.
  if (auto r = cmd.def.run(rt_, cmd.args); !r) return frameworkError(r.error(), target);
  return {};
}

// Ties each configuration key to its option and parsed value, with the two booleans passed as
// text. It has to run after parsing, when globals_ holds what was typed.
void Root::bindGlobals() {
  using cmdline::flagText;
  cmdline::bindOptions(rt_.config(), *app_,
                       {{"output", "--output", globals_.output},
                        {"verbose", "--verbose", flagText(globals_.verbose)},
                        {"context", "--context", globals_.context},
                        {"log", "--log", flagText(globals_.log)},
                        {"log-path", "--log-path", globals_.logPath},
                        {"log-format", "--log-format", globals_.logFormat},
                        {"log-level", "--log-level", globals_.logLevel}});
}

void Root::initConfig() {
  ConfigSource& cfg = rt_.config();
  // A failed load is reported but does not stop the command; the lookups below have fallbacks for
  // values that are missing.
  if (auto r = cfg.init(); !r) {
    rt_.err() << fmt::format("Failed to initialize configuration: {}\n", r.error().message());
  }
  bindGlobals();
  // From here on the plain lines of the command go to standard error when
  // standard output is to hold one document.
  rt_.useOutput(cfg.getString("output").value_or(""));

  bool enabled = cfg.getBool("log").value_or(false);
  std::string path = cfg.getString("log-path").value_or("");
  std::string format = cfg.getString("log-format").value_or("text");
  std::string level = cfg.getString("log-level").value_or("info");
  const bool verbose = cfg.getBool("verbose").value_or(false);
  if (verbose) {
    // Verbose replaces the configured log level, even one given with --log-level.
    level = "debug";
    // An explicit "log" (option, environment or configuration file) stands.
    if (!cfg.isSet("log")) enabled = true;
  }
  // Log lines on the console join the command's plain lines.
  const auto console = rt_.documentForm() ? logger::Console::StandardError : logger::Console::StandardOutput;
  // A logger that cannot start is reported, and the command still runs.
  if (auto r = logger::InitLogger(enabled, path, format, level, console); !r) {
    rt_.err() << fmt::format("Failed to initialize logger: {}\n", r.error().message());
  }
  rt_.err().flush();
  if (verbose) logger::Debug("Verbose mode enabled");
}

// Walks down one level per name, so "help profile save" shows the help of save. With no names it
// shows the help of the root.
Result<void> Root::helpCommand(const std::vector<std::string>& topic) {
  CLI::App* cur = app_.get();
  for (const auto& name : topic) {
    CLI::App* sub = findSubcommand(cur, name);
    if (sub == nullptr) {
      // Execute reports it, with the usage of the help command.
      return fail(errorf(ErrorKind::InvalidArgument, "unknown help topic \"{}\"", text::quoted(name)));
    }
    cur = sub;
  }
  rt_.PrintText(helpText(cur));
  return {};
}

int run(const std::vector<std::string>& args, Runtime& rt, const std::function<void(Root&)>& attach) {
  try {
    Root root(rt);
    // Commands must be attached before Execute, which looks for the target in the finished tree.
    // An empty function is allowed and adds nothing.
    if (attach) attach(root);
    const bool ok = static_cast<bool>(root.Execute(args));
    rt.finish();
    // Status 0 needs both a successful Execute and no failure recorded in rt, since a command can
    // return success after recording one. failed() is read after finish().
    return ok && !rt.failed() ? 0 : 1;
  } catch (const std::exception& e) {
    rt.err() << "Error: unexpected failure: " << e.what() << "\n";
  } catch (...) {
    rt.err() << "Error: unexpected failure\n";
  }
  rt.err().flush();
  return 1;
}

int run(int argc, char** argv) {
  // The version needs neither the command tree nor the configuration:
  // answered before either is built, it costs nothing but the start itself.
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::cout << fmt::format("velkor-cli version {}\n", Version());
    std::cout.flush();
    return std::cout ? 0 : 1;
  }
  std::vector<std::string> args;
  // Starts at 1 to leave out the program name, which the parser does not expect in this form.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  Runtime rt(std::cout, std::cerr, std::cin, defaultConfigSource());
  int status = run(args, rt);
  std::cout.flush();
  return status;
}

}  // namespace velkor::cli
