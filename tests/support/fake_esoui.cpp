/*
 * Serves an addon catalogue over HTTP from memory, so that client code can be tested against
 * lists, details, pages and archives that a test controls. Each route first goes through begin,
 * which counts the request, waits out a set delay and returns a forced status; then it takes the
 * lock and uses a body set by the test or builds one from the catalogue entry. Setters and routes
 * share State under its mutex, since the server answers on other threads. EsouiEnv separately
 * points the environment settings at such a server and puts them back.
 */
#include "support/fake_esoui.h"
#include "platform/files.h"
#include "support/host.h"
#include "support/zip_builder.h"

#include <zip.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/test_support.h"

namespace velkor::testing {

using Json = nlohmann::ordered_json;

namespace {

// Must equal the number of Endpoint values, because the per-endpoint arrays in State are indexed
// by the enum cast to int. A new endpoint without a larger count would index past their ends.
constexpr int kEndpoints = 5;

// The tag depends only on the body, so setting the same list again keeps its ETag although the
// revision and date move on. The quotes are part of an HTTP entity tag.
std::string etagOf(const std::string& body) {
  return "\"" + std::to_string(std::hash<std::string>{}(body)) + "-" + std::to_string(body.size()) + "\"";
}

// An HTTP date for a revision number: later revisions give later dates.
std::string httpDate(int revision) {
  // HTTP dates resolve to whole seconds, so revisions are spaced a minute apart: revision 1 gives
  // 1766000060 and revision 2 gives 1766000120. Two revisions therefore never share a date.
  std::time_t t = 1766000000 + revision * 60;
  std::tm tm{};
  velkor::platform::utcTime(t, tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// For "FooBar", "Foo Bar" and "1.2" this gives the title and version lines, a fixed API version, a
// blank line and "FooBar.lua". That script is only named; archiveLocked does not add it to the
// archive.
std::string manifestFor(const std::string& dir, const std::string& title, const std::string& version) {
  return "## Title: " + title + "\n## Version: " + version + "\n## APIVersion: 101044\n\n" + dir + ".lua\n";
}

// Drops spaces only, so "Foo Bar" becomes "FooBar". The result serves as a folder name and must
// not be empty, hence "Addon" for a name that is empty or all spaces.
std::string noBlanks(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c != ' ') out += c;
  }
  return out.empty() ? std::string("Addon") : out;
}

}  // namespace

std::string md5Hex(const std::string& bytes) { return hostMd5Hex(bytes); }

struct FakeEsoui::State {
  // Guards the fields below. The methods of State do not lock; their callers already hold this
  // mutex, and since it is not recursive, locking again would hang.
  mutable std::mutex mu;
  // The file list as JSON entries in order, with an index by ID.
  std::vector<Json> entries;
  // Holds positions in entries, so it must be rebuilt with reindex whenever entries is replaced as
  // a whole. Appending or overwriting in place keeps it valid.
  std::map<std::string, size_t> byID;
  std::map<std::string, FakeAddon> addons;  // extra data of addAddon entries
  std::optional<std::string> fileListBody;  // raw body (fixture or test); else generated
  std::string generatedFileList;
  bool fileListDirty = true;
  int fileListRevision = 1;

  std::vector<std::pair<std::string, std::string>> categories = {
      {"5", "Action Bar Mods"}, {"53", "Libraries"}, {"16", " Map, Coords, Compasses "}};
  std::optional<std::string> categoryListBody;
  int categoryRevision = 1;

  std::map<std::string, std::string> detailsBodies, pages, archives;
  std::map<std::string, std::string> changeLogs;  // UIChangeLog of the details, by ID

  // These arrays are indexed by Endpoint. A status of 0 means normal service; another value is
  // sent as the answer before any body is looked up.
  int status[kEndpoints] = {};
  std::chrono::milliseconds delay[kEndpoints] = {};
  int count[kEndpoints] = {};
  int notModified[kEndpoints] = {};
  int inFlight[kEndpoints] = {};
  int maxInFlight[kEndpoints] = {};
  httplib::Headers lastHeaders[kEndpoints];
  std::string lastPath[kEndpoints];
  bool etags = true;
  bool lastModified = true;

