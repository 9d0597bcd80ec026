// Runs the built velkor-cli as a black box for the command tests: a fresh
// temporary home (HOME, XDG_* and TMPDIR of the child point into it), the
// ESOUI endpoints pointed at a fake server, an AddOns folder made the active
// context, and helpers to read the results.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_esoui.h"
#include "support/test_support.h"

namespace velkor::testing {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

class CliTest : public ::testing::Test {
 protected:
  CliTest();

  // Runs velkor-cli with `args`; `input` is its standard input, `env` extra
  // "NAME=value" words for its environment. Every run is checked for the
  // marks of an escaped C++ exception or a crash.
  Outcome cli(const std::vector<std::string>& args, const std::string& input = "", const std::string& env = "");

  // Runs velkor-cli with its standard error on a pseudo-terminal `columns`
  // wide (standard input empty, standard output to a file); `env` holds
  // extra "NAME=value" settings, and "NAME=" removes a variable.
  Outcome cliOnTerminal(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                        unsigned short columns = 100);

  // Adds the context "Live" over addons() (made the default context).
  void useAddonsFolder();
  // <home>/Documents/Elder Scrolls Online/live/AddOns (created).
  std::filesystem::path addons() const;
  // <home>/Documents/Elder Scrolls Online/live/SavedVariables.
  std::filesystem::path savedVariables() const;
  std::filesystem::path configFile() const { return home.configDir() / "Velkor" / "config.json"; }
  // An unmanaged addon folder with one manifest.
  void addFolder(const std::string& name, const std::string& manifest);

  TempHome home;
  // The working folder of the runs (the test's own when empty).
  std::filesystem::path workDir;
  TempDir scratch;  // outputs of the runs, outside the home
  FakeEsoui esoui;
  std::unique_ptr<EsouiEnv> env_;
};

// Single quotes for the shell.
std::string shellQuote(const std::string& s);



inline std::string shellQuote(const std::string& s) {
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

inline CliTest::CliTest() : env_(std::make_unique<EsouiEnv>(esoui)) {
  // An existing settings file: on a first run the reader announces that it
  // uses its defaults, which is not what these tests look at.
  writeFile(configFile(), "{}");
  std::filesystem::create_directories(addons());
}

inline std::filesystem::path CliTest::addons() const { return home.path() / "Documents" / "Elder Scrolls Online" / "live" / "AddOns"; }

inline std::filesystem::path CliTest::savedVariables() const {
  return home.path() / "Documents" / "Elder Scrolls Online" / "live" / "SavedVariables";
}

inline void CliTest::useAddonsFolder() {
  Outcome o = cli({"context", "add", "Live", addons().string()});
  ASSERT_EQ(o.status, 0) << o.err;
  ASSERT_EQ(o.out, "Context Live added successfully.\n") << o.err;
}

inline void CliTest::addFolder(const std::string& name, const std::string& manifest) {
  writeFile(addons() / name / (name + ".txt"), manifest);
}

inline Outcome CliTest::cli(const std::vector<std::string>& args, const std::string& input, const std::string& env) {
  std::filesystem::path in = scratch / "stdin";
  std::filesystem::path out = scratch / "stdout";
  std::filesystem::path err = scratch / "stderr";
  writeFile(in, input);
  std::string cmd = (workDir.empty() ? std::string() : "cd " + shellQuote(workDir.string()) + " && ") +
      "env -u VELKOR_OUTPUT -u VELKOR_LOG -u VELKOR_VERBOSE -u VELKOR_LOG_LEVEL -u VELKOR_LOG_FORMAT "
      "-u VELKOR_CONTEXT -u VELKOR_SHARE_URL COLUMNS=80 " +
      env + " " + shellQuote(VELKOR_CLI_BIN);
  for (const auto& a : args) cmd += " " + shellQuote(a);
  cmd += " <" + shellQuote(in.string()) + " >" + shellQuote(out.string()) + " 2>" + shellQuote(err.string());
  Outcome o;
  o.status = runCommand(cmd);
  o.out = readFile(out);
  o.err = readFile(err);
  for (const char* bad : {"terminate called", "what()", "Aborted", "CLI::", "unexpected failure", "Segmentation",
                          "AddressSanitizer", "LeakSanitizer",
                          "ThreadSanitizer", "runtime error:"}) {
    EXPECT_EQ(o.err.find(bad), std::string::npos) << "velkor-cli crashed or leaked an exception:\n" << o.err;
  }
  return o;
}

inline Outcome CliTest::cliOnTerminal(const std::vector<std::string>& args, const std::vector<std::string>& env,
                                      unsigned short columns) {
  std::filesystem::path out = scratch / "stdout";
  writeFile(out, "");
  int master = -1, slave = -1;
  struct winsize ws {};
  ws.ws_col = columns;
  ws.ws_row = 24;
  Outcome o;
  if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
    ADD_FAILURE() << "openpty failed: " << errno;
    return o;
  }
  // Raw mode: the terminal passes the bytes through as written (no "\r\n").
  struct termios tio {};
  ::tcgetattr(slave, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(slave, TCSANOW, &tio);
  std::vector<std::string> argv = {VELKOR_CLI_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    int in = ::open("/dev/null", O_RDONLY);
    int fd = ::open(out.c_str(), O_WRONLY | O_TRUNC);
    ::dup2(in, 0);
    ::dup2(fd, 1);
    ::dup2(slave, 2);
    ::close(master);
    for (const char* v : {"VELKOR_OUTPUT", "VELKOR_LOG", "VELKOR_VERBOSE", "VELKOR_LOG_LEVEL", "VELKOR_LOG_FORMAT",
                          "VELKOR_CONTEXT", "VELKOR_SHARE_URL", "NO_COLOR", "COLUMNS"}) {
      ::unsetenv(v);
    }
    ::setenv("TERM", "xterm", 1);
    for (const auto& e : env) {
      std::string name = e.substr(0, e.find('='));
      std::string value = e.substr(e.find('=') + 1);
      if (value.empty()) {
        ::unsetenv(name.c_str());
      } else {
        ::setenv(name.c_str(), value.c_str(), 1);
      }
    }
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    ::execv(cargv[0], cargv.data());
    ::_exit(127);
  }
  ::close(slave);
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n > 0) {
      o.err.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the program has closed the terminal
    }
  }
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  o.out = readFile(out);
  return o;
}

}  // namespace velkor::testing
