// velkor-cli as a black box, part two: removing, switching and inspecting
// addons, profiles, backup deletion and the restore preview, exit statuses,
// first use without a context, global options around the command, and
// progress output on and off a terminal.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli_runner.h"

namespace velkor::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Endpoint = FakeEsoui::Endpoint;

// Runs velkor-cli against a fake addon server and a test home folder, then judges each command by
// its exit status, its text on both output streams and the files it leaves behind. A test first
// sets up what the server offers and what lies on disk, then runs commands whose effects carry
// over to the next ones, so steps can't be reordered freely. Expected texts are often compared
// whole, and a change of wording in the program therefore has to be made here too. Snapshots from
// treeOf show that refused commands and previews left the files alone.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Passing false turns off exceptions: bad text comes back as a discarded value, and the failure
// message can then show what the command really printed.
Json parseJson(const std::string& text) {
  Json j = Json::parse(text, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << "not JSON:\n" << text;
  return j;
}

const std::string kNoContextHint =
    "Error: no AddOns folder is active: add a context with \"velkor-cli context add <name> <AddOns folder>\" "
    "or let \"velkor-cli context auto-detect\" find the game's\n";

// Every file below a folder with its content.
std::map<std::string, std::string> treeOf(const fs::path& root) {
  std::map<std::string, std::string> files;
  // A missing folder counts as empty, since the recursive iterator would throw on it.
  if (!fs::exists(root)) return files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Keys are relative and use forward slashes, so expected maps can be written the same way on
    // every platform.
    if (e.is_regular_file()) files[e.path().lexically_relative(root).generic_string()] = readFile(e.path());
  }
  return files;
}

class Manage : public CliTest {
 protected:
  // Only fills the server's catalogue. No AddOns folder is made active here, so a test that needs
  // one calls useAddonsFolder() first, and the first-use test can go without.
  Manage() {
    esoui.addAddon({.id = "1001", .name = "Foo Bar", .author = "Alice", .version = "1.0", .dirs = {"FooBar"}});
    esoui.addAddon({.id = "1002", .name = "Baz", .author = "Bob", .version = "1.0", .dirs = {"Baz"}});
    // One archive, two top-level folders.
    esoui.addAddon({.id = "1004", .name = "Multi", .author = "Dan", .version = "2.1", .dirs = {"Multi", "Multi_Lib"}});
  }

  void install(const std::string& id) {
    Outcome o = cli({"install", id});
    ASSERT_EQ(o.status, 0) << o.out << o.err;
  }

  // The settings file lies beside the AddOns folder, not in it.
  fs::path settingsFile() const { return addons().parent_path() / "AddOnSettings.txt"; }
};

// ---- exit statuses ----

TEST_F(Manage, ExitStatusOfEveryKindOfOutcome) {
  useAddonsFolder();
  install("1001");
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // The rows run in order on one home folder. The remove row must leave FooBar in place, because
  // the update row and the update checks after the loop need an installed addon.
  const std::vector<Case> cases = {
      // the work was done (or there was nothing to do)
      {{"list"}, 0},
      {{"search", "zzzz"}, 0},
      {{"info", "1001"}, 0},
      {{"share", "1001"}, 0},
      {{"context", "list"}, 0},
      {{"backup", "list"}, 0},
      {{"profile", "list"}, 0},
      {{"remove", "FooBar"}, 0},  // asked, answered with nothing: cancelled, not failed
      {{"update", "--progress-bar=false"}, 0},
      // the work failed
      {{"install", "9999"}, 1},
      {{"install", "not an id"}, 1},
      {{"info", "9999"}, 1},
      {{"--context", "Nowhere", "list"}, 1},
      {{"context", "use", "Nowhere"}, 1},
      {{"context", "remove", "Nowhere"}, 1},
      {{"backup", "restore", "missing.zip"}, 1},
      {{"backup", "restore", "missing.zip", "--dry-run"}, 1},
      {{"backup", "delete", "missing.zip"}, 1},
      {{"backup", "create", "a/b"}, 1},
      {{"remove", "Nope", "--yes"}, 1},
      {{"enable", "Nope"}, 1},
      {{"profile", "apply", "nope"}, 1},
      {{"share"}, 1},
      {{"import-link", "--yes", "velkor://install/9999"}, 1},
      {{"list", "-o", "JSON"}, 1},
      // the command line was wrong
      {{"bogus"}, 1},
      {{"search"}, 1},
      {{"remove"}, 1},
      {{"profile", "save"}, 1},
  };
  for (const auto& c : cases) {
    Outcome o = cli(c.args);
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    EXPECT_EQ(o.status, c.status) << line << "\n" << o.out << o.err;
  }
  EXPECT_TRUE(fs::exists(addons() / "FooBar")) << "the unanswered remove removed nothing";

  // update: a failed installation or a failed check makes it fail too.
  esoui.setVersion("1001", "2.0");
  // The server still offers 2.0, so the update is found and the failure comes only when the
  // download is installed.
  esoui.setArchive("1001", "this is not a zip archive");
  Outcome failedInstall = cli({"update", "-f", "--progress-bar=false"});
  EXPECT_EQ(failedInstall.status, 1);
  EXPECT_TRUE(contains(failedInstall.out, "Failed to update Foo Bar: ")) << failedInstall.out;
  // Now the check itself fails, before any installation. The count is 1 of 1 because 1001 is the
  // sole addon installed and the broken update did not remove it.
  esoui.setStatus(Endpoint::FileList, 503);
  Outcome failedCheck = cli({"update", "--force", "--progress-bar=false"});
  EXPECT_EQ(failedCheck.status, 1);
  EXPECT_TRUE(failedCheck.err.starts_with("Warning: could not check 1 of 1 addon(s)")) << failedCheck.err;
}

