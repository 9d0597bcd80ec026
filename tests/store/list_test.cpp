// Listing the installed addons of an AddOns folder.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <set>

#include "base/unicode.h"
#include "domain/types.h"
#include "store/manifest.h"
#include "store/store.h"
#include "support/host.h"
#include "support/test_support.h"

namespace velkor::store {
namespace {

namespace stdfs = std::filesystem;
using domain::Addon;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Gives each test its own temporary tree: files are written below AddOns first, then list() reads
// them and find() picks one record by folder name. A test that writes nothing below AddOns leaves
// that folder missing, which is itself one of the cases.
class ListTest : public ::testing::Test {
 protected:
  stdfs::path addons() const { return dir / "AddOns"; }
  // Builds a new store on each call, so nothing held in a store object carries over from one
  // listing to the next and the result rests on what is on disk.
  LocalStore store() const { return LocalStore(dir.path(), dir / "config.json", addons().string(), "Live"); }
  // The file takes the folder's name, so "Foo" gets Foo/Foo.txt.
  void manifest(const std::string& folder, const std::string& body) const {
    writeFile(addons() / folder / (folder + ".txt"), body);
  }
  // A failed listing is recorded as a test failure but still returns an empty vector, so callers
  // must check the size or the pointer from find() before using a record.
  std::vector<Addon> list() const {
    auto r = store().ListInstalled();
    EXPECT_TRUE(r.has_value()) << r.error().message();
    return r ? *r : std::vector<Addon>{};
  }
  // Compares only the last path component, letter case included. The pointer points into the
  // vector passed in, so that vector must stay alive and unchanged while the result is used; null
  // means the folder was not listed.
  const Addon* find(const std::vector<Addon>& all, const std::string& folder) const {
    for (const auto& a : all) {
      if (stdfs::path(a.InstalledPath).filename() == folder) return &a;
    }
    return nullptr;
  }

  TempDir dir;
};

int64_t mtimeMillis(const stdfs::path& p) { return testing::hostMtimeMillis(p); }

// Nothing has been written yet, so AddOns does not exist. That counts as success with no addons,
// unlike a path that exists but cannot be listed.
TEST_F(ListTest, MissingFolderListsEmpty) {
  auto r = store().ListInstalled();
  ASSERT_OK(r);
  EXPECT_TRUE(r->empty());
}

TEST_F(ListTest, UnreadableFolderIsAnError) {
  writeFile(addons(), "a file, not a folder");
  EXPECT_FALSE(store().ListInstalled().has_value());
}

// Without a velkor.json the record is built from the manifest alone: the ID stays empty, and with
// no DependsOn line the dependencies are absent rather than an empty list.
TEST_F(ListTest, UnmanagedFolderIsDescribedByItsManifest) {
  manifest("Foo", "## Title: Foo Title\n## Author: Someone\n## Version: 1.2\n## Description: Does foo\n");
  auto all = list();
  ASSERT_EQ(all.size(), 1u);
  const Addon& a = all[0];
  EXPECT_EQ(a.Status, "Unmanaged");
  EXPECT_EQ(a.Metadata.Name, "Foo Title");
  EXPECT_EQ(a.Metadata.Author, "Someone");
  EXPECT_EQ(a.Metadata.Version, "1.2");
  EXPECT_EQ(a.Metadata.Description, "Does foo");
  EXPECT_EQ(a.Metadata.ID, "");
  // With no stored date, the folder's modification time stands in. It is read after the listing,
  // so this also relies on the listing not creating anything in the folder.
  EXPECT_EQ(a.Metadata.InstallDate, mtimeMillis(addons() / "Foo"));
  EXPECT_EQ(a.InstalledPath, (addons() / "Foo").string());
  EXPECT_EQ(a.ManifestName, "Foo Title");
  EXPECT_FALSE(a.IsEnabled);
  EXPECT_FALSE(a.LoadMetrics.has_value());
  EXPECT_FALSE(a.Metadata.Dependencies.has_value());
}

// Only Metadata.Name falls back to the folder name; ManifestName stays empty, so the two fields
// can tell a real title from a substitute.
TEST_F(ListTest, UntitledManifestUsesTheFolderName) {
  manifest("NoTitle", "## Author: X\n");
  auto all = list();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].Metadata.Name, "NoTitle");
  EXPECT_EQ(all[0].ManifestName, "");
}

