#include "provider/esoui/client.h"

#include <re2/re2.h>

#include <cstdlib>
#include <mutex>
#include <system_error>

#include "base/fs.h"
#include "base/json.h"
#include "base/text.h"
#include "base/unicode.h"
#include "http/client.h"
#include "logger/logger.h"
#include "platform/paths.h"
#include "base/unicode.h"
#include "provider/esoui/version.h"
#include "provider/provider.h"

namespace velkor::esoui {

namespace stdfs = std::filesystem;
using std::chrono::system_clock;

namespace {

// Memory and disk lifetimes add up, because the time in memory starts at the load. A file list
// read from a copy 23 hours old is served from memory until that copy is 24 hours old; the upper
// limit is just under 25 hours, and for categories just under eight days.
constexpr auto kFileListMemoryTTL = std::chrono::hours(1);
constexpr auto kFileListDiskTTL = std::chrono::hours(24);
constexpr auto kCategoryMemoryTTL = std::chrono::hours(24);
constexpr auto kCategoryDiskTTL = std::chrono::hours(24 * 7);
constexpr auto kDetailsDiskTTL = std::chrono::hours(24);
constexpr auto kScreenshotsDiskTTL = std::chrono::hours(24);

// Largest answers read from the site (and from the disk copies of them),
// counted after content decoding. The file list is about 2 MB for every
// addon of the site, one addon's details some KiB, an addon page some
// hundred KiB.
constexpr size_t kMaxListAnswer = 32u << 20;
constexpr size_t kMaxDetailsAnswer = 4u << 20;
constexpr size_t kMaxPageAnswer = 8u << 20;
constexpr size_t kMaxScreenshotsCache = 1u << 20;

// Process-wide state shared by every Client.
// A list fetch that failed, and when (steady clock: only compared with the
// start of calls that waited for the lock meanwhile).
struct FetchFailure {
  std::chrono::steady_clock::time_point at;
  Error error;
};

struct Globals {
  std::mutex globalFileLock;
  FileList globalFileList;
  system_clock::time_point lastFetch{};
  std::optional<FetchFailure> fileListFailure;

  std::mutex globalCategoryLock;
  CategoryList globalCategoryList;
  system_clock::time_point lastCategoryFetch{};
  std::optional<FetchFailure> categoryListFailure;

