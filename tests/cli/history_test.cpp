// velkor-cli as a black box, part three: the change history (history, undo,
// rollback) and pinned addons.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <string>

#include "cli_runner.h"

namespace velkor::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Checks that each change to an installed addon can be reversed exactly. treeOf turns the AddOns
// folder into a map from file path to content, so two snapshots are equal only when the same files
// hold the same text. The fixture offers addon 1001 at version 1.0 before each test, and
// setVersion raises what the fake server offers to the commands that follow. Every step builds on
// the folder and history left by the step before it, so the order of commands matters.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::map<std::string, std::string> treeOf(const fs::path& root) {
  std::map<std::string, std::string> files;
  // The recursive iterator throws on a missing folder, so that case gives the empty map, equal to
  // that of a folder without files.
  if (!fs::exists(root)) return files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) files[e.path().lexically_relative(root).generic_string()] = readFile(e.path());
  }
  return files;
}

class History : public CliTest {
 protected:
  History() {
    esoui.addAddon({.id = "1001", .name = "Foo Bar", .author = "Alice", .version = "1.0", .dirs = {"FooBar"}});
    useAddonsFolder();
  }
  // ASSERT_EQ needs a void function; on failure it ends this helper, not the calling test.
  void ok(const std::vector<std::string>& args) {
    Outcome o = cli(args);
    ASSERT_EQ(o.status, 0) << o.out << o.err;
  }
};

TEST_F(History, UpdateUndoRollbackAndRefusal) {
  ok({"install", "1001"});
  const auto v1 = treeOf(addons());
  esoui.setVersion("1001", "2.0");
  ok({"update", "-f", "--progress-bar=false"});
  const auto v2 = treeOf(addons());
  // If both versions had the same files, the comparisons with v1 and v2 below would prove nothing.
  ASSERT_NE(v1, v2);

  Outcome listed = cli({"history", "-o", "json"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  Json entries = Json::parse(listed.out);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["operation"], "update");
  // The entry records the addon that was updated: the command itself named no ID.
  EXPECT_EQ(entries[0]["args"], Json::array({"1001"}));
  EXPECT_EQ(entries[0]["addons"][0]["old_version"], "1.0");
  EXPECT_EQ(entries[0]["addons"][0]["new_version"], "2.0");
  EXPECT_EQ(entries[1]["operation"], "install");
  // Entries come newest first, so a limit of 1 shows the update and drops the install.
  Outcome limited = cli({"history", "--limit", "1"});
  EXPECT_TRUE(contains(limited.out, "Foo Bar 1.0 \u2192 2.0")) << limited.out;
  EXPECT_FALSE(contains(limited.out, "install")) << limited.out;

  // The install lies behind the update: refused with exit status 1, nothing changed.
  Outcome refused = cli({"undo", entries[1]["id"], "--yes"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(contains(refused.err, "undo the later change first: #" + entries[0]["id"].get<std::string>()))
      << refused.err;
  EXPECT_EQ(treeOf(addons()), v2);

  // Asked first; "n" keeps everything.
  Outcome declined = cli({"undo"}, "n\n");
  EXPECT_EQ(declined.status, 0);
  EXPECT_TRUE(contains(declined.out, "Undo cancelled.")) << declined.out;
  EXPECT_EQ(treeOf(addons()), v2);
  ok({"undo", "--yes"});
  EXPECT_EQ(treeOf(addons()), v1);

  // The version undone is kept and can come back as a rollback.
  ok({"undo", "--yes"});  // redo the update (undo the undo)
  EXPECT_EQ(treeOf(addons()), v2);
  Outcome kept = cli({"rollback", "1001"});
  EXPECT_TRUE(contains(kept.out, "1.0")) << kept.out;
  // Gives a folder name where the call before gave the ID; naming a version is what swaps the
  // files.
  ok({"rollback", "FooBar", "1.0"});
  EXPECT_EQ(treeOf(addons()), v1);
  EXPECT_EQ(cli({"rollback", "1001", "7.7"}).status, 1);
}

TEST_F(History, PinKeepsUpdateAway) {
  ok({"install", "1001"});
  Outcome pinned = cli({"pin", "FooBar"});
  ASSERT_EQ(pinned.status, 0) << pinned.err;
  EXPECT_EQ(pinned.out, "Pinned Foo Bar at version 1.0.\n");
  EXPECT_TRUE(contains(cli({"list"}).out, "installed (pinned)"));
  const auto before = treeOf(addons());
  esoui.setVersion("1001", "2.0");
  Outcome update = cli({"update", "-f", "--progress-bar=false"});
  EXPECT_EQ(update.status, 0) << update.err;
  EXPECT_TRUE(contains(update.out, "All addons are up to date.")) << update.out;
  EXPECT_EQ(treeOf(addons()), before);

  ok({"unpin", "1001"});
  ok({"update", "-f", "--progress-bar=false"});
  // The same update now changes the files, which shows that the pin alone held back 2.0 above.
  EXPECT_NE(treeOf(addons()), before);
  EXPECT_EQ(cli({"pin", "NoSuchAddon"}).status, 1);
}

}  // namespace
}  // namespace velkor::testing
