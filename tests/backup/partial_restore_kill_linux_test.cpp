// A partial restore of SavedVariables killed with SIGKILL (fork and kill:
// Linux only; the same restore's results are tested everywhere in
// auto_backup_test.cpp).
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <set>
#include <thread>

#include "backup/backup.h"
#include "backup_support.h"

namespace velkor::backup {
namespace {

using namespace testsupport;
using velkor::testing::readFile;
using velkor::testing::TempDir;
using velkor::testing::TempHome;
using velkor::testing::writeFile;

// A partial restore killed with SIGKILL at moments across its run: the
// chosen addons' files are all as before or all as in the backup, the other
// files never change, and the next restore finishes the job.
TEST(PartialRestoreKill, KilledAnywhereItNeverMixesFiles) {
  TempHome home;
  TempDir root;
  auto store = makeStore(root.path());
  const stdfs::path sv = root.path() / "live" / "SavedVariables";
  const std::string body(4000, 'x');
  for (int i = 0; i < 40; ++i) writeFile(sv / ("A" + std::to_string(i) + ".lua"), "new " + body);
  for (int i = 0; i < 40; ++i) writeFile(sv / ("B" + std::to_string(i) + ".lua"), "new " + body);
  {
    Manager m(store);
    ASSERT_OK(m.CreateBackup("snap"));
  }
  std::vector<std::string> chosen;
  for (int i = 0; i < 40; ++i) chosen.push_back("A" + std::to_string(i));
  auto reset = [&] {
    stdfs::remove_all(sv.parent_path());
    for (int i = 0; i < 40; ++i) writeFile(sv / ("A" + std::to_string(i) + ".lua"), "old " + body);
    for (int i = 0; i < 40; ++i) writeFile(sv / ("B" + std::to_string(i) + ".lua"), "old " + body);
  };
  // "old", "new" or what is wrong.
  auto state = [&]() -> std::string {
    if (!stdfs::is_directory(sv)) return "missing";  // only without RENAME_EXCHANGE; repaired next time
    std::set<std::string> a;
    for (int i = 0; i < 40; ++i) a.insert(readFile(sv / ("A" + std::to_string(i) + ".lua")).substr(0, 3));
    for (int i = 0; i < 40; ++i) {
      if (readFile(sv / ("B" + std::to_string(i) + ".lua")) != "old " + body) return "B" + std::to_string(i) + " changed";
    }
    if (a.size() != 1) return "A files mixed";
    return *a.begin();
  };
  auto runChild = [&](std::chrono::microseconds killAfter) -> int {
    pid_t pid = ::fork();
    if (pid == 0) {
      Manager m(store);
      _exit(m.RestoreBackupAddons("snap.zip", chosen) ? 0 : 1);
    }
    if (killAfter.count() >= 0) {
      std::this_thread::sleep_for(killAfter);
      ::kill(pid, SIGKILL);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  };

  reset();
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(runChild(std::chrono::microseconds(-1)), 0);
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
  ASSERT_EQ(state(), "new");
  int killed = 0;
  for (int k = 0; k <= 24; ++k) {
    reset();
    int status = runChild(span * k / 20);
    if (WIFSIGNALED(status)) ++killed;
    const std::string after = state();
    EXPECT_TRUE(after == "old" || after == "new" || after == "missing") << "killed after " << k << "/20: " << after;
    Manager m(store);
    ASSERT_OK(m.RestoreBackupAddons("snap.zip", chosen));
    EXPECT_EQ(state(), "new") << "the next restore after " << k << "/20";
    for (const auto& n : listNames(sv.parent_path())) EXPECT_EQ(n, "SavedVariables") << "leftover " << n;
  }
  EXPECT_GT(killed, 0) << "no run was killed mid-way";
}

}  // namespace
}  // namespace velkor::backup
