// velkor-cli driven by scripts and by hostile input: under -o json / yaml
// standard output is one document for every command, errors that echo a
// path stay short, and a catalogue that never answers is given up in time.
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "share/share.h"
#include "support/stalled_server.h"

namespace velkor::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class Scripted : public CliTest {
 protected:
  Scripted() {
    esoui.addAddon({.id = "1001", .name = "Foo Bar", .author = "Alice", .version = "1.0", .dirs = {"FooBar"}});
    esoui.addAddon({.id = "1002", .name = "Baz", .author = "Bob", .version = "1.0", .dirs = {"Baz"}});
    esoui.addAddon({.id = "1003", .name = "LibThing", .author = "Carol", .version = "3", .dirs = {"LibThing"}});
  }
};

// What a script reads from standard output under a document form: exactly
// one JSON value / YAML document, and a collection (a stray line of text is a
// YAML document too, a plain scalar: that is not what was asked for).
struct Document {
  bool ok = false;
  bool isError = false;  // the one-key error object
  std::string why;
};

Document readDocument(const std::string& form, const std::string& out) {
  Document d;
  if (form == "json") {
    Json j = Json::parse(out, nullptr, false);  // refuses anything after the value
    if (j.is_discarded()) {
      d.why = "not one JSON value";
      return d;
    }
    if (!j.is_object() && !j.is_array()) {
      d.why = "not an object or array";
      return d;
    }
    d.ok = true;
    d.isError = j.is_object() && j.size() == 1 && j.contains("error") && j["error"].is_string();
    return d;
  }
  std::vector<YAML::Node> docs;
  try {
    docs = YAML::LoadAll(out);
  } catch (const std::exception& e) {
    d.why = std::string("not YAML: ") + e.what();
    return d;
  }
  if (docs.size() != 1) {
    d.why = std::to_string(docs.size()) + " YAML documents";
    return d;
  }
  if (!docs[0].IsMap() && !docs[0].IsSequence()) {
    d.why = "not a mapping or sequence";
    return d;
  }
  d.ok = true;
  d.isError = docs[0].IsMap() && docs[0].size() == 1 && docs[0]["error"] && docs[0]["error"].IsScalar();
  return d;
}

// One row per command line that takes -o (every command but help, completion
// and --version, whose text is the answer in any form). A command added to
// the program gets a row here.
struct Case {
  std::vector<std::string> args;
  bool fails = false;
  std::vector<std::string> setup = {};  // run (table form) before each form, when the case uses something up
  std::string input = "";
  std::string env = "";
};