// Metadata that can be read makes a folder managed, with or without a manifest. Metadata that
// cannot be read falls back to "Unmanaged" if a manifest exists, and otherwise the folder is left
// out.
TEST_F(ListTest, ManagedFoldersAndTheirStatus) {
  struct Case {
    std::string folder;
    std::string metadata;
    bool withManifest;
    std::optional<std::string> status;  // nothing: not listed
    // A stored provider_name wins. Otherwise the provider follows from the id: "velkor:reg" gives
    // "velkor", a bare "1234" gives "esoui", and no id gives an empty string.
    std::string provider;
  };
  // WrongType is valid JSON, but its id is a number where a string is expected, and it is treated
  // just like the broken text of BadJson.
  const std::vector<Case> cases = {
      {"Reg", R"({"id": "velkor:reg", "name": "Reg"})", true, "installed", "velkor"},
      {"Eso", R"({"id": "1234", "name": "Eso"})", true, "installed", "esoui"},
      {"Named", R"({"id": "77", "provider_name": "other"})", true, "installed", "other"},
      {"NoId", R"({"name": "NoId"})", true, "installed", ""},
      {"Conf", R"({"id": "5", "has_conflict": true})", true, "Conflict", "esoui"},
      {"MetaOnly", R"({"id": "9", "dependencies": ["LibStored"]})", false, "installed", "esoui"},
      {"BadJson", "{not json", true, "Unmanaged", ""},
      {"BadJsonNoManifest", "{not json", false, std::nullopt, ""},
      {"WrongType", R"({"id": 12})", true, "Unmanaged", ""},
  };
  for (const auto& c : cases) {
    writeFile(addons() / c.folder / "velkor.json", c.metadata);
    // The title differs from the name in the JSON ("Reg manifest" against "Reg"), so the
    // ManifestName check shows which of the two files the value came from.
    if (c.withManifest) manifest(c.folder, "## Title: " + c.folder + " manifest\n");
  }
  stdfs::create_directories(addons() / "Empty");
  writeFile(addons() / "stray.txt", "## Title: stray file\n");
  // The link leads to a folder with good metadata, so being a link is what keeps it out of the
  // list.
  stdfs::create_symlink(addons() / "Reg", addons() / "RegLink");

  auto all = list();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const Addon* a = find(all, c.folder);
    // A case without a status expects no record, and the loop must move on here because the checks
    // below dereference the pointer.
    if (!c.status) {
      EXPECT_EQ(a, nullptr);
      continue;
    }
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->Status, *c.status);
    EXPECT_EQ(a->Metadata.ProviderName, c.provider);
    EXPECT_EQ(a->ManifestName, c.withManifest ? c.folder + " manifest" : "");
  }
  EXPECT_EQ(find(all, "Empty"), nullptr);
  EXPECT_EQ(find(all, "stray.txt"), nullptr);
  EXPECT_EQ(find(all, "RegLink"), nullptr);
  // A managed folder without manifest keeps its stored dependencies.
  const Addon* metaOnly = find(all, "MetaOnly");
  ASSERT_NE(metaOnly, nullptr);
  // No folder named LibStored exists anywhere in this tree, so the stored name is kept as an unmet
  // dependency.
  EXPECT_EQ(metaOnly->Metadata.Dependencies, std::vector<std::string>{"LibStored"});
  // Listed in folder-name order (byte-wise).
  std::vector<std::string> names;
  for (const auto& a : all) names.push_back(stdfs::path(a.InstalledPath).filename().string());
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

