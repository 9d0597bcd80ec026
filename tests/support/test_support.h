// Helpers shared by every test program.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"

namespace velkor::testing {

// The shared real-world fixtures folder, or empty when it is not there.
std::optional<std::filesystem::path> fixturesDir();
// The fixtures sub-folder `rel`; the calling test is skipped when it is missing.
#define VELKOR_FIXTURE_OR_SKIP(var, rel)                                              \
  auto var##_opt = ::velkor::testing::fixturePath(rel);                               \
  if (!var##_opt) GTEST_SKIP() << "fixtures not present: " << (rel);                  \
  const std::filesystem::path var = *var##_opt
std::optional<std::filesystem::path> fixturePath(const std::string& rel);

// A fresh temporary folder removed again at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

// A temporary home: HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and
// TMPDIR point into a fresh folder for the lifetime of the object, and are
// restored afterwards.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path configDir() const { return dir_.path() / ".config"; }

 private:
  TempDir dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Writes `content` to `path`, creating parent folders.
void writeFile(const std::filesystem::path& path, std::string_view content);
std::string readFile(const std::filesystem::path& path);

// Runs a shell command and returns its exit status.
int runCommand(const std::string& cmd);

}  // namespace velkor::testing

// Asserts that a Result holds a value, printing the error's text otherwise.
#define ASSERT_OK(expr)                                                        \
  do {                                                                         \
    const auto& velkor_r_ = (expr);                                            \
    ASSERT_TRUE(velkor_r_.has_value()) << "error: " << velkor_r_.error().message(); \
  } while (0)
#define EXPECT_OK(expr)                                                        \
  do {                                                                         \
    const auto& velkor_r_ = (expr);                                            \
    EXPECT_TRUE(velkor_r_.has_value()) << "error: " << velkor_r_.error().message(); \
  } while (0)