  // A raw body wins over the entries. Otherwise the JSON is built once and kept until
  // changedFileList marks it dirty, so repeated requests for a large list do not serialise it
  // again.
  std::string fileList() {
    if (fileListBody) return *fileListBody;
    if (fileListDirty) {
      Json arr = Json::array();
      for (const auto& e : entries) arr.push_back(e);
      generatedFileList = arr.dump();
      fileListDirty = false;
    }
    return generatedFileList;
  }
  std::string categoryList() const {
    if (categoryListBody) return *categoryListBody;
    Json arr = Json::array();
    for (const auto& [id, title] : categories) {
      arr.push_back(Json{{"UICATID", id},
                         {"UICATTitle", title},
                         {"UICATICON", "https://example.invalid/cat/" + id + ".png"},
                         {"UICATFileCount", "10"},
                         {"UICATParentIDs", Json::array()}});
    }
    return arr.dump();
  }
  // Must follow a change to entries: it drops the cached and the raw list and moves the
  // Last-Modified date on. Without the new revision, a client that sends only a date would still
  // get 304.
  void changedFileList() {
    fileListDirty = true;
    fileListBody.reset();
    ++fileListRevision;
  }
  // Entries without a text UID stay in the served list but cannot be looked up, so they get no
  // details, page or archive. If a UID occurs twice, the later entry wins.
  void reindex() {
    byID.clear();
    for (size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].contains("UID") && entries[i]["UID"].is_string()) byID[entries[i]["UID"].get<std::string>()] = i;
    }
  }
  // The pointer leads into entries, so it is good only while the lock is held and no entry is
  // added. An unknown ID gives null, which the routes turn into 404.
  const Json* entry(const std::string& id) const {
    auto it = byID.find(id);
    return it == byID.end() ? nullptr : &entries[it->second];
  }
};