// Hostile files in addon folders: the listing neither blocks on a FIFO nor
// reads without end; each such file counts as unreadable.
TEST_F(ListTest, HostileFilesCountAsUnreadable) {
  // Good metadata for the folders whose manifest is the bad part, so they must still be listed as
  // installed.
  const std::string meta = R"({"id": "12", "name": "Managed"})";
  std::string deep;
  // Opens 20000 objects inside each other, and the next line closes as many. The text is
  // well-formed JSON, so depth alone is the reason to refuse it.
  for (int i = 0; i < 20000; ++i) deep += R"({"a":)";
  deep += "1" + std::string(20000, '}');
  // FIFO metadata: unmanaged, described by its manifest. (Special files
  // only where the file system has them.)
  stdfs::create_directories(addons() / "FifoMeta");
  // Returns false where no FIFO can be made. FifoMeta then gets no manifest either, and the check
  // loop skips it.
  const bool fifos = testing::hostMakeFifo(addons() / "FifoMeta" / "velkor.json");
  if (fifos) manifest("FifoMeta", "## Title: Fifo meta\n");
  // Nested too deep: unmanaged.
  writeFile(addons() / "DeepMeta" / "velkor.json", deep);
  manifest("DeepMeta", "## Title: Deep meta\n");
  // Too big: unmanaged.
  writeFile(addons() / "BigMeta" / "velkor.json", R"({"id": "1", "name": ")" + std::string(2u << 20, 'x') + R"("})");
  // The name in the metadata above is 2 MiB long (2u << 20 = 2097152 characters) in otherwise
  // valid JSON, so size is what makes it unreadable.
  manifest("BigMeta", "## Title: Big meta\n");
  // Manifest that is a FIFO, or a device: managed folder listed from its metadata alone.
  if (fifos) {
    writeFile(addons() / "FifoManifest" / "velkor.json", meta);
    ASSERT_TRUE(testing::hostMakeFifo(addons() / "FifoManifest" / "FifoManifest.txt"));
  }
  const bool devices = testing::hostMakeEndlessDeviceLink(addons() / "ZeroManifest" / "ZeroManifest.txt");
  if (devices) writeFile(addons() / "ZeroManifest" / "velkor.json", meta);
  // A manifest over its size limit (short lines), and one whose DependsOn lines add up past theirs.
  std::string lines = "## Title: Long\n";
  while (lines.size() <= kMaxManifestSize) lines += "## Description: more\n";
  // The loop above stops once the text has passed the size limit. Its lines are short, so the
  // limit on a single line plays no part.
  writeFile(addons() / "LongManifest" / "velkor.json", meta);
  manifest("LongManifest", lines);
  std::string depends = "## Title: Deps\n";
  // With a limit of 64 KiB this writes 65536 / 1000 + 2 = 67 lines of 1000 characters each. The
  // names add up to 67000, past the limit, while the file stays far below the limit on the whole
  // manifest.
  for (size_t n = 0; n < kMaxDependsOn / 1000 + 2; ++n) depends += "## DependsOn: " + std::string(1000, 'L') + "\n";
  writeFile(addons() / "ManyDepends" / "velkor.json", meta);
  manifest("ManyDepends", depends);

  auto all = list();
  // An empty manifestName means the manifest was given up as a whole: LongManifest and ManyDepends
  // both start with a valid title, and it must not show up.
  struct Want {
    std::string folder, status, manifestName;
  };
  for (const Want& w : std::vector<Want>{{"FifoMeta", "Unmanaged", "Fifo meta"},
                                         {"DeepMeta", "Unmanaged", "Deep meta"},
                                         {"BigMeta", "Unmanaged", "Big meta"},
                                         {"FifoManifest", "installed", ""},
                                         {"ZeroManifest", "installed", ""},
                                         {"LongManifest", "installed", ""},
                                         {"ManyDepends", "installed", ""}}) {
    SCOPED_TRACE(w.folder);
    // Skips the folders whose special file could not be made on this file system; they would lack
    // the content the table expects.
    if ((!fifos && w.folder.starts_with("Fifo")) || (!devices && w.folder == "ZeroManifest")) continue;
    const Addon* a = find(all, w.folder);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->Status, w.status);
    EXPECT_EQ(a->ManifestName, w.manifestName);
  }
}

