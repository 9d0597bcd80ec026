// Every command of velkor-cli as a black box: the built program runs with a
// temporary home and the fake ESOUI site; its output and exit status are
// checked, error paths included.
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <yaml-cpp/yaml.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "protocol/desktop_entry.h"
#include "share/share.h"
#include "store/manifest.h"
#include "support/zip_builder.h"

namespace velkor::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Endpoint = FakeEsoui::Endpoint;

// An empty `part` is found in every text, so a check with one proves nothing.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Counts matches that do not overlap, because the search goes on behind each hit: "aa" is found
// once in "aaa". `part` must not be empty, or the search would not move forward.
size_t countOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Parses without exceptions: bad text gives a discarded value, which is reported together with the
// text itself. The check is not fatal, so the caller goes on with that value; tests that index
// into the result assert its type or size first.
Json parseJson(const std::string& text) {
  Json j = Json::parse(text, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << "not JSON:\n" << text;
  return j;
}

// The catalogue most tests use: two addons and a library.
class Commands : public CliTest {
 protected:
  // The base class is built first, so the fake server is already there to take the entries. Tests
  // change the catalogue later with setVersion(), setArchive() or another addAddon() under the
  // same ID. ID 4242 is left out here, and tests use it as the unknown addon.
  Commands() {
    esoui.addAddon({.id = "1001", .name = "Foo Bar", .author = "Alice", .version = "1.0", .dirs = {"FooBar"}});
    esoui.addAddon({.id = "1002", .name = "Baz", .author = "Bob", .version = "1.0", .dirs = {"Baz"}});
    esoui.addAddon(
        {.id = "1003", .name = "LibThing", .author = "Carol", .version = "3", .category = "53", .dirs = {"LibThing"}});
  }

  // An ASSERT in here ends only this helper, not the calling test, which goes on after the
  // failure. An install also leaves the file list in the disk cache of the home, so a version set
  // on the server afterwards is not seen by "update" until it runs with --force.
  void install(const std::string& id) {
    Outcome o = cli({"install", id});
    ASSERT_EQ(o.status, 0);
    ASSERT_TRUE(contains(o.out, "Successfully installed")) << o.out << o.err;
  }

  // Installed version of an addon folder, from its manifest.
  std::string installedVersion(const std::string& folder) {
    // A manifest that cannot be parsed gives "", which differs from each version the tests expect,
    // so the comparison fails with a readable message.
    auto m = store::ParseManifest((addons() / folder / (folder + ".txt")).string());
    return m ? m->Version : "";
  }
};

// ---- list and the output formats ----

TEST_F(Commands, ListInEveryOutputFormat) {
  // The same two addons go through each format below: one installed from the catalogue, and one
  // folder made by hand that has no ID.
  useAddonsFolder();
  Outcome empty = cli({"list"});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "No addons installed.\n");

  install("1001");
  // Folder name and title differ on purpose of the checks: the NAME column must show "Hand Made"
  // while the installed path ends in "Hand". The comma in the author is what makes the CSV writer
  // quote that field.
  addFolder("Hand", "## Title: Hand Made\n## Version: 0.9\n## Author: Me, Myself\n");

  Outcome table = cli({"list"});
  EXPECT_EQ(table.status, 0) << table.err;
  // A column is as wide as its longest cell plus two spaces: "Hand Made" has 9 characters, so
  // VERSION starts at column 11. The last row ends in two spaces because its ID cell is empty and
  // the padding before it stays.
  EXPECT_EQ(table.out,
            "NAME       VERSION  STATUS     AUTHOR      ID\n"
            "Foo Bar    1.0      installed  Alice       1001\n"
            "Hand Made  0.9      Unmanaged  Me, Myself  \n");

  Outcome csv = cli({"list", "-o", "csv"});
  EXPECT_EQ(csv.out,
            "NAME,VERSION,STATUS,AUTHOR,ID\n"
            "Foo Bar,1.0,installed,Alice,1001\n"
            "Hand Made,0.9,Unmanaged,\"Me, Myself\",\n");

  // The option stands before the command here and after it in the CSV run; both places must work.
  Outcome json = cli({"-o", "json", "list"});
  Json j = parseJson(json.out);
  ASSERT_TRUE(j.is_array());
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0]["metadata"]["id"], "1001");
  EXPECT_EQ(j[0]["status"], "installed");
  EXPECT_EQ(j[1]["installed_path"], (addons() / "Hand").string());
  EXPECT_TRUE(json.out.starts_with("[\n  {\n    \"metadata\": {\n")) << json.out;

  for (const char* form : {"yaml", "yml"}) {
    Outcome yaml = cli({"list", "--output", form});
    YAML::Node y = YAML::Load(yaml.out);
    ASSERT_TRUE(y.IsSequence()) << yaml.out;
    EXPECT_EQ(y[0]["metadata"]["id"].as<std::string>(), "1001");
    // YAML spells this key without the underscore that JSON has ("installed_path"). Scripts that
    // read either format depend on its own spelling, so the two cannot be unified without breaking
    // one of them.
    EXPECT_EQ(y[1]["installedpath"].as<std::string>(), (addons() / "Hand").string());
    EXPECT_TRUE(y[1]["loadmetrics"].IsNull());
  }

  // The output value is matched exactly: upper case is not a format.
  Outcome upper = cli({"list", "-o", "JSON"}, "", "");
  EXPECT_EQ(upper.status, 1);
  EXPECT_EQ(upper.out, "");
  EXPECT_EQ(upper.err, "Error: unsupported output format: JSON\n");
  // The environment sets the option too.
  EXPECT_EQ(cli({"list"}, "", "VELKOR_OUTPUT=csv").out, csv.out);
}

// One failing command is run in each format. Plain errors go to standard error with the "Error: "
// prefix; with -o json the message moves to standard output without the prefix and standard error
// stays empty. The message must come back from the parser unchanged: an unescaped quote would end
// the JSON string early, and a single backslash would start an escape sequence.
TEST_F(Commands, ErrorsInJsonAndYamlStayParseable) {
  // A message with backslashes and double quotes, as Windows paths give.
  const std::string arg = "C:\\Games\\\"My Addon\"\\x.zip";
  const std::string message = "invalid addon URL or ID: " + arg;

  Outcome plain = cli({"install", arg});
  EXPECT_EQ(plain.status, 1);
  EXPECT_EQ(plain.out, "");
  EXPECT_EQ(plain.err, "Error: " + message + "\n");

  Outcome json = cli({"install", arg, "-o", "json"});
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(json.err, "");
  ASSERT_TRUE(json.out.ends_with("}\n"));
  EXPECT_EQ(countOf(json.out, "\n"), 1u) << "one line";
  Json j = parseJson(json.out);
  ASSERT_TRUE(j.is_object());
  EXPECT_EQ(j.size(), 1u);
  EXPECT_EQ(j["error"], message);

  for (const char* form : {"yaml", "yml"}) {
    Outcome yaml = cli({"install", arg, "-o", form});
    EXPECT_TRUE(yaml.out.starts_with("error: ")) << yaml.out;
    EXPECT_EQ(YAML::Load(yaml.out)["error"].as<std::string>(), message);
  }
}

// ---- contexts as a global option ----