  // now() takes this lock while a list lock is held, so no code may take a list lock while holding
  // it.
  std::mutex clockLock;
  // Empty means the system clock.
  std::function<system_clock::time_point()> clock;
};

Globals& globals() {
  static Globals g;
  return g;
}

// The replacement clock runs with clockLock held and must not call now() or setClockForTesting,
// because the mutex is not recursive.
system_clock::time_point now() {
  auto& g = globals();
  std::lock_guard lk(g.clockLock);
  return g.clock ? g.clock() : system_clock::now();
}

// An unset and an empty variable both give the default. Trailing slashes are dropped because
// callers append paths that begin with one; a lone "/" is kept.
std::string envOr(const char* name, std::string_view def) {
  const char* v = std::getenv(name);
  std::string s = (v != nullptr && *v != '\0') ? std::string(v) : std::string(def);
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Age of a file by its modification time against the client's clock, or
// nothing when the file is missing or cannot be examined.
std::optional<system_clock::duration> fileAge(const stdfs::path& p) {
  std::error_code ec;
  auto t = stdfs::last_write_time(p, ec);
  if (ec) return std::nullopt;
  // The file clock may count from another epoch than the system clock, so the time is converted
  // before subtracting.
  return now() - std::chrono::file_clock::to_sys(t);
}

// An error is ignored: the file then keeps the date it had, and its lifetime is counted from
// there.
void touch(const stdfs::path& p) {
  std::error_code ec;
  stdfs::last_write_time(p, std::chrono::file_clock::from_sys(now()), ec);
}

// Rounds to the nearest second, so 89.6 seconds reads "1m30s".
std::string ageText(system_clock::duration d) {
  return formatDuration(std::chrono::round<std::chrono::seconds>(d));
}

Result<void> ensureDir(const stdfs::path& dir) {
  std::error_code ec;
  // The result is true only when a directory was created, so an existing one keeps its
  // permissions. A failure to set them is cleared and does not fail the call.
  if (stdfs::create_directories(dir, ec)) {
    stdfs::permissions(dir, stdfs::perms(0755), ec);
    ec.clear();
  }
  if (ec) return fail(systemError("mkdir " + dir.string(), ec));
  return {};
}

// Writes a cache file whole (never half-written) and dates it by the client's
// clock, so that lifetimes and the clock agree.
Result<void> writeCacheFile(const stdfs::path& p, std::string_view body) {
  if (auto r = ensureDir(p.parent_path()); !r) return r;
  if (auto r = fs::writeFileAtomic(p, body, stdfs::perms(0644)); !r) return r;
  // Dating comes last, because writing the file gives it the system's time.
  touch(p);
  return {};
}


// A GET whose body may be at most `maxBody` bytes.
Result<http::Response> getCapped(const std::string& url, std::chrono::milliseconds timeout, size_t maxBody,
                                 http::Headers extra = {}) {
  http::Request req;
  req.url = url;
  req.headers = {{"User-Agent", std::string(kUserAgent)}};
  for (auto& kv : extra) req.headers.push_back(std::move(kv));
  req.timeout = timeout;
  req.connectTimeout = kConnectTimeout;
  req.firstByteTimeout = kFirstByteTimeout;
  req.maxBody = maxBody;
  return http::Do(req);
}

// The validators (ETag, Last-Modified) of a stored list, kept beside it.
struct Validators {
  std::string etag;
  std::string lastModified;
  bool empty() const { return etag.empty() && lastModified.empty(); }
};

// Only the last extension is replaced: "filelist.json" gives "filelist.validators.json" in the
// same directory.
stdfs::path validatorsPath(const stdfs::path& body) {
  auto p = body;
  p.replace_extension(".validators.json");
  return p;
}

// Any failure gives empty validators, which makes the next request unconditional instead of
// failing it.
Validators readValidators(const stdfs::path& body) {
  Validators v;
  auto text = fs::readFile(validatorsPath(body), fs::kMaxSmallFile);
  if (!text) return v;
  auto j = json::parse(*text);
  if (!j || !j->is_object()) return v;
  try {
    json::get(*j, "etag", v.etag);
    json::get(*j, "last_modified", v.lastModified);
  } catch (const std::exception&) {
    // Returns a new value rather than v, whose ETag may already be filled when the second field
    // throws.
    return {};
  }
  return v;
}

void writeValidators(const stdfs::path& body, const Validators& v) {
  auto p = validatorsPath(body);
  // With nothing to store, an older file has to go, or its values would later be sent for a body
  // they do not belong to.
  if (v.empty()) {
    std::error_code ec;
    stdfs::remove(p, ec);
    return;
  }
  json::Json j = json::Json::object();
  json::putOmitEmpty(j, "etag", v.etag);
  json::putOmitEmpty(j, "last_modified", v.lastModified);
  if (auto r = writeCacheFile(p, json::dump(j)); !r) {
    logger::Errorf("Failed to write {} to disk cache: {}", p.filename().string(), r.error());
  }
}

// How one of the two big lists is cached and fetched.
struct ListSpec {
  std::string_view name;         // "filelist" / "categorylist"
  std::string_view fetchMessage;  // info line before the request
  system_clock::duration memoryTTL;
  system_clock::duration diskTTL;
  stdfs::path cachePath;
  std::string url;
};

// The memory / disk / network procedure shared by GetFileList and
// GetCategoryList. The caller holds the list's lock.
template <class Rec, class Parse>
Result<std::shared_ptr<const std::vector<Rec>>> loadList(const ListSpec& def, std::shared_ptr<const std::vector<Rec>>& memory,
                                                         system_clock::time_point& last, Parse parse,
                                                         std::chrono::milliseconds timeout) {
  using List = std::shared_ptr<const std::vector<Rec>>;
  auto t = now();
  if (memory && t - last < def.memoryTTL) {
    logger::Debugf("Returning global {} from memory cache (cached {} ago)", def.name, ageText(t - last));
    return memory;
  }

  const std::string fileName = def.cachePath.filename().string();
  // Reads the clock again, since a request may have taken long. Replacing the pointer does not
  // disturb lists handed out earlier: each holder shares ownership of its own unchanging vector.
  auto store = [&](List l) {
    memory = l;
    last = now();
    return l;
  };

  // Set only for a copy that is too old. A young copy that cannot be read or parsed leaves it
  // false, so the request carries no validators and asks for a full body.
  bool expired = false;
  if (auto age = fileAge(def.cachePath)) {
    if (*age < def.diskTTL) {
      if (auto body = fs::readFile(def.cachePath, kMaxListAnswer)) {
        if (auto list = parse(*body)) {
          logger::Debugf("Loaded global {} from disk cache (cached {} ago)", def.name, ageText(*age));
          return store(std::make_shared<const std::vector<Rec>>(std::move(*list)));
        }
      }
    } else {
      expired = true;
    }
  }

  // An expired copy is revalidated with its ETag / Last-Modified; a 304 means
  // the stored body is still the site's current one.
  Validators sent = expired ? readValidators(def.cachePath) : Validators{};
  // The second pass is reached only after a 304 whose disk copy could not be used. By then sent is
  // empty, so the request is unconditional, and another 304 ends as an error in the status check.
  for (int attempt = 0; attempt < 2; ++attempt) {
    http::Headers extra;
    if (!sent.etag.empty()) extra.emplace_back("If-None-Match", sent.etag);
    if (!sent.lastModified.empty()) extra.emplace_back("If-Modified-Since", sent.lastModified);
    logger::Info(def.fetchMessage);
    auto resp = getCapped(def.url, timeout, kMaxListAnswer, std::move(extra));
    // Memory and disk stay as they were, so the next call tries again.
    if (!resp) return fail(resp.error());

    // A 304 is accepted only as the answer to validators that were sent; without them there is no
    // stored body it could refer to.
    if (resp->status == 304 && !sent.empty()) {
      auto body = fs::readFile(def.cachePath, kMaxListAnswer);
      auto list = body ? parse(*body) : Result<std::vector<Rec>>(std::unexpected(body.error()));
      if (!list) {
        // The stored copy went bad in the meantime: ask for the whole list.
        sent = {};
        continue;
      }
      // Starts the disk lifetime anew: a file list confirmed now counts as fresh on disk for
      // another 24 hours.
      touch(def.cachePath);
      Validators fresh{resp->header("ETag"), resp->header("Last-Modified")};
      // A 304 may leave out either header. The old value is then kept, so that the next
      // revalidation can still send it.
      if (fresh.etag.empty()) fresh.etag = sent.etag;
      if (fresh.lastModified.empty()) fresh.lastModified = sent.lastModified;
      writeValidators(def.cachePath, fresh);
      logger::Debugf("Global {} not modified since the disk copy; reusing it", def.name);
      return store(std::make_shared<const std::vector<Rec>>(std::move(*list)));
    }
    if (resp->status != 200) {
      return fail(errorf(ErrorKind::Http, "failed to fetch {}: {}", def.name, resp->status));
    }
    // Parsing comes before any write, so a body that cannot be parsed never replaces a stored
    // copy.
    auto list = parse(resp->body);
    if (!list) return fail(list.error());

    // Drop the old validators first so that a failure below never pairs them
    // with a different body.
    std::error_code ec;
    stdfs::remove(validatorsPath(def.cachePath), ec);
    // A failed write is only logged, because the parsed list can still be kept in memory and
    // returned.
    if (auto w = writeCacheFile(def.cachePath, resp->body); !w) {
      logger::Errorf("Failed to write {} to disk cache: {}", fileName, w.error());
    } else {
      writeValidators(def.cachePath, Validators{resp->header("ETag"), resp->header("Last-Modified")});
    }
    logger::Debugf("Fetched global {} with {} entries", def.name, list->size());
    return store(std::make_shared<const std::vector<Rec>>(std::move(*list)));
  }
  return fail(errorf(ErrorKind::Http, "failed to fetch {}: {}", def.name, 304));
}

bool isAscii(std::string_view s) {
  // The bytes are read as unsigned: where char is signed, a byte such as 0xC3 would be negative
  // and pass for ASCII.
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

// Whether the lower-cased `hay` contains `needle` (already lower-cased).
// ASCII texts are compared in place; others go through Unicode lower-casing.
bool containsLowered(std::string_view hay, std::string_view needle) {
  // Unicode lower-casing can change the number of bytes, so such text is lowered into a new string
  // instead of being compared position by position.
  if (!isAscii(hay)) return unicode::toLower(hay).find(needle) != std::string::npos;
  if (needle.size() > hay.size()) return false;
  if (needle.empty()) return true;
  const char first = needle[0];
  for (size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    if (asciiLower(hay[i]) != first) continue;
    // Position 0 has already been compared with first, so the inner comparison starts at 1.
    size_t k = 1;
    while (k < needle.size() && asciiLower(hay[i + k]) == needle[k]) ++k;
    if (k == needle.size()) return true;
  }
  return false;
}

// The search goes on after the inserted text, so a replacement is never scanned again. The text in
// from must not be empty, as an empty text is found at every position and the loop would not end.
void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
}

}  // namespace

// The variable is read at each call, so a changed value applies to the next request.
std::string BaseAPIURL() { return envOr("VELKOR_ESOUI_API_URL", kDefaultBaseAPIURL); }
std::string BaseURL() { return envOr("VELKOR_ESOUI_URL", kDefaultBaseURL); }

// Leading units that are zero are left out, later ones are kept: 3605 seconds give "1h0m5s", 90
// give "1m30s" and -5 give "-5s".
std::string formatDuration(std::chrono::seconds d) {
  int64_t s = d.count();
  std::string sign;
  if (s < 0) {
    sign = "-";
    s = -s;
  }
  int64_t h = s / 3600, m = (s % 3600) / 60, sec = s % 60;
  if (h > 0) return fmt::format("{}{}h{}m{}s", sign, h, m, sec);
  if (m > 0) return fmt::format("{}{}m{}s", sign, m, sec);
  return fmt::format("{}{}s", sign, sec);
}

void setClockForTesting(std::function<system_clock::time_point()> clock) {
  auto& g = globals();
  std::lock_guard lk(g.clockLock);
  g.clock = std::move(clock);
}

// Leaves the disk copies in place, so the next list call can still be answered from disk.
void resetMemoryCachesForTesting() {
  auto& g = globals();
  // The same order as ClearCache.
  std::lock_guard fileLock(g.globalFileLock);
  std::lock_guard categoryLock(g.globalCategoryLock);
  g.globalFileList.reset();
  g.lastFetch = {};
  g.globalCategoryList.reset();
  g.lastCategoryFetch = {};
}

std::filesystem::path getCachePath() { return provider::GetProviderCacheDir("esoui") / "filelist.json"; }
std::filesystem::path getCategoryCachePath() {
  return provider::GetProviderCacheDir("esoui") / "categorylist.json";
}
// The ID becomes part of a file name with only its prefix removed, so pass one that
// validateESOUIID has accepted.
std::filesystem::path getDetailsCachePath(std::string_view id) {
  return provider::GetProviderCacheDir("esoui") / "details" / (cleanESOUIID(id) + ".json");
}
std::filesystem::path getScreenshotsCachePath(std::string_view id) {
  return provider::GetProviderCacheDir("esoui") / "screenshots" / (cleanESOUIID(id) + ".json");
}

// Removes one prefix in exactly this spelling: "esoui:42" gives "42", while "ESOUI:42" comes back
// unchanged.
std::string cleanESOUIID(std::string_view id) {
  if (id.starts_with("esoui:")) id.remove_prefix(6);
  return std::string(id);
}

// Returns the ID without its prefix. "esoui:" fails because nothing is left, and "esoui:esoui:5"
// fails on the second colon.
Result<std::string> validateESOUIID(std::string_view id) {
  std::string clean = cleanESOUIID(id);
  bool ok = !clean.empty();
  for (char c : clean) {
    if (c < '0' || c > '9') ok = false;
  }
  if (!ok) {
    return fail(errorf(ErrorKind::InvalidArgument, "invalid ESOUI addon ID \"{}\": expected decimal digits",
                       text::quoted(id)));
  }
  return clean;
}

std::string htmlDecode(std::string_view s) {
  std::string out(s);
  // "&amp;" is decoded until none is left, so that doubly escaped text such
  // as "&amp;amp;" becomes "&" in one call.
  for (size_t pos = 0; (pos = out.find("&amp;", pos)) != std::string::npos;) out.replace(pos, 5, "&");
  // These run after the "&amp;" loop, so "&amp;quot;" first becomes "&quot;" and then a quotation
  // mark.
  replaceAll(out, "&quot;", "\"");
  replaceAll(out, "&apos;", "'");
  replaceAll(out, "&lt;", "<");
  replaceAll(out, "&gt;", ">");
  return out;
}

std::string normalizeURL(std::string_view u) {
  // Tested before the single slash, which it also begins with; otherwise the host in "//host/x"
  // would be appended to the base URL as a path. Text without a leading slash is returned
  // unchanged.
  if (u.starts_with("//")) return "https:" + std::string(u);
  if (u.starts_with("/")) return BaseURL() + std::string(u);
  return std::string(u);
}

namespace {
// The page is matched byte by byte: pages are not always UTF-8, and in UTF-8
// mode a single stray byte (a Latin-1 letter in a caption) would keep
// `[\s\S]` and `[^"']` from matching and silently hide the screenshot. The
// patterns are ASCII, so valid UTF-8 text is matched and captured unchanged.
RE2::Options byteOptions() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  return o;
}
}  // namespace

std::vector<domain::AddonScreenshot> ParseScreenshotsHTML(std::string_view html) {
  // The first group is the whole anchor, the second its content. The content match is lazy and
  // ends at the nearest closing tag, so two neighbouring anchors are not taken as one. Each
  // pattern is compiled once, on first use.
  static const RE2 lightboxRegex(R"re((?i)(<a[^>]+class=["']lightbox["'][^>]*>([\s\S]*?)<\/a>))re",
                                 byteOptions());
  static const RE2 hrefRegex(R"re((?i)href=["']([^"']+)["'])re", byteOptions());
  static const RE2 titleRegex(R"re((?i)title=["']([^"']*)["'])re", byteOptions());
  static const RE2 imgSrcRegex(R"re((?i)<img[^>]+src=["']([^"']+)["'])re", byteOptions());

  std::vector<domain::AddonScreenshot> out;
  re2::StringPiece input(html.data(), html.size());
  re2::StringPiece whole, inner;
  // Each match moves input past the anchor just read, so an anchor skipped below is not seen
  // again. whole and inner point into html, which must stay alive during the loop.
  while (RE2::FindAndConsume(&input, lightboxRegex, &whole, &inner)) {
    std::string_view anchor(whole.data(), whole.size());
    // This is a plain text search, so unlike the patterns it depends on letter case.
    if (anchor.find("rel=\"filepics\"") == std::string_view::npos &&
        anchor.find("rel='filepics'") == std::string_view::npos) {
      continue;
    }
    std::string thumb, full, title;
    // An anchor needs both an image and a link to count. The thumbnail is looked for in the
    // content only, the link in the whole anchor.
    if (!RE2::PartialMatch(inner, imgSrcRegex, &thumb)) continue;
    if (!RE2::PartialMatch(whole, hrefRegex, &full)) continue;
    if (full.find("preview/pvw") == std::string::npos) continue;
    // The title is optional; without one the screenshot is kept with an empty title.
    if (RE2::PartialMatch(whole, titleRegex, &title)) title = htmlDecode(title);
    std::string fullURL = normalizeURL(full);
    // Complete addresses are compared, so a relative and an absolute link to the same image count
    // once. The first one keeps its thumbnail and title.
    bool seen = false;
    for (const auto& s : out) {
      if (s.URL == fullURL) seen = true;
    }
    if (seen) continue;
    out.push_back(domain::AddonScreenshot{fullURL, normalizeURL(thumb), title});
  }
  return out;
}

