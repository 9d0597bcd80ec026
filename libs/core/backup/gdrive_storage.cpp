/*
 * Turns the storage operations into authorised requests to the Drive REST API. NewGDriveStorage
 * resolves a slash-separated folder path to one Drive folder id, and the object it returns lists,
 * looks up and uploads inside that folder. Reads and deletions take two requests: findByName asks
 * Drive for the id behind a name, and the next request acts on that id. Answers that must be JSON
 * objects pass through callJSON, which turns transport failures, non-2xx statuses and malformed
 * bodies into errors. Nothing is cached, so each operation sees the folder as Drive reports it at
 * that moment.
 */
#include "backup/gdrive_storage.h"

#include <sstream>

#include "base/crypto.h"
#include "base/json.h"
#include "base/text.h"
#include "http/client.h"

namespace velkor::backup {

namespace {

constexpr auto kTimeout = std::chrono::minutes(2);
constexpr auto kTransferTimeout = std::chrono::minutes(30);

std::string filesURL(const AuthorizedClient& c) { return c.settings().driveAPIURL + "/drive/v3/files"; }

// Pairs with an empty value are left out, so a caller can pass an optional parameter
// unconditionally: {{"fields", "id"}, {"pageToken", ""}} gives "?fields=id". The separator depends
// on what was written so far, not on the position in the list, so a skipped first pair still
// leaves a correct "?".
std::string query(std::initializer_list<std::pair<std::string, std::string>> params) {
  std::string out;
  for (const auto& [k, v] : params) {
    if (v.empty()) continue;
    out += out.empty() ? "?" : "&";
    out += http::urlEncode(k) + "=" + http::urlEncode(v);
  }
  return out;
}

// The error of a Drive answer that is not a success: its status and message.
Error driveError(const http::Response& r) {
  std::string msg;
  // An unreadable body becomes a null value, which fails the is_object() test below, so the error
  // then carries the status alone.
  json::Json j = json::parse(r.body).value_or(json::Json());
  if (j.is_object() && j.contains("error") && j["error"].is_object() && j["error"].contains("message") &&
      j["error"]["message"].is_string()) {
    msg = j["error"]["message"].get<std::string>();
  }
  // The kind lets callers tell a missing file from a refused one. A 404 with the message "File not
  // found" becomes NotFound with the text "drive API answered status 404: File not found"; a 500
  // becomes Http.
  ErrorKind kind = r.status == 404 ? ErrorKind::NotFound
                   : r.status == 401 || r.status == 403 ? ErrorKind::PermissionDenied
                                                        : ErrorKind::Http;
  return Error(fmt::format("drive API answered status {}{}{}", r.status, msg.empty() ? "" : ": ", msg), kind);
}

Result<json::Json> callJSON(AuthorizedClient& c, http::Request req) {
  auto resp = c.Do(std::move(req));
  if (!resp) return std::unexpected(resp.error());
  if (resp->status < 200 || resp->status > 299) return fail(driveError(*resp));
  auto j = json::parse(resp->body);
  // Callers rely on getting an object and call find() on it without checking the type again.
  if (!j || !j->is_object()) return fail("malformed drive API answer", ErrorKind::Parse);
  return std::move(*j);
}

// A missing key and a value that is not a string both give an empty string, so callers need only
// one test for "no usable value".
std::string str(const json::Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Result<std::string> createFolder(AuthorizedClient& c, const std::string& name, const std::string& parent) {
  json::Json meta = {{"name", name}, {"mimeType", std::string(kDriveFolderMime)}};
  // Without a parent Drive puts the new folder at the top of the user's Drive, which is what the
  // first segment of a path needs.
  if (!parent.empty()) meta["parents"] = json::Json::array({parent});
  http::Request req;
  req.method = "POST";
  req.url = filesURL(c) + query({{"fields", "id"}});
  req.headers = {{"Content-Type", "application/json; charset=UTF-8"}};
  req.body = meta.dump();
  req.timeout = kTimeout;
  auto j = callJSON(c, std::move(req));
  if (!j) return std::unexpected(j.error());
  std::string id = str(*j, "id");
  // An empty id must not get through: the caller uses it as the parent of the next segment, where
  // empty means that there is no parent yet.
  if (id.empty()) return fail("drive API answer without file id", ErrorKind::Parse);
  return id;
}

Result<std::string> randomBoundary() {
  // 16 bytes become 32 hex digits, so with the prefix the boundary has 39 characters, well under
  // the 70 that MIME allows.
  unsigned char b[16];
  if (auto r = crypto::randomBytes(b); !r) return failWrap("failed to generate a multipart boundary: ", r.error());
  std::string out = "velkor-";
  for (unsigned char c : b) out += fmt::format("{:02x}", c);
  return out;
}

}  // namespace

// The escaping keeps a quote in a name from ending the literal early and changing the query: it's
// becomes 'it\'s'.
std::string driveQuoted(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

Result<std::unique_ptr<GDriveStorage>> NewGDriveStorage(const Context& ctx, store::LocalStorer& store,
                                                        const std::string& folderPath) {
  return NewGDriveStorage(ctx, store, folderPath, DefaultGoogleSettings());
}

Result<std::unique_ptr<GDriveStorage>> NewGDriveStorage(const Context& ctx, store::LocalStorer& store,
                                                        const std::string& folderPath,
                                                        const GoogleSettings& settings) {
  auto client = GetGDriveClient(ctx, store, settings);
  if (!client) return std::unexpected(client.error());
  if (settings.driveAPIURL.empty()) {
    return failWrap("failed to create drive service: ", Error("no Drive API address", ErrorKind::InvalidArgument));
  }
  AuthorizedClient& c = **client;
  // "root" is Drive's alias for the top folder, so an empty path needs no lookup.
  if (folderPath.empty()) return std::make_unique<GDriveStorage>(*client, "root");

  std::string parent;
  size_t pos = 0;
  // Walks the path one segment at a time, with parent holding the id reached so far. The <= lets
  // the last segment end at the end of the text, and empty segments are skipped: "a//b/" visits
  // "a", "", "b" and "", and so resolves just a and then b.
  while (pos <= folderPath.size()) {
    size_t slash = folderPath.find('/', pos);
    if (slash == std::string::npos) slash = folderPath.size();
    std::string segment = folderPath.substr(pos, slash - pos);
    pos = slash + 1;
    if (segment.empty()) continue;
    std::string q = "name=" + driveQuoted(segment) + " and mimeType='" + std::string(kDriveFolderMime) +
                    "' and trashed=false";
    // From the second segment on, only children of the folder just resolved may match; the first
    // segment is searched without a parent condition.
    if (!parent.empty()) q += " and " + driveQuoted(parent) + " in parents";
    http::Request req;
    req.url = filesURL(c) + query({{"q", q}, {"spaces", "drive"}, {"fields", "files(id, name)"}});
    req.timeout = kTimeout;
    req.ctx = &ctx;
    auto j = callJSON(c, std::move(req));
    if (!j) return failWrap("failed to search for backup folder: ", j.error());
    std::string found;
    // Drive allows several folders with the same name, and the first one listed is taken. An empty
    // list leaves found empty, which leads to the creation below.
    if (auto it = j->find("files"); it != j->end() && it->is_array() && !it->empty()) found = str((*it)[0], "id");
    if (!found.empty()) {
      parent = found;
      continue;
    }
    auto id = createFolder(c, segment, parent);
    if (!id) return failWrap("failed to create backup folder: ", id.error());
    parent = *id;
  }
  // A path made only of slashes resolves no segment and ends at the root, like an empty path.
  return std::make_unique<GDriveStorage>(*client, parent.empty() ? "root" : parent);
}

// Collects the pages into one list. The first request has an empty pageToken, which query() leaves
// out; later ones carry the token of the page before. If a page fails, the whole call fails, so a
// caller never mistakes a partial list for a full one.
Result<std::vector<DriveFile>> GDriveStorage::listAll(const std::string& q) {
  std::vector<DriveFile> out;
  std::string pageToken;
  for (;;) {
    http::Request req;
    req.url = filesURL(*srv_) + query({{"q", q},
                                       {"spaces", "drive"},
                                       {"fields", "nextPageToken, files(id, name, size, createdTime, mimeType)"},
                                       {"pageToken", pageToken}});
    req.timeout = kTimeout;
    auto j = callJSON(*srv_, std::move(req));
    if (!j) return failWrap("failed to list drive files: ", j.error());
    if (auto it = j->find("files"); it != j->end() && it->is_array()) {
      for (const auto& f : *it) {
        DriveFile d;
        d.id = str(f, "id");
        d.name = str(f, "name");
        d.mimeType = str(f, "mimeType");
        d.createdTime = str(f, "createdTime");
        // Drive sends sizes as decimal text (int64 in JSON strings).
        if (auto s = f.find("size"); s != f.end()) {
          // An entry without a size keeps the default 0, and so does text that does not start with
          // a number.
          if (s->is_string()) d.size = std::strtoll(s->get<std::string>().c_str(), nullptr, 10);
          else if (s->is_number_integer()) d.size = s->get<int64_t>();
        }
        out.push_back(std::move(d));
      }
    }
    pageToken = str(*j, "nextPageToken");
    if (pageToken.empty()) break;
  }
  return out;
}

Result<std::vector<BackupMeta>> GDriveStorage::List() {
  auto files = listAll(driveQuoted(folderID_) + " in parents and trashed=false");
  if (!files) return std::unexpected(files.error());
  std::vector<BackupMeta> out;
  for (const auto& f : *files) {
    // Subfolders match the same query but are not backups.
    if (f.mimeType == kDriveFolderMime) continue;
    BackupMeta m;
    m.Filename = f.name;
    m.Size = f.size;
    // A creation time that cannot be parsed does not drop the entry; CreatedAt just keeps its
    // initial value.
    if (auto t = parseRFC3339(f.createdTime)) m.CreatedAt = *t;
    out.push_back(std::move(m));
  }
  return out;
}

// Names are not unique in a Drive folder, so the first match that Drive lists is the one used.
// Read and Delete both resolve names here and therefore pick by the same rule.
Result<std::string> GDriveStorage::findByName(const std::string& name) {
  auto files = listAll("name=" + driveQuoted(name) + " and " + driveQuoted(folderID_) + " in parents and trashed=false");
  if (!files) return std::unexpected(files.error());
  if (files->empty()) return fail("file not found: " + text::quoted(name), ErrorKind::NotFound);
  return files->front().id;
}

Result<void> GDriveStorage::Write(const std::string& name, std::string_view data) {
  if (auto v = ValidateBackupName(name); !v) return v;
  auto boundary = randomBoundary();
  if (!boundary) return failWrap("failed to upload backup to Google Drive: ", boundary.error());
  // A boundary that occurs in the data would cut the part short.
  while (data.find(*boundary) != std::string_view::npos) {
    boundary = randomBoundary();
    if (!boundary) return failWrap("failed to upload backup to Google Drive: ", boundary.error());
  }
  json::Json meta = {{"name", name}, {"parents", json::Json::array({folderID_})}};
  // The body has two parts, the JSON metadata first and the archive second, as Drive's multipart
  // upload expects. Each part opens with "--" and the boundary, and the closing line adds a final
  // "--".
  std::string body;
  // The extra 512 bytes leave room for the part headers and the metadata; a longer name only costs
  // a reallocation.
  body.reserve(data.size() + 512);
  body += "--" + *boundary + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n";
  body += meta.dump();
  body += "\r\n--" + *boundary + "\r\nContent-Type: application/zip\r\n\r\n";
  body.append(data);
  body += "\r\n--" + *boundary + "--\r\n";

  http::Request req;
  req.method = "POST";
  req.url = srv_->settings().driveAPIURL + "/upload/drive/v3/files" +
            query({{"uploadType", "multipart"}, {"fields", "id"}});
  req.headers = {{"Content-Type", "multipart/related; boundary=" + *boundary}};
  req.body = std::move(body);
  req.timeout = kTransferTimeout;
  auto j = callJSON(*srv_, std::move(req));
  if (!j) return failWrap("failed to upload backup to Google Drive: ", j.error());
  return {};
}

Result<std::unique_ptr<std::istream>> GDriveStorage::Read(const std::string& name) {
  if (auto v = ValidateBackupName(name); !v) return std::unexpected(v.error());
  auto id = findByName(name);
  if (!id) return std::unexpected(id.error());
  http::Request req;
  // alt=media asks for the file's content; without it Drive answers with the metadata.
  req.url = filesURL(*srv_) + "/" + http::urlEncode(*id) + query({{"alt", "media"}});
  req.timeout = kTransferTimeout;
  auto resp = srv_->Do(std::move(req));
  if (!resp) return failWrap("failed to download backup from Google Drive: ", resp.error());
  // Only 200 counts as success, so another 2xx status such as 206, a partial answer, is not taken
  // for a complete archive.
  if (resp->status != 200) return failWrap("failed to download backup from Google Drive: ", driveError(*resp));
  // The whole archive is already in memory, so the stream does not depend on the connection or on
  // this object.
  return std::unique_ptr<std::istream>(std::make_unique<std::istringstream>(std::move(resp->body)));
}

Result<void> GDriveStorage::Delete(const std::string& name) {
  if (auto v = ValidateBackupName(name); !v) return v;
  auto id = findByName(name);
  if (!id) return std::unexpected(id.error());
  http::Request req;
  req.method = "DELETE";
  req.url = filesURL(*srv_) + "/" + http::urlEncode(*id);
  req.timeout = kTimeout;
  auto resp = srv_->Do(std::move(req));
  if (!resp) return failWrap("failed to delete backup from Google Drive: ", resp.error());
  // Drive answers a deletion with an empty body, which callJSON would reject as malformed, so only
  // the status is checked.
  if (resp->status < 200 || resp->status > 299) {
    return failWrap("failed to delete backup from Google Drive: ", driveError(*resp));
  }
  return {};
}

std::string GDriveStorage::GetPath(const std::string&) const { return ""; }

StorageLocation GDriveStorage::GetStorageLocation() const {
  return {srv_->settings().driveWebURL + "/drive/folders/" + folderID_, "url"};
}

}  // namespace velkor::backup
