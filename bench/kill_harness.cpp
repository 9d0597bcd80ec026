// The worker of bench/kill_trials.sh: sets up a trial folder, runs one
// install, update or restore (which the script kills at a random moment),
// and checks what a kill left.
//
//   kill_harness prepare SHARED              archives used by every trial
//   kill_harness setup ROOT OP SHARED        the state before OP
//   kill_harness run ROOT OP SHARED [--no-exchange]
//   kill_harness check ROOT OP [--final]     exit 0 when consistent
//
// OP is install (a fresh install), update (over the older version), restore
// (of a backup over SavedVariables), partial (a restore of some addons' files
// only) or undo (of a recorded update: both addon folders and
// AddOnSettings.txt go back to version 1; the next run first undoes an
// interrupted undo, then undoes the update again). "check" fails on an addon folder
// that is half old and half new, a metadata file of one version beside files
// of the other, a missing SavedVariables folder (or one mixing both
// backups; after a partial restore: chosen addons' files of both states, or
// another addon's file changed), and with --final on any leftover of an
// interrupted operation.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>

#include "backup/archive.h"
#include "backup/backup.h"
#include "base/fs.h"
#include "base/json.h"
#include "domain/types.h"
#include "history/history.h"
#include "logger/logger.h"
#include "platform/rename.h"
#include "store/store.h"
#include "store/zip_archive.h"

namespace stdfs = std::filesystem;
using namespace velkor;

