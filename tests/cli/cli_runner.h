// Runs the built velkor-cli as a black box for the command tests: a fresh
// temporary home (HOME, XDG_* and TMPDIR of the child point into it), the
// ESOUI endpoints pointed at a fake server, an AddOns folder made the active
// context, and helpers to read the results.
#pragma once

#include <gtest/gtest.h>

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


}  // namespace velkor::testing