void cleanupLegacyCache() {
  auto cfg = platform::userConfigDir();
  if (!cfg || cfg->empty()) return;
  stdfs::path legacy = *cfg / "velkor";
  std::error_code ec;
  if (!stdfs::exists(legacy, ec)) return;
  stdfs::remove_all(legacy / "details", ec);
  stdfs::remove(legacy / "filelist.json", ec);
  stdfs::remove(legacy / "categorylist.json", ec);
  ec.clear();
  // Where names are matched without letter case (Windows), "velkor" is the
  // configuration folder "Velkor" itself: its old cache files go, the folder
  // stays.
  if (stdfs::equivalent(legacy, *cfg / "Velkor", ec)) return;
  ec.clear();
  stdfs::directory_iterator it(legacy, ec);
  if (!ec && it == stdfs::directory_iterator()) stdfs::remove(legacy, ec);
}

std::shared_ptr<Client> NewClient(std::chrono::milliseconds timeout) {
  cleanupLegacyCache();
  return std::make_shared<Client>(timeout);
}

namespace {

// Callers that queued for the lock while a fetch ran share its outcome: a
// success through the memory copy, a failure through `failure`, so that a
// site that does not answer costs the waiting callers one request's limit,
// not one each.
template <class Load>
auto sharedFetch(std::mutex& mu, std::optional<FetchFailure>& failure, Load load) -> decltype(load()) {
  const auto asked = std::chrono::steady_clock::now();
  std::lock_guard lk(mu);
  if (failure && failure->at >= asked) return fail(failure->error);
  auto r = load();
  if (r) {
    failure.reset();
  } else {
    failure = FetchFailure{std::chrono::steady_clock::now(), r.error()};
  }
  return r;
}

}  // namespace