// ---- first use ----

TEST_F(Manage, FirstUseWithoutAContextSaysHowToSetOneUp) {
  // No settings file yet and no game folder to find.
  fs::remove(configFile());
  // remove_all returns how many entries it deleted. Zero would mean that there was no game folder
  // at this path, and the test would no longer prove that its absence matters.
  ASSERT_TRUE(fs::remove_all(home.path() / "Documents"));
  // Several rows name things that don't exist, such as x.zip or addon X. They must still get the
  // hint, so the check for a context has to come before any look at the arguments' targets.
  const std::vector<std::vector<std::string>> commands = {
      {"list"},           {"update"},          {"autolink"},        {"share", "--all"},
      {"backup", "list"}, {"backup", "create", "x"}, {"backup", "restore", "x.zip", "--dry-run"},
      {"profile", "list"}, {"profile", "save", "x"}, {"enable", "X"}, {"remove", "X", "--yes"},
  };
  for (const auto& args : commands) {
    Outcome o = cli(args);
    EXPECT_EQ(o.status, 1) << args[0];
    EXPECT_EQ(o.out, "") << args[0];
    // Only the hint: no line about the settings file that does not exist yet.
    EXPECT_EQ(o.err, kNoContextHint) << args[0];
  }
  // With JSON output the error is an object on standard output, so a script can parse the reply
  // whether or not the command worked.
  Outcome json = cli({"list", "-o", "json"});
  EXPECT_EQ(json.status, 1);
  EXPECT_TRUE(contains(parseJson(json.out)["error"].get<std::string>(), "velkor-cli context add")) << json.out;
}

// ---- global options ----

TEST_F(Manage, GlobalOptionsWorkBeforeAndAfterTheCommand) {
  useAddonsFolder();
  // The plain table serves as the reference for every row below that doesn't ask for JSON.
  const std::string table = cli({"context", "list"}).out;
  ASSERT_TRUE(table.starts_with("NAME  ADDON PATH")) << table;
  struct Case {
    std::vector<std::string> args;
    bool json;
  };
  // Options stand before the command, between its two words and after it, with values joined by =
  // or given as the next argument. A bare --log followed by -v also shows that a switch does not
  // take the next argument as its value.
  const std::vector<Case> cases = {
      {{"-v", "--log=false", "context", "list"}, false},
      {{"--log", "-v", "--log-path", (scratch / "a.log").string(), "context", "list"}, false},
      {{"--verbose=false", "context", "list"}, false},
      {{"-o", "json", "context", "list"}, true},
      {{"--log=false", "-v", "-o", "json", "context", "list"}, true},
      {{"context", "-o", "json", "list"}, true},
      {{"context", "list", "--output=json", "-v", "--log=false"}, true},
      {{"-c", "Live", "--log", "--log-path", (scratch / "b.log").string(), "context", "list"}, false},
  };
  for (const auto& c : cases) {
    Outcome o = cli(c.args);
    EXPECT_EQ(o.status, 0) << c.args[0] << " " << c.args[1] << "\n" << o.err;
    if (c.json) {
      EXPECT_TRUE(parseJson(o.out).contains("Live")) << o.out;
    } else {
      // (the log lines of -v, when logging is on, come first)
      EXPECT_TRUE(o.out.ends_with(table)) << c.args[0] << " " << c.args[1] << "\n" << o.out;
    }
  }
  EXPECT_TRUE(contains(readFile(scratch / "a.log"), "Verbose mode enabled")) << "--log before the command still logs";

  Outcome help = cli({"help", "list"});
  EXPECT_TRUE(contains(help.out, "-c, --context text      Use this context for the command and make it the default "
                                 "context for later ones"))
      << help.out;
  EXPECT_TRUE(contains(cli({"help"}).out, "\nExit status: 0 when the command did its work; 1 when it failed"));
}

// ---- remove ----