TEST_F(Commands, ContextOptionSwitchesAndPersists) {
  // "Live" is the default at first, and its folder is empty. The only addon lies under PTS, so
  // each listing below tells by itself which context was in use.
  useAddonsFolder();
  fs::path pts = home.path() / "pts" / "AddOns";
  ASSERT_EQ(cli({"context", "add", "PTS", pts.string()}).status, 0);
  writeFile(pts / "OnlyOnPts" / "OnlyOnPts.txt", "## Title: Only On PTS\n");

  EXPECT_EQ(cli({"list"}).out, "No addons installed.\n");
  Outcome onPts = cli({"-c", "PTS", "list"});
  EXPECT_EQ(onPts.status, 0) << onPts.err;
  EXPECT_TRUE(contains(onPts.out, "Only On PTS")) << onPts.out;
  // The override became the default context for later invocations.
  EXPECT_TRUE(contains(cli({"list"}).out, "Only On PTS"));
  // The table marks PTS, and only PTS, as active.
  std::istringstream rows(cli({"context", "list"}).out);
  std::map<std::string, bool> active;
  // The first word of a row becomes the key, and a "*" at its end means active: a row "PTS ... *"
  // gives {"PTS", true}, and the header gives {"NAME", false}. Comparing the whole map also
  // catches a surplus row or a second star. It relies on context names without spaces.
  for (std::string line; std::getline(rows, line);) active[line.substr(0, line.find(' '))] = line.ends_with("*");
  EXPECT_EQ(active, (std::map<std::string, bool>{{"NAME", false}, {"Live", false}, {"PTS", true}}));

  // An unknown name must stop the run before the command itself: "list" prints nothing to standard
  // output, not even its message for an empty folder.
  Outcome unknown = cli({"--context", "Nowhere", "list"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, "Error: failed to set active context: context not found: Nowhere\n");
  Outcome unknownJson = cli({"--context", "Nowhere", "list", "-o", "json"});
  EXPECT_EQ(parseJson(unknownJson.out)["error"], "failed to set active context: context not found: Nowhere");
}

// A context name must be a plain name: it becomes the name of the context's
// backup folder.
TEST_F(Commands, ContextAddRefusesNamesThatAreNotPlainNames) {
  useAddonsFolder();
  const fs::path folder = home.path() / "x" / "AddOns";
  // Besides paths and "..", the list has names that Windows cannot use for a folder: the device
  // name "CON", a trailing dot and a question mark. They must be refused on this platform too.
  for (const std::string name : {"../../../x", "/abs/path", "a/b", "..", "CON", "Live.", "a?b"}) {
    SCOPED_TRACE(name);
    Outcome r = cli({"context", "add", name, folder.string()});
    EXPECT_TRUE(r.err.starts_with("Error: invalid context name \"" + name + "\"")) << r.err;
    // The refused name must not have been stored either. "Live." is looked for with its dot, so
    // the row of the valid context "Live" does not match it.
    EXPECT_FALSE(contains(cli({"context", "list"}).out, name));
  }
}

// ---- argument counts and help ----

TEST_F(Commands, ArgumentCountFailuresExitWithStatusOne) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
    // Compared as the start of the usage line, so a case may stop early: "velkor-cli context add
    // [name]" also matches the full line with both paths.
    std::string usage;
  };
  // The cases cover the three kinds of rule: at least one argument, exactly one, and a range of
  // two to three, with the range tested on both sides. "used-by" is an alias, and its usage text
  // must name the real command, "dependents".
  const std::vector<Case> cases = {
      {{"search"}, "requires at least 1 arg(s), only received 0", "velkor-cli search [query] [options]"},
      {{"dependents"}, "requires at least 1 arg(s), only received 0", "velkor-cli dependents [library-name]"},
      {{"used-by"}, "requires at least 1 arg(s), only received 0", "velkor-cli dependents [library-name]"},
      {{"install"}, "requires at least 1 arg(s), only received 0", "velkor-cli install [id_or_url]"},
      {{"import-link"}, "accepts 1 arg(s), received 0", "velkor-cli import-link <url_or_uri>"},
      {{"import-link", "a", "b"}, "accepts 1 arg(s), received 2", "velkor-cli import-link <url_or_uri>"},
      {{"backup", "create"}, "accepts 1 arg(s), received 0", "velkor-cli backup create [name]"},
      {{"backup", "restore", "a", "b"}, "accepts 1 arg(s), received 2", "velkor-cli backup restore [filename]"},
      {{"context", "add", "Live"}, "accepts between 2 and 3 arg(s), received 1",
       "velkor-cli context add [name] [addon_path] [saved_vars_path]"},
      {{"context", "add", "a", "b", "c", "d"}, "accepts between 2 and 3 arg(s), received 4",
       "velkor-cli context add [name]"},
      {{"context", "remove"}, "accepts 1 arg(s), received 0", "velkor-cli context remove [name]"},
      {{"context", "use", "a", "b"}, "accepts 1 arg(s), received 2", "velkor-cli context use [name]"},
  };
  for (const auto& c : cases) {
    Outcome o = cli(c.args);
    EXPECT_EQ(o.status, 1) << c.args[0];
    // Checks message and usage in one go, so the usage has to follow the error line directly. Both
    // belong on standard error; standard output stays empty for scripts that read it.
    EXPECT_TRUE(o.err.starts_with("Error: " + c.message + "\nUsage:\n  " + c.usage)) << o.err;
    EXPECT_EQ(o.out, "");
  }
  // Nothing was written: the rule is checked before the command runs.
  EXPECT_EQ(readFile(configFile()), "{}");
}