Result<FileList> Client::GetFileList() {
  auto& g = globals();
  return sharedFetch(g.globalFileLock, g.fileListFailure, [&] {
    ListSpec def{"filelist", "Fetching global addon filelist from ESOUI API...", kFileListMemoryTTL,
                  kFileListDiskTTL, getCachePath(), BaseAPIURL() + "/filelist.json"};
    return loadList<APIAddon>(def, g.globalFileList, g.lastFetch, parseAddonList, timeout_);
  });
}

Result<CategoryList> Client::GetCategoryList() {
  auto& g = globals();
  return sharedFetch(g.globalCategoryLock, g.categoryListFailure, [&] {
    ListSpec def{"categorylist", "Fetching global category list from ESOUI API...", kCategoryMemoryTTL,
                  kCategoryDiskTTL, getCategoryCachePath(), BaseAPIURL() + "/categorylist.json"};
    return loadList<APICategory>(def, g.globalCategoryList, g.lastCategoryFetch, parseCategoryList, timeout_);
  });
}

Result<std::map<std::string, std::string>> Client::GetCategoryMap() {
  auto list = GetCategoryList();
  if (!list) return fail(list.error());
  std::map<std::string, std::string> out;
  for (const auto& c : **list) {
    // If an ID occurs twice, the later title replaces the earlier one.
    out[c.ID] = std::string(unicode::trimSpace(c.Title));
  }
  return out;
}

