// The logger's standard output on Linux: a broken pipe, and the mode of the
// folders it creates.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "logger/logger.h"
#include "support/test_support.h"

namespace velkor::logger {
namespace {

class LoggerFileLinux : public ::testing::Test {
 protected:
  void TearDown() override { (void)InitLogger(false, "", "", ""); }
  testing::TempDir dir;
};

// A console whose reader went away (a broken pipe) neither ends the process
// nor keeps entries from the log file.
TEST_F(LoggerFileLinux, BrokenStandardOutputIsIgnored) {
  auto path = dir / "velkor.log";
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  std::fflush(stdout);
  int saved = ::dup(STDOUT_FILENO);
  ::dup2(fds[1], STDOUT_FILENO);
  ::close(fds[1]);
  auto r = InitLogger(true, path.string(), "text", "info");
  Info("First");
  Info("Second");
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ASSERT_OK(r);
  std::string file = testing::readFile(path);
  EXPECT_NE(file.find("msg=First\n"), std::string::npos) << file;
  EXPECT_NE(file.find("msg=Second\n"), std::string::npos) << file;
}

TEST_F(LoggerFileLinux, NewLogFolderHasMode0755) {
  mode_t old = ::umask(002);
  auto r = InitLogger(true, (dir / "a/b/velkor.log").string(), "text", "info");
  ::umask(old);
  ASSERT_OK(r);
  for (const char* sub : {"a", "a/b"}) {
    auto perms = std::filesystem::status(dir / sub).permissions();
    EXPECT_EQ(static_cast<unsigned>(perms) & 0777u, 0755u) << sub;
  }
}

}  // namespace
}  // namespace velkor::logger