TEST_F(Scripted, StandardOutputIsOneDocumentUnderJsonAndYaml) {
  useAddonsFolder();
  ASSERT_EQ(cli({"install", "1001"}).status, 0);
  addFolder("Hand", "## Title: Hand Made\n## Version: 0.9\n## Depends: LibThing\n");
  writeFile(savedVariables() / "Foo.lua", "Foo =\n{\n}\n");
  writeFile(addons().parent_path() / "AddOnSettings.txt", "#Version 1\n");
  ASSERT_EQ(cli({"profile", "save", "Main"}).status, 0);
  esoui.setVersion("1001", "2.0");
  const std::string other = (home.path() / "other" / "AddOns").string();
  const std::string link = share::BuildListURI({"1002", "1003"}).value();
  const std::string badLink = share::BuildListURI({"1002", "4242"}).value();
  const std::string noDesktop =
      "PATH=/nonexistent XDG_DATA_HOME=" + shellQuote((home.path() / ".local" / "share").string());

  const std::vector<Case> cases = {
      {{"list"}},
      {{"-v", "list"}},  // log lines on the console are not part of the document
      {{"search", "Baz"}},
      {{"search", "nothing-like-it"}},
      {{"dependents", "LibThing"}},
      {{"dependents", "NoSuchLib"}},
      {{"info", "1002"}},
      {{"install", "1002"}},
      {{"update", "--dry-run", "--progress-bar=false"}},
      {{"update", "--dry-run", "--force"}},
      {{"update", "--dry-run", "--changes", "--progress-bar=false"}},
      {{"update", "--progress-bar=false", "-f"}},
      {{"update", "--dry-run", "--progress-bar=false"}},  // now up to date
      {{"autolink", "--concurrency", "1"}},
      {{"share", "1001"}},
      {{"share", "--raw", "1001"}},
      {{"share", "--all"}},
      {{"import-link", "--yes", link}},
      {{"import-link", link}, false, {}, "n\n"},  // asked, answered no
      {{"enable", "FooBar"}},
      {{"disable", "FooBar"}},
      {{"remove", "--yes", "Baz"}, false, {"install", "1002"}},
      {{"profile", "save", "Main"}, false, {"profile", "delete", "Main"}},
      {{"profile", "save", "Main"}, true},  // a name that is taken
      {{"profile", "list"}},
      {{"profile", "apply", "Main"}},
      {{"profile", "delete", "Solo"}, false, {"profile", "save", "Solo"}},
      {{"backup", "list"}},
      {{"backup", "create", "snap"}},
      {{"backup", "restore", "--dry-run", "snap.zip"}},
      {{"backup", "restore", "snap.zip"}},
      {{"backup", "auto"}},
      {{"backup", "delete", "gone.zip"}, false, {"backup", "create", "gone"}},
      {{"context", "add", "Other", other}},
      {{"context", "list"}},
      {{"context", "use", "Live"}},
      {{"context", "remove", "Spare"}, false, {"context", "add", "Spare", other}},
      {{"context", "auto-detect", (home.path() / "no-drive").string()}},
      {{"protocol", "register", "--exec-path", "/opt/velkor/velkor"}, false, {}, "", noDesktop},
      {{"protocol", "unregister"}, false, {}, "", noDesktop},
      // Failures: the one-key error object.
      {{"install", "4242"}, true},
      {{"install", "not an addon"}, true},
      {{"info", "4242"}, true},
      {{"import-link", "--yes", badLink}, true},
      {{"import-link", "--yes", "https://example.com/nothing"}, true},
      {{"share"}, true},
      {{"remove", "--yes", "NotInstalled"}, true},
      {{"enable", "NotInstalled"}, true},
      {{"profile", "apply", "NoProfile"}, true},
      {{"backup", "restore", "missing.zip"}, true},
      {{"backup", "restore", "snap.zip", "--only", "NoSuchAddon"}, true},
      {{"backup", "create", "../escape"}, true},
      {{"context", "use", "Nowhere"}, true},
      {{"context", "remove", "Nowhere"}, true},
      {{"-c", "Nowhere", "list"}, true},
      {{"search"}, true},              // argument count (the framework's error)
      {{"context", "add", "X"}, true},  // argument count
      {{"list", "--bogus"}, true},     // unknown flag
      {{"no-such-command"}, true},
  };
  for (const auto& c : cases) {
    for (const std::string form : {"json", "yaml"}) {
      std::string line = form;
      for (const auto& a : c.args) line += " " + a;
      SCOPED_TRACE(line);
      if (!c.setup.empty()) {
        Outcome set = cli(c.setup);
        ASSERT_EQ(set.status, 0) << set.err;
      }
      std::vector<std::string> args = c.args;
      // The option goes first: a refused command line still knows its form.
      args.insert(args.begin(), {"-o", form});
      Outcome o = cli(args, c.input, c.env);
      Document d = readDocument(form, o.out);
      EXPECT_TRUE(d.ok) << d.why << "\nstdout:\n" << o.out << "\nstderr:\n" << o.err;
      EXPECT_EQ(d.isError, c.fails) << o.out << o.err;
      EXPECT_EQ(o.status, c.fails ? 1 : 0) << o.out << o.err;
    }
  }
}

TEST_F(Scripted, DocumentsCarryTheResult) {
  useAddonsFolder();
  // An empty listing is the empty list, not the table form's sentence.
  Outcome none = cli({"list", "-o", "json"});
  EXPECT_EQ(none.out, "[]\n");
  EXPECT_EQ(YAML::Load(cli({"backup", "list", "-o", "yaml"}).out).size(), 0u);

  Outcome installed = cli({"install", "1001", "-o", "json"});
  EXPECT_EQ(installed.status, 0) << installed.err;
  EXPECT_EQ(Json::parse(installed.out)["name"], "Foo Bar");
  EXPECT_EQ(installed.err, "Installing addon ID 1001...\n");

  Outcome shared = cli({"share", "--raw", "1001", "-o", "yaml"});
  EXPECT_EQ(YAML::Load(shared.out)["link"].as<std::string>(), share::BuildAddonURI("1001").value());

  // A command without data of its own: an empty object, its lines on
  // standard error.
  Outcome added = cli({"context", "add", "PTS", (home.path() / "pts").string(), "-o", "json"});
  EXPECT_EQ(added.out, "{}\n");
  EXPECT_EQ(added.err, "Context PTS added successfully.\n");

  // The table form is unchanged.
  EXPECT_EQ(cli({"install", "1001"}).out, "Installing addon ID 1001...\nSuccessfully installed Foo Bar (v1.0)\n");
}