// Compares the cached version with the one in the file list, which may itself cause a fetch. If
// the list cannot be had or lacks the addon, the copy counts as current, so a network failure does
// not discard details that can still be used.
bool Client::isDetailsStale(const APIAddon& cached) {
  auto list = GetFileList();
  if (!list) return false;
  for (const auto& e : **list) {
    if (e.UIID == cached.UIID) return IsNewerVersion(e.UIVersion, cached.UIVersion);
  }
  return false;
}

Result<APIAddon> Client::GetDetails(const std::string& rawID) {
  auto idr = validateESOUIID(rawID);
  if (!idr) return fail(idr.error());
  const std::string& id = *idr;
  auto path = getDetailsCachePath(id);

  if (auto age = fileAge(path); age && *age < kDetailsDiskTTL) {
    if (auto body = fs::readFile(path, kMaxDetailsAnswer)) {
      if (auto list = parseAddonList(*body); list && !list->empty()) {
        if (!isDetailsStale(list->front())) {
          logger::Debugf("Loaded details for addon {} from disk cache (cached {} ago)", id, ageText(*age));
          return std::move(list->front());
        }
        logger::Debugf(
            "Cached details for addon {} (version {}) are stale compared to filelist; fetching fresh details.", id,
            list->front().UIVersion);
      }
    }
  }

  logger::Debugf("Fetching details for addon ID {} from ESOUI API", id);
  auto resp = getCapped(BaseAPIURL() + "/filedetails/" + id + ".json", timeout_, kMaxDetailsAnswer);
  if (!resp) return fail(resp.error());
  if (resp->status == 404) return fail("404 Not Found: addon not found", ErrorKind::NotFound);
  if (resp->status != 200) return fail(errorf(ErrorKind::Http, "unexpected status code: {}", resp->status));

  // The body is stored before it is parsed; an unparsable copy is simply
  // fetched again next time.
  if (auto w = writeCacheFile(path, resp->body); !w) {
    logger::Errorf("Failed to write details cache for {}: {}", id, w.error());
  }
  auto list = parseAddonList(resp->body);
  if (!list) return fail(list.error());
  if (list->empty()) return fail("addon not found in response", ErrorKind::NotFound);
  return std::move(list->front());
}