FakeEsoui::FakeEsoui() : st_(std::make_unique<State>()) {
  auto& srv = server_.server();
  // Called without the lock, which it takes twice so that the sleep in between blocks neither
  // other requests nor the test. With a delay set, three overlapping requests raise inFlight to 3
  // and maxInFlight keeps that peak. The delay is read on arrival but the status after the wait,
  // so a setStatus made meanwhile applies to requests already waiting.
  auto begin = [this](Endpoint e, const httplib::Request& req) {
    std::chrono::milliseconds d;
    {
      std::lock_guard lk(st_->mu);
      int i = static_cast<int>(e);
      st_->count[i]++;
      st_->lastHeaders[i] = req.headers;
      st_->lastPath[i] = req.path;
      d = st_->delay[i];
      st_->maxInFlight[i] = std::max(st_->maxInFlight[i], ++st_->inFlight[i]);
    }
    if (d.count() > 0) std::this_thread::sleep_for(d);
    std::lock_guard lk(st_->mu);
    st_->inFlight[static_cast<int>(e)]--;
    return st_->status[static_cast<int>(e)];
  };
  auto serveList = [this](Endpoint e, const httplib::Request& req, httplib::Response& res, const std::string& body,
                          int revision) {
    // If-None-Match wins over If-Modified-Since, as in HTTP.
    std::optional<bool> same;
    // The caller holds the lock. A tag that differs sets same to false rather than leaving it
    // empty, so the date is then not looked at and the full list goes out. Tag and date are
    // compared as exact text: a client must send back the value it was given, and a later date is
    // no match.
    if (st_->etags) {
      std::string etag = etagOf(body);
      res.set_header("ETag", etag);
      if (req.has_header("If-None-Match")) same = req.get_header_value("If-None-Match") == etag;
    }
    if (st_->lastModified) {
      std::string date = httpDate(revision);
      res.set_header("Last-Modified", date);
      if (!same && req.has_header("If-Modified-Since")) same = req.get_header_value("If-Modified-Since") == date;
    }
    if (same.value_or(false)) {
      st_->notModified[static_cast<int>(e)]++;
      res.status = 304;
      return;
    }
    // With a parameter the type is not compressed by the server, which
    // would otherwise spend seconds on brotli for the 2 MB fixture list.
    res.set_content(body, "application/json; charset=utf-8");
  };

  srv.Get("/v3/game/ESO/filelist.json", [=, this](const httplib::Request& req, httplib::Response& res) {
    if (int s = begin(Endpoint::FileList, req); s != 0) {
      res.status = s;
      res.set_content("error", "text/plain");
      return;
    }
    std::lock_guard lk(st_->mu);
    serveList(Endpoint::FileList, req, res, st_->fileList(), st_->fileListRevision);
  });
  srv.Get("/v3/game/ESO/categorylist.json", [=, this](const httplib::Request& req, httplib::Response& res) {
    if (int s = begin(Endpoint::CategoryList, req); s != 0) {
      res.status = s;
      res.set_content("error", "text/plain");
      return;
    }
    std::lock_guard lk(st_->mu);
    serveList(Endpoint::CategoryList, req, res, st_->categoryList(), st_->categoryRevision);
  });
  srv.Get(R"(/v3/game/ESO/filedetails/([^/]+)\.json)", [=, this](const httplib::Request& req, httplib::Response& res) {
    if (int s = begin(Endpoint::Details, req); s != 0) {
      res.status = s;
      res.set_content("error", "text/plain");
      return;
    }
    std::string id = req.matches[1];
    std::lock_guard lk(st_->mu);
    if (auto it = st_->detailsBodies.find(id); it != st_->detailsBodies.end()) {
      res.set_content(it->second, "application/json");
      return;
    }
    const Json* e = st_->entry(id);
    if (e == nullptr) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    Json d = *e;
    // Only addons from addAddon have extra data. Fixture entries have none and count as
    // downloadable, with a computed digest.
    auto extra = st_->addons.find(id);
    bool downloadable = extra == st_->addons.end() || extra->second.downloadable;
    // Works on a copy of the entry, so the fields added here do not leak into the file list.
    d["UIDownload"] = downloadable ? archiveURL(id) : "";
    if (!d.contains("UIDescription")) d["UIDescription"] = "Description of " + d.value("UIName", std::string());
    if (auto log = st_->changeLogs.find(id); log != st_->changeLogs.end()) d["UIChangeLog"] = log->second;
    if (!d.contains("UIChangeLog")) d["UIChangeLog"] = "None";
    // The served archive's real digest unless the test says otherwise.
    std::string md5 = extra != st_->addons.end() && extra->second.md5 ? *extra->second.md5 : std::string();
    // The digest comes from archiveLocked, the same source the archive route serves from, so bytes
    // given to setArchive are covered too. An md5 set by the test is kept even if it does not
    // match, which gives a download with a wrong digest.
    if (extra == st_->addons.end() || !extra->second.md5) {
      if (auto bytes = archiveLocked(id)) md5 = md5Hex(*bytes);
    }
    if (extra == st_->addons.end() || !extra->second.omitMD5) d["UIMD5"] = md5;
    d["UIPending"] = "0";
    res.set_content(Json::array({d}).dump(), "application/json");
  });
  // The digits after "info" are the ID and the rest of the name is ignored: "info1234-FooBar.html"
  // gives "1234". The hyphen that addAddon writes keeps an ID apart from a name that begins with a
  // digit.
  srv.Get(R"(/downloads/info(\d+)[^/]*\.html)", [=, this](const httplib::Request& req, httplib::Response& res) {
    if (int s = begin(Endpoint::Page, req); s != 0) {
      res.status = s;
      res.set_content("error", "text/html");
      return;
    }
    std::string id = req.matches[1];
    std::lock_guard lk(st_->mu);
    if (auto it = st_->pages.find(id); it != st_->pages.end()) {
      res.set_content(it->second, "text/html");
      return;
    }
    if (st_->entry(id) == nullptr) {
      res.status = 404;
      res.set_content("not found", "text/html");
      return;
    }
    res.set_content(makePage({{"/preview/pvw" + id + ".png", "/preview/tiny/pvw" + id + ".png", "Screenshot " + id}}),
                    "text/html");
  });
  srv.Get(R"(/files/(\d+)\.zip)", [=, this](const httplib::Request& req, httplib::Response& res) {
    if (int s = begin(Endpoint::Archive, req); s != 0) {
      res.status = s;
      res.set_content("error", "text/plain");
      return;
    }
    std::string id = req.matches[1];
    std::lock_guard lk(st_->mu);
    auto bytes = archiveLocked(id);
    if (!bytes) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    res.set_content(*bytes, "application/zip");
  });
  // Starts last, so that no request can arrive before its route exists.
  server_.start();
}

// The server has to stop first: st_ is declared after server_ and is therefore destroyed before
// it, while a running handler could still be using it.
FakeEsoui::~FakeEsoui() { server_.stop(); }

// The lock must be held. Bytes from setArchive come first, even for an ID not in the catalogue;
// then the files given to addAddon; then one generated manifest per folder in UIDir. With the name
// "Foo Bar" and no folders, that is "FooBar/FooBar.txt". An ID with neither bytes nor an entry
// gives nullopt.
std::optional<std::string> FakeEsoui::archiveLocked(const std::string& id) const {
  if (auto it = st_->archives.find(id); it != st_->archives.end()) return it->second;
  const Json* e = st_->entry(id);
  if (e == nullptr) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> files;
  if (auto a = st_->addons.find(id); a != st_->addons.end() && !a->second.files.empty()) {
    files = a->second.files;
  } else {
    std::vector<std::string> dirs;
    if (e->contains("UIDir") && (*e)["UIDir"].is_array()) {
      for (const auto& d : (*e)["UIDir"]) {
        if (d.is_string()) dirs.push_back(d.get<std::string>());
      }
    }
    std::string name = e->value("UIName", std::string("Addon"));
    std::string version = e->value("UIVersion", std::string("1"));
    if (dirs.empty()) dirs.push_back(noBlanks(name));
    for (const auto& d : dirs) files.emplace_back(d + "/" + d + ".txt", manifestFor(d, name, version));
  }
  return makeZip(files);
}