TEST_F(Manage, RemoveAsksThenRemovesEveryFolderOfTheAddon) {
  useAddonsFolder();
  install("1004");
  install("1001");
  addFolder("Hand", "## Title: Hand Made\n");
  // Three of the five files belong to addon 1004, one of them a .bak. FooBar.lua and Hand.lua are
  // there to show that deleting saved variables stops at the addon named.
  for (const char* f : {"Multi.lua", "Multi.bak", "Multi_Lib.lua", "FooBar.lua", "Hand.lua"}) {
    writeFile(savedVariables() / f, "X = {}\n");
  }

  // The empty string is no answer at all, as when input has ended. It counts as a refusal like
  // "maybe" does, and a refusal is not an error, hence status 0.
  for (const std::string& answer : std::vector<std::string>{"n\n", "", "maybe\n"}) {
    Outcome o = cli({"remove", "1004"}, answer);
    EXPECT_EQ(o.status, 0) << o.err;
    // There is no line break after the prompt because it would come from the user's typing, which
    // is not part of the output.
    EXPECT_EQ(o.out, "Addon folder(s) to remove from " + addons().string() +
                         ":\n  - Multi\n  - Multi_Lib (Multi)\n\nDo you want to remove 2 addon folder(s)? [y/N]: "
                         "Removal cancelled.\n");
    EXPECT_TRUE(fs::exists(addons() / "Multi_Lib"));
  }

  // A capital letter and a blank after it still count as yes. The command is given by its other
  // name, uninstall, and rm is used further down.
  Outcome yes = cli({"uninstall", "1004", "--saved-variables"}, "Y \n");
  EXPECT_EQ(yes.status, 0) << yes.err;
  EXPECT_TRUE(contains(yes.out, "Their SavedVariables files (<folder>.lua and <folder>.bak) are deleted too.\n"));
  EXPECT_TRUE(yes.out.ends_with("Removed Multi.\nRemoved Multi_Lib.\n")) << yes.out;
  EXPECT_FALSE(fs::exists(addons() / "Multi"));
  EXPECT_FALSE(fs::exists(addons() / "Multi_Lib"));
  // Comparing the whole folder catches both a file left behind and one deleted too many: five
  // files were written, and exactly these two may remain.
  EXPECT_EQ(treeOf(savedVariables()),
            (std::map<std::string, std::string>{{"FooBar.lua", "X = {}\n"}, {"Hand.lua", "X = {}\n"}}));

  // By folder name, managed or not; SavedVariables stay without the option.
  Outcome both = cli({"rm", "FooBar", "Hand", "--yes"});
  EXPECT_EQ(both.status, 0) << both.err;
  EXPECT_TRUE(both.out.ends_with("Removed FooBar.\nRemoved Hand.\n")) << both.out;
  EXPECT_FALSE(fs::exists(addons() / "FooBar"));
  EXPECT_FALSE(fs::exists(addons() / "Hand"));
  EXPECT_TRUE(fs::exists(savedVariables() / "FooBar.lua"));
}

TEST_F(Manage, RemoveOfAnUnknownNameRemovesNothing) {
  useAddonsFolder();
  install("1001");
  addFolder("Hand", "## Title: Hand Made\n");
  // This file lies outside the AddOns folder, so that a name like .. or ../live taken as a path
  // would have something to destroy.
  writeFile(home.path() / "Documents" / "Elder Scrolls Online" / "live" / "keep.txt", "x");
  // The snapshot starts at Documents, well above the AddOns folder, to catch changes made by a
  // name that climbs out of it.
  const auto before = treeOf(home.path() / "Documents");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // In the first row Hand is installed, yet must survive: one unknown name stops the whole command
  // before anything is removed. The second row shows that letter case counts, and that a near
  // match is only suggested, even with --yes.
  const std::vector<Case> cases = {
      {{"remove", "Hand", "Nope", "--yes"}, "Error: addon not found with id or folder name: Nope\n"},
      {{"remove", "foobar", "--yes"}, "Error: addon not found with id or folder name: foobar (did you mean FooBar?)\n"},
      {{"remove", "..", "--yes"}, "Error: addon not found with id or folder name: ..\n"},
      {{"remove", "../live", "--yes", "--saved-variables"}, "Error: addon not found with id or folder name: ../live\n"},
      {{"remove", "9999", "--yes"}, "Error: addon not found with id or folder name: 9999\n"},
  };
  for (const auto& c : cases) {
    Outcome o = cli(c.args);
    EXPECT_EQ(o.status, 1) << c.args[1];
    EXPECT_EQ(o.out, "") << c.args[1];
    EXPECT_EQ(o.err, c.err);
  }
  EXPECT_EQ(treeOf(home.path() / "Documents"), before);
}

// ---- enable / disable ----