Result<fs::OwnedTempFile> Client::DownloadArchive(const std::string& id, const Context* ctx) {
  auto details = GetDetails(id);
  if (!details) return fail(details.error());
  if (details->UIDownload.empty()) {
    return fail(errorf(ErrorKind::NotFound, "no download URL found for addon {}", text::quoted(id)));
  }
  logger::Infof("Downloading addon ID {} from ESOUI CDN: {}", id, details->UIDownload);
  http::Request req;
  req.url = details->UIDownload;
  req.headers = {{"User-Agent", std::string(kUserAgent)}};
  req.timeout = timeout_;
  req.connectTimeout = kConnectTimeout;
  req.firstByteTimeout = kFirstByteTimeout;
  req.ctx = ctx;
  auto got = provider::streamToFile(std::move(req), "esoui");
  if (!got) return fail(got.error());
  if (got->status != 200) {
    return fail(errorf(ErrorKind::Http, "CDN download failed with status: {}", got->status));
  }
  // The details give the archive's digest: a damaged or replaced download is
  // refused before anything is extracted. No digest means unknown.
  std::string expected = unicode::toLower(std::string(unicode::trimSpace(details->UIMD5)));
  if (!expected.empty() && expected != got->digest) {
    return fail(errorf(ErrorKind::InvalidArgument, "checksum mismatch for addon {}: expected {}, got {}", text::quoted(id),
                       expected, got->digest));
  }
  logger::Debugf("Successfully downloaded {} bytes for addon {}", got->size, id);
  return std::move(got->file);
}

