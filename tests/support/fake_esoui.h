// A fake ESOUI site for tests: the JSON API (file list, category list,
// per-addon details), the addon pages with screenshot anchors and the
// archives, on 127.0.0.1 with a random port.
//
//   velkor::testing::TempHome home;
//   velkor::testing::FakeEsoui esoui;           // started, empty catalogue
//   esoui.addAddon({.id = "1234", .name = "Foo", .author = "Bar", .version = "1.2"});
//   velkor::testing::EsouiEnv env(esoui);       // points the ESOUI settings at it
//   auto client = velkor::esoui::NewClient();   // now talks to the fake
//
// Every addon known to the file list (added with addAddon or loaded from the
// shared fixture catalogue) also gets details, a page with one screenshot and
// a zip archive, unless a test sets its own bodies. Lists carry an ETag and a
// Last-Modified date and answer matching conditional requests with 304.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_server.h"

namespace velkor::testing {

// One addon of the fake catalogue.
struct FakeAddon {
  std::string id;  // decimal digits
  std::string name;
  std::string author;
  std::string version;
  std::string category = "53";
  // Folders the archive installs ("UIDir"); default: the name without blanks.
  std::vector<std::string> dirs;
  std::string description;
  std::string changeLog = "None";
  int64_t date = 1700000000000;
  std::string downloadTotal = "100";
  // Archive contents as (path, bytes); default: one manifest "<dir>/<dir>.txt" per folder.
  std::vector<std::pair<std::string, std::string>> files;
  // When false, the details carry an empty "UIDownload".
  bool downloadable = true;
  // The details' "UIMD5" as served; unset: the served archive's real digest.
  std::optional<std::string> md5;
  // When true, the details carry no "UIMD5" at all.
  bool omitMD5 = false;
};

// Lower-case hexadecimal MD5 digest of the bytes.
std::string md5Hex(const std::string& bytes);

class FakeEsoui {
 public:
  enum class Endpoint { FileList, CategoryList, Details, Page, Archive };

  FakeEsoui();  // starts serving
  ~FakeEsoui();
  FakeEsoui(const FakeEsoui&) = delete;
  FakeEsoui& operator=(const FakeEsoui&) = delete;

  // "http://127.0.0.1:<port>/v3/game/ESO" and "http://127.0.0.1:<port>".
  std::string apiURL() const;
  std::string webURL() const;
  // The address the details give for an addon's archive.
  std::string archiveURL(const std::string& id) const;

  // ---- data ----
  // Adds (or replaces, by ID) a file-list entry with details, page and archive.
  void addAddon(const FakeAddon& a);
  // Loads filelist.json and categorylist.json of the shared fixture catalogue
  // (served byte for byte); false when the fixtures are not there.
  bool loadFixtureCatalog();
  // Categories as (ID, title); the default is a small list with 53 "Libraries".
  void setCategories(const std::vector<std::pair<std::string, std::string>>& cats);
  // Raw bodies that replace the generated ones.
  void setFileListBody(std::string body);
  void setCategoryListBody(std::string body);
  void setDetailsBody(const std::string& id, std::string body);
  // The change log ("UIChangeLog") the details of an entry carry.
  void setChangeLog(const std::string& id, std::string text);
  void setPage(const std::string& id, std::string html);
  void setArchive(const std::string& id, std::string bytes);
  // Changes the version of a file-list entry (the details follow).
  void setVersion(const std::string& id, const std::string& version);
  // Number of entries of the served file list.
  size_t fileListSize() const;

  // ---- switches ----
  // Answers every request of the endpoint with this status (0: normal service).
  void setStatus(Endpoint e, int status);
  // Waits this long before answering requests of the endpoint.
  void setDelay(Endpoint e, std::chrono::milliseconds d);
  // ETag / Last-Modified on the lists and 304 answers to matching
  // If-None-Match / If-Modified-Since (both on by default).
  void setValidators(bool on) { setValidators(on, on); }
  void setValidators(bool etag, bool lastModified);

  // ---- counters ----
  int requests(Endpoint e) const;
  // Of those, how many were answered 304.
  int notModified(Endpoint e) const;
  // The most requests of the endpoint that were being answered at one time
  // (a delay set with setDelay makes overlapping requests visible).
  int maxInFlight(Endpoint e) const;
  // A header of the latest request to the endpoint (empty when absent).
  std::string lastHeader(Endpoint e, const std::string& name) const;
  // The path of the latest details / page / archive request.
  std::string lastPath(Endpoint e) const;
  void resetCounters();

  // A zip archive holding the files (path, bytes); paths ending in "/" are folders.
  static std::string makeZip(const std::vector<std::pair<std::string, std::string>>& files);
  // An addon page with one lightbox screenshot anchor per (full-size, thumbnail, title).
  static std::string makePage(const std::vector<std::array<std::string, 3>>& shots);

 private:
  struct State;
  // The archive served for the ID (set or generated); the lock is held.
  std::optional<std::string> archiveLocked(const std::string& id) const;
  FakeServer server_;
  std::unique_ptr<State> st_;
};

// Points the ESOUI endpoint settings (VELKOR_ESOUI_API_URL, VELKOR_ESOUI_URL)
// at a fake for the object's lifetime, restoring the previous values after.
class EsouiEnv {
 public:
  explicit EsouiEnv(const FakeEsoui& fake);
  EsouiEnv(const std::string& apiURL, const std::string& webURL);
  ~EsouiEnv();
  EsouiEnv(const EsouiEnv&) = delete;
  EsouiEnv& operator=(const EsouiEnv&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace velkor::testing