std::string FakeEsoui::apiURL() const { return server_.url() + "/v3/game/ESO"; }
std::string FakeEsoui::webURL() const { return server_.url(); }
std::string FakeEsoui::archiveURL(const std::string& id) const { return server_.url() + "/files/" + id + ".zip"; }

// An entry with a known ID is replaced at its old position, so the list order stays the same.
// Bodies set for the ID with setDetailsBody, setPage, setArchive or setChangeLog are kept and
// still win over the new data.
void FakeEsoui::addAddon(const FakeAddon& a) {
  Json e = Json::object();
  std::vector<std::string> dirs = a.dirs.empty() ? std::vector<std::string>{noBlanks(a.name)} : a.dirs;
  e["UID"] = a.id;
  e["UICATID"] = a.category;
  e["UIVersion"] = a.version;
  e["UIDate"] = a.date;
  e["UIName"] = a.name;
  e["UIAuthorName"] = a.author;
  e["UIFileInfoURL"] = server_.url() + "/downloads/info" + a.id + "-" + noBlanks(a.name) + ".html";
  e["UIDownloadTotal"] = a.downloadTotal;
  e["UIDownloadMonthly"] = "10";
  e["UIFavoriteTotal"] = "1";
  e["UICompatibility"] = Json::array({Json{{"version", "10.2.5"}, {"name", "Gold Road"}}});
  e["UIDir"] = dirs;
  e["UIIMG_Thumbs"] = Json::array();
  e["UIIMGs"] = Json::array();
  if (!a.description.empty()) e["UIDescription"] = a.description;
  e["UIChangeLog"] = a.changeLog;
  std::lock_guard lk(st_->mu);
  // A raw body (fixture) keeps its entries; the list is served generated from now on.
  if (auto it = st_->byID.find(a.id); it != st_->byID.end()) {
    st_->entries[it->second] = e;
  } else {
    st_->byID[a.id] = st_->entries.size();
    st_->entries.push_back(e);
  }
  st_->addons[a.id] = a;
  st_->changedFileList();
}

bool FakeEsoui::loadFixtureCatalog() {
  auto dir = fixturePath("esoui-catalog");
  if (!dir) return false;
  std::string files = readFile(*dir / "filelist.json");
  std::string cats = readFile(*dir / "categorylist.json");
  Json parsed = Json::parse(files);
  std::lock_guard lk(st_->mu);
  st_->entries.assign(parsed.begin(), parsed.end());
  st_->reindex();
  st_->addons.clear();
  st_->changedFileList();
  // Must come after changedFileList, which clears the raw body. The parsed entries serve details,
  // pages and archives, while the list itself goes out as the original bytes.
  st_->fileListBody = std::move(files);
  st_->categoryListBody = std::move(cats);
  st_->categoryRevision++;
  return true;
}

void FakeEsoui::setChangeLog(const std::string& id, std::string text) {
  std::lock_guard lk(st_->mu);
  st_->changeLogs[id] = std::move(text);
}

void FakeEsoui::setCategories(const std::vector<std::pair<std::string, std::string>>& cats) {
  std::lock_guard lk(st_->mu);
  st_->categories = cats;
  st_->categoryListBody.reset();
  st_->categoryRevision++;
}

// Replaces only what the list route sends. The entries stay, so details, pages and archives still
// answer for the earlier catalogue, and the next addAddon or setVersion discards this body.
void FakeEsoui::setFileListBody(std::string body) {
  std::lock_guard lk(st_->mu);
  st_->fileListRevision++;
  st_->fileListBody = std::move(body);
}

void FakeEsoui::setCategoryListBody(std::string body) {
  std::lock_guard lk(st_->mu);
  st_->categoryRevision++;
  st_->categoryListBody = std::move(body);
}

void FakeEsoui::setDetailsBody(const std::string& id, std::string body) {
  std::lock_guard lk(st_->mu);
  st_->detailsBodies[id] = std::move(body);
}

void FakeEsoui::setPage(const std::string& id, std::string html) {
  std::lock_guard lk(st_->mu);
  st_->pages[id] = std::move(html);
}

