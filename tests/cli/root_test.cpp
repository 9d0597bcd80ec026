// The program frame, in process: root command, help, global options bound to
// the configuration, argument rules, error reporting and exit statuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "cli/commands.h"
#include "cli/root.h"
#include "cli/version.h"
#include "logger/logger.h"
#include "support/test_support.h"

namespace velkor::cli {
namespace {

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  // A null `value` removes the variable for the object's lifetime, so a test can demand "not set"
  // as well as a given text. The name is copied because the destructor needs it again.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old text is copied before anything is changed, since the pointer from getenv may stop
    // being valid after setenv or unsetenv. A variable that was not set leaves `old_` empty, which
    // differs from one set to an empty string.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    // Puts back exactly the earlier state: a variable that existed gets its text again, one that
    // did not is removed rather than left empty.
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

struct Invocation {
  // Starts at -1, a value that none of the tests expect, so a status that was never assigned
  // cannot pass for 0 or 1.
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the frame over string streams with the commands `attach` adds (the
// program's own commands when there is none).
Invocation invoke(const std::vector<std::string>& args, const std::function<void(Root&)>& attach = {},
                  std::unique_ptr<ConfigSource> config = nullptr) {
  // The streams are declared before the Runtime that works on them, so they outlive it. The input
  // stream is empty: a command that reads from it meets the end of input at once instead of
  // waiting for a terminal.
  std::ostringstream out, err;
  std::istringstream in;
  Runtime rt(out, err, in, std::move(config));
  Invocation inv;
  inv.status = run(args, rt, [&](Root& root) {
    // A default-constructed std::function tests as false, which is how leaving out `attach`
    // selects the program's own commands.
    if (attach) {
      attach(root);
    } else {
      registerCommands(root);
    }
  });
  inv.out = out.str();
  inv.err = err.str();
  return inv;
}

// A small command tree like the program's: a listing command, a command with
// an argument rule, a group, and a command whose work fails.
struct Tree {
  // Grows with each action that runs and is not cleared between invocations. A test that expects
  // an exact list therefore uses a fresh Tree, or one whose earlier runs called nothing.
  std::vector<std::string> calls;
  std::vector<std::string> lastArgs;
  std::string lastOutput;

  // Each invocation builds a new Root, but the recording actions capture `this` and write into the
  // same Tree. The Tree must therefore stay alive and in place until the run is over.
  void attach(Root& root) {
    // Makes an action that notes its call under `name`. The inner lambda copies the name, because
    // the reference parameter is gone by the time the action runs. The output form is read inside
    // the action, so it is the value in force after options and environment have been applied.
    auto record = [this](const std::string& name) {
      return [this, name](Runtime& rt, const std::vector<std::string>& args) -> Result<void> {
        calls.push_back(name);
        lastArgs = args;
        lastOutput = rt.output();
        return {};
      };
    };
    // Has no argument rule, so extra words are accepted: `list ignored words` still runs.
    root.addCommand({.use = "list", .shortHelp = "List all installed addons", .run = record("list")});
    root.addCommand({.use = "search [query]",
                     .shortHelp = "Search for an addon",
                     .args = ArgsRule::AtLeast(1),
                     .run = record("search")});
    root.addCommand({.use = "dependents [library-name]",
                     .aliases = {"dependent", "deps-by", "used-by"},
                     .shortHelp = "List addons that depend on a specific library",
                     .args = ArgsRule::AtLeast(1),
                     .run = record("dependents")});
    // The returned parser node is handed to the following addCommand calls as their parent, which
    // is what makes them `context add`, `context use` and `context auto-detect` instead of root
    // commands.
    CLI::App* context = root.addCommand({.use = "context", .shortHelp = "Manage addon contexts"});
    root.addCommand({.use = "add [name] [addon_path] [saved_vars_path]",
                     .shortHelp = "Add a new context",
                     .args = ArgsRule::Range(2, 3),
                     .run = record("context add")},
                    context);
    root.addCommand({.use = "use [name]",
                     .shortHelp = "Set the default active context",
                     .args = ArgsRule::Exact(1),
                     .run = record("context use")},
                    context);
    root.addCommand({.use = "auto-detect [drives...]",
                     .shortHelp = "Automatically detect and configure contexts by scanning system drives",
                     .longHelp = "Automatically detects ESO Live and PTS addon folders.",
                     .run = record("context auto-detect")},
                    context);
    // Stands for work that reports its own failure: the result of report() is returned, so the
    // frame sets status 1 but prints neither the message again nor the usage.
    root.addCommand({.use = "install [id_or_url]",
                     .shortHelp = "Install an addon by ID or URL",
                     .args = ArgsRule::AtLeast(1),
                     .run = [this](Runtime& rt, const std::vector<std::string>&) -> Result<void> {
                       calls.push_back("install");
                       // The backslashes and quotes are there on purpose: they must be escaped
                       // under JSON output, and the exit status test parses the result to check
                       // that.
                       return report(rt, Error("failed to download addon: open C:\\tmp\\x.zip: \"denied\""));
                     }});
    // The counterpart of `install`: the error is returned without being printed, so the frame
    // prints it itself and adds the usage text.
    root.addCommand({.use = "register",
                     .shortHelp = "Register the custom URL protocol handler in the OS",
                     .run = [](Runtime&, const std::vector<std::string>&) -> Result<void> {
                       return fail("failed to register protocol handler: no desktop session");
                     }});
    // Of this tree's actions, this is the one that calls rt.Print, so an unsupported output form
    // comes to light here and not in the recording commands.
    root.addCommand({.use = "print",
                     .shortHelp = "Print a table",
                     .run = [](Runtime& rt, const std::vector<std::string>&) -> Result<void> {
                       if (auto r = rt.Print(printData(std::vector<std::string>{"a"}), {"NAME"}, {{"a"}}); !r) {
                         return report(rt, r.error());
                       }
                       return {};
                     }});
  }
};

// Capturing `tree` by reference is sound because invoke() finishes the whole run before it
// returns. The caller can then inspect what the tree recorded.
Invocation invokeTree(Tree& tree, const std::vector<std::string>& args, std::unique_ptr<ConfigSource> config = nullptr) {
  return invoke(args, [&](Root& root) { tree.attach(root); }, std::move(config));
}

class Frame : public ::testing::Test {
 protected:
  // Must stay the first member: members are built in declaration order, and the initializer of
  // `settings_` uses `home` to place the file. That initializer writes the file and then yields
  // true through the comma operator, so the file is there before a test body starts.
  velkor::testing::TempHome home;
  // An existing (empty) settings file: on a first run the reader announces
  // that it uses its defaults, which is not what these tests look at.
  bool settings_ = (velkor::testing::writeFile(home.configDir() / "Velkor" / "config.json", "{}"), true);
  // These three remove variables that the developer's shell may have set, which would otherwise
  // change the defaults the tests expect. Tests that need a value nest their own ScopedEnv inside
  // this one.
  ScopedEnv noOutput{"VELKOR_OUTPUT", nullptr};
  ScopedEnv noLog{"VELKOR_LOG", nullptr};
  ScopedEnv noVerbose{"VELKOR_VERBOSE", nullptr};
  // GoogleTest builds a new fixture for each test, so the recorded calls start out empty in every
  // one.
  Tree tree;
};

TEST_F(Frame, VersionOption) {
  Invocation inv = invoke({"--version"});
  EXPECT_EQ(inv.status, 0);
  EXPECT_EQ(inv.out, std::string("velkor-cli version ") + Version() + "\n");
  EXPECT_EQ(inv.err, "");
}

TEST_F(Frame, RootHelpReadsWell) {
  Invocation inv = invokeTree(tree, {"--help"});
  EXPECT_EQ(inv.status, 0);
  const std::string& h = inv.out;
  EXPECT_TRUE(h.starts_with("velkor-cli is a fast and flexible CLI to manage your Elder Scrolls Online addons.\n\n"))
      << h;
  EXPECT_NE(h.find("Usage:\n  velkor-cli [command]\n"), std::string::npos) << h;
  // These are fragments, not whole lines, so column widths stay free. Spacing still matters in
  // places: the four leading spaces show that an option without a short letter is aligned with the
  // others, and the space after `--log` keeps the `--log-path` line from satisfying that entry.
  for (const char* line : {"-o, --output text", "Output format (table, json, yaml) (default \"table\")",
                           "-v, --verbose", "Enable verbose output", "-c, --context text",
                           "Use this context for the command and make it the default context for later ones", "    --log ",
                           "Enable logging to file or standard out", "    --log-path text", "Path to the log file",
                           "    --log-format text", "Format of the logs: 'json' or 'text' (default \"text\")",
                           "    --log-level text", "Log level (debug, info, warn, error) (default \"info\")",
                           "    --version", "-h, --help", "Use \"velkor-cli [command] --help\" for more information"}) {
    EXPECT_NE(h.find(line), std::string::npos) << "missing: " << line << "\n" << h;
  }
  // Commands in alphabetical order with their short help.
  std::vector<std::string> order = {"  context ", "  dependents ", "  help ", "  install ", "  list ", "  print ",
                                    "  register ", "  search "};
  // Each name is searched from the start of the text and must lie beyond the previous one, so the
  // positions have to rise strictly. The spaces around the names tie the match to the command
  // column rather than to words in a description.
  size_t last = 0;
  for (const auto& name : order) {
    size_t at = h.find(name);
    // Has to stop the test: npos is the largest size_t, so it would pass the order check below,
    // become `last`, and make the names after it fail for the wrong reason.
    ASSERT_NE(at, std::string::npos) << name << "\n" << h;
    EXPECT_GT(at, last) << name;
    last = at;
  }
  EXPECT_NE(h.find("List all installed addons"), std::string::npos);
  // None of the parser library's own wording.
  for (const char* foreign : {"SUBCOMMAND", "Print this help message", "[OPTIONS]", "TEXT"}) {
    // The search is case-sensitive, so `TEXT` is refused while the lower-case `text` expected
    // above is fine.
    EXPECT_EQ(h.find(foreign), std::string::npos) << foreign << "\n" << h;
  }
  // Without a command the root prints the same help.
  Invocation bare = invokeTree(tree, {});
  EXPECT_EQ(bare.status, 0);
  EXPECT_EQ(bare.out, h);
  // Both runs shared this tree, so the empty list shows that neither the help option nor the bare
  // root started an action.
  EXPECT_TRUE(tree.calls.empty());
}

TEST_F(Frame, CommandHelpShowsUseLineAliasesAndGlobalOptions) {
  Invocation inv = invokeTree(tree, {"dependents", "--help"});
  EXPECT_EQ(inv.status, 0);
  const std::string& h = inv.out;
  EXPECT_TRUE(h.starts_with("List addons that depend on a specific library\n\nUsage:\n"
                            "  velkor-cli dependents [library-name] [options]\n"))
      << h;
  EXPECT_NE(h.find("Aliases:\n  dependents, dependent, deps-by, used-by\n"), std::string::npos) << h;
  EXPECT_NE(h.find("Global options:\n"), std::string::npos) << h;
  EXPECT_NE(h.find("-o, --output text"), std::string::npos) << h;
  EXPECT_EQ(h.find("--version"), std::string::npos) << "the version option belongs to the root only";
  EXPECT_TRUE(tree.calls.empty());

  // The long help replaces the short one at the top of the command's own page.
  Invocation ad = invokeTree(tree, {"help", "context", "auto-detect"});
  EXPECT_EQ(ad.status, 0);
  EXPECT_TRUE(ad.out.starts_with("Automatically detects ESO Live and PTS addon folders.\n")) << ad.out;
  EXPECT_NE(ad.out.find("  velkor-cli context auto-detect [drives...] [options]"), std::string::npos) << ad.out;

  // A group lists its own commands.
  Invocation group = invokeTree(tree, {"context", "--help"});
  EXPECT_NE(group.out.find("Usage:\n  velkor-cli context [command]\n"), std::string::npos) << group.out;
  EXPECT_NE(group.out.find("  add "), std::string::npos);
  EXPECT_NE(group.out.find("Set the default active context"), std::string::npos);

  // A topic that does not exist is an error with status 1 on standard error, not a fall back to
  // the root help.
  Invocation unknown = invokeTree(tree, {"help", "nope"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_TRUE(unknown.err.starts_with("Error: unknown help topic \"nope\"\n")) << unknown.err;
}

TEST_F(Frame, CommandOptionsInHelpAndOnTheCommandLine) {
  struct UpdateOptions {
    bool dryRun = false;
    bool progressBar = true;
    int64_t concurrency = 3;
  };
  // The parser writes option values through references into `opts`, and the action holds a shared
  // pointer to it, so the fields exist as long as the action does. `seen` is filled only when the
  // action runs, which separates "was parsed" from "reached the command".
  auto opts = std::make_shared<UpdateOptions>();
  auto seen = std::make_shared<UpdateOptions>();
  auto attach = [&](Root& root) {
    CLI::App* update = root.addCommand({.use = "update",
                                        .shortHelp = "Check for updates and install them",
                                        .run = [opts, seen](Runtime&, const std::vector<std::string>&) -> Result<void> {
                                          *seen = *opts;
                                          return {};
                                        }});
    update->add_flag("-d,--dry-run", opts->dryRun, "List addons needing an update without installing them");
    // Flags keep no default text of their own: name it so help shows it.
    update->add_flag("-p,--progress-bar", opts->progressBar, "Show progress bar during updates")->default_str("true");
    // capture_default_str takes the text of the current value of the variable when attach runs, so
    // help shows 3 only while `concurrency` still holds 3.
    update->add_option("--concurrency", opts->concurrency, "Number of concurrent addon installations")
        ->capture_default_str();
  };
  // Help has to be the first run, because all runs share `opts`. After the next one `concurrency`
  // is 0, and a later help page would show that as the default.
  Invocation help = invoke({"update", "--help"}, attach);
  for (const char* line : {"-d, --dry-run  ", "List addons needing an update without installing them\n",
                           "-p, --progress-bar  ", "Show progress bar during updates (default true)\n",
                           "    --concurrency number  ", "Number of concurrent addon installations (default 3)\n"}) {
    EXPECT_NE(help.out.find(line), std::string::npos) << line << "\n" << help.out;
  }
  // Covers a flag switched off with an attached value, a short flag, and a number of 0, which the
  // frame passes on unchanged. The global `-c` stands after the command and is still accepted. The
  // action then sees true, false and 0.
  Invocation inv = invoke({"update", "--progress-bar=false", "-d", "--concurrency", "0", "-c", "PTS"}, attach);
  EXPECT_EQ(inv.status, 0) << inv.err;
  EXPECT_TRUE(seen->dryRun);
  EXPECT_FALSE(seen->progressBar);
  EXPECT_EQ(seen->concurrency, 0);
  // `many` cannot be converted to the int64_t behind the option, so parsing fails. The frame names
  // both the value and the option, then shows the usage of `update` rather than of the root.
  inv = invoke({"update", "--concurrency", "many"}, attach);
  EXPECT_EQ(inv.status, 1);
  EXPECT_TRUE(inv.err.starts_with("Error: invalid argument \"many\" for \"--concurrency\"\nUsage:\n"
                                  "  velkor-cli update [options]\n"))
      << inv.err;
}

TEST_F(Frame, ArgumentRulesAreFrameworkErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string message;  // empty: accepted
    // Looked for as a fragment, so an entry may leave out the trailing `[options]`.
    std::string usage;
  };
  const std::vector<Case> cases = {
      {{"search"}, "requires at least 1 arg(s), only received 0", "velkor-cli search [query] [options]"},
      {{"search", "lib"}, "", ""},
      {{"context", "use"}, "accepts 1 arg(s), received 0", "velkor-cli context use [name] [options]"},
      {{"context", "use", "PTS", "Live"}, "accepts 1 arg(s), received 2", "velkor-cli context use [name]"},
      {{"context", "use", "PTS"}, "", ""},
      {{"context", "add", "x"}, "accepts between 2 and 3 arg(s), received 1", "velkor-cli context add"},
      {{"context", "add", "a", "b", "c", "d"}, "accepts between 2 and 3 arg(s), received 4", "velkor-cli context add"},
      {{"context", "add", "a", "b"}, "", ""},
      {{"context", "add", "a", "b", "c"}, "", ""},
      {{"list", "ignored", "words"}, "", ""},
  };
  // A new Tree for each case lets an accepted line be checked as exactly one call. For example,
  // `context add x` gives one argument to Range(2, 3), so it ends with "accepts between 2 and 3
  // arg(s), received 1" and no call, while `context add a b` runs once.
  for (const auto& c : cases) {
    Tree t;
    Invocation inv = invokeTree(t, c.args);
    if (c.message.empty()) {
      EXPECT_EQ(inv.status, 0) << inv.err;
      EXPECT_EQ(t.calls.size(), 1u);
      EXPECT_EQ(inv.err, "");
    } else {
      EXPECT_EQ(inv.status, 1);
      EXPECT_TRUE(t.calls.empty()) << "the action must not run";
      EXPECT_TRUE(inv.err.starts_with("Error: " + c.message + "\nUsage:\n")) << inv.err;
      EXPECT_NE(inv.err.find(c.usage), std::string::npos) << inv.err;
      EXPECT_EQ(inv.out, "");
    }
  }
}

TEST_F(Frame, ExitStatusOfReportedAndReturnedErrors) {
  // A failure of the work, reported with report(): printed once, status 1.
  Invocation inv = invokeTree(tree, {"install", "12345"});
  EXPECT_EQ(inv.status, 1);
  // Compares the whole text, so a second copy of the message or an added usage block would fail
  // here.
  EXPECT_EQ(inv.err, "Error: failed to download addon: open C:\\tmp\\x.zip: \"denied\"\n");
  // The same under JSON output: a valid one-key object on standard output.
  Tree t2;
  inv = invokeTree(t2, {"install", "12345", "-o", "json"});
  EXPECT_EQ(inv.status, 1);
  EXPECT_EQ(inv.err, "");
  // Parsing the output, rather than comparing text, proves that the quotes and backslashes were
  // escaped: the decoded value must equal the original message.
  auto parsed = nlohmann::json::parse(inv.out);
  EXPECT_EQ(parsed["error"], "failed to download addon: open C:\\tmp\\x.zip: \"denied\"");
  // An error returned to the framework: message and usage, status 1.
  inv = invokeTree(tree, {"register"});
  EXPECT_EQ(inv.status, 1);
  EXPECT_TRUE(inv.err.starts_with("Error: failed to register protocol handler: no desktop session\nUsage:\n"
                                  "  velkor-cli register [options]\n"))
      << inv.err;
}

TEST_F(Frame, UnknownCommandsAndOptions) {
  Invocation inv = invokeTree(tree, {"instal", "123"});
  EXPECT_EQ(inv.status, 1);
  // An unknown command gets a one-line hint instead of the usage text, and the comparison covers
  // the complete output.
  EXPECT_EQ(inv.err, "Error: unknown command \"instal\" for \"velkor-cli\"\nRun 'velkor-cli --help' for usage.\n");

  inv = invokeTree(tree, {"context", "rename", "a"});
  EXPECT_EQ(inv.status, 1);
  // Inside a group the message names the full path `velkor-cli context`, so the user sees at which
  // level the word was not known.
  EXPECT_TRUE(inv.err.starts_with("Error: unknown command \"rename\" for \"velkor-cli context\"\n")) << inv.err;

  inv = invokeTree(tree, {"list", "--nope"});
  EXPECT_EQ(inv.status, 1);
  // The usage shown is that of `list`: the command had already been chosen when the option was
  // rejected.
  EXPECT_TRUE(inv.err.starts_with("Error: unknown flag: --nope\nUsage:\n  velkor-cli list [options]\n")) << inv.err;

  // The option lacks its value. Only the prefix is checked, which leaves the wording after it
  // free.
  inv = invokeTree(tree, {"list", "-o"});
  EXPECT_EQ(inv.status, 1);
  EXPECT_TRUE(inv.err.starts_with("Error: ")) << inv.err;
  // Covers the four failing runs above together, since they all record into the same tree.
  EXPECT_TRUE(tree.calls.empty());

  // A group command without its sub-command prints its help.
  inv = invokeTree(tree, {"context"});
  EXPECT_EQ(inv.status, 0);
  EXPECT_NE(inv.out.find("velkor-cli context [command]"), std::string::npos);
}

TEST_F(Frame, ArgumentsNamedLikeOtherCommandsStayArguments) {
  // Once `search` is chosen, later words are its arguments even when they are names of root
  // commands. Otherwise a search for "list" would start another command.
  Invocation inv = invokeTree(tree, {"search", "list", "context"});
  EXPECT_EQ(inv.status, 0) << inv.err;
  EXPECT_EQ(tree.calls, std::vector<std::string>{"search"});
  EXPECT_EQ(tree.lastArgs, (std::vector<std::string>{"list", "context"}));

  Tree t2;
  // The value of an option must not be taken for a command: `list` belongs to `-c` and `json` to
  // `-o`. The first free word is therefore `search`, and `install` is left as its one argument.
  inv = invokeTree(t2, {"-c", "list", "search", "-o", "json", "install"});
  EXPECT_EQ(inv.status, 0) << inv.err;
  EXPECT_EQ(t2.calls, std::vector<std::string>{"search"});
  EXPECT_EQ(t2.lastArgs, std::vector<std::string>{"install"});
  EXPECT_EQ(t2.lastOutput, "json");

  Tree t3;
  inv = invokeTree(t3, {"used-by", "LibAddonMenu-2.0"});
  // The recorded name is the one given to record(), so an alias shows up as `dependents`,
  // whichever spelling was typed.
  EXPECT_EQ(t3.calls, std::vector<std::string>{"dependents"});
  for (const char* alias : {"dependent", "deps-by"}) {
    Tree t;
    invokeTree(t, {alias, "LibStub"});
    EXPECT_EQ(t.calls, std::vector<std::string>{"dependents"}) << alias;
  }
}

TEST_F(Frame, GlobalOptionsAnywhereAndFromTheEnvironment) {
  struct Case {
    std::vector<std::string> args;
    const char* env;
    // The value as the command sees it, not normalized: `yml` stays `yml` and is not turned into
    // `yaml`.
    std::string output;
  };
  const std::vector<Case> cases = {
      {{"list"}, nullptr, "table"},
      {{"list", "-o", "json"}, nullptr, "json"},
      {{"--output=yml", "list"}, nullptr, "yml"},
      {{"-ocsv", "list"}, nullptr, "csv"},
      {{"list"}, "yaml", "yaml"},
      {{"list", "--output", "json"}, "yaml", "json"},  // the option beats the environment
  };
  for (const auto& c : cases) {
    // Lives for one pass of the loop. Its destructor returns to the unset state made by the
    // fixture, so a value does not leak into the next case; a null `env` keeps the variable unset.
    ScopedEnv env("VELKOR_OUTPUT", c.env);
    Tree t;
    Invocation inv = invokeTree(t, c.args);
    EXPECT_EQ(inv.status, 0) << inv.err;
    EXPECT_EQ(t.lastOutput, c.output);
  }
}

TEST_F(Frame, UnsupportedOutputIsReportedInTheErrorForm) {
  // `JSON` is in the list because format names are case-sensitive: only the lower-case form is
  // supported.
  for (const char* value : {"JSON", "xml"}) {
    Tree t;
    // The value passes parsing and fails when the action prints. That is why the error comes
    // through report(), without usage, and in plain text, as the requested form cannot be used for
    // it.
    Invocation inv = invokeTree(t, {"print", "-o", value});
    EXPECT_EQ(inv.status, 1);
    EXPECT_EQ(inv.out, "");
    EXPECT_EQ(inv.err, std::string("Error: unsupported output format: ") + value + "\n");
  }
  Tree t;
  Invocation inv = invokeTree(t, {"print", "-o", "csv"});
  EXPECT_EQ(inv.out, "NAME\na\n");
}

// A configuration source that records the bindings and can fail to start.
class RecordingSource : public EnvConfigSource {
 public:
  // The run takes ownership of the source, so a test cannot ask it anything afterwards. The
  // bindings go into a map owned by the test instead, which must outlive the run.
  explicit RecordingSource(std::map<std::string, std::string>* bound, bool failInit = false)
      : bound_(bound), failInit_(failInit) {}
  Result<void> init() override {
    if (failInit_) return fail("fatal error reading config file: unexpected end of input");
    return {};
  }
  // Records the value as text and marks one that was given on the command line: `-v` becomes "true
  // (given)", an untouched `output` stays "table". The call is then passed to the base class, so
  // the option still takes effect.
  void bindFlag(const std::string& key, const std::string& value, bool changed) override {
    (*bound_)[key] = value + (changed ? " (given)" : "");
    EnvConfigSource::bindFlag(key, value, changed);
  }

 private:
  // Borrowed, not owned.
  std::map<std::string, std::string>* bound_;
  bool failInit_;
};

TEST_F(Frame, EveryGlobalOptionIsBoundToItsKey) {
  std::map<std::string, std::string> bound;
  Invocation inv = invokeTree(tree, {"list", "-v", "--log=false", "-c", "PTS", "--log-level", "warn"},
                              std::make_unique<RecordingSource>(&bound));
  EXPECT_EQ(inv.status, 0) << inv.err;
  // Comparing the complete map makes a missing key and an extra one fail alike. Options left out
  // are bound too, with their defaults and without the mark. `--log=false` counts as given, a
  // distinction that the verbose rule relies on.
  EXPECT_EQ(bound, (std::map<std::string, std::string>{{"output", "table"},
                                                       {"verbose", "true (given)"},
                                                       {"context", "PTS (given)"},
                                                       {"log", "false (given)"},
                                                       {"log-path", ""},
                                                       {"log-format", "text"},
                                                       {"log-level", "warn (given)"}}));
}

TEST_F(Frame, ConfigurationFailureIsPrintedAndTheCommandStillRuns) {
  std::map<std::string, std::string> bound;
  Invocation inv = invokeTree(tree, {"list"}, std::make_unique<RecordingSource>(&bound, true));
  EXPECT_EQ(inv.status, 0);
  // A broken configuration is a warning here: it appears on standard error, while the command runs
  // and the status stays 0.
  EXPECT_EQ(inv.err, "Failed to initialize configuration: fatal error reading config file: unexpected end of input\n");
  EXPECT_EQ(tree.calls, std::vector<std::string>{"list"});
}

TEST_F(Frame, LoggerFailureIsPrintedAndTheCommandStillRuns) {
  // Makes `file` a regular file, so that the log path below it needs a directory where none can be
  // created. This makes the logger fail in a predictable way.
  velkor::testing::writeFile(home.path() / "file", "x");
  std::string badPath = (home.path() / "file" / "velkor.log").string();
  Invocation inv = invokeTree(tree, {"list", "--log", "--log-path", badPath});
  EXPECT_EQ(inv.status, 0);
  EXPECT_TRUE(inv.err.starts_with("Failed to initialize logger: failed to create log directory: ")) << inv.err;
  EXPECT_EQ(tree.calls, std::vector<std::string>{"list"});
  // The logger state belongs to the process, not to the Runtime, so it is set back to "off" for
  // the tests that follow.
  logger::InitLogger(false, "", "text", "info").value();
}

TEST_F(Frame, VerboseRule) {
  struct Case {
    std::vector<std::string> args;
    // Null leaves VELKOR_LOG unset for the case.
    const char* logEnv;
    bool debugLogged;
  };
  const std::vector<Case> cases = {
      {{"list"}, nullptr, false},
      {{"list", "-v"}, nullptr, true},                   // verbose switches logging on at debug level
      {{"list", "--verbose", "--log=false"}, nullptr, false},  // an explicit log=false stands
      {{"list", "-v"}, "false", false},                  // also from the environment
      {{"list", "-v", "--log-level", "error"}, nullptr, true},  // verbose wins over the level
      {{"list", "--log", "--log-level", "debug"}, nullptr, true},
  };
  for (const auto& c : cases) {
    ScopedEnv env("VELKOR_LOG", c.logEnv);
    Tree t;
    Invocation inv = invokeTree(t, c.args);
    EXPECT_EQ(inv.status, 0) << inv.err;
    // The level set up by the run remains after its Runtime is gone, so it can be asked for here.
    // For `list -v --log-level error` Debug must be enabled, although the level given alone would
    // exclude it.
    EXPECT_EQ(logger::enabled(logger::Level::Debug), c.debugLogged) << ::testing::PrintToString(c.args);
  }
  // The last case leaves logging on at debug level, which would otherwise carry over into later
  // tests.
  logger::InitLogger(false, "", "text", "info").value();
}

#ifdef VELKOR_CLI_HAVE_STORE_READER
// With the store's reader the settings file is a layer too.
TEST_F(Frame, SettingsFileSetsGlobalOptions) {
  // Replaces the empty settings written by the fixture. With VELKOR_OUTPUT unset and no `-o`, the
  // file is what decides the output form.
  velkor::testing::writeFile(home.configDir() / "Velkor" / "config.json", R"({"output": "yaml", "log": false})");
  Invocation inv = invokeTree(tree, {"list", "-v"});
  EXPECT_EQ(inv.status, 0) << inv.err;
  EXPECT_EQ(tree.lastOutput, "yaml");
  EXPECT_FALSE(logger::enabled(logger::Level::Debug)) << "log=false in the file stands against verbose";
  Tree t2;
  // The same file still says yaml, so csv shows that the command line beats the settings file.
  invokeTree(t2, {"list", "-o", "csv"});
  EXPECT_EQ(t2.lastOutput, "csv");
  logger::InitLogger(false, "", "text", "info").value();
}
#endif

// Under -o json / yaml the frame keeps standard output to one document: a
// command's plain lines go to standard error, a second result or error joins
// them there, a command without data gets an empty object, a failure
// recorded without a report becomes the error object.
TEST_F(Frame, DocumentFormsKeepStandardOutputToOneDocument) {
  auto attach = [](Root& root) {
    using Args = std::vector<std::string>;
    // Writes a plain line and no data, so under a document form the frame has to supply the empty
    // object itself.
    root.addCommand({.use = "lines", .shortHelp = "Lines", .run = [](Runtime& rt, const Args&) -> Result<void> {
                       rt.out() << "Working...\n";
                       return {};
                     }});
    root.addCommand({.use = "twice", .shortHelp = "Two results", .run = [](Runtime& rt, const Args&) -> Result<void> {
                       const std::vector<std::string> a{"a"}, b{"b"};
                       (void)rt.Print(printData(a), {"X"}, {{"a"}});
                       (void)rt.Print(printData(b), {"X"}, {{"b"}});
                       return {};
                     }});
    root.addCommand({.use = "errors", .shortHelp = "Two errors", .run = [](Runtime& rt, const Args&) -> Result<void> {
                       rt.PrintError(Error("first"));
                       rt.PrintError(Error("second"));
                       // Called without an error, this sets the failure status and adds no
                       // message; the two errors were already printed.
                       rt.markFailed();
                       return {};
                     }});
    root.addCommand({.use = "partial", .shortHelp = "Partly failed", .run = [](Runtime& rt, const Args&) -> Result<void> {
                       rt.out() << "Updating X...\n";
                       // Records an error without printing it. Under json it becomes the error
                       // object; in the table form only status 1 shows it, and nothing reaches
                       // standard error.
                       rt.markFailed(Error("failed to update X: boom"));
                       return {};
                     }});
  };
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  // The json and yaml forms count as documents, while table and csv leave plain lines on standard
  // output. In `twice` the first result takes standard output and the second goes, rendered the
  // same way, to standard error. The blank line after `{}` in the yaml row is part of the expected
  // text.
  const std::vector<Case> cases = {
      {{"lines", "-o", "json"}, 0, "{}\n", "Working...\n"},
      {{"lines", "-o", "yaml"}, 0, "{}\n\n", "Working...\n"},
      {{"lines"}, 0, "Working...\n", ""},
      {{"lines", "-o", "csv"}, 0, "Working...\n", ""},
      {{"twice", "-o", "json"}, 0, "[\n  \"a\"\n]\n", "[\n  \"b\"\n]\n"},
      {{"errors", "-o", "json"}, 1, "{\"error\": \"first\"}\n", "Error: second\n"},
      {{"errors", "-o", "yml"}, 1, "error: first\n", "Error: second\n"},
      {{"partial", "-o", "json"}, 1, "{\"error\": \"failed to update X: boom\"}\n", "Updating X...\n"},
      {{"partial"}, 1, "Updating X...\n", ""},
      {{"-o", "json", "lines", "extra", "--bogus"}, 1, "{\"error\": \"unknown flag: --bogus\"}\n", ""},
  };
  for (const auto& c : cases) {
    // Names the failing case in the test output, for example "lines json". The size check is
    // needed because some rows have a single word and no element 2.
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 2 ? c.args[2] : ""));
    Invocation inv = invoke(c.args, attach);
    EXPECT_EQ(inv.status, c.status);
    EXPECT_EQ(inv.out, c.out);
    // A parse error under json appears twice: as the object on standard output and as message with
    // usage on standard error. The usage is long, so only its beginning is compared and the row's
    // `err` is not used.
    if (c.args.back() == "--bogus") {
      EXPECT_TRUE(inv.err.starts_with("Error: unknown flag: --bogus\nUsage:")) << inv.err;
    } else {
      EXPECT_EQ(inv.err, c.err);
    }
  }
  // Help is text in every form.
  Invocation help = invoke({"lines", "--help", "-o", "json"}, attach);
  EXPECT_TRUE(help.out.starts_with("Lines")) << help.out;
}

TEST_F(Frame, UnexpectedExceptionsBecomeAClearMessage) {
  // The exception must be caught inside run(), or it would end the test instead of giving a
  // status. Its what() text follows a fixed prefix, and the exact comparison shows that no usage
  // is added.
  Invocation inv = invoke({"boom"}, [](Root& root) {
    root.addCommand({.use = "boom", .shortHelp = "Fails", .run = [](Runtime&, const std::vector<std::string>&) -> Result<void> {
                       throw std::runtime_error("vector::_M_range_check");
                     }});
  });
  EXPECT_EQ(inv.status, 1);
  EXPECT_EQ(inv.err, "Error: unexpected failure: vector::_M_range_check\n");
}

}  // namespace
}  // namespace velkor::cli
