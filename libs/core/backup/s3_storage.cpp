/*
 * Keeps backup archives as objects under one key prefix of an S3 bucket. NewS3Storage settles the
 * base address, the addressing style and the prefix once; List, Write, Read and Delete then go
 * through send, which hashes the body, sets up the signing and turns a status outside 200 to 299
 * into an error. Listings come back as XML, from which elements are cut by plain text search
 * instead of a full parser. Bodies are held whole in memory in both directions.
 */
#include "backup/s3_storage.h"

#include <fmt/format.h>

#include <cctype>
#include <cstdlib>
#include <sstream>

#include "base/crypto.h"
#include "http/client.h"

namespace velkor::backup {

namespace {

// AWS URI encoding of an object key: every byte but the unreserved ones and "/".
std::string encodeKey(std::string_view key) {
  std::string out;
  for (unsigned char c : key) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
      out.push_back(static_cast<char>(c));
    } else {
      // Signature V4 expects upper-case hex digits: a space becomes "%20" and the byte 0xC3
      // becomes "%C3".
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// Decodes the five named XML entities and numeric references into UTF-8. For anything else only
// the "&" is emitted and the scan goes on with the next character, so the text survives unchanged.
std::string xmlUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out.push_back(s[i]);
      continue;
    }
    size_t semi = s.find(';', i);
    if (semi == std::string_view::npos) {
      out.push_back('&');
      continue;
    }
    std::string_view ent = s.substr(i + 1, semi - i - 1);
    unsigned long cp = 0;
    bool ok = true;
    if (ent == "amp") cp = '&';
    else if (ent == "lt") cp = '<';
    else if (ent == "gt") cp = '>';
    else if (ent == "quot") cp = '"';
    else if (ent == "apos") cp = '\'';
    else if (ent.size() > 1 && ent[0] == '#') {
      // The digits start after "#" or "#x". Decimal 233 and hex E9 both give 0xE9, which the
      // two-byte case writes as C3 A9; a reference without digits is rejected.
      std::string num(ent.substr(ent[1] == 'x' || ent[1] == 'X' ? 2 : 1));
      char* end = nullptr;
      cp = std::strtoul(num.c_str(), &end, ent[1] == 'x' || ent[1] == 'X' ? 16 : 10);
      ok = !num.empty() && end != nullptr && *end == '\0' && cp <= 0x10FFFF;
    } else {
      ok = false;
    }
    if (!ok) {
      out.push_back('&');
      continue;
    }
    // UTF-8 of the code point.
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    // Jumps to the ";" so that the loop goes on behind it and decoded text is not decoded a second
    // time.
    i = semi;
  }
  return out;
}

// The text of the first <tag>...</tag> inside `xml` (no attributes expected
// on the few elements read here), or nothing.
std::optional<std::string> element(std::string_view xml, std::string_view tag) {
  std::string open = fmt::format("<{}>", tag), close = fmt::format("</{}>", tag);
  size_t a = xml.find(open);
  if (a == std::string_view::npos) return std::nullopt;
  a += open.size();
  size_t b = xml.find(close, a);
  if (b == std::string_view::npos) return std::nullopt;
  // Unescaping comes after the cut, so an escaped "<" in the text cannot be taken for a tag.
  return xmlUnescape(xml.substr(a, b - a));
}

// Code and Message are added only when the body has them, as in "S3 answered status 403:
// AccessDenied: Access Denied"; otherwise the status stands alone.
Error s3Error(const http::Response& r) {
  std::string code = element(r.body, "Code").value_or("");
  std::string msg = element(r.body, "Message").value_or("");
  std::string text = fmt::format("S3 answered status {}", r.status);
  if (!code.empty()) text += ": " + code;
  if (!msg.empty()) text += ": " + msg;
  return Error(text, r.status == 404 ? ErrorKind::NotFound : ErrorKind::Http);
}

std::string envOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::string(v) : std::string(fallback);
}

}  // namespace