// The stored metadata has no date, provider or dependencies. The listing fills all three in the
// returned record, while the file must keep its exact bytes.
TEST_F(ListTest, ListingWritesNothing) {
  const std::string stored = R"({"id": "42", "name": "Keep"})";
  writeFile(addons() / "Keep" / "velkor.json", stored);
  manifest("Keep", "## Title: Keep\n## DependsOn: LibNowhere\n");
  auto all = list();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].Metadata.InstallDate, mtimeMillis(addons() / "Keep"));
  EXPECT_EQ(all[0].Metadata.ProviderName, "esoui");
  // LibNowhere is neither a top-level folder nor nested in an addon, so it stays in the list as
  // missing.
  EXPECT_EQ(all[0].Metadata.Dependencies, std::vector<std::string>{"LibNowhere"});
  EXPECT_EQ(readFile(addons() / "Keep" / "velkor.json"), stored);
}

// The counterpart to the fallback on the folder's modification time: a date in the metadata is
// taken as it is, in milliseconds.
TEST_F(ListTest, StoredInstallDateWins) {
  writeFile(addons() / "Dated" / "velkor.json", R"({"id": "1", "install_date": 1700000000000})");
  manifest("Dated", "## Title: Dated\n");
  auto all = list();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].Metadata.InstallDate, 1700000000000);
}

// LibX stays because it is a top-level folder, LibZ because it is found nowhere, and LibY goes
// because it exists only inside an addon.
TEST_F(ListTest, DependenciesSatisfiedOnlyByNestedLibrariesAreDropped) {
  manifest("A", "## Title: A\n## DependsOn: LibX LibY LibZ\n");
  // A bare folder with no manifest in it is enough to count as a nested library.
  stdfs::create_directories(addons() / "A" / "Libs" / "LibY");
  manifest("LibX", "## Title: LibX\n");
  auto all = list();
  const Addon* a = find(all, "A");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Metadata.Dependencies, (std::vector<std::string>{"LibX", "LibZ"}));
}

// The version condition is cut off first, then names are compared in lower case and in normalised
// form. LibAddonMenu-2.0>=32 becomes LibAddonMenu-2.0, which matches the top-level LibAddonMenu
// and is kept under its declared name.
TEST_F(ListTest, VersionedDependencyMatchesTopLevelFolderThroughNormalisedName) {
  manifest("A", "## Title: A\n## DependsOn: LibAddonMenu-2.0>=32 LibDeep-1.5 LibOnlyNested\n");
  manifest("LibAddonMenu", "## Title: LAM\n");
  // This nested copy matches the declared name exactly and the top-level folder only after
  // normalising; the top-level match must still win.
  stdfs::create_directories(addons() / "B" / "Libs" / "LibAddonMenu-2.0");
  // LibDeep-1.5 matches this folder after normalising, three levels below B, so the search for
  // nested names goes deeper than the direct subfolders.
  stdfs::create_directories(addons() / "B" / "x" / "y" / "LibDeep");
  // Differs from LibOnlyNested only in letter case, and that still counts as a match, so the
  // dependency is dropped.
  stdfs::create_directories(addons() / "B" / "libonlynested");
  manifest("B", "## Title: B\n");
  auto all = list();
  const Addon* a = find(all, "A");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Metadata.Dependencies, std::vector<std::string>{"LibAddonMenu-2.0"});
}

// LibInside is satisfied by a folder inside the addon that declares it. Once the last name is
// dropped the field has no value at all, instead of holding an empty vector.
TEST_F(ListTest, EmptyKeptListIsAbsent) {
  manifest("A", "## Title: A\n## DependsOn: LibInside\n");
  stdfs::create_directories(addons() / "A" / "LibInside");
  auto all = list();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_FALSE(all[0].Metadata.Dependencies.has_value());
}

// LibOutside can be reached only through the link. If the search followed links it would count as
// nested and be dropped, so its presence in the result shows that they are not followed.
TEST_F(ListTest, LinksInsideAddonTreesAreNotFollowed) {
  manifest("A", "## Title: A\n## DependsOn: LibOutside\n");
  stdfs::create_directories(dir / "elsewhere" / "LibOutside");
  stdfs::create_directory_symlink(dir / "elsewhere", addons() / "A" / "link");
  auto all = list();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].Metadata.Dependencies, std::vector<std::string>{"LibOutside"});
}