void FakeEsoui::setArchive(const std::string& id, std::string bytes) {
  std::lock_guard lk(st_->mu);
  st_->archives[id] = std::move(bytes);
}

// An unknown ID is ignored. Details and generated manifests read the version from the entry, so
// they follow; an archive with its own files keeps its contents. A raw list body is dropped, and
// the list is generated from then on.
void FakeEsoui::setVersion(const std::string& id, const std::string& version) {
  std::lock_guard lk(st_->mu);
  auto it = st_->byID.find(id);
  if (it == st_->byID.end()) return;
  st_->entries[it->second]["UIVersion"] = version;
  if (auto a = st_->addons.find(id); a != st_->addons.end()) a->second.version = version;
  st_->changedFileList();
}

// Counts the catalogue entries, not what a body from setFileListBody contains.
size_t FakeEsoui::fileListSize() const {
  std::lock_guard lk(st_->mu);
  return st_->entries.size();
}

void FakeEsoui::setStatus(Endpoint e, int status) {
  std::lock_guard lk(st_->mu);
  st_->status[static_cast<int>(e)] = status;
}

void FakeEsoui::setDelay(Endpoint e, std::chrono::milliseconds d) {
  std::lock_guard lk(st_->mu);
  st_->delay[static_cast<int>(e)] = d;
}

void FakeEsoui::setValidators(bool etag, bool lastModified) {
  std::lock_guard lk(st_->mu);
  st_->etags = etag;
  st_->lastModified = lastModified;
}

int FakeEsoui::requests(Endpoint e) const {
  std::lock_guard lk(st_->mu);
  return st_->count[static_cast<int>(e)];
}

int FakeEsoui::notModified(Endpoint e) const {
  std::lock_guard lk(st_->mu);
  return st_->notModified[static_cast<int>(e)];
}

int FakeEsoui::maxInFlight(Endpoint e) const {
  std::lock_guard lk(st_->mu);
  return st_->maxInFlight[static_cast<int>(e)];
}

// The headers are stored when a request arrives, so they are there even if it was answered with a
// forced status. The httplib map ignores case in header names.
std::string FakeEsoui::lastHeader(Endpoint e, const std::string& name) const {
  std::lock_guard lk(st_->mu);
  const auto& h = st_->lastHeaders[static_cast<int>(e)];
  auto it = h.find(name);
  return it == h.end() ? std::string() : it->second;
}

std::string FakeEsoui::lastPath(Endpoint e) const {
  std::lock_guard lk(st_->mu);
  return st_->lastPath[static_cast<int>(e)];
}

// inFlight is left alone because requests still waiting in begin will decrement it later; clearing
// it would take the count below zero. Delays, statuses and catalogue data are kept as well.
void FakeEsoui::resetCounters() {
  std::lock_guard lk(st_->mu);
  for (int i = 0; i < kEndpoints; ++i) {
    st_->count[i] = 0;
    st_->notModified[i] = 0;
    st_->maxInFlight[i] = 0;
    st_->lastHeaders[i].clear();
    st_->lastPath[i].clear();
  }
}

std::string FakeEsoui::makeZip(const std::vector<std::pair<std::string, std::string>>& files) {
  // The namespace is needed: a plain makeZip would find this member first and call itself without
  // end.
  return testing::makeZip(files);
}

// The strings go into the HTML unescaped, so a title or address holding a quote or an angle
// bracket must be passed already escaped.
std::string FakeEsoui::makePage(const std::vector<std::array<std::string, 3>>& shots) {
  std::string html = "<html><head><title>Addon</title></head><body><div id=\"screenshots\">\n";
  for (const auto& [full, thumb, title] : shots) {
    html += "<a href=\"" + full + "\" class=\"lightbox\" rel=\"filepics\" title=\"" + title + "\"><img src=\"" +
            thumb + "\" alt=\"\" /></a>\n";
  }
  html += "</div></body></html>\n";
  return html;
}

EsouiEnv::EsouiEnv(const FakeEsoui& fake) : EsouiEnv(fake.apiURL(), fake.webURL()) {}

EsouiEnv::EsouiEnv(const std::string& apiURL, const std::string& webURL) {
  for (const auto& [name, value] : {std::pair{"VELKOR_ESOUI_API_URL", apiURL}, std::pair{"VELKOR_ESOUI_URL", webURL}}) {
    // The old value is copied before setenv, which may invalidate the pointer from getenv. A
    // missing variable is saved as nullopt, so the destructor can unset it instead of leaving it
    // empty.
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name, value.c_str(), 1);
  }
}

EsouiEnv::~EsouiEnv() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

}  // namespace velkor::testing