TEST_F(Manage, EnableAndDisableEditBothFileForms) {
  useAddonsFolder();
  install("1001");
  install("1004");
  // The sample has Windows line ends, a character name with an accented letter and an apostrophe,
  // and no line for Multi_Lib. Editing has to keep the first two and cope with the third.
  const std::string sections =
      "#Version 101044\r\n#AcknowledgedOutOfDateAddonsVersion 101044\r\n#AddOnsEnabled 1\r\n"
      "#EU Megaserver-Ça'va Bien\r\nFooBar 1\r\nMulti 1\r\n";
  writeFile(settingsFile(), sections);

  Outcome off = cli({"disable", "FooBar"});
  EXPECT_EQ(off.status, 0) << off.err;
  EXPECT_EQ(off.out, "Disabled FooBar.\nType /reloadui in-game to apply.\n");
  // The whole file is compared, because only the digit after FooBar may differ from the text
  // written above.
  EXPECT_EQ(readFile(settingsFile()),
            "#Version 101044\r\n#AcknowledgedOutOfDateAddonsVersion 101044\r\n#AddOnsEnabled 1\r\n"
            "#EU Megaserver-Ça'va Bien\r\nFooBar 0\r\nMulti 1\r\n");
  Json listed = parseJson(cli({"list", "-o", "json"}).out);
  for (const auto& a : listed) {
    // The default of true makes a missing is_enabled key fail the check instead of passing as
    // disabled.
    if (a["metadata"]["name"] == "Foo Bar") {
      EXPECT_EQ(a.value("is_enabled", true), false) << a.dump();
    }
  }

  // An ID switches every folder of the addon.
  Outcome multi = cli({"disable", "1004", "FooBar"});
  // FooBar is already off from the step before and is still reported, so repeating a switch is no
  // error.
  EXPECT_EQ(multi.out, "Disabled Multi.\nDisabled Multi_Lib.\nDisabled FooBar.\nType /reloadui in-game to apply.\n");
  // Multi_Lib had no line until now. Switching it adds one, with the same line ends as the rest of
  // the file.
  EXPECT_TRUE(contains(readFile(settingsFile()), "Multi 0\r\nMulti_Lib 0\r\n")) << readFile(settingsFile());
  EXPECT_EQ(cli({"enable", "FooBar", "1004"}).status, 0);
  EXPECT_EQ(readFile(settingsFile()),
            "#Version 101044\r\n#AcknowledgedOutOfDateAddonsVersion 101044\r\n#AddOnsEnabled 1\r\n"
            "#EU Megaserver-Ça'va Bien\r\nFooBar 1\r\nMulti 1\r\nMulti_Lib 1\r\n");

  // A name that is not installed changes nothing, also beside a good one.
  const std::string now = readFile(settingsFile());
  // FooBar is valid and currently on, so a command that switched names one by one would already
  // have changed the file before reaching Nope.
  Outcome unknown = cli({"disable", "FooBar", "Nope"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, "Error: addon not found with id or folder name: Nope\n");
  EXPECT_EQ(readFile(settingsFile()), now);

  // The older SET form is edited in that form.
  writeFile(settingsFile(), "SET AddonEnabled.1.FooBar \"FooBar\" \"1\"\n");
  ASSERT_EQ(cli({"disable", "FooBar"}).status, 0);
  // Only the last quoted value goes from 1 to 0; the line is not rewritten in the newer form.
  EXPECT_EQ(readFile(settingsFile()), "SET AddonEnabled.1.FooBar \"FooBar\" \"0\"\n");
}

// An addon inside another addon's folder is listed, switched by its own
// folder name and removed only with its top-level folder.
TEST_F(Manage, NestedAddonsAreListedSwitchedAndGoWithTheirFolder) {
  useAddonsFolder();
  addFolder("PA", "## Title: PA\n");
  // The folder has its own manifest, which is what the listed name, author, version and dependency
  // are checked against below.
  writeFile(addons() / "PA/PAJunk/PAJunk.txt", "## Title: PA Junk\n## Author: Klingo\n## Version: 2.5\n## DependsOn: PA\n");
  addFolder("Other", "## Title: Other\n");
  // PAJunk is off in two sections, the default one and that of a character, so a switch that edits
  // just the first match would be noticed.
  writeFile(settingsFile(), "#Version 101044\n#Default\nPAJunk 0\nPA 1\n#EU Megaserver-Some One\nPAJunk 0\n");

  Json listed = parseJson(cli({"list", "-o", "json"}).out);
  ASSERT_EQ(listed.size(), 3u) << listed.dump();
  const Json& junk = listed[2];  // right after its folder
  EXPECT_EQ(junk["parent"], "PA");
  EXPECT_EQ(junk["status"], "Nested");
  EXPECT_EQ(junk["installed_path"], (addons() / "PA/PAJunk").string());
  EXPECT_EQ(junk["metadata"]["name"], "PA Junk");
  EXPECT_EQ(junk["metadata"]["author"], "Klingo");
  EXPECT_EQ(junk["metadata"]["version"], "2.5");
  EXPECT_EQ(junk["metadata"]["dependencies"], Json::array({"PA"}));
  EXPECT_EQ(junk["is_enabled"], false);
  // Index 1 is PA itself: an addon at the top level has no parent key at all, rather than an empty
  // one.
  EXPECT_FALSE(listed[1].contains("parent"));

  Outcome on = cli({"enable", "PAJunk"});
  EXPECT_EQ(on.status, 0) << on.err;
  EXPECT_EQ(on.out, "Enabled PAJunk.\nType /reloadui in-game to apply.\n");
  // Both PAJunk lines change, while PA, whose name begins the same way, keeps its own line as it
  // was.
  EXPECT_EQ(readFile(settingsFile()), "#Version 101044\n#Default\nPAJunk 1\nPA 1\n#EU Megaserver-Some One\nPAJunk 1\n");

  // A profile keeps the nested addon's state with the rest of the file.
  ASSERT_EQ(cli({"profile", "save", "Junk on"}).status, 0);
  // The state has to differ from the saved one, or applying the profile would have nothing to
  // bring back.
  ASSERT_EQ(cli({"disable", "PAJunk"}).status, 0);
  EXPECT_EQ(parseJson(cli({"list", "-o", "json"}).out)[2]["is_enabled"], false);
  ASSERT_EQ(cli({"profile", "apply", "Junk on"}).status, 0);
  EXPECT_EQ(parseJson(cli({"list", "-o", "json"}).out)[2]["is_enabled"], true);

  // --yes answers the question but does not lift this refusal, and the message names the folder
  // that can be removed instead.
  Outcome rm = cli({"remove", "PAJunk", "--yes"});
  EXPECT_EQ(rm.status, 1);
  EXPECT_EQ(rm.err, "Error: PAJunk lies inside the addon folder PA and is removed with it: remove PA\n");
  EXPECT_TRUE(fs::exists(addons() / "PA/PAJunk/PAJunk.txt"));

  ASSERT_EQ(cli({"remove", "PA", "--yes"}).status, 0);
  listed = parseJson(cli({"list", "-o", "json"}).out);
  // Removing PA took PAJunk along, so the three addons of the first listing are down to one.
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0]["metadata"]["name"], "Other");
}