// Real AddOns folders rebuilt from recorded listings: every top-level folder
// with a manifest is listed, and no addon lists a library that is only
// present nested inside some addon.
TEST(ListRealTrees, EveryAddonListedAndNestedLibrariesNotDependencies) {
  VELKOR_FIXTURE_OR_SKIP(trees, "addons");
  const stdfs::path tool = trees.parent_path().parent_path() / "tools" / "make-addons-tree";
  if (!stdfs::exists(tool)) GTEST_SKIP() << "make-addons-tree not present: " << tool;
  int checkedTrees = 0;
  size_t totalDropped = 0;
  for (const auto& tree : stdfs::directory_iterator(trees)) {
    if (!stdfs::exists(tree.path() / "TREE.tsv")) continue;
    SCOPED_TRACE(tree.path().filename().string());
    TempDir out;
    // The tool must exit with 0 and leave an AddOns folder below the output path, which the store
    // then lists. The single quotes keep paths with spaces in one piece.
    ASSERT_EQ(testing::runCommand("'" + tool.string() + "' '" + tree.path().string() + "' '" + out.path().string() + "'"), 0);
    const stdfs::path addons = out / "AddOns";
    LocalStore s(out.path(), out / "config.json", addons.string(), "Live");
    auto listed = s.ListInstalled();
    ASSERT_OK(listed);

    // Both form sets hold each folder name twice, in lower case and normalised, so that a
    // dependency can match either way.
    std::set<std::string> expected, topForms, nestedForms;
    for (const auto& e : stdfs::directory_iterator(addons)) {
      if (!e.is_directory() || e.is_symlink()) continue;
      const std::string name = e.path().filename().string();
      topForms.insert(unicode::toLower(name));
      topForms.insert(domain::NormalizeDependencyName(name));
      if (!FindManifestPath(e.path().string(), name).empty()) expected.insert(name);
      // With its default options this iterator does not descend into linked directories.
      for (auto it = stdfs::recursive_directory_iterator(e.path()); it != stdfs::recursive_directory_iterator(); ++it) {
        if (!it->is_directory()) continue;
        const std::string n = it->path().filename().string();
        nestedForms.insert(unicode::toLower(n));
        nestedForms.insert(domain::NormalizeDependencyName(n));
      }
    }
    std::set<std::string> got;
    size_t droppedSomewhere = 0;
    for (const auto& a : *listed) {
      const std::string folder = stdfs::path(a.InstalledPath).filename().string();
      got.insert(folder);
      // The expected status for the whole rebuilt tree, as this test adds no velkor.json to it.
      EXPECT_EQ(a.Status, "Unmanaged") << folder;
      for (const auto& d : a.Metadata.Dependencies.value_or(std::vector<std::string>{})) {
        const bool top = topForms.contains(unicode::toLower(d)) || topForms.contains(domain::NormalizeDependencyName(d));
        const bool nested =
            nestedForms.contains(unicode::toLower(d)) || nestedForms.contains(domain::NormalizeDependencyName(d));
        // A listed dependency must match a top-level folder or match nothing nested; found only
        // inside an addon is the one combination that fails.
        EXPECT_TRUE(top || !nested) << folder << " lists nested library " << d;
      }
      auto mp = FindManifestPath(a.InstalledPath, folder);
      auto m = ParseManifest(mp);
      ASSERT_OK(m);
      auto declared = ParseDependsOnField(m->DependsOn).value_or(std::vector<std::string>{});
      // Counts the declared names missing from the record. The subtraction is unsigned, so it
      // relies on the listing never holding more names than the manifest declares.
      droppedSomewhere += declared.size() - a.Metadata.Dependencies.value_or(std::vector<std::string>{}).size();
    }
    EXPECT_EQ(got, expected);
    // Two empty sets would also be equal, so this keeps a tree without addons from passing
    // unnoticed.
    EXPECT_FALSE(got.empty());
    ++checkedTrees;
    totalDropped += droppedSomewhere;
    std::cout << tree.path().filename().string() << ": " << got.size() << " addons, " << droppedSomewhere
              << " nested-only dependencies dropped\n";
  }
  // Folders without a TREE.tsv are skipped, so without this check a fixture holding none of them
  // would pass with nothing tested.
  EXPECT_GT(checkedTrees, 0);
  // The real folders carry libraries nested inside addons that other addons
  // declare; the filter must have dropped some.
  EXPECT_GT(totalDropped, 0u);
}

}  // namespace
}  // namespace velkor::store