TEST_F(Commands, EveryCommandHasItsHelp) {
  struct Case {
    std::vector<std::string> path;
    std::string top;  // first line of the page
    // Fragments that may stand anywhere in the page. Flag and description are separate entries, so
    // the width of the gap between them may change without breaking the test.
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {{"list"}, "List all installed addons", {"  velkor-cli list [options]"}},
      {{"search"}, "Search for an addon.", {"  velkor-cli search [query] [options]", "quote a query"}},
      {{"dependents"},
       "List addons that depend on a specific library",
       {"Aliases:\n  dependents, dependent, deps-by, used-by\n"}},
      {{"install"}, "Install an addon by ID or URL.", {"velkor-cli install [id_or_url] [options]"}},
      {{"update"},
       "Check for updates and install them.",
       {"-d, --dry-run ", "List addons needing an update without installing them\n", "-p, --progress-bar ",
        "Show progress bar during updates (default true)\n", "    --concurrency number ",
        "Number of concurrent addon installations (default 3)\n", "-f, --force ", "Force metadata recache\n",
        "-c, --context text"}},
      {{"autolink"},
       "Auto-link unmanaged addons",
       {"    --concurrency number ", "Number of concurrent addon queries (default 3)\n"}},
      {{"share"},
       "Generate share link for an addon or all installed addons",
       {"velkor-cli share [id_or_url] [options]", "-a, --all ", "Share all installed addons\n", "-r, --raw ",
        "Output raw velkor:// URI instead of web link\n"}},
      {{"import-link"},
       "Import addon(s) from a share link or velkor:// URI",
       {"-y, --yes ", "Automatically confirm installation without prompting\n"}},
      {{"backup"},
       "Manage SavedVariables backups",
       {"velkor-cli backup [command]", "  create ", "Create a new backup of SavedVariables", "  list ",
        "List all available backups", "  restore ", "Restore a backup from a zip file"}},
      {{"backup", "create"}, "Create a new backup of SavedVariables", {"velkor-cli backup create [name] [options]"}},
      {{"context"},
       "Manage addon contexts",
       {"  add ", "Add a new context", "  auto-detect ", "  list ", "List all contexts", "  remove ",
        "Remove a context", "  use ", "Set the default active context"}},
      {{"context", "auto-detect"},
       "Automatically detects ESO Live and PTS addon folders. Pass drive letters (e.g., C: D:) on Windows to "
       "specify which drives to scan. If no drives are passed, it checks default available drives.",
       {"velkor-cli context auto-detect [drives...] [options]"}},
      {{"protocol"},
       "Manage OS registration for the custom URL protocol scheme velkor:// which is used to install addons "
       "directly from the web UI.",
       {"  register ", "Register the custom URL protocol handler in the OS", "  unregister ",
        "Unregister the custom URL protocol handler from the OS"}},
      {{"protocol", "register"},
       "Register the custom URL protocol handler in the OS",
       {"    --exec-path text ", "Override the executable path to register (defaults to current executable)\n"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.path;
    args.push_back("--help");
    Outcome o = cli(args);
    EXPECT_EQ(o.status, 0) << c.path[0];
    EXPECT_TRUE(o.out.starts_with(c.top + "\n")) << o.out;
    for (const auto& line : c.lines) EXPECT_TRUE(contains(o.out, line)) << "missing: " << line << "\n" << o.out;
    // "help <path>" shows the same page.
    std::vector<std::string> viaHelp = {"help"};
    viaHelp.insert(viaHelp.end(), c.path.begin(), c.path.end());
    // Compared with the --help output of the same command, so both ways to the page must give the
    // same text, down to the last byte.
    EXPECT_EQ(cli(viaHelp).out, o.out);
  }
  // The root lists every command.
  Outcome root = cli({"--help"});
  for (const char* cmd : {"autolink", "backup", "context", "dependents", "import-link", "install", "list", "protocol",
                          "search", "share", "update"}) {
    // The line break, the two spaces and the space behind the name tie the match to the start of a
    // row. Without them "list" would also be found inside a description such as "List all
    // installed addons" once its case changed, or "install" inside "installed".
    EXPECT_TRUE(contains(root.out, std::string("\n  ") + cmd + " ")) << cmd;
  }
  // The concurrency options leave -c to the global context option.
  Outcome dash = cli({"update", "-c"});
  // "-c" comes last and so lacks its value. The error has to name --context; if the short form
  // belonged to --concurrency, that name would appear instead.
  EXPECT_EQ(dash.status, 1);
  EXPECT_TRUE(dash.err.starts_with("Error: flag needs an argument: --context\n")) << dash.err;
}

// ---- search, dependents, install ----

TEST_F(Commands, SearchUsesTheFirstWordOnly) {
  // The second word matches nothing in the catalogue. If it took part in the search, the result
  // would be empty instead of the one row for "Foo Bar".
  Outcome o = cli({"search", "Foo", "Nothing-Like-This"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out,
            "ID    NAME     VERSION  AUTHOR\n"
            "1001  Foo Bar  1.0      Alice\n");
  // "bob" occurs only as the author of addon 1002, and there with a capital B. The search
  // therefore has to cover authors and ignore case.
  Json j = parseJson(cli({"search", "bob", "-o", "json"}).out);
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0]["id"], "1002");

  Outcome none = cli({"search", "Nothing-Like-This"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "No addons found matching query.\n");

  // The catalogue cannot be read (the file list of the first runs is cached
  // on disk, so ask for something the details endpoint must answer).
  esoui.setStatus(Endpoint::FileList, 503);
  esoui.setStatus(Endpoint::Details, 503);
  Outcome failed = cli({"install", "1001"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_TRUE(failed.err.starts_with("Error: failed to fetch addon metadata: ")) << failed.err;
}

TEST_F(Commands, DependentsUnderEveryAlias) {
  useAddonsFolder();
  addFolder("UsesLib", "## Title: Uses Lib\n## Version: 2\n## DependsOn: LibThing>=3 LibOther\n");
  addFolder("Alone", "## Title: Alone\n");
  addFolder("LibThing", "## Title: LibThing\n## IsLibrary: true\n");
  // Only the folder that names the library is listed: not "Alone", and not LibThing itself. The
  // manifest says "LibThing>=3", so the version condition must be cut off before the names are
  // compared.
  const std::string expected =
      "NAME      VERSION  STATUS     AUTHOR  ID\n"
      "Uses Lib  2        Unmanaged          \n";
  for (const char* name : {"dependents", "dependent", "deps-by", "used-by"}) {
    Outcome o = cli({name, "LibThing"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, expected) << name;
  }
  Outcome none = cli({"dependents", "LibNobodyUses"});
  EXPECT_EQ(none.out, "No addons found depending on 'LibNobodyUses'.\n");
}

TEST_F(Commands, InstallByIdAndAddressAndItsFailures) {
  useAddonsFolder();
  Outcome o = cli({"install", "1001"});
  EXPECT_EQ(o.status, 0) << o.err;
  // The announcement carries the ID because it is printed before the catalogue has been asked;
  // title and version are known only for the second line.
  EXPECT_EQ(o.out, "Installing addon ID 1001...\nSuccessfully installed Foo Bar (v1.0)\n");
  EXPECT_TRUE(fs::exists(addons() / "FooBar" / "velkor.json"));

  // The ID is taken out of the page address: "info1002-Baz.html" gives 1002, as the announcement
  // shows.
  Outcome byPage = cli({"install", "https://www.esoui.com/downloads/info1002-Baz.html"});
  EXPECT_EQ(byPage.out, "Installing addon ID 1002...\nSuccessfully installed Baz (v1.0)\n") << byPage.err;

  // Failures are printed and end with exit status 1.
  Outcome unknown = cli({"install", "4242"});
  // 4242 has the form of an ID, so the run starts, announces it and fails only when the server
  // does not know it. "not an addon" further down is no ID at all and fails with a different
  // message.
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out, "Installing addon ID 4242...\n");
  EXPECT_TRUE(unknown.err.starts_with("Error: failed to fetch addon metadata: ")) << unknown.err;

  esoui.setStatus(Endpoint::Archive, 500);
  Outcome broken = cli({"install", "1003"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_TRUE(broken.err.starts_with("Error: failed to download addon: ")) << broken.err;
  // A failed download must leave no folder behind, or a later listing could show an addon that was
  // never installed.
  EXPECT_FALSE(fs::exists(addons() / "LibThing"));
  Outcome brokenJson = cli({"install", "1003", "-o", "json"});
  EXPECT_EQ(brokenJson.status, 1);
  // Text may stand before the JSON document in this output, so parsing starts at the first brace.
  EXPECT_TRUE(parseJson(brokenJson.out.substr(brokenJson.out.find('{')))["error"].get<std::string>().starts_with(
      "failed to download addon: "));

  Outcome junk = cli({"install", "not an addon"});
  EXPECT_EQ(junk.status, 1);
  EXPECT_EQ(junk.err, "Error: invalid addon URL or ID: not an addon\n");
}

TEST_F(Commands, InstallWithoutAContextSaysHowToSetOneUp) {
  // No game folder to find on the first run, no context configured.
  ASSERT_TRUE(fs::remove_all(home.path() / "Documents"));
  // Kept in one place because "install" and "import-link" must give the same advice, word for
  // word.
  const std::string hint =
      "Error: no AddOns folder is active: add a context with \"velkor-cli context add <name> <AddOns folder>\" "
      "or let \"velkor-cli context auto-detect\" find the game's\n";
  Outcome o = cli({"install", "1001"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, hint);
  Outcome link = cli({"import-link", "--yes", "velkor://install/1001"});
  EXPECT_EQ(link.err, hint);
  // Both runs have to stop before any download: there is no folder the archive could go to.
  EXPECT_EQ(esoui.requests(Endpoint::Archive), 0);
}

// ---- update ----

TEST_F(Commands, UpdateWithNothingManaged) {
  // The hand-made folder has no catalogue ID, so there is nothing to look up. The count of zero
  // requests at the end shows that the details of an unmanaged addon are not even asked for.
  useAddonsFolder();
  addFolder("Hand", "## Title: Hand\n## Version: 1\n");
  Outcome o = cli({"update", "--progress-bar=false"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "Checking for updates...\nAll addons are up to date.\n");
  EXPECT_EQ(esoui.requests(Endpoint::Details), 0);
}

// The order of the runs matters. The installs put the file list into the disk cache, and
// setVersion() changes the server only. The first update therefore still sees 1.0 and finds
// nothing; the run with -f fetches the list again and sees 2.0. The JSON run works without -f
// because the refreshed list is now the cached one.
TEST_F(Commands, UpdateDryRunListsAndForceRefreshesTheCatalogue) {
  useAddonsFolder();
  install("1001");
  install("1002");
  esoui.setVersion("1001", "2.0");

  // The file list read by the installs is still fresh in the disk cache.
  Outcome cached = cli({"update", "--progress-bar=false"});
  EXPECT_EQ(cached.out, "Checking for updates...\nAll addons are up to date.\n") << cached.err;

  Outcome dry = cli({"update", "-d", "-f", "--progress-bar=false"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.out,
            "Checking for updates...\n"
            "NAME     AVAILABLE VERSION  ID\n"
            "Foo Bar  2.0                1001\n");
  EXPECT_EQ(installedVersion("FooBar"), "1.0") << "a dry run installs nothing";

  // Under -o json standard output is the document alone; the progress line
  // goes to standard error.
  Outcome json = cli({"update", "--dry-run", "--progress-bar=false", "-o", "json"});
  EXPECT_EQ(json.err, "Checking for updates...\n");
  Json j = parseJson(json.out);
  // One entry, for addon 1001. Baz is managed as well, but its version did not change.
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0]["version"], "2.0");
}

// What each update brings, from the installed version to the new one; and
// with automatic backups before changes, an update run saves SavedVariables
// first.
TEST_F(Commands, UpdateDryRunShowsTheChangeLogEntriesSinceTheInstalledVersion) {
  useAddonsFolder();
  install("1001");
  // Replaces the entry of the installed addon: the folder on disk stays at 1.0 while the server
  // offers 2.0 with a change log in BBCode.
  esoui.addAddon({.id = "1001",
                  .name = "Foo Bar",
                  .author = "Alice",
                  .version = "2.0",
                  .dirs = {"FooBar"},
                  .changeLog = "Thanks!\n[b]2.0[/b]\n[list]\n[*]new [i]menu[/i]\n[/list]\n1.5\n- fixed pins\n1.0\n- first"});
  Outcome o = cli({"update", "--dry-run", "--changes", "-f", "--progress-bar=false"});
  EXPECT_EQ(o.status, 0) << o.err;
  // Traced from the log above: "Thanks!" stands before the first version heading and is dropped,
  // "[b]2.0[/b]" becomes the heading 2.0, and "[*]new [i]menu[/i]" becomes "- new menu". The list
  // ends before the heading 1.0, the installed version, so "- first" is not shown.
  EXPECT_EQ(o.out,
            "Checking for updates...\n"
            "Foo Bar  1.0 -> 2.0  (1001)\n"
            "  2.0\n"
            "    - new menu\n"
            "  1.5\n"
            "    - fixed pins\n");
  EXPECT_EQ(installedVersion("FooBar"), "1.0") << "a dry run installs nothing";
  Json j = parseJson(cli({"update", "-d", "--changes", "--progress-bar=false", "-o", "json"}).out);
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0]["installed_version"], "1.0");
  ASSERT_EQ(j[0]["changes"].size(), 2u);
  // Index 1 is the older entry, since the newest comes first. "title" holds the heading line of
  // the log, which here is the bare version number.
  EXPECT_EQ(j[0]["changes"][1], Json({{"version", "1.5"}, {"title", "1.5"}, {"text", "- fixed pins"}}));

  // Without --dry-run the option is refused outright. The run must not install anything, which the
  // unchanged version below confirms.
  Outcome without = cli({"update", "--changes", "--progress-bar=false"});
  EXPECT_EQ(without.status, 1);
  EXPECT_EQ(without.err,
            "Error: --changes lists what the updates bring without installing them: use it with --dry-run\n");
  EXPECT_EQ(installedVersion("FooBar"), "1.0");

  writeFile(savedVariables() / "FooBar.lua", "FooBar = {}\n");
  // The file is read, changed and written back as a whole, because it already holds the context
  // added at the start. Writing a new file with only this setting would lose the active AddOns
  // folder.
  Json cfg = parseJson(readFile(configFile()));
  cfg["auto_backup"] = "before_changes";
  writeFile(configFile(), cfg.dump());
  Outcome up = cli({"update", "--progress-bar=false"});
  EXPECT_EQ(up.status, 0) << up.err;
  EXPECT_TRUE(contains(up.out, "SavedVariables backed up as auto-")) << up.out;
  // Compares positions in the output: the backup has to be announced before the first addon is
  // touched, since a copy made afterwards could no longer undo the update.
  EXPECT_LT(up.out.find("backed up as"), up.out.find("Updating Foo Bar")) << up.out;
  EXPECT_EQ(installedVersion("FooBar"), "2.0");
}

TEST_F(Commands, UpdateInstallsTwoAddonsConcurrently) {
  useAddonsFolder();
  install("1001");
  install("1002");
  esoui.setVersion("1001", "2.0");
  esoui.setVersion("1002", "1.1");
  // Forgets the two downloads made by the installs. Without this the request count below would be
  // 4 instead of 2.
  esoui.resetCounters();
  // Each download takes a while, so two running at once overlap at the server.
  esoui.setDelay(Endpoint::Archive, std::chrono::milliseconds(300));

  Outcome o = cli({"update", "-f", "--progress-bar=false", "--concurrency", "2"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(esoui.requests(Endpoint::Archive), 2);
  // Exactly two: fewer means the downloads ran one after the other, more would go beyond
  // --concurrency.
  EXPECT_EQ(esoui.maxInFlight(Endpoint::Archive), 2);
  EXPECT_TRUE(o.out.starts_with("Checking for updates...\nFound 2 updates. Installing...\n")) << o.out;
  // With two installations at once the order of their lines is not fixed, so each line is counted
  // instead of comparing the whole output. A count of 1 also catches a line printed twice.
  for (const char* line : {"Updating Foo Bar to v2.0...\n", "Updating Baz to v1.1...\n", "Successfully updated Foo Bar.\n",
                           "Successfully updated Baz.\n"}) {
    EXPECT_EQ(countOf(o.out, line), 1u) << line << o.out;
  }
  EXPECT_TRUE(o.out.ends_with("Update process complete.\n")) << o.out;
  EXPECT_EQ(installedVersion("FooBar"), "2.0");
  EXPECT_EQ(installedVersion("Baz"), "1.1");
}

// Zero is taken as one worker: the run must neither hang without workers nor start everything at
// once. The delay on downloads makes an overlap visible to the server, whose highest count of
// simultaneous requests has to stay at 1.
TEST_F(Commands, UpdateWithConcurrencyZeroInstallsOneAtATime) {
  useAddonsFolder();
  install("1001");
  install("1002");
  esoui.setVersion("1001", "2.0");
  esoui.setVersion("1002", "1.1");
  esoui.resetCounters();
  esoui.setDelay(Endpoint::Archive, std::chrono::milliseconds(100));

  Outcome o = cli({"update", "-f", "--progress-bar=false", "--concurrency", "0"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(esoui.maxInFlight(Endpoint::Archive), 1);
  // Each installation's two lines come before the next one starts.
  const std::string body = o.out.substr(o.out.find("Installing...\n") + 14);
  // Which addon goes first is left open, so both orders are accepted. The comparison below still
  // refuses mixed lines, since each addon's two lines are joined into one block. The 14 in the
  // line before is the length of "Installing...\n", which cuts off the header.
  const bool fooFirst = body.starts_with("Updating Foo Bar");
  const std::string foo = "Updating Foo Bar to v2.0...\nSuccessfully updated Foo Bar.\n";
  const std::string baz = "Updating Baz to v1.1...\nSuccessfully updated Baz.\n";
  EXPECT_EQ(body, (fooFirst ? foo + baz : baz + foo) + "Update process complete.\n");
}

TEST_F(Commands, UpdateReportsAFailedInstallAndGoesOn) {
  useAddonsFolder();
  install("1001");
  install("1002");
  esoui.setVersion("1001", "2.0");
  esoui.setVersion("1002", "1.1");
  // The server still delivers this archive without an error, so the download succeeds and the
  // failure comes from unpacking. That is why the expected message says "failed to install addon"
  // and not "failed to download addon".
  esoui.setArchive("1001", "this is not a zip archive");
  Outcome o = cli({"update", "-f", "--progress-bar=false"});
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_TRUE(contains(o.out, "Failed to update Foo Bar: failed to install addon: ")) << o.out;
  EXPECT_TRUE(contains(o.out, "Successfully updated Baz.\n")) << o.out;
  EXPECT_TRUE(o.out.ends_with("Update process complete.\n"));
  // The failed update must leave the old version in place, while the other addon moves on. The
  // exit status is 1 even though one of the two succeeded.
  EXPECT_EQ(installedVersion("FooBar"), "1.0");
  EXPECT_EQ(installedVersion("Baz"), "1.1");

  // Under the progress bars the failure is printed once the bars are done.
  esoui.setVersion("1002", "1.2");
  // Runs with standard error on a terminal, where the bars are drawn, and standard output in a
  // file. Two updates are found again: Foo Bar is still at 1.0 after its failure, and Baz was just
  // raised from 1.1 to 1.2 on the server.
  Outcome barred = cliOnTerminal({"update", "-f"});
  EXPECT_EQ(barred.status, 1);
  EXPECT_TRUE(barred.out.starts_with("Found 2 updates. Installing...\nFailed to update Foo Bar: failed to install addon: "))
      << barred.out;
  // Standard output holds only the "Found" line and the failure. Neither the bars nor a success
  // message for Baz may end up in it.
  EXPECT_EQ(countOf(barred.out, "\n"), 2u) << barred.out;
  EXPECT_EQ(installedVersion("Baz"), "1.2");
}

// A check that failed says nothing about whether an update exists. The run must therefore warn,
// end with status 1, and not claim that the addon is current.
TEST_F(Commands, UpdateDoesNotCallFailedChecksUpToDate) {
  useAddonsFolder();
  install("1001");
  // The catalogue cannot be read once the cached copy is dropped.
  esoui.setStatus(Endpoint::FileList, 503);
  Outcome o = cli({"update", "--force", "--progress-bar=false"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "Checking for updates...\n");
  EXPECT_TRUE(o.err.starts_with("Warning: could not check 1 of 1 addon(s) for updates: ")) << o.err;
  // Both streams are searched, since the wrong claim would mislead the user on either of them.
  EXPECT_FALSE(contains(o.out + o.err, "up to date"));
}

// ---- autolink ----

TEST_F(Commands, AutolinkLinksAMatchingFolder) {
  useAddonsFolder();
  Outcome nothing = cli({"autolink"});
  EXPECT_EQ(nothing.out, "Starting Auto-Link process...\nNo unmanaged addons found or matched.\n") << nothing.err;

  // The folder gets the title and version of catalogue entry 1002 but no author, so the author
  // seen at the end of the test can only come from the catalogue.
  addFolder("Baz", "## Title: Baz\n## Version: 1.0\n");
  esoui.setStatus(Endpoint::FileList, 500);
  Outcome down = cli({"autolink"});
  // A server failure must not be reported as "No unmanaged addons found or matched", the text of
  // the run before: the folder is there, and only the catalogue is missing.
  EXPECT_EQ(down.status, 1);
  EXPECT_EQ(down.out, "Starting Auto-Link process...\n");
  EXPECT_TRUE(down.err.starts_with("Error: ")) << down.err;
  // Status 0 puts the endpoint back to its normal answers.
  esoui.setStatus(Endpoint::FileList, 0);

  Outcome o = cli({"autolink", "--concurrency", "2"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(o.out.starts_with("Starting Auto-Link process...\n")) << o.out;
  EXPECT_TRUE(contains(o.out, "Searching for Baz...\n"));
  EXPECT_TRUE(o.out.ends_with("Successfully linked 1 addons.\n")) << o.out;
  // After linking, the row shows "installed" instead of "Unmanaged", together with the author and
  // ID of the catalogue entry.
  EXPECT_TRUE(contains(cli({"list", "-o", "csv"}).out, "Baz,1.0,installed,Bob,1002\n"));
}

// ---- share ----

TEST_F(Commands, ShareOneAddon) {
  // Fixes the base address of web links, so the expected text does not depend on a default. cli()
  // removes an inherited VELKOR_SHARE_URL before it adds this one.
  const std::string env = "VELKOR_SHARE_URL=https://share.example/s";
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"share", "1234"}, "https://share.example/s/a/1234\n", ""},
      {{"share", "-r", "1234"}, "velkor://install/1234\n", ""},
      {{"share", "--raw", "https://www.esoui.com/downloads/info77-X.html"}, "velkor://install/77\n", ""},
      {{"share", "nonsense"}, "", "Error: invalid addon ID: nonsense\n"},
      {{"share"}, "", "Error: please provide an addon ID or use --all to share your installed addon list\n"},
  };
  for (const auto& c : cases) {
    Outcome o = cli(c.args, "", env);
    // A case with an expected error text must end with status 1, all others with 0, so the table
    // needs no column for it.
    EXPECT_EQ(o.status, c.err.empty() ? 0 : 1) << c.args.back();
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
  }
  // No store is opened for one addon: the settings file is untouched.
  EXPECT_EQ(readFile(configFile()), "{}");
}

TEST_F(Commands, ShareTheInstalledList) {
  const std::string env = "VELKOR_SHARE_URL=https://share.example/s";
  useAddonsFolder();
  Outcome none = cli({"share", "--all"}, "", env);
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "Error: no shareable managed addons found\n");

  install("1001");
  install("1002");
  addFolder("Hand", "## Title: Hand\n");
  // With --all the extra argument has no effect: the link still holds the whole list. The
  // hand-made folder has no ID to share and appears only as the count in the note on standard
  // error, which keeps standard output to the link alone.
  Outcome raw = cli({"share", "-a", "-r", "ignored-argument"}, "", env);
  EXPECT_EQ(raw.status, 0);
  EXPECT_TRUE(raw.out.starts_with("velkor://import?")) << raw.out;
  EXPECT_EQ(raw.err, "Note: 1 unmanaged addon(s) were excluded from the share link.\n");
  // The last character is the line break after the link, which is not part of it.
  auto payload = share::Parse(raw.out.substr(0, raw.out.size() - 1));
  ASSERT_OK(payload);
  // In listing order (by folder name).
  EXPECT_EQ(payload->AddonIDs, (std::vector<std::string>{"1002", "1001"}));

  Outcome web = cli({"share", "--all"}, "", env);
  EXPECT_TRUE(web.out.starts_with("https://share.example/s/l#")) << web.out;
  EXPECT_EQ(share::Parse(web.out.substr(0, web.out.size() - 1))->AddonIDs, payload->AddonIDs);
}

// ---- import-link ----

TEST_F(Commands, ImportLinkAsksFirst) {
  useAddonsFolder();
  auto link = share::BuildListURI({"1001", "1002"});
  ASSERT_OK(link);
  const std::string listing = "Found 2 addon(s) to install:\n  - 1001\n  - 1002\n";
  // The prompt ends without a line break, and piped input is not echoed. In the captured output
  // the next message therefore follows on the same line, and the expected texts below are joined
  // without "\n".
  const std::string prompt = "\nDo you want to proceed with installing 2 addon(s)? [y/N]: ";

  // Everything here means no: an explicit "n", an empty line, the end of input, and words that
  // merely resemble an answer. "yess" shows that the whole word is compared and not just its first
  // letter.
  for (const char* answer : {"n\n", "\n", "", "nope\n", "yess\n"}) {
    Outcome o = cli({"import-link", *link}, answer);
    // Declining is a normal end of the command and not an error.
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, listing + prompt + "Import cancelled.\n") << answer;
  }
  EXPECT_FALSE(fs::exists(addons() / "FooBar"));

  // Case and surrounding spaces do not matter: "Y " with a trailing space and " YES" with a
  // leading one, at the end of this test, both count as yes.
  Outcome yes = cli({"import-link", *link}, "Y \n");
  EXPECT_EQ(yes.status, 0) << yes.err;
  EXPECT_EQ(yes.out, listing + prompt +
                         "Installing 1001...\n\u2713 Installed Foo Bar (1.0)\n"
                         "Installing 1002...\n\u2713 Installed Baz (1.0)\n"
                         "\nFinished: 2 of 2 addons installed successfully.\n");
  EXPECT_TRUE(fs::exists(addons() / "Baz" / "velkor.json"));
  EXPECT_TRUE(cli({"import-link", "velkor://install/1003"}, " YES\n").out.ends_with("Finished: 1 of 1 addons installed successfully.\n"));
}

// One addon that cannot be installed does not stop the others or undo them. The run goes through
// the list, counts its successes and ends with status 1 if one is missing.
TEST_F(Commands, ImportLinkWithYesInstallsWhatItCan) {
  useAddonsFolder();
  auto link = share::BuildListWebLink("https://share.example/s", {"1001", "4242"});
  ASSERT_OK(link);
  Outcome o = cli({"import-link", "--yes", *link});
  EXPECT_EQ(o.status, 1);
  // There is no "Installing 4242..." line: that addon fails while its metadata is fetched, before
  // its installation is announced. The reason stands on standard error, so here only the count "1
  // of 2" tells of it.
  EXPECT_EQ(o.out,
            "Found 2 addon(s) to install:\n  - 1001\n  - 4242\n"
            "Installing 1001...\n\u2713 Installed Foo Bar (1.0)\n"
            "\nFinished: 1 of 2 addons installed successfully.\n");
  EXPECT_TRUE(o.err.starts_with("Failed to install 4242: failed to fetch addon metadata: ")) << o.err;

  Outcome bad = cli({"import-link", "-y", "https://example.com/nothing-here"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(bad.err.starts_with("Error: failed to parse share link: ")) << bad.err;
  // A link that cannot be parsed is refused before the listing of addons is printed.
  EXPECT_EQ(bad.out, "");
}

// ---- backups ----

TEST_F(Commands, BackupCreateListRestore) {
  useAddonsFolder();
  // The content has line breaks, quotes and indentation, so the comparison after the restore shows
  // that the file came back byte for byte.
  writeFile(savedVariables() / "Foo.lua", "Foo =\n{\n    [\"x\"] = 1,\n}\n");
  Outcome empty = cli({"backup", "list"});
  EXPECT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(empty.out, "No backups found.\n");

  Outcome made = cli({"backup", "create", "before-patch"});
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.out, "Creating backup 'before-patch'...\nBackup created successfully.\n") << made.err;
  // Each context has a backup folder of its own, named after it; that is why context names must be
  // plain names.
  const fs::path dir = home.path() / ".velkor" / "backups" / "Live";
  EXPECT_TRUE(fs::exists(dir / "before-patch.zip"));

  // 1,572,864 bytes show as 1.50 MB.
  writeFile(dir / "big.zip", std::string(1572864, 'x'));
  // Sets the big file one hour back. The list puts the newest first, and without this the two
  // files could carry nearly the same time and change places.
  fs::last_write_time(dir / "big.zip", fs::last_write_time(dir / "before-patch.zip") - std::chrono::hours(1));
  Outcome listed = cli({"backup", "list"});
  EXPECT_TRUE(listed.out.starts_with("FILENAME          SIZE     CREATED               KIND\nbefore-patch.zip  0.00 MB  "))
      << listed.out;
  EXPECT_TRUE(contains(listed.out, "\nbig.zip           1.50 MB  ")) << listed.out;
  Json j = parseJson(cli({"backup", "list", "-o", "json"}).out);
  // The big file is no real zip archive, but it is listed all the same with its size on disk.
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[1]["filename"], "big.zip");
  EXPECT_EQ(j[1]["size"], 1572864);

  // One file is changed and one is added, so the restore has two things to prove: old contents
  // come back, and a file that is not in the backup goes away.
  writeFile(savedVariables() / "Foo.lua", "changed");
  writeFile(savedVariables() / "New.lua", "new");
  Outcome restored = cli({"backup", "restore", "before-patch.zip"});
  EXPECT_EQ(restored.status, 0) << restored.err;
  // The folder as it was is kept as an automatic backup first.
  static const RE2 said(
      "Restoring backup 'before-patch.zip'...\nThe SavedVariables folder as it was is saved as the automatic backup "
      "(auto-\\d{8}-\\d{6}\\.zip)\\.\nBackup restored successfully.\n");
  std::string safety;
  // The name of the automatic backup contains date and time and cannot be known beforehand. The
  // group in the pattern stores it in `safety`, and the steps below restore from that file.
  EXPECT_TRUE(RE2::FullMatch(restored.out, said, &safety)) << restored.out;
  EXPECT_EQ(readFile(savedVariables() / "Foo.lua"), "Foo =\n{\n    [\"x\"] = 1,\n}\n");
  EXPECT_FALSE(fs::exists(savedVariables() / "New.lua"));
  Outcome marked = cli({"backup", "list"});
  EXPECT_TRUE(contains(marked.out, "\n" + safety + "  ")) << marked.out;
  EXPECT_TRUE(marked.out.find(" automatic\n") != std::string::npos) << marked.out;
  Json withAuto = parseJson(cli({"backup", "list", "-o", "json"}).out);
  // Newest first: the automatic backup just made, then "before-patch.zip", then the big file set
  // back by an hour.
  ASSERT_EQ(withAuto.size(), 3u);
  EXPECT_EQ(withAuto[0]["filename"], safety);
  EXPECT_EQ(withAuto[0]["automatic"], true);
  EXPECT_EQ(withAuto[1]["automatic"], false);

  // Only one addon back from the automatic backup: New.lua returns, Foo.lua stays.
  Json onlyPreview = parseJson(cli({"backup", "restore", safety, "--dry-run", "-o", "json", "--only", "New"}).out);
  // The preview names the file, the addon it belongs to and its size, 3 bytes for "new".
  EXPECT_EQ(onlyPreview["added"], Json::array({{{"path", "New.lua"}, {"addon", "New"}, {"size", 3}}})) << onlyPreview;
  // In the automatic backup Foo.lua still reads "changed", so it does differ from the folder. It
  // is left out only because --only picked another addon.
  EXPECT_EQ(onlyPreview["changed"], Json::array()) << "Foo.lua is not chosen";
  // The addon is given in lower case here and still selects New.lua.
  Outcome only = cli({"backup", "restore", safety, "--only", "new"});
  EXPECT_EQ(only.status, 0) << only.err;
  EXPECT_TRUE(contains(only.out, "Restored 1 file(s) and removed 0; all other files are unchanged.\n")) << only.out;
  EXPECT_EQ(readFile(savedVariables() / "New.lua"), "new");
  EXPECT_EQ(readFile(savedVariables() / "Foo.lua"), "Foo =\n{\n    [\"x\"] = 1,\n}\n");
  // A name that matches nothing is an error. A silent "Restored 0 files" would let a typing
  // mistake pass for a finished restore.
  Outcome typo = cli({"backup", "restore", safety, "--only", "Nwe"});
  EXPECT_EQ(typo.status, 1);
  EXPECT_EQ(typo.err, "Error: no files of addon \"Nwe\" in the backup or the SavedVariables folder\n");

  // The policy once: the folder changed since the newest automatic backup
  // (made before the partial restore), so one is made; run again, nothing
  // changed and none is made.
  Json made2 = parseJson(cli({"backup", "auto", "-o", "json"}).out);
  EXPECT_EQ(made2["result"], "created");
  EXPECT_TRUE(fs::exists(dir / made2["filename"].get<std::string>()));
  Outcome again = cli({"backup", "auto"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "SavedVariables unchanged since the automatic backup " + made2["filename"].get<std::string>() +
                           "; no backup made.\n");

  Outcome missing = cli({"backup", "restore", "nope.zip"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(missing.err.starts_with("Error: ")) << missing.err;
  // A restore that fails on a missing archive must leave the folder as it was.
  EXPECT_EQ(readFile(savedVariables() / "Foo.lua"), "Foo =\n{\n    [\"x\"] = 1,\n}\n");
}

// Backup names become file names inside the context's backup folder, so a name that leads out of
// it must be refused, both for writing and for reading. The test compares the whole home before
// and after instead of looking at single files, which also catches a file created in an unexpected
// place.
TEST_F(Commands, HostileBackupNamesAreRefusedAndTouchNothing) {
  useAddonsFolder();
  writeFile(savedVariables() / "Foo.lua", "Foo = {}\n");
  ASSERT_EQ(cli({"backup", "create", "good"}).status, 0);
  // Files a traversing name could reach.
  writeFile(home.path() / ".velkor" / "backups" / "outside.zip", makeZip({{"Evil.lua", "x"}}));
  writeFile(home.path() / "victim.zip", makeZip({{"Evil.lua", "x"}}));
  // The home's temporary folder holds the runs' own output files.
  auto homeFiles = [&] {
    std::vector<std::string> files;
    for (auto& f : snapshotTree(home.path())) {
      // An entry is "D " or "F " followed by the path relative to the home. Folders and files
      // under tmp are dropped, because they change with each run and would make the comparison
      // fail.
      if (!f.starts_with("D tmp") && !f.starts_with("F tmp/")) files.push_back(std::move(f));
    }
    return files;
  };
  // Taken after the valid backup and the planted archives are in place, so a later difference can
  // only come from the refused commands.
  const std::vector<std::string> before = homeFiles();

  // Seen from backups/Live, "../outside.zip" leads to the archive planted above. A restore that
  // followed it would put Evil.lua into SavedVariables and show up in the comparison. The other
  // names try bare dots, separators of both kinds, an absolute path and a name without ".zip".
  const std::vector<std::string> names = {"../outside.zip", "..",          ".",           "a/b.zip",
                                          "..\\victim.zip", "/etc/passwd", "../../victim"};
  for (const auto& name : names) {
    for (const char* verb : {"create", "restore"}) {
      Outcome o = cli({"backup", verb, name});
      EXPECT_EQ(o.status, 1) << verb << " " << name;
      // "create" and "restore" must refuse with the same message, and before the line that
      // announces their work.
      EXPECT_EQ(o.err, "Error: invalid backup file name: \"" + name + "\"\n") << verb << " " << name;
      EXPECT_EQ(o.out, "") << "nothing is announced for a refused name";
    }
  }
  EXPECT_EQ(homeFiles(), before);
}

// ---- context commands ----

TEST_F(Commands, ContextAddListUseRemove) {
  // The first run found the live AddOns folder in the home.
  Outcome first = cli({"context", "list"});
  // The path column is as wide as the path plus two spaces. "ADDON PATH" takes 10 of those
  // characters, which leaves the path's length minus 8 as padding. The row has no SavedVariables
  // path, but its empty cell still fills the column up to the star.
  EXPECT_EQ(first.out,
            "NAME  ADDON PATH" + std::string(addons().string().size() - 8, ' ') +
                "SAVED VARIABLES PATH  ACTIVE\n"
                "Live  " +
                addons().string() + "                        *\n");

  // From here on the program runs inside the home, so the relative folders of the next command are
  // resolved against it.
  workDir = home.path();
  // One path ends in a slash and the other does not. Both must be stored without it, as the
  // comparison below expects.
  Outcome add = cli({"context", "add", "PTS", "pts/AddOns/", "pts/SavedVariables"});
  EXPECT_EQ(add.out, "Context PTS added successfully.\n") << add.err;
  Json j = parseJson(cli({"context", "list", "-o", "json"}).out);
  // Relative folders are kept as absolute ones.
  EXPECT_EQ(j["PTS"], (Json{{"name", "PTS"},
                            {"addon_path", (home.path() / "pts" / "AddOns").string()},
                            {"saved_variables_path", (home.path() / "pts" / "SavedVariables").string()}}));
  EXPECT_EQ(j["Live"]["addon_path"], addons().string());

  // Context names are compared with their case: "pts" is not "PTS". This message goes to standard
  // output, without the "Error: " prefix, but the status is still 1.
  Outcome unknown = cli({"context", "use", "pts"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out, "Context pts not found.\n");
  EXPECT_EQ(cli({"context", "use", "PTS"}).out, "Default context set to PTS.\n");
  EXPECT_EQ(parseJson(readFile(configFile()))["default_context"], "PTS");
  YAML::Node y = YAML::Load(cli({"context", "list", "-o", "yaml"}).out);
  // As in the addon list, the YAML key has no underscores while the JSON key does.
  EXPECT_EQ(y["PTS"]["savedvariablespath"].as<std::string>(), (home.path() / "pts" / "SavedVariables").string());

  EXPECT_EQ(cli({"context", "remove", "Nope"}).out, "Context Nope not found.\n");
  // Removing the default context makes a remaining one the default.
  EXPECT_EQ(cli({"context", "remove", "PTS"}).out, "Context PTS removed successfully.\n");
  EXPECT_EQ(parseJson(readFile(configFile()))["default_context"], "Live");
  // Removing the last one leaves none, and it does not come back (the
  // folder is taken away too, or the first-run search would find it again).
  EXPECT_EQ(cli({"context", "remove", "Live"}).out, "Context Live removed successfully.\n");
  ASSERT_TRUE(fs::remove_all(home.path() / "Documents"));
  Json cfg = parseJson(readFile(configFile()));
  // No context is written as an empty name and an empty object, not as null or a missing key.
  EXPECT_EQ(cfg["default_context"], "");
  EXPECT_EQ(cfg["contexts"], Json::object());
  EXPECT_EQ(cli({"context", "list"}).out, "NAME  ADDON PATH  SAVED VARIABLES PATH  ACTIVE\n");
}

TEST_F(Commands, ContextAutoDetect) {
  // No game folder anywhere: the first run finds nothing either.
  ASSERT_TRUE(fs::remove_all(home.path() / "Documents"));
  // This first context becomes the default, and the check of "default_context" further down shows
  // that detection leaves that choice alone.
  const fs::path other = scratch / "Other" / "AddOns";
  ASSERT_EQ(cli({"context", "add", "Other", other.string()}).status, 0);
  Outcome none = cli({"context", "auto-detect"});
  EXPECT_EQ(none.status, 0) << none.err;
  // No drive letters on Linux.
  EXPECT_EQ(none.out, "Scanning drives for environments: []\nScan complete. No environments found.\n");

  // A context named like a detected one keeps its SavedVariables folder.
  ASSERT_EQ(cli({"context", "add", "Live", (scratch / "old").string(), (scratch / "sv").string()}).status, 0);
  // The folder was removed at the start of the test and is created again here, next to one for
  // PTS. Both now lie where detection looks in the home.
  const fs::path live = addons();
  const fs::path pts = home.path() / "Documents" / "Elder Scrolls Online" / "pts" / "AddOns";
  fs::create_directories(live);
  fs::create_directories(pts);
  // On Linux the drive letters only show up in the first line of the output; the environments
  // found are those in the home.
  Outcome o = cli({"context", "auto-detect", "C:", "D:"});
  EXPECT_EQ(o.out,
            "Scanning drives for environments: [C: D:]\n"
            "Detected Live environment at: " +
                live.string() + "\nDetected PTS environment at: " + pts.string() +
                "\nSuccessfully updated 2 environment(s).\n")
      << o.err;
  Json j = parseJson(readFile(configFile()));
  // Detection replaces the outdated addon path of "Live" but keeps the SavedVariables folder the
  // user had chosen.
  EXPECT_EQ(j["contexts"]["Live"],
            (Json{{"name", "Live"}, {"addon_path", live.string()}, {"saved_variables_path", (scratch / "sv").string()}}));
  EXPECT_EQ(j["contexts"]["PTS"]["addon_path"], pts.string());
  EXPECT_EQ(j["default_context"], "Other");

  // Everything found is already configured, so nothing is updated. The text differs from the run
  // without any game folder, which says "No environments found".
  EXPECT_EQ(cli({"context", "auto-detect"}).out,
            "Scanning drives for environments: []\nScan complete. No new or updated environments found.\n");
}

TEST_F(Commands, DamagedSettingsAreMovedAsideAndTheUserIsToldOnce) {
  // JSON that breaks off in the middle, as after an interrupted write.
  const std::string damaged = "{\"contexts\": {\"Live\": {\"name\": \"Live\", ";
  writeFile(configFile(), damaged);
  // The command must still do its work, starting from default settings, and report the damage on
  // standard error only.
  Outcome o = cli({"context", "add", "Live", addons().string()});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "Context Live added successfully.\n");
  std::vector<fs::path> moved;
  for (const auto& e : fs::directory_iterator(configFile().parent_path())) {
    if (e.path().filename().string().starts_with("config.json.corrupt-")) moved.push_back(e.path());
  }
  // Must be fatal on failure, as moved[0] is used right below. Exactly one file is expected: the
  // damaged text is kept once, unchanged, for the user to recover.
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(readFile(moved[0]), damaged);
  EXPECT_TRUE(contains(o.err, "Warning: the settings file could not be read and was moved aside to " +
                                  moved[0].string() + ";"))
      << o.err;
  Outcome again = cli({"context", "list"});
  // The first run has written a valid settings file, so the warning is not repeated and the
  // context added then is still there.
  EXPECT_EQ(again.err, "");
  EXPECT_TRUE(contains(again.out, "Live  " + addons().string()));
}

// ---- protocol ----

TEST_F(Commands, ProtocolRegisterAndUnregister) {
  const fs::path entry =
      home.path() / ".local" / "share" / "applications" / std::string(protocol::DesktopFileName);
  // No desktop session in the tests: keep xdg-mime out of it.
  const std::string env = "PATH=/nonexistent XDG_DATA_HOME=" + shellQuote((home.path() / ".local" / "share").string());
  // The text in `env` goes into the shell command as it is, which is why the folder in it was
  // quoted by the test itself. Only `args` are quoted by cli().
  Outcome reg = cli({"protocol", "register", "--exec-path", "/opt/velkor/velkor"}, "", env);
  EXPECT_EQ(reg.status, 0) << reg.err;
  EXPECT_EQ(reg.out, "Successfully registered velkor:// URL protocol handler pointing to /opt/velkor/velkor\n");
  ASSERT_TRUE(fs::exists(entry));
  EXPECT_TRUE(contains(readFile(entry), "/opt/velkor/velkor"));

  // Without --exec-path the running program registers itself. The expected path is made canonical,
  // since the program reports its location with symbolic links resolved.
  Outcome self = cli({"protocol", "register"}, "", env);
  EXPECT_EQ(self.out, "Successfully registered velkor:// URL protocol handler pointing to " +
                          fs::canonical(VELKOR_CLI_BIN).string() + "\n")
      << self.err;

  Outcome unreg = cli({"protocol", "unregister"}, "", env);
  EXPECT_EQ(unreg.status, 0) << unreg.err;
  EXPECT_EQ(unreg.out, "Successfully unregistered velkor:// URL protocol handler\n");
  EXPECT_FALSE(fs::exists(entry));

  // Their errors go to the framework: exit status 1.
  fs::remove_all(entry.parent_path());
  // A plain file now stands where the applications folder belongs, so the desktop entry cannot be
  // written, whatever rights the test runs with.
  writeFile(entry.parent_path(), "a file where the folder should be");
  Outcome failed = cli({"protocol", "register", "--exec-path", "/opt/velkor/velkor"}, "", env);
  EXPECT_EQ(failed.status, 1);
  EXPECT_TRUE(failed.err.starts_with("Error: failed to register protocol handler: ")) << failed.err;
  EXPECT_TRUE(contains(failed.err, "Usage:\n  velkor-cli protocol register [options]"));
}

// ---- a real AddOns folder ----

TEST_F(Commands, ListAsJsonOnRealTreesShowsEveryAddonFolder) {
  // Declares `trees` as the folder of recorded AddOns trees, or skips the test where that folder
  // is not available.
  VELKOR_FIXTURE_OR_SKIP(trees, "addons");
  const fs::path tool = trees.parent_path().parent_path() / "tools" / "make-addons-tree";
  if (!fs::exists(tool)) GTEST_SKIP() << "make-addons-tree not present: " << tool;
  int checked = 0;
  for (const auto& tree : fs::directory_iterator(trees)) {
    // Only folders with a TREE.tsv describe a tree; others beside them are passed over.
    if (!fs::exists(tree.path() / "TREE.tsv")) continue;
    SCOPED_TRACE(tree.path().filename().string());
    const std::string name = tree.path().filename().string();
    const fs::path dest = scratch / name;
    // The tool rebuilds the tree in the scratch folder, so the program works on a copy and the
    // fixture stays unchanged.
    ASSERT_EQ(runCommand(shellQuote(tool.string()) + " " + shellQuote(tree.path().string()) + " " +
                         shellQuote(dest.string()) + " >/dev/null"),
              0);
    const fs::path folder = dest / "AddOns";
    ASSERT_EQ(cli({"context", "add", name, folder.string()}).status, 0);

    // The expected set comes from the disk: real folders, not links, in which a manifest is found.
    // It uses the same FindManifestPath() as the store, so this test shows that no folder is lost
    // or invented on the way to the output, but not that the manifest rule itself is right.
    std::set<std::string> expected;
    for (const auto& e : fs::directory_iterator(folder)) {
      const std::string f = e.path().filename().string();
      if (e.is_directory() && !e.is_symlink() && !store::FindManifestPath(e.path().string(), f).empty()) {
        expected.insert(f);
      }
    }
    Outcome o = cli({"list", "-o", "json", "-c", name});
    ASSERT_EQ(o.status, 0) << o.err;
    Json j = parseJson(o.out);
    ASSERT_TRUE(j.is_array()) << o.err;
    std::set<std::string> got;
    for (const auto& a : j) {
      // Addons inside addon folders come after their folder, naming it.
      if (a.contains("parent")) {
        // The parent has to be in `got` already, so this also checks the order: an inner addon may
        // not come before the folder that contains it. Inner addons are not added to the set, as
        // `expected` knows only the top level.
        EXPECT_TRUE(got.count(a["parent"].get<std::string>())) << a.dump();
        continue;
      }
      got.insert(fs::path(a["installed_path"].get<std::string>()).filename().string());
    }
    EXPECT_EQ(got, expected);
    // Two empty sets would be equal too, so a tree without any addon must not count as a pass.
    EXPECT_FALSE(got.empty());
    ++checked;
  }
  // Without this the test would pass if no folder had a TREE.tsv and the loop had checked nothing.
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace velkor::testing