// The local variable owns the temporary file and stays alive until its bytes have been read into
// the result.
Result<std::string> Client::Download(const std::string& id) {
  auto file = DownloadArchive(id);
  if (!file) return fail(file.error());
  return fs::readFile(file->path());
}

// The query is lower-cased once and split into words. A query of nothing but white space finds
// nothing, not the whole list.
Result<std::vector<APIAddon>> Client::Search(const std::string& query) {
  auto list = GetFileList();
  if (!list) return fail(list.error());
  std::string q = unicode::toLower(query);
  std::vector<std::string> tokens;
  unicode::forEachField(q, [&](std::string_view t) { tokens.emplace_back(t); });
  std::vector<APIAddon> out;
  if (tokens.empty()) return out;
  for (const auto& e : **list) {
    bool all = true;
    for (const auto& t : tokens) {
      // Each word may match in either field: for "map anna", an addon with "Map" in its name and
      // "Anna" as its author is found. The first word that matches neither field rules the addon
      // out.
      if (!containsLowered(e.UIName, t) && !containsLowered(e.UIAuthorName, t)) {
        all = false;
        break;
      }
    }
    // Entries are copied, because the list is shared with other callers and must stay unchanged.
    if (all) out.push_back(e);
  }
  return out;
}

Result<std::vector<domain::AddonScreenshot>> Client::GetScreenshots(const std::string& rawID) {
  auto idr = validateESOUIID(rawID);
  if (!idr) return fail(idr.error());
  const std::string& id = *idr;
  auto path = getScreenshotsCachePath(id);

  if (auto age = fileAge(path); age && *age < kScreenshotsDiskTTL) {
    if (auto body = fs::readFile(path, kMaxScreenshotsCache)) {
      // null is a valid copy: it records that the page had no screenshots and saves another
      // request until the copy expires. Other shapes, or an array that cannot be decoded, lead to
      // a new request.
      if (auto j = json::parse(*body); j && (j->is_null() || j->is_array())) {
        std::vector<domain::AddonScreenshot> cached;
        auto decoded = j->is_null() ? Result<std::vector<domain::AddonScreenshot>>(cached)
                                    : json::fromJson<std::vector<domain::AddonScreenshot>>(*j);
        if (decoded) {
          logger::Debugf("Loaded screenshots for addon {} from disk cache (cached {} ago)", id, ageText(*age));
          return std::move(*decoded);
        }
      }
    }
  }

  logger::Debugf("Scraping screenshots for addon ID {} from ESOUI landing page", id);
  // For ID 42 the path is "/downloads/info42.html".
  auto resp = getCapped(BaseURL() + "/downloads/info" + id + ".html", timeout_, kMaxPageAnswer);
  if (!resp) return fail(resp.error());
  if (resp->status == 404) return fail("404 Not Found: addon page not found", ErrorKind::NotFound);
  if (resp->status != 200) return fail(errorf(ErrorKind::Http, "unexpected status code: {}", resp->status));

  auto shots = ParseScreenshotsHTML(resp->body);
  // No screenshots are stored as null, like an absent list.
  std::string encoded = shots.empty() ? std::string("null") : json::encode(shots);
  // A failed write costs only a repeated request later; the screenshots found are returned all the
  // same.
  if (auto w = writeCacheFile(path, encoded); !w) {
    logger::Errorf("Failed to write screenshots cache for {}: {}", id, w.error());
  }
  return shots;
}

// Both locks are held until the disk directory has been cleared as well, so no list load can run
// between the two steps and bring an old list back into memory. The file lock is taken first; the
// opposite order elsewhere could leave two threads waiting for each other.
void Client::ClearCache() {
  auto& g = globals();
  std::lock_guard fileLock(g.globalFileLock);
  std::lock_guard categoryLock(g.globalCategoryLock);
  g.globalFileList.reset();
  g.lastFetch = {};
  g.globalCategoryList.reset();
  g.lastCategoryFetch = {};
  (void)provider::ClearProviderCacheDir("esoui");
}

}  // namespace velkor::esoui