Result<std::vector<S3Object>> parseListObjectsV2(std::string_view xml) {
  // The tag is left open because the root element normally carries an xmlns attribute. An answer
  // with this root but no objects gives an empty list.
  if (xml.find("<ListBucketResult") == std::string_view::npos) {
    return fail("malformed list-objects answer", ErrorKind::Parse);
  }
  std::vector<S3Object> out;
  size_t pos = 0;
  for (;;) {
    size_t a = xml.find("<Contents>", pos);
    if (a == std::string_view::npos) break;
    size_t b = xml.find("</Contents>", a);
    if (b == std::string_view::npos) return fail("malformed list-objects answer", ErrorKind::Parse);
    // Searching inside one object's block keeps a missing Size or LastModified from being taken
    // from the next object.
    std::string_view block = xml.substr(a, b - a);
    S3Object o;
    auto key = element(block, "Key");
    if (!key) return fail("malformed list-objects answer: object without key", ErrorKind::Parse);
    o.key = *key;
    if (auto size = element(block, "Size")) o.size = std::strtoll(size->c_str(), nullptr, 10);
    o.lastModified = element(block, "LastModified").value_or("");
    out.push_back(std::move(o));
    pos = b + 11;
  }
  return out;
}

Result<std::unique_ptr<S3Storage>> NewS3Storage(const Context&, const std::string& prefix,
                                                const std::string& endpoint, const std::string& region,
                                                const std::string& bucket, const std::string& accessKey,
                                                const std::string& secretKey) {
  if (bucket.empty()) return fail("S3 bucket not configured", ErrorKind::InvalidArgument);
  S3ClientConfig c;
  c.region = region.empty() ? "us-east-1" : region;
  c.accessKey = accessKey;
  c.secretKey = secretKey;
  if (!endpoint.empty()) {
    std::string base = endpoint;
    if (base.find("://") == std::string::npos) base = "https://" + base;
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (!(base.starts_with("http://") || base.starts_with("https://")) || base.size() <= 8) {
      return failWrap("failed to load AWS config: ", Error("invalid S3 endpoint: " + endpoint));
    }
    c.baseURL = base;
    c.pathStyle = true;
  } else {
    c.baseURL = fmt::format("https://s3.{}.amazonaws.com", c.region);
    c.pathStyle = true;
    // Bucket names that are valid host labels use the bucket's own host.
    bool dnsSafe = bucket.find('.') == std::string::npos;
    // A dot would add a host label that AWS's wildcard certificate does not cover. So "my-backups"
    // gets its own host, while "my.backups" and "MyBackups" stay in the path.
    for (unsigned char ch : bucket) dnsSafe = dnsSafe && (std::islower(ch) || std::isdigit(ch) || ch == '-');
    if (dnsSafe) {
      c.baseURL = fmt::format("https://{}.s3.{}.amazonaws.com", bucket, c.region);
      c.pathStyle = false;
    }
  }
  std::string p = prefix.empty() ? "VelkorBackups" : prefix;
  // With the closing "/" a listing for "VelkorBackups/" cannot also match keys under
  // "VelkorBackups2/", and names can be appended directly.
  if (p.back() != '/') p += '/';
  return std::make_unique<S3Storage>(std::move(c), bucket, std::move(p));
}

