// The start-up clean-up of what killed operations left.
#include "manager/leftovers.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/owned_temp.h"
#include "support/test_support.h"
#include "support/zip_builder.h"

namespace velkor::manager {
namespace {

namespace stdfs = std::filesystem;
using testing::readFile;
using testing::writeFile;

// Leftover names carry the process ID of their writer. One CleanLeftovers call has to tell names
// holding a dead process's ID from names held by this running test, and only the former may be
// restored or deleted.
TEST(CleanLeftovers, RepairsAndRemovesWhatDeadProcessesLeftInEveryContext) {
  testing::TempDir dir;
  const std::string dead = std::to_string(testing::deadPid());
  const std::string tag = dead + "-abcdef";
  store::Config cfg;
  cfg.BackupPath = (dir / "backups").string();
  // Live sets no SavedVariablesPath, so its data is expected in SavedVariables beside AddOns; PTS
  // names its folder explicitly. This covers both ways of finding it.
  const stdfs::path live = dir / "live", pts = dir / "pts", conf = dir / "conf";
  cfg.Contexts["Live"] = {.Name = "Live", .AddonPath = (live / "AddOns").string()};
  cfg.Contexts["PTS"] = {.Name = "PTS", .AddonPath = (pts / "AddOns").string(),
                         .SavedVariablesPath = (pts / "SV").string()};

  // Live: an addon folder moved aside by an installation that could not
  // exchange folders, half-written metadata, an old SavedVariables copy
  // whose folder is gone.
  writeFile(live / (".velkor-install-" + tag) / "old" / "A" / "A.txt", "## Title: A\n");
  writeFile(live / "AddOns" / "B" / "B.txt", "## Title: B\n");
  writeFile(live / "AddOns" / "B" / (".velkor.json.tmp-" + tag), "{");
  writeFile(live / (".AddOnSettings.txt.tmp-" + tag), "#Version 1");
  writeFile(live / (".SavedVariables.old-" + tag) / "Azurah.lua", "Azurah = {}");
  // A half-made restore copy sits next to the complete .old- copy; only the .old- copy may become
  // SavedVariables again.
  writeFile(live / (".SavedVariables.restore-" + dead + "-ghijkl") / "half.lua", "half");
  // PTS: a staging folder of a finished exchange, and a backup being written.
  writeFile(pts / "SV" / "Foo.lua", "Foo = {}");
  // Unlike old/A above, a folder under new/ is not moved into AddOns.
  writeFile(pts / (".velkor-install-" + tag) / "new" / "C" / "C.txt", "old copy");
  writeFile(dir / "backups" / "PTS" / (".weekly.zip.tmp-" + tag), "PK");
  writeFile(dir / "backups" / "PTS" / "weekly.zip", "PK");
  // The configuration folder and a provider cache.
  writeFile(conf / (".config.json.tmp-" + tag), "{");
  writeFile(conf / "config.json", "{}");
  writeFile(conf / "providers" / "esoui" / "cache" / "details" / (".12.json.tmp-" + tag), "[");
  writeFile(conf / "providers" / "esoui" / "cache" / "downloads" / (".download-" + tag + ".zip"), "PK");
  // What running operations are writing stays.
  auto running = fs::OwnedTempFile::create(conf / "providers" / "esoui" / "cache" / "downloads", ".download-", ".zip");
  // Both handles stay in scope past the clean-up, so these two names belong to a living process
  // while it runs.
  ASSERT_OK(running);
  auto staging = fs::OwnedTempDir::create(live, ".velkor-install-");
  ASSERT_OK(staging);

  CleanLeftovers(cfg, conf);

  // old/A went back to AddOns/A because no folder A was there.
  EXPECT_EQ(readFile(live / "AddOns" / "A" / "A.txt"), "## Title: A\n");
  EXPECT_EQ(readFile(live / "SavedVariables" / "Azurah.lua"), "Azurah = {}");
  EXPECT_EQ(readFile(pts / "SV" / "Foo.lua"), "Foo = {}");
  // directory_iterator gives no fixed order, so the names are sorted before comparing.
  auto names = [](const stdfs::path& d) {
    std::vector<std::string> out;
    for (const auto& e : stdfs::directory_iterator(d)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  };
  // The staging folder comes first because '.' sorts before 'A'.
  EXPECT_EQ(names(live), (std::vector<std::string>{staging->path().filename().string(), "AddOns", "SavedVariables"}));
  EXPECT_EQ(names(live / "AddOns" / "B"), std::vector<std::string>{"B.txt"});
  // With SV alone left, the staging folder is gone and no AddOns folder was created for C.
  EXPECT_EQ(names(pts), std::vector<std::string>{"SV"});
  EXPECT_EQ(names(dir / "backups" / "PTS"), std::vector<std::string>{"weekly.zip"});
  EXPECT_EQ(names(conf), (std::vector<std::string>{"config.json", "providers"}));
  EXPECT_TRUE(stdfs::is_empty(conf / "providers" / "esoui" / "cache" / "details"));
  EXPECT_EQ(names(conf / "providers" / "esoui" / "cache" / "downloads"),
            std::vector<std::string>{running->path().filename().string()});
}

}  // namespace
}  // namespace velkor::manager
