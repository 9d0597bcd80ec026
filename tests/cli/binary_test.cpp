// velkor-cli as a black box: the built program is started with a temporary
// home, and its output and exit status are checked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using velkor::testing::readFile;
using velkor::testing::runCommand;
using velkor::testing::TempHome;

// Nothing is expanded inside single quotes, so only the quote itself needs care: it closes the
// string, adds an escaped quote and opens a new string. it's becomes 'it'\''s'.
std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

class Binary : public ::testing::Test {
 protected:
  // Builds one shell command. The variables are first removed with -u, so the caller's environment
  // cannot change the results; `env` follows and can set them again. It is inserted unquoted so
  // that it may hold several NAME=value words, which means the shell also interprets special
  // characters in it.
  Outcome cli(const std::vector<std::string>& args, const std::string& env = "") {
    std::string cmd = "env -u VELKOR_OUTPUT -u VELKOR_LOG -u VELKOR_VERBOSE -u VELKOR_LOG_LEVEL -u VELKOR_LOG_FORMAT " +
                      env + " " + shellQuote(VELKOR_CLI_BIN);
    for (const auto& a : args) cmd += " " + shellQuote(a);
    fs::path out = home.path() / "stdout";
    fs::path err = home.path() / "stderr";
    // With /dev/null as input, a prompt would meet end of file instead of waiting. Both output
    // files are overwritten by the next run, so they are read right after this one.
    cmd += " </dev/null >" + shellQuote(out.string()) + " 2>" + shellQuote(err.string());
    Outcome o;
    o.status = runCommand(cmd);
    o.out = readFile(out);
    o.err = readFile(err);
    return o;
  }
  // Must stay declared before `settings_`, whose initializer already asks it for the configuration
  // folder.
  TempHome home;
  // An existing (empty) settings file: on a first run the reader announces
  // that it uses its defaults, which is not what these tests look at.
  bool settings_ = (velkor::testing::writeFile(home.configDir() / "Velkor" / "config.json", "{}"), true);
};

TEST_F(Binary, Version) {
  Outcome o = cli({"--version"});
  EXPECT_EQ(o.status, 0);
  // "dev" unless the build sets VELKOR_VERSION.
  EXPECT_EQ(o.out, "velkor-cli version " VELKOR_EXPECTED_VERSION "\n");
  EXPECT_EQ(o.err, "");
}

TEST_F(Binary, HelpWithoutCommand) {
  Outcome o = cli({});
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(o.out.starts_with("velkor-cli is a fast and flexible CLI to manage your Elder Scrolls Online addons."))
      << o.out;
  // No command, the flag and the help command must all print the same text.
  EXPECT_EQ(cli({"--help"}).out, o.out);
  EXPECT_EQ(cli({"help"}).out, o.out);
}

TEST_F(Binary, FrameworkErrorsExitWithStatusOne) {
  struct Case {
    std::vector<std::string> args;
    std::string errStart;
  };
  // Each text is only the start of the error output. A missing argument is followed by the usage,
  // and the short -o is reported under its long name.
  const std::vector<Case> cases = {
      {{"bogus"}, "Error: unknown command \"bogus\" for \"velkor-cli\"\n"},
      {{"--bogus"}, "Error: unknown flag: --bogus\n"},
      {{"-o"}, "Error: flag needs an argument: --output\nUsage:\n"},
      {{"help", "--log-level"}, "Error: flag needs an argument: --log-level\nUsage:\n  velkor-cli help"},
      {{"--log=maybe"}, "Error: invalid argument \"maybe\" for \"--log\"\n"},
      {{"help", "bogus"}, "Error: unknown help topic \"bogus\"\n"},
  };
  for (const auto& c : cases) {
    Outcome o = cli(c.args);
    EXPECT_EQ(o.status, 1) << c.args[0];
    EXPECT_TRUE(o.err.starts_with(c.errStart)) << o.err;
    // Reported once, not once more by the frame after the command.
    EXPECT_EQ(o.err.find("Error: ", 1), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "");
    // Never a C++ exception or an abort message.
    for (const char* bad : {"terminate", "what()", "Aborted", "CLI::"}) {
      EXPECT_EQ(o.err.find(bad), std::string::npos) << o.err;
    }
  }
}