// ---- profiles ----

TEST_F(Manage, ProfilesSaveApplyAndDeleteByNameOrId) {
  useAddonsFolder();
  const std::string raid = "#Version 101044\n#Default\nFooBar 1\n";
  writeFile(settingsFile(), raid);
  EXPECT_EQ(cli({"profile", "list"}).out, "No profiles saved.\n");

  Outcome saved = cli({"profile", "save", "Raid"});
  ASSERT_EQ(saved.status, 0) << saved.err;
  ASSERT_TRUE(saved.out.starts_with("Profile 'Raid' saved as ")) << saved.out;
  // The text "Profile 'Raid' saved as " is 24 characters long, so the ID starts at offset 24. It
  // is 36 characters long, the width the ID column has in the table further down.
  const std::string id = saved.out.substr(24, 36);

  // Switches FooBar off, so that getting the old text back can only be the work of the profile.
  writeFile(settingsFile(), "#Version 101044\n#Default\nFooBar 0\n");
  Outcome applied = cli({"profile", "apply", "Raid"});
  EXPECT_EQ(applied.status, 0) << applied.err;
  EXPECT_EQ(applied.out, "Profile 'Raid' applied.\nType /reloadui in-game to apply.\n");
  EXPECT_EQ(readFile(settingsFile()), raid);

  // A second profile of a saved name is refused, letter case and blanks ignored.
  writeFile(settingsFile(), "#Version 101044\n#Default\nFooBar 0\n");
  for (const char* taken : {"Raid", " raid"}) {
    Outcome again = cli({"profile", "save", taken});
    EXPECT_EQ(again.status, 1) << taken;
    EXPECT_EQ(again.err, "Error: a profile named Raid already exists\n") << taken;
  }
  // Two of one name in a list written by an earlier version: the name is
  // ambiguous, the ID is not.
  ASSERT_EQ(cli({"profile", "save", "Other"}).status, 0);
  // Saving refuses a second Raid, so the test saves a profile as Other and renames it directly in
  // the list on disk.
  const fs::path listFile = home.path() / ".velkor" / "profiles" / "profiles.json";
  std::string listText = readFile(listFile);
  const auto at = listText.find("\"Other\"");
  // replace() would throw if given npos as its position, so the test stops here when the name
  // isn't found.
  ASSERT_NE(at, std::string::npos) << listText;
  // The 7 covers the five letters of Other and its two quotes. The new name may be shorter because
  // replace() closes the gap.
  writeFile(listFile, listText.replace(at, 7, "\"Raid\""));
  Outcome ambiguous = cli({"profile", "apply", "Raid"});
  EXPECT_EQ(ambiguous.status, 1);
  EXPECT_TRUE(ambiguous.err.starts_with("Error: 2 profiles are named Raid: give one of their IDs (" + id + ", "))
      << ambiguous.err;
  // The settings file has FooBar off, and the second profile was saved in that state. Getting the
  // raid text therefore proves that the ID chose the first of the two Raids.
  ASSERT_EQ(cli({"profile", "apply", id}).status, 0);
  EXPECT_EQ(readFile(settingsFile()), raid);

  Json list = parseJson(cli({"profile", "list", "-o", "json"}).out);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], id);
  EXPECT_EQ(list[0]["name"], "Raid");
  EXPECT_TRUE(cli({"profile", "list"}).out.starts_with("ID                                    NAME  CREATED\n" + id +
                                                      "  Raid  "));
  YAML::Node yaml = YAML::Load(cli({"profile", "list", "-o", "yaml"}).out);
  EXPECT_EQ(yaml[1]["name"].as<std::string>(), "Raid");

  Outcome deleted = cli({"profile", "delete", id});
  EXPECT_EQ(deleted.out, "Profile 'Raid' deleted.\n");
  // Two profiles share the name, and deleting by ID must take only one of them.
  EXPECT_EQ(parseJson(cli({"profile", "list", "-o", "json"}).out).size(), 1u);
  // The path-like value must be treated as an unknown name, not followed. The last value is the ID
  // just deleted, so deleting twice is an error too.
  for (const std::string& bad : std::vector<std::string>{"nope", "../../profiles", id}) {
    Outcome o = cli({"profile", "delete", bad});
    EXPECT_EQ(o.status, 1) << bad;
    EXPECT_EQ(o.err, "Error: profile not found: " + bad + "\n");
  }
}

