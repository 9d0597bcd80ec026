// Settings the program puts in its own environment reach its helper
// processes but not the programs it starts for the user.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/open.h"
#include "platform/own_env.h"
#include "support/test_support.h"

namespace velkor::platform {
namespace {

namespace stdfs = std::filesystem;
using testing::TempDir;
using testing::writeFile;

TEST(OwnEnv, UserValueWinsAndOwnSettingsStayOutOfUserPrograms) {
  ::setenv("VELKOR_TEST_USER_SETTING", "mine", 1);
  EXPECT_FALSE(setOwnEnv("VELKOR_TEST_USER_SETTING", "other"));
  EXPECT_STREQ(std::getenv("VELKOR_TEST_USER_SETTING"), "mine");
  EXPECT_TRUE(setOwnEnv("VELKOR_TEST_OWN_SETTING", "1"));
  EXPECT_STREQ(std::getenv("VELKOR_TEST_OWN_SETTING"), "1");

  // A stand-in xdg-open on PATH records the environment it was started with.
  TempDir d;
  const stdfs::path record = d / "env.txt";
  writeFile(d / "xdg-open", "#!/bin/sh\nenv > '" + record.string() + ".tmp' && mv '" + record.string() + ".tmp' '" +
                                record.string() + "'\n");
  ::chmod((d / "xdg-open").c_str(), 0755);
  const std::string oldPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  ::setenv("PATH", (d.path().string() + ":" + oldPath).c_str(), 1);
  auto opened = openURL("https://example.invalid/page");
  ::setenv("PATH", oldPath.c_str(), 1);
  ASSERT_TRUE(opened) << opened.error().message();
  for (int i = 0; i < 1000 && !stdfs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(stdfs::exists(record));
  std::ifstream in(record);
  std::stringstream env;
  env << in.rdbuf();
  EXPECT_NE(env.str().find("VELKOR_TEST_USER_SETTING=mine\n"), std::string::npos);
  EXPECT_EQ(env.str().find("VELKOR_TEST_OWN_SETTING"), std::string::npos);
}

}  // namespace
}  // namespace velkor::platform