// An archive whose one entry is nested thousands of folders deep: the
// installation fails on the file system's name limit, and the error names
// the start and the end of the path instead of all of it.
TEST_F(Scripted, DeeplyNestedArchivePathGivesAShortError) {
  useAddonsFolder();
  std::string deep = "Deep/";
  for (int i = 0; i < 20000; ++i) deep += "ab/";
  deep += "Deep.txt";
  esoui.addAddon({.id = "1009", .name = "Deep", .author = "X", .version = "1", .dirs = {"Deep"},
                  .files = {{"Deep/Deep.txt", "## Title: Deep\n"}, {deep, "x"}}});

  Outcome o = cli({"install", "1009"});
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.err.starts_with("Error: failed to install addon: failed to extract addon: mkdir ")) << o.err.substr(0, 400);
  EXPECT_LT(o.err.size(), 1000u) << o.err.substr(0, 400);
  EXPECT_TRUE(contains(o.err, "bytes left out)")) << o.err;
  EXPECT_TRUE(contains(o.err, addons().string())) << o.err;  // where it failed
  EXPECT_TRUE(contains(o.err, "ab/ab/ab")) << o.err;
  EXPECT_FALSE(fs::exists(addons() / "Deep")) << "nothing installed";

  Outcome json = cli({"install", "1009", "-o", "json"});
  EXPECT_EQ(json.status, 1);
  EXPECT_LT(json.out.size(), 1000u);
  EXPECT_TRUE(Json::parse(json.out)["error"].get<std::string>().starts_with("failed to install addon: "));
}

// A catalogue host that accepts connections and never answers. import-link
// reports each failed lookup as it happens (the answered 404 of the second
// ID before the stalled first one), gives up the lookups once the host has
// been found stalled, and ends well before a per-ID wait would.
TEST_F(Scripted, ImportLinkAgainstAStalledCatalogueEndsInTime) {
  useAddonsFolder();
  StalledServer stalled({"/v3/game/ESO/filedetails/9002.json"});
  const std::string env = "VELKOR_ESOUI_API_URL=" + stalled.url() + "/v3/game/ESO VELKOR_ESOUI_URL=" + stalled.url();
  std::vector<std::string> ids = {"9001", "9002", "9003", "9004", "9005", "9006", "9007", "9008"};
  const std::string link = share::BuildListURI(ids).value();

  const auto start = std::chrono::steady_clock::now();
  Outcome o = cli({"import-link", "--yes", link}, "", env);
  const auto took = std::chrono::steady_clock::now() - start;

  EXPECT_EQ(o.status, 1);
  EXPECT_LT(took, std::chrono::seconds(15)) << o.err;
  EXPECT_TRUE(o.out.ends_with("\nFinished: 0 of 8 addons installed successfully.\n")) << o.out;
  const size_t answered = o.err.find("Failed to install 9002: failed to fetch addon metadata: 404");
  const size_t first = o.err.find("Failed to install 9001: ");
  ASSERT_NE(answered, std::string::npos) << o.err;
  ASSERT_NE(first, std::string::npos) << o.err;
  EXPECT_LT(answered, first) << "printed as it happened:\n" << o.err;
  EXPECT_TRUE(contains(o.err.substr(first), "no answer from the server within 10s")) << o.err;
  for (const auto& id : ids) EXPECT_TRUE(contains(o.err, "Failed to install " + id + ": ")) << id << "\n" << o.err;
  EXPECT_TRUE(contains(o.err, "not looked up: the catalogue did not answer in time")) << o.err;
}

// The same host behind an update check: the workers waiting for the file
// list share the one request that got no answer, and the checks not yet
// sent are not sent.
TEST_F(Scripted, UpdateAgainstAStalledCatalogueEndsInTime) {
  useAddonsFolder();
  for (const char* id : {"1001", "1002", "1003"}) ASSERT_EQ(cli({"install", id}).status, 0);
  StalledServer stalled;
  const std::string env = "VELKOR_ESOUI_API_URL=" + stalled.url() + "/v3/game/ESO VELKOR_ESOUI_URL=" + stalled.url();

  const auto start = std::chrono::steady_clock::now();
  Outcome o = cli({"update", "--force", "--progress-bar=false", "--concurrency", "3", "-o", "json"}, "", env);
  const auto took = std::chrono::steady_clock::now() - start;

  EXPECT_EQ(o.status, 1);
  EXPECT_LT(took, std::chrono::seconds(15)) << o.err;
  const std::string error = Json::parse(o.out)["error"].get<std::string>();
  EXPECT_TRUE(error.starts_with("could not check 3 of 3 addon(s) for updates: GET ")) << error;
  EXPECT_TRUE(error.ends_with("/filelist.json: no answer from the server within 10s")) << error;
  EXPECT_EQ(stalled.accepted(), 1) << "one request for the three checks";
}

}  // namespace
}  // namespace velkor::testing