TEST_F(Binary, VerboseLogsAtDebugLevelToStandardOutput) {
  struct Case {
    std::vector<std::string> args;
    std::string env;
    bool logged;
  };
  // Verbose mode turns logging on by itself, from the flag or from the environment, but an
  // explicit false for the log setting wins over it, whichever way it is given.
  const std::vector<Case> cases = {
      {{"help", "-v"}, "", true},
      {{"help"}, "VELKOR_VERBOSE=true", true},
      {{"help", "-v", "--log=false"}, "", false},
      {{"help", "-v"}, "VELKOR_LOG=false", false},
      {{"help"}, "", false},
  };
  for (const auto& c : cases) {
    Outcome o = cli(c.args, c.env);
    EXPECT_EQ(o.status, 0) << o.err;
    // The line is looked for in standard output, where the log goes when no path is given.
    bool logged = o.out.find("level=debug msg=\"Verbose mode enabled\"") != std::string::npos;
    EXPECT_EQ(logged, c.logged) << c.env << "\n" << o.out;
  }
  Outcome json = cli({"help", "-v", "--log-format", "json"});
  EXPECT_NE(json.out.find("{\"level\":\"debug\",\"msg\":\"Verbose mode enabled\""), std::string::npos) << json.out;
}

TEST_F(Binary, LogFileGetsTheLines) {
  // The test does not create the "logs" folder; the program has to.
  fs::path log = home.path() / "logs" / "velkor.log";
  Outcome o = cli({"help", "-v", "--log-path", log.string()});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(readFile(log).find("Verbose mode enabled"), std::string::npos);
}

TEST_F(Binary, BashCompletionCompletesCommandsAndOptions) {
  Outcome o = cli({"completion", "bash"});
  ASSERT_EQ(o.status, 0) << o.err;
  fs::path script = home.path() / "velkor-cli.bash";
  velkor::testing::writeFile(script, o.out);
  struct Case {
    std::string words;  // the command line typed so far; the last word is being completed
    std::string reply;
  };
  // A reply lists the candidates joined by blanks, and an empty one means that nothing fits. The
  // value after -o must not be mistaken for a command.
  const std::vector<Case> cases = {
      {"velkor-cli comp", "completion"},
      {"velkor-cli completion b", "bash"},
      {"velkor-cli -o json completion ", "bash zsh"},
      {"velkor-cli --vers", "--version"},
      {"velkor-cli help --log-f", "--log-format"},  // global options below a command
      {"velkor-cli help --vers", ""},               // the version option is the root's own
  };
  for (const auto& c : cases) {
    // Does by hand what bash does on Tab: loads the script, fills COMP_WORDS, points COMP_CWORD at
    // the last word and calls the completion function. A trailing blank alone adds no array
    // element, so '' stands for the new word: "velkor-cli -o json completion " gives five words
    // and index 4.
    std::string program = "source " + shellQuote(script.string()) + "; COMP_WORDS=(" + c.words +
                          (c.words.ends_with(" ") ? "''" : "") +
                          "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _velkor_cli; echo \"${COMPREPLY[*]}\"";
    fs::path out = home.path() / "reply";
    // The whole program is quoted once more for the outer shell. Error output goes into the same
    // file, so a complaint from bash makes the comparison fail.
    ASSERT_EQ(runCommand("bash -c " + shellQuote(program) + " >" + shellQuote(out.string()) + " 2>&1"), 0);
    EXPECT_EQ(readFile(out), c.reply + "\n") << c.words;
  }
  // The #compdef line tells zsh which command the script completes, and zsh looks for it on the
  // first line.
  EXPECT_TRUE(cli({"completion", "zsh"}).out.starts_with("#compdef velkor-cli\n"));
}

}  // namespace