Result<std::string> S3Storage::send(const std::string& method, const std::string& key, const std::string& query,
                                    std::string_view body) {
  auto payloadHash = crypto::hashHex(crypto::Hash::SHA256, body);
  if (!payloadHash) return failWrap("failed to sign the request: ", payloadHash.error());
  http::Request req;
  req.method = method;
  std::string path = client_.pathStyle ? "/" + bucket_ : "";
  // With path style a listing goes to "/bucket" and an object to "/bucket/VelkorBackups/a.zip";
  // with the bucket in the host they go to "/" and "/VelkorBackups/a.zip".
  if (!key.empty() || !client_.pathStyle) path += "/" + encodeKey(key);
  req.url = client_.baseURL + path + (query.empty() ? "" : "?" + query);
  req.body = std::string(body);
  // curl signs the request but neither sorts the query (built sorted here)
  // nor sends the payload hash S3 requires.
  req.headers = {{"x-amz-content-sha256", std::move(*payloadHash)}};
  if (method == "PUT") req.headers.emplace_back("Content-Type", "application/zip");
  // Provider pair, region and service, in the form curl's AWS_SIGV4 option takes. The region is
  // part of what is signed, so it has to be the one the server expects.
  req.sigV4 = "aws:amz:" + client_.region + ":s3";
  req.sigV4Keys = std::make_pair(client_.accessKey, client_.secretKey);
  req.timeout = method == "PUT" || method == "GET" ? std::chrono::minutes(30) : std::chrono::minutes(2);
  // The signature covers the host and path, so it would not fit a redirected request. A 3xx answer
  // fails the status check below instead.
  req.followRedirects = false;
  auto resp = http::Do(req);
  if (!resp) return std::unexpected(resp.error());
  if (resp->status < 200 || resp->status > 299) return fail(s3Error(*resp));
  return std::move(resp->body);
}

Result<std::vector<BackupMeta>> S3Storage::List() {
  // Parameter names must stay in alphabetical order, as send does not sort them for the signature.
  std::string query = "list-type=2&prefix=" + http::urlEncode(prefix_);
  auto body = send("GET", "", query, "");
  if (!body) return failWrap("failed to list S3 objects: ", body.error());
  auto objs = parseListObjectsV2(*body);
  if (!objs) return failWrap("failed to list S3 objects: ", objs.error());
  std::vector<BackupMeta> out;
  for (const auto& o : *objs) {
    if (o.key == prefix_) continue;
    // "VelkorBackups/a.zip" has its last "/" at index 13, so the name starts at 14. A key ending
    // in "/" gives an empty name and is skipped.
    std::string name = o.key.substr(o.key.rfind('/') == std::string::npos ? 0 : o.key.rfind('/') + 1);
    if (name.empty()) continue;
    BackupMeta m;
    m.Filename = name;
    m.Size = o.size;
    if (auto t = parseRFC3339(o.lastModified)) m.CreatedAt = *t;
    out.push_back(std::move(m));
  }
  return out;
}

Result<void> S3Storage::Write(const std::string& name, std::string_view data) {
  if (auto v = ValidateBackupName(name); !v) return v;
  auto r = send("PUT", prefix_ + name, "", data);
  if (!r) return failWrap("failed to upload backup to S3: ", r.error());
  return {};
}

// The download is complete before a stream is handed out, so network errors show up here and not
// while the caller reads.
Result<std::unique_ptr<std::istream>> S3Storage::Read(const std::string& name) {
  if (auto v = ValidateBackupName(name); !v) return std::unexpected(v.error());
  auto r = send("GET", prefix_ + name, "", "");
  if (!r) return failWrap("failed to download backup from S3: ", r.error());
  return std::unique_ptr<std::istream>(std::make_unique<std::istringstream>(std::move(*r)));
}

// AWS S3 reports success for a key that does not exist, so a missing archive is no error there,
// unlike in LocalStorage::Delete.
Result<void> S3Storage::Delete(const std::string& name) {
  if (auto v = ValidateBackupName(name); !v) return v;
  auto r = send("DELETE", prefix_ + name, "", "");
  if (!r) return failWrap("failed to delete backup from S3: ", r.error());
  return {};
}

std::string S3Storage::GetPath(const std::string&) const { return ""; }

// The link depends on the environment variable, not on the configured endpoint; with the variable
// unset or empty it points at the AWS console.
StorageLocation S3Storage::GetStorageLocation() const {
  std::string console = envOr("VELKOR_S3_CONSOLE_URL", "https://s3.console.aws.amazon.com");
  while (!console.empty() && console.back() == '/') console.pop_back();
  return {console + "/s3/buckets/" + bucket_ + "?prefix=" + prefix_, "url"};
}

}  // namespace velkor::backup