namespace {

// Carries each trial on disk alone, since every mode is a process of its own. prepare builds three
// archives in the shared folder, setup lays out the old state from them, run puts version 2 or the
// backup over it, and check judges what it finds, so the modes must come in that order. The
// generators body() and addonTree() give the same bytes each time, and checkFolder rebuilds the
// expected text from body() instead of keeping a copy. Changing what a file holds therefore means
// changing its check too.
constexpr int kAddonFiles = 200;
constexpr int kLibFiles = 60;
// Must be at least 20, because prepare puts 20 of the backup's files in a subfolder and the rest
// beside it.
constexpr int kOldSaved = 120;

std::string body(int version) {
  std::string s;
  for (int i = 0; i < 400; ++i) s += "v" + std::to_string(version) + "\n";
  return s;
}

void write(const stdfs::path& p, const std::string& data) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

// A file that is missing or cannot be opened reads as empty text. No expected file is empty, so
// the checks see it as a mismatch.
std::string read(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// An addon of two top-level folders, every file marked with its version.
void addonTree(const stdfs::path& dir, int v) {
  // checkFolder compares this manifest byte for byte, so both texts must change together.
  write(dir / "A" / "A.txt", "## Title: A\n## Version: " + std::to_string(v) + "\n");
  for (int i = 0; i < kAddonFiles; ++i) write(dir / "A" / ("f" + std::to_string(i) + ".lua"), body(v));
  // The one file name that differs between versions. It shows whether an update added the new
  // files and what it did with a file the new archive lacks.
  write(dir / "A" / ("only" + std::to_string(v) + ".lua"), body(v));
  write(dir / "ALib" / "ALib.txt", "## Title: ALib\n## Version: " + std::to_string(v) + "\n");
  for (int i = 0; i < kLibFiles; ++i) write(dir / "ALib" / "Libs" / ("l" + std::to_string(i) + ".lua"), body(v));
}

// The returned 1 becomes the exit code of the process, and check can OR it together with other
// results.
int fail(const std::string& why) {
  std::cout << "FAIL " << why << "\n";
  return 1;
}

// ID and name are equal for both versions, so the second install counts as the same addon. Only
// the version differs, as decimal text that checkFolder turns back into a number.
domain::AddonMetadata meta(int v) {
  domain::AddonMetadata m;
  m.ID = "4242";
  m.Name = "A";
  m.Version = std::to_string(v);
  m.ProviderName = "esoui";
  return m;
}

// The store's view of one context, for the backup manager.
class TrialStore : public store::LocalStorer {
 public:
  explicit TrialStore(stdfs::path root) : root_(std::move(root)) {}
  std::string GetActiveContext() const override { return "Live"; }
  // The context key, the active context and the folder under backups that setup fills must all be
  // "Live", or the restore would not find its backup.
  Result<store::Config> GetConfig() const override {
    store::Config c;
    c.BackupPath = (root_ / "backups").string();
    c.Contexts["Live"] = {.Name = "Live", .AddonPath = (root_ / "live" / "AddOns").string(),
                          .SavedVariablesPath = (root_ / "live" / "SavedVariables").string()};
    return c;
  }
  Result<void> Install(const domain::AddonMetadata&, std::string_view) override { return unused(); }
  Result<std::vector<domain::Addon>> ListInstalled() const override { return unused(); }
  Result<void> Remove(const std::string&) override { return unused(); }
  Result<void> SaveConfig(const store::Config&) override { return unused(); }
  Result<void> SetActiveContext(const std::string&) override { return unused(); }
  Result<void> UpdateAddonMetadata(const domain::Addon&) override { return unused(); }

 private:
  // The qualified name is needed, since plain fail here is the function above that returns an int.
  // One std::unexpected converts to each of the result types.
  static std::unexpected<Error> unused() { return velkor::fail("not used by the trials"); }
  stdfs::path root_;
};

int prepare(const stdfs::path& shared) {
  stdfs::remove_all(shared);
  for (int v : {1, 2}) {
    stdfs::path tree = shared / ("tree" + std::to_string(v));
    addonTree(tree, v);
    auto zip = backup::zipFolder(tree);
    if (!zip) return fail(zip.error().message());
    write(shared / ("addon" + std::to_string(v) + ".zip"), *zip);
    stdfs::remove_all(tree);
  }
  stdfs::path sv = shared / "sv-new";
  // With kOldSaved at 120 this writes s0 to s99, and the next line adds 20 files under Sub, again
  // 120. The old folder holds s0 to s119, so a restore that merged would leave s100 to s119 behind
  // and give 140 files. The first three letters, "new" or "old", are what checkSaved sorts by.
  for (int i = 0; i < kOldSaved - 20; ++i) write(sv / ("s" + std::to_string(i) + ".lua"), "new " + body(2));
  for (int i = 0; i < 20; ++i) write(sv / "Sub" / ("n" + std::to_string(i) + ".lua"), "new " + body(2));
  auto zip = backup::zipFolder(sv);
  if (!zip) return fail(zip.error().message());
  write(shared / "backup-new.zip", *zip);
  stdfs::remove_all(sv);
  return 0;
}

// The store and history of an undo trial (the configuration names the context).
std::shared_ptr<store::LocalStore> trialStore(const stdfs::path& root) {
  json::Json cfg = {{"default_context", "Live"},
                    {"contexts", {{"Live", {{"name", "Live"}, {"addon_path", (root / "live" / "AddOns").string()},
                                             {"saved_variables_path", ""}}}}}};
  if (!stdfs::exists(root / "config.json")) write(root / "config.json", cfg.dump());
  return std::make_shared<store::LocalStore>(root, root / "config.json", (root / "live" / "AddOns").string(), "Live");
}

const std::vector<history::Target> kUndoTargets = {{history::TargetKind::AddonFolder, "A", false},
                                                   {history::TargetKind::AddonFolder, "ALib", false},
                                                   {history::TargetKind::SettingsFile, "", false}};

int setupUndo(const stdfs::path& root, const stdfs::path& shared) {
  auto st = trialStore(root);
  if (auto r = st->InstallFile(meta(1), shared / "addon1.zip"); !r) return fail(r.error().message());
  write(root / "live" / "AddOnSettings.txt", "#Version 1\nA 1\n");
  history::Journal j(st, root / "history");
  auto rec = j.Begin("update", {"A"}, {}, kUndoTargets);
  if (!rec) return fail(rec.error().message());
  if (auto r = st->InstallFile(meta(2), shared / "addon2.zip"); !r) return fail(r.error().message());
  if (auto r = fs::writeFileAtomic(root / "live" / "AddOnSettings.txt", "#Version 2\nA 0\n"); !r) {
    return fail(r.error().message());
  }
  rec->Complete();
  return 0;
}

int runUndo(const stdfs::path& root) {
  auto st = trialStore(root);
  history::Journal j(st, root / "history");
  auto all = j.List();
  if (!all) return fail(all.error().message());
  for (const auto& e : *all) {
    if (e.State != history::state::Incomplete || e.Running) continue;
    if (auto r = j.Undo(e.ID, history::UndoMode::RefuseLater); !r) return fail(r.error().message());
  }
  all = j.List();
  if (!all) return fail(all.error().message());
  for (const auto& e : *all) {
    if (e.Operation != "update" || e.Undone) continue;
    if (auto r = j.Undo(e.ID, history::UndoMode::RefuseLater); !r) return fail(r.error().message());
  }
  return 0;
}

int setup(const stdfs::path& root, const std::string& op, const stdfs::path& shared) {
  stdfs::remove_all(root);
  stdfs::create_directories(root / "live" / "AddOns");
  if (op == "undo") return setupUndo(root, shared);
  if (op == "update") {
    store::LocalStore s(root, root / "config.json", (root / "live" / "AddOns").string(), "Live");
    if (auto r = s.InstallFile(meta(1), shared / "addon1.zip"); !r) return fail(r.error().message());
  }
  if (op == "restore" || op == "partial") {
    for (int i = 0; i < kOldSaved; ++i) write(root / "live" / "SavedVariables" / ("s" + std::to_string(i) + ".lua"), "old " + body(1));
    stdfs::create_directories(root / "backups" / "Live");
    stdfs::copy_file(shared / "backup-new.zip", root / "backups" / "Live" / "backup-new.zip");
  }
  return 0;
}

// The addons a partial restore chooses: the first half of the top-level
// files and the sub-folder.
constexpr int kChosen = 50;
std::vector<std::string> chosenAddons() {
  std::vector<std::string> out = {"Sub"};
  for (int i = 0; i < kChosen; ++i) out.push_back("s" + std::to_string(i));
  return out;
}

int run(const stdfs::path& root, const std::string& op, const stdfs::path& shared) {
  if (op == "undo") return runUndo(root);
  if (op == "restore" || op == "partial") {
    TrialStore st(root);
    auto mgr = backup::NewManager(st);
    auto r = op == "restore" ? mgr.RestoreBackup("backup-new.zip")
                             : mgr.RestoreBackupAddons("backup-new.zip", chosenAddons());
    if (!r) return fail(r.error().message());
    return 0;
  }
  store::LocalStore s(root, root / "config.json", (root / "live" / "AddOns").string(), "Live");
  if (auto r = s.InstallFile(meta(2), shared / "addon2.zip"); !r) return fail(r.error().message());
  return 0;
}

// The version every file of a top-level folder must carry, from its metadata.
int checkFolder(const stdfs::path& dir, const std::string& top, const std::string& op) {
  std::error_code ec;
  // A fresh install may be killed before the folder is in place, so only there is absence allowed.
  // Each top-level folder is judged alone: in an update, A at version 2 beside ALib at version 1
  // passes.
  if (!stdfs::exists(dir, ec)) return op == "install" ? 0 : fail(top + " is missing");
  auto m = json::decode<domain::AddonMetadata>(read(dir / "velkor.json"));
  if (!m) return fail(top + " has no readable velkor.json");
  // Text that is not a number gives 0, which the next line refuses.
  int v = std::atoi(m->Version.c_str());
  if (v != 1 && v != 2) return fail(top + " has version " + m->Version);
  if (op != "update" && v == 1) return fail(top + " is at version 1 in a fresh install");
  const std::string want = body(v);
  if (read(dir / (top + ".txt")) != "## Title: " + top + "\n## Version: " + std::to_string(v) + "\n") {
    return fail(top + " has the manifest of the other version (velkor.json says " + m->Version + ")");
  }
  int n = top == "A" ? kAddonFiles : kLibFiles;
  for (int i = 0; i < n; ++i) {
    stdfs::path f = top == "A" ? dir / ("f" + std::to_string(i) + ".lua") : dir / "Libs" / ("l" + std::to_string(i) + ".lua");
    // The whole text is compared, so a cut-off or missing file fails just as one of the other
    // version does.
    if (read(f) != want) return fail(top + ": " + f.filename().string() + " does not match version " + m->Version);
  }
  if (top == "A") {
    if (stdfs::exists(dir / "only2.lua") != (v == 2)) return fail("A: only2.lua and velkor.json disagree");
    // An update must keep only1.lua whether it was killed before or after the switch, and a fresh
    // install must not have it.
    bool only1 = stdfs::exists(dir / "only1.lua");
    if (only1 != (op == "update")) return fail("A: only1.lua kept wrongly");
  }
  return 0;
}

int checkSaved(const stdfs::path& sv) {
  std::error_code ec;
  if (!stdfs::is_directory(sv, ec)) return fail("SavedVariables is missing");
  std::set<std::string> files;
  std::set<std::string> kinds;
  for (auto it = stdfs::recursive_directory_iterator(sv, ec); !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    files.insert(stdfs::relative(it->path(), sv).string());
    // An empty file adds an empty kind, so it counts as a mix. An empty folder gives no kind at
    // all and fails the same test.
    kinds.insert(read(it->path()).substr(0, 3));
  }
  if (kinds.size() != 1) return fail("SavedVariables mixes old and new files");
  // Both the old folder and the backup hold kOldSaved files.
  if (files.size() != static_cast<size_t>(kOldSaved)) return fail("SavedVariables has " + std::to_string(files.size()) + " files");
  return 0;
}

// After a partial restore: the chosen addons' files all old (and no
// sub-folder) or all new, every other file old.
int checkPartial(const stdfs::path& sv) {
  std::error_code ec;
  if (!stdfs::is_directory(sv, ec)) return fail("SavedVariables is missing");
  std::set<std::string> chosenKinds;
  int subFiles = 0;
  for (int i = 0; i < kOldSaved; ++i) {
    stdfs::path f = sv / ("s" + std::to_string(i) + ".lua");
    std::string text = read(f);
    if (text.empty()) return fail(f.filename().string() + " is missing or empty");
    std::string kind = text.substr(0, 3);
    if (i < kChosen) {
      chosenKinds.insert(kind);
    } else if (text != "old " + body(1)) {
      return fail(f.filename().string() + " was not chosen but changed");
    }
  }
  for (int i = 0; i < 20; ++i) {
    stdfs::path f = sv / "Sub" / ("n" + std::to_string(i) + ".lua");
    if (!stdfs::exists(f, ec)) continue;
    ++subFiles;
    chosenKinds.insert(read(f).substr(0, 3));
  }
  if (chosenKinds.size() != 1) return fail("the chosen addons mix old and new files");
  bool isNew = *chosenKinds.begin() == "new";
  if (subFiles != (isNew ? 20 : 0)) return fail("Sub has " + std::to_string(subFiles) + " files");
  return 0;
}

// Folders count as well as files, anywhere under the root. The test waits for --final because a
// kill in mid-operation may leave such entries.
int leftovers(const stdfs::path& root) {
  std::error_code ec;
  for (auto it = stdfs::recursive_directory_iterator(root, ec); !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
    std::string n = it->path().filename().string();
    if (n.starts_with(".velkor-install-") || n.starts_with(".SavedVariables.") || n.find(".tmp-") != std::string::npos) {
      return fail("leftover " + stdfs::relative(it->path(), root).string());
    }
  }
  return 0;
}

int check(const stdfs::path& root, const std::string& op, bool final) {
  int bad = 0;
  if (op == "restore") {
    bad |= checkSaved(root / "live" / "SavedVariables");
  } else if (op == "partial") {
    bad |= checkPartial(root / "live" / "SavedVariables");
  } else if (op == "undo") {
    // Each folder whole at version 1 or 2, the settings file one of the two;
    // after the next run everything is back at version 1.
    for (const char* top : {"A", "ALib"}) bad |= checkFolder(root / "live" / "AddOns" / top, top, "update");
    const std::string settings = read(root / "live" / "AddOnSettings.txt");
    if (settings != "#Version 1\nA 1\n" && settings != "#Version 2\nA 0\n") bad |= fail("AddOnSettings.txt is damaged");
    if (final) {
      for (const char* top : {"A", "ALib"}) {
        auto m = json::decode<domain::AddonMetadata>(read(root / "live" / "AddOns" / top / "velkor.json"));
        if (!m || m->Version != "1") bad |= fail(std::string(top) + " is not back at version 1");
      }
      if (settings != "#Version 1\nA 1\n") bad |= fail("AddOnSettings.txt is not back at version 1");
    }
  } else {
    for (const char* top : {"A", "ALib"}) bad |= checkFolder(root / "live" / "AddOns" / top, top, op);
  }
  if (final) bad |= leftovers(root);
  if (bad == 0) std::cout << "ok\n";
  return bad;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  bool noExchange = false;
  bool final = false;
  // Each assignment records the flag and also returns true, which erases it. Flags may thus stand
  // anywhere, and the exact argument counts below see only the plain arguments.
  std::erase_if(a, [&](const std::string& s) {
    if (s == "--no-exchange") return noExchange = true;
    if (s == "--final") return final = true;
    return false;
  });
  platform::disableExchangeForTesting(noExchange);
  (void)logger::InitLogger(true, "", "text", "error");
  if (a.size() == 2 && a[0] == "prepare") return prepare(a[1]);
  if (a.size() == 4 && a[0] == "setup") return setup(a[1], a[2], a[3]);
  if (a.size() == 4 && a[0] == "run") return run(a[1], a[2], a[3]);
  if (a.size() == 3 && a[0] == "check") return check(a[1], a[2], final);
  std::cerr << "usage: kill_harness prepare|setup|run|check ...\n";
  // 2 marks wrong usage, apart from the 1 of a failed command or check.
  return 2;
}
