// Atomic writes on Linux: permission bits are kept, and a folder that
// cannot be written leaves the old file as it was.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/fs.h"
#include "support/test_support.h"

namespace velkor {
namespace {

TEST(Fs, AtomicWriteKeepsPermissionsAndLeavesNoTemporaries) {
  testing::TempDir dir;
  auto target = dir / "config.json";
  ASSERT_OK(fs::writeFileAtomic(target, "one"));
  ::chmod(target.c_str(), 0600);
  ASSERT_OK(fs::writeFileAtomic(target, "two"));
  EXPECT_EQ(testing::readFile(target), "two");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);

  // A folder that cannot be written leaves the old file untouched.
  auto ro = dir / "ro";
  std::filesystem::create_directory(ro);
  testing::writeFile(ro / "f", "old");
  ::chmod(ro.c_str(), 0500);
  if (::geteuid() != 0) {
    EXPECT_FALSE(fs::writeFileAtomic(ro / "f", "new").has_value());
    EXPECT_EQ(testing::readFile(ro / "f"), "old");
  }
}

}  // namespace
}  // namespace velkor
