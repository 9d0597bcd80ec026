// The client of the ESOUI site: its JSON API (file list, per-addon details,
// category list), the addon pages (screenshots) and the download links
// (archives).
//
// Caching. The two large lists are kept process-wide in memory (file list for
// 1 hour, category list for 24 hours) and as files below the provider cache
// folder "esoui" (file list for 24 hours, category list for 7 days); details
// and scraped screenshots are kept as one file per addon for 24 hours, and
// cached details are refreshed early when the file list announces a newer
// version. When a stored list has expired, its ETag / Last-Modified are sent
// back, and a 304 answer reuses the stored body.
//
// Locks: globalFileLock is held for the whole of GetFileList (network time
// included), so concurrent callers wait for one fetch; likewise
// globalCategoryLock for GetCategoryList. ClearCache takes globalFileLock,
// then globalCategoryLock; nothing else holds both.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/owned_temp.h"
#include "domain/types.h"
#include "provider/esoui/models.h"

namespace velkor::esoui {

// Defaults of the two endpoint settings.
inline constexpr std::string_view kDefaultBaseAPIURL = "https://api.mmoui.com/v3/game/ESO";
inline constexpr std::string_view kDefaultBaseURL = "https://www.esoui.com";
// The value of the "User-Agent" header of every request.
inline constexpr std::string_view kUserAgent = "Velkor/1.0.0";
// The overall limit of one request (connection, headers and body together).
inline constexpr std::chrono::milliseconds kRequestTimeout{15000};
// Within the overall limit: a server that has not accepted the connection,
// or has sent no byte of its answer, within this long is given up.
inline constexpr std::chrono::milliseconds kConnectTimeout{10000};
inline constexpr std::chrono::milliseconds kFirstByteTimeout{10000};

// The API base (ends in "/v3/game/ESO"): VELKOR_ESOUI_API_URL when set, else
// the default. A trailing slash is dropped.
std::string BaseAPIURL();
// The web site (scheme and host, no trailing slash): VELKOR_ESOUI_URL when
// set, else the default.
std::string BaseURL();

class Client;
// Runs cleanupLegacyCache, then makes a client whose requests are limited to
// `timeout` each (15 seconds unless a test asks for less).
std::shared_ptr<Client> NewClient(std::chrono::milliseconds timeout = kRequestTimeout);

class Client {
 public:
  explicit Client(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  // The whole file list (shared, read-only).
  Result<FileList> GetFileList();
  // The whole category list (shared, read-only).
  Result<CategoryList> GetCategoryList();
  // Category ID -> trimmed title; a later duplicate ID wins.
  Result<std::map<std::string, std::string>> GetCategoryMap();
  // The details record of one addon ("esoui:" prefix accepted).
  Result<APIAddon> GetDetails(const std::string& id);
  // The archive of one addon, from the details' download address, streamed
  // into a temporary file (at most provider::kMaxArchiveDownloadBytes) and,
  // when the details give its MD5 digest ("UIMD5"), checked against it.
  Result<fs::OwnedTempFile> DownloadArchive(const std::string& id, const Context* ctx = nullptr);
  // The same archive's bytes.
  Result<std::string> Download(const std::string& id);
  // File-list entries whose name or author contains every word of the query.
  Result<std::vector<APIAddon>> Search(const std::string& query);
  // The screenshots of the addon's web page.
  Result<std::vector<domain::AddonScreenshot>> GetScreenshots(const std::string& id);
  // Drops both memory lists and the whole disk cache.
  void ClearCache();

  // True when the file list announces a newer version than `cached`;
  // a file-list failure counts as fresh.
  bool isDetailsStale(const APIAddon& cached);

 private:
  std::chrono::milliseconds timeout_;
};

// Scrapes the screenshot anchors (class "lightbox", rel "filepics") of an
// addon page, in document order, without repeating a full-size address.
std::vector<domain::AddonScreenshot> ParseScreenshotsHTML(std::string_view html);

// Decodes &amp; &quot; &apos; &lt; &gt; (in this order, once each).
std::string htmlDecode(std::string_view s);
// "//x" -> "https://x"; "/x" -> BaseURL() + "/x"; anything else unchanged.
std::string normalizeURL(std::string_view u);
// Removes a leading "esoui:".
std::string cleanESOUIID(std::string_view id);
// Checks that the ID (after removing "esoui:") is decimal digits, since it
// becomes a cache file name and part of request paths.
Result<std::string> validateESOUIID(std::string_view id);

// Removes the cache files of the earlier layout ("velkor" below the user
// configuration folder).
void cleanupLegacyCache();

std::filesystem::path getCachePath();
std::filesystem::path getCategoryCachePath();
std::filesystem::path getDetailsCachePath(std::string_view id);
std::filesystem::path getScreenshotsCachePath(std::string_view id);

// Test hooks. The clock decides the age of the memory lists and of the cache
// files (against their modification times); an empty function restores the
// system clock.
void setClockForTesting(std::function<std::chrono::system_clock::time_point()> now);
// Forgets both memory lists without touching the disk cache.
void resetMemoryCachesForTesting();

// Formats a duration the way log lines show it: "1h2m3s", "4m0s", "5s".
std::string formatDuration(std::chrono::seconds d);

}  // namespace velkor::esoui