// ---- info ----

TEST_F(Manage, InfoShowsTheDetails) {
  // The addon gets its own manifest here because the dependencies shown by info are expected to
  // come from its DependsOn line.
  esoui.addAddon({.id = "1005",
                  .name = "Needy",
                  .author = "Eve",
                  .version = "0.3",
                  .category = "53",
                  .dirs = {"Needy"},
                  .files = {{"Needy/Needy.txt", "## Title: Needy\n## DependsOn: LibThing>=3 Baz\n"}}});
  Outcome o = cli({"info", "https://www.esoui.com/downloads/info1005-Needy.html"});
  ASSERT_EQ(o.status, 0) << o.err;
  // Category 53 is shown by name. The Updated value is checked only up to its first two digits,
  // which leaves the exact date open.
  EXPECT_TRUE(o.out.starts_with("FIELD         VALUE\nID            1005\nName          Needy\nVersion       0.3\n"
                                "Author        Eve\nCategory      Libraries\nUpdated       20"))
      << o.out;
  // The version bound is dropped: "LibThing>=3 Baz" becomes the two names LibThing and Baz.
  EXPECT_TRUE(contains(o.out, "\nDependencies  LibThing, Baz\n")) << o.out;
  EXPECT_TRUE(contains(o.out, "\nDownload      " + esoui.archiveURL("1005") + "\n")) << o.out;

  Json j = parseJson(cli({"info", "1005", "-o", "json"}).out);
  EXPECT_EQ(j["id"], "1005");
  EXPECT_EQ(j["author"], "Eve");
  EXPECT_EQ(j["dependencies"], Json::array({"LibThing", "Baz"}));
  EXPECT_EQ(YAML::Load(cli({"info", "1005", "-o", "yaml"}).out)["downloadurl"].as<std::string>(),
            esoui.archiveURL("1005"));

  // 9999 has the form of an ID, so this fails when the server is asked. The text in the next case
  // holds no ID and is refused as invalid input.
  Outcome missing = cli({"info", "9999"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(missing.err.starts_with("Error: failed to fetch addon metadata: ")) << missing.err;
  Outcome junk = cli({"info", "not an id"});
  EXPECT_EQ(junk.err, "Error: invalid addon URL or ID: not an id\n");
}

// ---- backups ----

TEST_F(Manage, RestorePreviewOfARealSavedVariablesFolderWritesNothing) {
  VELKOR_FIXTURE_OR_SKIP(fixture, "savedvariables/DDDGood-eso-addons-2023/SavedVariables");
  useAddonsFolder();
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(fixture)) {
    fs::create_directories(savedVariables());
    fs::copy_file(e.path(), savedVariables() / e.path().filename());
    // copy_file also copies the permissions, and a read-only source would make the edits below
    // fail.
    fs::permissions(savedVariables() / e.path().filename(), fs::perms::owner_read | fs::perms::owner_write);
    names.push_back(e.path().filename().string());
  }
  // A directory iterator gives no fixed order. Sorting makes sure that the same files play the
  // same parts on every run.
  std::sort(names.begin(), names.end());
  // Three files are altered below, so a fourth is needed for at least one to remain unchanged.
  ASSERT_GE(names.size(), 4u);
  ASSERT_EQ(cli({"backup", "create", "snap"}).status, 0);

  // After the backup: one file edited in place with the same size, one grown,
  // one deleted, one new.
  const std::string sameSize = names[0], grown = names[1], deleted = names[2];
  std::string text = readFile(savedVariables() / sameSize);
  // The middle byte becomes x, or y if it was x already, so the content always differs while the
  // size stays the same. A preview that compared sizes alone would miss it.
  text[text.size() / 2] = text[text.size() / 2] == 'x' ? 'y' : 'x';
  writeFile(savedVariables() / sameSize, text);
  const auto oldGrown = fs::file_size(savedVariables() / grown);
  writeFile(savedVariables() / grown, readFile(savedVariables() / grown) + "Extra =\n{\n}\n");
  // The size has to be read before the file is deleted, as the preview must report it afterwards.
  const auto deletedSize = fs::file_size(savedVariables() / deleted);
  fs::remove(savedVariables() / deleted);
  writeFile(savedVariables() / "Sub" / "New.lua", "New =\n{\n}\n");
  const auto before = treeOf(savedVariables());

  Outcome json = cli({"backup", "restore", "snap.zip", "--dry-run", "-o", "json"});
  ASSERT_EQ(json.status, 0) << json.err;
  Json p = parseJson(json.out);
  // Changes are named from the restore's point of view: the file deleted since the backup is the
  // one it would add. Cutting four characters takes off the .lua ending to give the addon name.
  EXPECT_EQ(p["added"], Json::array({{{"path", deleted},
                                      {"addon", deleted.substr(0, deleted.size() - 4)},
                                      {"size", deletedSize}}}));
  // A set is used so that the order of the changed entries doesn't matter.
  std::set<std::string> changed;
  for (const auto& c : p["changed"]) changed.insert(c["path"].get<std::string>());
  EXPECT_EQ(changed, (std::set<std::string>{sameSize, grown}));
  for (const auto& c : p["changed"]) {
    if (c["path"] == grown) {
      // new_size is the size after a restore, thus the one in the backup, and old_size is the
      // present one. The appended text has lines of 8, 2 and 2 characters with their line breaks,
      // hence the 12.
      EXPECT_EQ(c["new_size"], oldGrown);
      EXPECT_EQ(c["old_size"], oldGrown + 12);
    }
  }
  // For a file in a subfolder the addon is the top folder, Sub, not the file's own name. The text
  // written there has 6 + 2 + 2 = 10 characters.
  EXPECT_EQ(p["removed"], Json::array({{{"path", "Sub/New.lua"}, {"addon", "Sub"}, {"size", 10}}}));
  // Of the files in the backup, one was edited, one grew and one was deleted. New.lua doesn't
  // count here because the backup never had it, so four files would leave 1 unchanged.
  EXPECT_EQ(p["unchanged"], names.size() - 3);

  Outcome table = cli({"backup", "restore", "snap.zip", "-d"});
  EXPECT_EQ(table.status, 0) << table.err;
  EXPECT_TRUE(table.out.starts_with("Restoring 'snap.zip' would make these changes in " + savedVariables().string() +
                                    ":\nACTION  FILE"))
      << table.out;
  EXPECT_TRUE(contains(table.out, "\nadd     " + deleted + " ")) << table.out;
  EXPECT_TRUE(contains(table.out, "\nremove  Sub/New.lua ")) << table.out;
  EXPECT_TRUE(table.out.ends_with(fmt::format("1 to add, 2 to change, 1 to remove, {} unchanged. Nothing was written.\n",
                                              names.size() - 3)))
      << table.out;
  EXPECT_EQ(treeOf(savedVariables()), before) << "the preview wrote to the SavedVariables folder";

  // After the restore the preview finds nothing to do.
  ASSERT_EQ(cli({"backup", "restore", "snap.zip"}).status, 0);
  // The count is back to the number of files in the backup, which also means that the real restore
  // removed Sub/New.lua.
  EXPECT_EQ(cli({"backup", "restore", "snap.zip", "--dry-run"}).out,
            fmt::format("Restoring 'snap.zip' would change nothing: all {} file(s) are the same.\n", names.size()));
}

TEST_F(Manage, BackupDelete) {
  useAddonsFolder();
  writeFile(savedVariables() / "Foo.lua", "Foo = {}\n");
  ASSERT_EQ(cli({"backup", "create", "old"}).status, 0);
  // Backups are kept in a folder per context, named after it.
  const fs::path dir = home.path() / ".velkor" / "backups" / "Live";
  ASSERT_TRUE(fs::exists(dir / "old.zip"));
  // A decoy one level above the context's folder, exactly where ../outside.zip would lead.
  writeFile(home.path() / ".velkor" / "backups" / "outside.zip", "x");

  Outcome o = cli({"backup", "delete", "old.zip"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "Backup 'old.zip' deleted.\n");
  EXPECT_FALSE(fs::exists(dir / "old.zip"));
  EXPECT_EQ(cli({"backup", "list"}).out, "No backups found.\n");

  Outcome again = cli({"backup", "delete", "old.zip"});
  EXPECT_EQ(again.status, 1);
  EXPECT_TRUE(again.err.starts_with("Error: ")) << again.err;
  // The message rejects the name itself, whereas the decoy does exist: a plain lookup along that
  // path would have found it.
  Outcome hostile = cli({"backup", "delete", "../outside.zip"});
  EXPECT_EQ(hostile.status, 1);
  EXPECT_EQ(hostile.err, "Error: invalid backup file name: \"../outside.zip\"\n");
  EXPECT_TRUE(fs::exists(home.path() / ".velkor" / "backups" / "outside.zip"));
}

// ---- progress output ----

// The visible columns of each progress-bar frame in `err`.
std::vector<size_t> frameWidths(const std::string& err) {
  std::vector<size_t> widths;
  // A frame runs from one "return and clear line" sequence to the next, or to the end of the text
  // for the last one. Anything before the first sequence is ignored, and text without any gives an
  // empty list.
  for (size_t at = err.find("\r\x1b[2K"); at != std::string::npos;) {
    size_t next = err.find("\r\x1b[2K", at + 1);
    // The 5 is the length of the sequence: return, escape, [, 2 and K.
    std::string frame = err.substr(at + 5, (next == std::string::npos ? err.size() : next) - at - 5);
    while (!frame.empty() && frame.back() == '\n') frame.pop_back();
    size_t visible = 0;
    for (size_t i = 0; i < frame.size(); ++i) {
      // Colour codes take no space on screen, so everything from the escape to its closing m is
      // skipped. For example, ESC[32mabESC[0m counts as 2.
      if (frame[i] == '\x1b') {
        while (i < frame.size() && frame[i] != 'm') ++i;
      } else {
        ++visible;
      }
    }
    widths.push_back(visible);
    at = next;
  }
  return widths;
}

TEST_F(Manage, ProgressBarsOnlyOnATerminalThatTakesThem) {
  useAddonsFolder();
  install("1001");
  install("1002");
  int version = 1;
  // Raises the offered version on each call, so that every run finds an update for Foo Bar again.
  // The first call makes it 2.0.
  auto bump = [&] {
    ++version;
    esoui.setVersion("1001", fmt::format("{}.0", version));
  };

  bump();
  Outcome bars = cliOnTerminal({"update", "-f"}, {}, 100);
  EXPECT_EQ(bars.status, 0) << bars.err;
  // The bars go to standard error, which leaves this single line on standard output.
  EXPECT_EQ(bars.out, "Found 1 updates. Installing...\n");
  EXPECT_TRUE(bars.err.starts_with("\r\x1b[2KChecking for updates   0% [")) << bars.err;
  EXPECT_TRUE(contains(bars.err, "\r\x1b[2KUpdating addons   0% ["));
  EXPECT_TRUE(contains(bars.err, "] (1/1)"));
  const auto widths = frameWidths(bars.err);
  // Needed before the loop, which would pass without checking anything if no frames were found.
  EXPECT_GE(widths.size(), 4u);
  for (size_t w : widths) EXPECT_EQ(w, 100u) << "every frame is as wide as the terminal";

  // A failure under the bars is printed after them, and fails the run.
  bump();
  esoui.setVersion("1002", "1.1");
  esoui.setArchive("1002", "not a zip");
  Outcome failed = cliOnTerminal({"update", "-f"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_TRUE(contains(failed.out, "Failed to update Baz: failed to install addon: ")) << failed.out;
  // Puts Baz back to 1.0, the version still installed. Otherwise its failed update would be
  // offered again, and the runs below, which expect exactly one update, would fail.
  esoui.addAddon({.id = "1002", .name = "Baz", .author = "Bob", .version = "1.0", .dirs = {"Baz"}});

  // Plain lines: NO_COLOR, TERM=dumb, or standard error not a terminal.
  const std::string plainStart = "Checking for updates...\nFound 1 updates. Installing...\nUpdating Foo Bar to v";
  // Each setting is tried alone on a terminal, so either one must be enough to turn off the bars
  // and all escape sequences.
  for (const std::vector<std::string>& env : {std::vector<std::string>{"NO_COLOR=1"}, {"TERM=dumb"}}) {
    bump();
    Outcome plain = cliOnTerminal({"update", "-f"}, env);
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_TRUE(plain.out.starts_with(plainStart)) << env[0] << "\n" << plain.out;
    EXPECT_TRUE(plain.out.ends_with("Update process complete.\n")) << plain.out;
    EXPECT_FALSE(contains(plain.err, "\x1b[")) << env[0];
  }
  bump();
  Outcome piped = cli({"update", "-f"});
  EXPECT_EQ(piped.status, 0) << piped.err;
  // The version is filled in from the counter, which five calls of bump have brought to 6 by now,
  // so the line reads "to v6.0...".
  EXPECT_EQ(piped.out, plainStart + fmt::format("{}.0...\nSuccessfully updated Foo Bar.\nUpdate process complete.\n", version));
  // Without a terminal the progress lines go to standard output, and standard error stays free for
  // real problems.
  EXPECT_EQ(piped.err, "");
}

}  // namespace
}  // namespace velkor::testing
