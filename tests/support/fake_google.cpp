/*
 * Plays the parts of Google sign-in and Drive that a client talks to: consent, token exchange and
 * refresh, and listing, creating, uploading, fetching and deleting files kept in memory. The
 * consent route stores a code with its PKCE challenge, /token trades that code for tokens, and the
 * Drive routes look the access token up through authorised. Requests are parsed strictly, and many
 * malformed ones are also recorded for the test to read with violations(). Files, codes and tokens
 * draw their numbers from the one counter nextID_, and mu_ guards the shared lists and maps.
 */
#include "support/fake_google.h"

#include "support/host.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <cctype>
#include <optional>
#include <regex>

namespace velkor::testing {

namespace {

using json = nlohmann::json;

// Turns ordinary Base64 into the form for URLs by dropping the padding and replacing + and /. A
// 32-byte digest gives 44 characters with one "=", so 43 remain, the length the consent route asks
// of a challenge.
std::string base64URL(const unsigned char* d, size_t n) {
  std::string out = hostBase64(d, n);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

// The S256 method of PKCE encodes the raw digest bytes, not their hexadecimal text.
std::string s256(const std::string& v) {
  const auto d = hostSha256(v);
  return base64URL(d.data(), d.size());
}

// Keeps only the characters that need no escape in a URL, so "4/fake-code-7" becomes
// "4%2Ffake-code-7". The loop variable is unsigned because isalnum is undefined for negative
// values, which bytes of UTF-8 text could otherwise be.
std::string enc(const std::string& v) {
  std::string out;
  for (unsigned char c : v) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out.push_back(static_cast<char>(c));
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

// Fills in the response but does not end the handler, so callers return straight after it. The
// status is repeated as the code inside the JSON error object.
void apiError(httplib::Response& res, int status, const std::string& msg) {
  res.status = status;
  res.set_content(json{{"error", {{"code", status}, {"message", msg}}}}.dump(), "application/json");
}

// One condition of a Drive query as the program writes them.
struct Term {
  // NotTrashed carries no value; the other kinds hold the text with its escapes already resolved.
  enum Kind { Name, Mime, NotTrashed, InParents } kind;
  std::string value;
};

// Reads a quoted value at `pos`; only \' and \\ are valid escapes.
std::optional<std::string> quoted(const std::string& q, size_t& pos) {
  // On success pos stands just behind the closing quote, ready for the next lit. A missing quote
  // at either end or an unknown escape gives nullopt; pos may then have moved, but the callers
  // give up anyway.
  if (pos >= q.size() || q[pos] != '\'') return std::nullopt;
  std::string out;
  for (++pos; pos < q.size(); ++pos) {
    char c = q[pos];
    if (c == '\\') {
      if (pos + 1 >= q.size() || (q[pos + 1] != '\'' && q[pos + 1] != '\\')) return std::nullopt;
      // Takes the character after the backslash and steps over it, so an escaped quote does not
      // end the value: 'it\'s' reads as it's.
      out.push_back(q[++pos]);
    } else if (c == '\'') {
      ++pos;
      return out;
    } else {
      out.push_back(c);
    }
  }
  return std::nullopt;
}

// Moves pos only on a match, which lets parseQuery try one word after another at the same place.
// pos may equal the length of q but not exceed it, as compare would throw.
bool lit(const std::string& q, size_t& pos, std::string_view word) {
  if (q.compare(pos, word.size(), word) != 0) return false;
  pos += word.size();
  return true;
}

// Accepts terms joined by exactly " and ", with no blanks around the equals sign. "name='a.zip'
// and trashed=false" gives a Name and a NotTrashed term. An empty query, or one that ends in " and
// ", fails because a term must follow.
std::optional<std::vector<Term>> parseQuery(const std::string& q) {
  std::vector<Term> terms;
  size_t pos = 0;
  for (;;) {
    Term t{};
    if (lit(q, pos, "name=")) {
      auto v = quoted(q, pos);
      if (!v) return std::nullopt;
      t = {Term::Name, *v};
    } else if (lit(q, pos, "mimeType=")) {
      auto v = quoted(q, pos);
      if (!v) return std::nullopt;
      t = {Term::Mime, *v};
    } else if (lit(q, pos, "trashed=false")) {
      t = {Term::NotTrashed, ""};
    } else if (pos < q.size() && q[pos] == '\'') {
      auto v = quoted(q, pos);
      if (!v || !lit(q, pos, " in parents")) return std::nullopt;
      t = {Term::InParents, *v};
    } else {
      return std::nullopt;
    }
    terms.push_back(t);
    // The only successful way out: the text must end right after a complete term.
    if (pos == q.size()) return terms;
    if (!lit(q, pos, " and ")) return std::nullopt;
  }
}

// "nextPageToken, files(id, name)" → {"nextPageToken"}, {"id","name"}.
bool parseFields(const std::string& f, bool& wantToken, std::vector<std::string>& fileFields) {
  static const std::regex re(R"(^(nextPageToken, )?files\(([a-zA-Z, ]+)\)$)");
  std::smatch m;
  if (!std::regex_match(f, m, re)) return false;
  // True when the optional "nextPageToken, " part was present. The list route sends a page token
  // only in that case.
  wantToken = m[1].matched;
  std::string inner = m[2];
  size_t pos = 0;
  // The bound includes the end of the text so that a trailing comma is caught: "id," leaves pos at
  // 3, the size, and the empty name read there is refused. For "id, name" pos ends at 9, past the
  // size of 8, and the loop stops.
  while (pos <= inner.size()) {
    size_t comma = inner.find(',', pos);
    if (comma == std::string::npos) comma = inner.size();
    std::string name = inner.substr(pos, comma - pos);
    while (!name.empty() && name.front() == ' ') name.erase(0, 1);
    if (name.empty()) return false;
    fileFields.push_back(name);
    pos = comma + 1;
  }
  return true;
}

// The number becomes seconds and milliseconds, so 1234 gives 09:30:01.234. The seconds wrap round
// after 59.
std::string nowRFC3339(int n) {
  // Distinct, increasing creation times.
  return fmt::format("2026-01-14T09:30:{:02}.{:03}Z", (n / 1000) % 60, n % 1000);
}

}  // namespace

FakeGoogle::FakeGoogle() {
  // Routes are registered before the server starts, so an early request cannot miss them.
  routes();
  server_.start();
}

// Stops the server while the members that the handlers use still exist.
FakeGoogle::~FakeGoogle() { server_.stop(); }

// Gives a test a signed-in state without the consent page. With nextID_ at 5, the access token
// ends in 5, the refresh token in 6, and the counter moves on to 7.
FakeGoogle::Issued FakeGoogle::issueToken() {
  std::lock_guard lk(mu_);
  Issued t{fmt::format("ya29.fake-access-{}", nextID_), fmt::format("refresh-{}", nextID_ + 1)};
  nextID_ += 2;
  accessTokens_[t.access] = "valid";
  refreshTokens_[t.refresh] = true;
  return t;
}

// The entry stays in the map but is no longer "valid", so the next Drive request with it gets 401.
// Refresh tokens are untouched, and a client can still obtain a new access token.
void FakeGoogle::revokeAccessToken(const std::string& token) {
  std::lock_guard lk(mu_);
  accessTokens_[token] = "revoked";
}

std::vector<FakeGoogle::File> FakeGoogle::files() const {
  std::lock_guard lk(mu_);
  return files_;
}

// Used by tests as well as by the create and upload routes. An empty parent means "root". The
// counter is raised before the default time is made: the file id0007 gets a time ending in .008Z.
std::string FakeGoogle::addFile(const std::string& name, const std::string& mime, const std::string& parent,
                                const std::string& content, const std::string& createdTime) {
  std::lock_guard lk(mu_);
  File f;
  f.id = fmt::format("id{:04}", nextID_++);
  f.name = name;
  f.mimeType = mime;
  f.parents = {parent.empty() ? "root" : parent};
  f.content = content;
  f.createdTime = createdTime.empty() ? nowRFC3339(nextID_) : createdTime;
  files_.push_back(f);
  return f.id;
}

std::vector<std::string> FakeGoogle::violations() const {
  std::lock_guard lk(mu_);
  return violations_;
}

std::vector<std::string> FakeGoogle::queries() const {
  std::lock_guard lk(mu_);
  return queries_;
}

void FakeGoogle::violation(const std::string& what) {
  std::lock_guard lk(mu_);
  violations_.push_back(what);
}

void FakeGoogle::routes() {
  auto& s = server_.server();

  // Bearer check shared by every Drive route; false after answering 401.
  auto authorised = [this](const httplib::Request& req, httplib::Response& res) {
    std::string h = req.get_header_value("Authorization");
    std::lock_guard lk(mu_);
    // The prefix is seven characters long, and the rest is the token. A missing header reads as
    // empty text and ends in 401, like an unknown or revoked token.
    if (h.starts_with("Bearer ")) {
      auto it = accessTokens_.find(h.substr(7));
      if (it != accessTokens_.end() && it->second == "valid") return true;
    }
    apiError(res, 401, "Request had invalid authentication credentials.");
    return false;
  };

  s.Get("/drive/v3/files", [this, authorised](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res)) return;
    // Counted after the bearer check, so calls answered with 401 do not show up here.
    ++listCalls_;
    std::string q = req.get_param_value("q");
    {
      std::lock_guard lk(mu_);
      queries_.push_back(q);
    }
    // This only leaves a note for the test; the request is still answered.
    if (req.get_param_value("spaces") != "drive") violation("list without spaces=drive: " + q);
    auto terms = parseQuery(q);
    if (!terms) {
      violation("invalid query: " + q);
      return apiError(res, 400, "Invalid Value");
    }
    bool wantToken = false;
    std::vector<std::string> fields;
    if (!parseFields(req.get_param_value("fields"), wantToken, fields)) {
      violation("invalid fields: " + req.get_param_value("fields"));
      return apiError(res, 400, "Invalid field selection");
    }
    // Matching files are copied under the lock, so the page can be built afterwards without
    // holding it.
    std::vector<File> match;
    {
      std::lock_guard lk(mu_);
      for (const auto& f : files_) {
        bool ok = true;
        // The terms are joined by "and", so a file must meet every one of them.
        for (const auto& t : *terms) {
          switch (t.kind) {
            case Term::Name: ok = ok && f.name == t.value; break;
            case Term::Mime: ok = ok && f.mimeType == t.value; break;
            case Term::NotTrashed: ok = ok && !f.trashed; break;
            case Term::InParents:
              ok = ok && std::find(f.parents.begin(), f.parents.end(), t.value) != f.parents.end();
              break;
          }
        }
        if (ok) match.push_back(f);
      }
    }
    size_t start = 0;
    // A page token is simply the offset of the next match. With five matches and a page size of 2,
    // the answers carry "page-2", then "page-4", then no token. The matches are worked out afresh
    // for each page, so files added or deleted in between can shift the offsets.
    if (req.has_param("pageToken")) {
      std::string tok = req.get_param_value("pageToken");
      if (!tok.starts_with("page-")) return apiError(res, 400, "Invalid page token");
      start = std::stoul(tok.substr(5));
    }
    size_t size = static_cast<size_t>(pageSize_.load());
    json out = json::object();
    json arr = json::array();
    for (size_t i = start; i < match.size() && i < start + size; ++i) {
      const File& f = match[i];
      json o = json::object();
      // Only the requested fields are sent, and a name not known here is left out without an
      // error. The size is sent as text and omitted for folders.
      for (const auto& name : fields) {
        if (name == "id") o["id"] = f.id;
        else if (name == "name") o["name"] = f.name;
        else if (name == "mimeType") o["mimeType"] = f.mimeType;
        else if (name == "createdTime") o["createdTime"] = f.createdTime;
        else if (name == "size" && f.mimeType != kFolderMime) o["size"] = std::to_string(f.content.size());
      }
      arr.push_back(o);
    }
    // Without nextPageToken in the requested fields, a client gets no sign that more files follow.
    if (wantToken && start + size < match.size()) out["nextPageToken"] = fmt::format("page-{}", start + size);
    out["files"] = arr;
    res.set_content(out.dump(), "application/json");
  });

  // Metadata-only create (folders).
  s.Post("/drive/v3/files", [this, authorised](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res)) return;
    ++createCalls_;
    if (!req.get_header_value("Content-Type").starts_with("application/json")) {
      violation("create without JSON body");
      return apiError(res, 400, "Bad Request");
    }
    // With exceptions turned off, broken JSON gives a discarded value. That is not an object, so
    // the next line answers 400.
    json meta = json::parse(req.body, nullptr, false);
    if (!meta.is_object() || !meta.contains("name")) return apiError(res, 400, "Bad Request");
    // Stays empty when no parent is named, which addFile turns into "root".
    std::string parent;
    if (meta.contains("parents")) {
      if (!meta["parents"].is_array() || meta["parents"].size() != 1) {
        violation("create with more than one parent");
        return apiError(res, 403, "A shared drive item must have exactly one parent.");
      }
      parent = meta["parents"][0].get<std::string>();
    }
    std::string id = addFile(meta["name"].get<std::string>(), meta.value("mimeType", "application/octet-stream"),
                             parent, "");
    json out = json::object();
    if (req.get_param_value("fields") == "id") {
      out["id"] = id;
    } else {
      out = {{"kind", "drive#file"}, {"id", id}, {"name", meta["name"]}};
    }
    res.set_content(out.dump(), "application/json");
  });

  s.Post("/upload/drive/v3/files", [this, authorised](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res)) return;
    if (req.get_param_value("uploadType") != "multipart") {
      violation("upload without uploadType=multipart");
      return apiError(res, 400, "Invalid upload type");
    }
    // The boundary must be unquoted and 1 to 70 characters long, which is the limit for multipart
    // messages.
    static const std::regex ctRe(R"(^multipart/related; boundary=([A-Za-z0-9'()+_,\-./:=?]{1,70})$)");
    std::smatch m;
    std::string ct = req.get_header_value("Content-Type");
    if (!std::regex_match(ct, m, ctRe)) {
      violation("upload content type: " + ct);
      return apiError(res, 400, "Bad content type");
    }
    const std::string b = "--" + m[1].str();
    const std::string& body = req.body;
    // --b CRLF headers CRLF CRLF json CRLF --b CRLF headers CRLF CRLF data CRLF --b-- [CRLF]
    auto fault = [&](const std::string& what) {
      violation("multipart: " + what);
      apiError(res, 400, "Malformed multipart body");
    };
    if (!body.starts_with(b + "\r\n")) return fault("no opening boundary");
    // b already includes the two leading dashes, and the 2 skips the line break. For the boundary
    // "x", b is "--x" and the first headers start at 5.
    size_t p = b.size() + 2;
    size_t hEnd = body.find("\r\n\r\n", p);
    if (hEnd == std::string::npos) return fault("no metadata headers");
    std::string h1 = body.substr(p, hEnd - p);
    if (h1.find("Content-Type: application/json") == std::string::npos) return fault("metadata is not JSON");
    // The search starts behind the four characters that end the headers. The line break before the
    // boundary belongs to the delimiter, so it is not part of the JSON cut out below.
    size_t mEnd = body.find("\r\n" + b + "\r\n", hEnd + 4);
    if (mEnd == std::string::npos) return fault("no second part");
    json meta = json::parse(body.substr(hEnd + 4, mEnd - hEnd - 4), nullptr, false);
    if (!meta.is_object() || !meta.contains("name")) return fault("bad metadata");
    // Skips the line break, the boundary and the line break after it, which puts p on the headers
    // of the media part.
    p = mEnd + 2 + b.size() + 2;
    size_t h2End = body.find("\r\n\r\n", p);
    if (h2End == std::string::npos) return fault("no media headers");
    if (body.substr(p, h2End - p).find("Content-Type: ") == std::string::npos) return fault("media without type");
    std::string closing = "\r\n" + b + "--";
    // Searches from the end, so file data that happens to contain the same bytes is not cut short.
    size_t dEnd = body.rfind(closing);
    // The second test keeps the closing boundary behind the media headers; otherwise the length
    // computed for the content would wrap round to a huge value. When the two positions are equal,
    // the file is empty, and that is accepted.
    if (dEnd == std::string::npos || dEnd < h2End + 4) return fault("no closing boundary");
    std::string tail = body.substr(dEnd + closing.size());
    if (!tail.empty() && tail != "\r\n") return fault("data after the closing boundary");
    std::string parent;
    if (meta.contains("parents")) {
      if (!meta["parents"].is_array() || meta["parents"].size() != 1) return fault("not exactly one parent");
      parent = meta["parents"][0].get<std::string>();
    }
    // Stored as a zip whatever type the metadata or the media part gives. The content is cut by
    // position, so zero bytes and line breaks in it survive.
    std::string id = addFile(meta["name"].get<std::string>(), "application/zip", parent,
                             body.substr(h2End + 4, dEnd - h2End - 4));
    res.set_content(json{{"id", id}}.dump(), "application/json");
  });

  // Answers with the file's bytes for alt=media and otherwise with just its ID and name. The
  // pattern needs a further path segment, so it does not catch the list address.
  s.Get(R"(/drive/v3/files/([^/]+))", [this, authorised](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res)) return;
    std::string id = req.matches[1];
    std::lock_guard lk(mu_);
    for (const auto& f : files_) {
      if (f.id != id) continue;
      if (req.get_param_value("alt") == "media") {
        res.set_content(f.content, "application/zip");
      } else {
        res.set_content(json{{"id", f.id}, {"name", f.name}}.dump(), "application/json");
      }
      return;
    }
    apiError(res, 404, "File not found: " + id + ".");
  });

  s.Delete(R"(/drive/v3/files/([^/]+))", [this, authorised](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res)) return;
    std::string id = req.matches[1];
    std::lock_guard lk(mu_);
    for (auto it = files_.begin(); it != files_.end(); ++it) {
      if (it->id == id) {
        // The file is removed at once rather than marked as trashed. erase invalidates the
        // iterator, so the handler has to return here. Deleting a folder leaves the files that
        // name it as their parent.
        files_.erase(it);
        res.status = 204;
        return;
      }
    }
    apiError(res, 404, "File not found: " + id + ".");
  });

  // The consent page: checks the authorisation request and redirects back.
  s.Get("/o/oauth2/auth", [this](const httplib::Request& req, httplib::Response& res) {
    // Faults are gathered first, so that one violation names them all, for example "scope,state".
    std::vector<std::string> bad;
    auto expect = [&](const char* key, const std::string& want) {
      if (req.get_param_value(key) != want) bad.push_back(key);
    };
    expect("client_id", kClientID);
    expect("response_type", "code");
    expect("scope", "https://www.googleapis.com/auth/drive.file");
    expect("access_type", "offline");
    expect("code_challenge_method", "S256");
    std::string redirect = req.get_param_value("redirect_uri");
    static const std::regex loopback(R"(^http://127\.0\.0\.1:\d+/oauth/callback$)");
    if (!std::regex_match(redirect, loopback)) bad.push_back("redirect_uri");
    std::string challenge = req.get_param_value("code_challenge");
    // A SHA-256 digest in unpadded Base64 always has 43 characters.
    if (challenge.size() != 43) bad.push_back("code_challenge");
    std::string state = req.get_param_value("state");
    if (state.size() < 16) bad.push_back("state");
    if (!bad.empty()) {
      std::string list;
      for (auto& b : bad) list += (list.empty() ? "" : ",") + b;
      violation("authorisation request: " + list);
      res.status = 400;
      res.set_content("Error 400: invalid_request (" + list + ")", "text/plain");
      return;
    }
    // A refusal is still a redirect, and it carries the state so that the client can tie the
    // answer to its own request.
    if (deny_) {
      res.set_redirect(redirect + "?error=access_denied&state=" + enc(state));
      return;
    }
    std::string code;
    {
      std::lock_guard lk(mu_);
      // The slash makes the code change when it is escaped for the redirect, so a client must
      // decode it before sending it to /token.
      code = fmt::format("4/fake-code-{}", nextID_++);
      // Keeps the challenge and the redirect address, because the exchange has to present the
      // matching verifier and the same address.
      codes_[code] = Grant{challenge, redirect, false};
    }
    res.set_redirect(redirect + "?state=" + enc(state) + "&code=" +
                     enc(code) + "&scope=" +
                     enc("https://www.googleapis.com/auth/drive.file"));
  });

  s.Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
    // Token errors use the flat OAuth form with error and error_description, unlike the nested
    // object that apiError writes for Drive.
    auto tokenError = [&](const std::string& err, const std::string& desc) {
      res.status = 400;
      res.set_content(json{{"error", err}, {"error_description", desc}}.dump(), "application/json");
    };
    if (!req.get_header_value("Content-Type").starts_with("application/x-www-form-urlencoded")) {
      violation("token request is not form-encoded");
      return tokenError("invalid_request", "Bad Request");
    }
    if (req.get_param_value("client_id") != kClientID || req.get_param_value("client_secret") != kClientSecret) {
      violation("token request with wrong client");
      return tokenError("invalid_client", "The OAuth client was not found.");
    }
    std::string grant = req.get_param_value("grant_type");
    std::lock_guard lk(mu_);
    if (grant == "authorization_code") {
      ++exchangeCalls_;
      auto it = codes_.find(req.get_param_value("code"));
      // An unknown code and one already exchanged get the same answer, so a code works only once.
      if (it == codes_.end() || it->second.used) return tokenError("invalid_grant", "Malformed auth code.");
      if (it->second.redirect != req.get_param_value("redirect_uri")) {
        violation("redirect_uri differs at exchange");
        return tokenError("redirect_uri_mismatch", "Bad Request");
      }
      if (s256(req.get_param_value("code_verifier")) != it->second.challenge) {
        violation("PKCE verifier does not match");
        return tokenError("invalid_grant", "Invalid code verifier.");
      }
      // Set only after the checks above have passed; a second exchange with this code then ends in
      // invalid_grant.
      it->second.used = true;
      std::string access = fmt::format("ya29.fake-access-{}", nextID_++);
      std::string refresh = fmt::format("refresh-{}", nextID_++);
      accessTokens_[access] = "valid";
      refreshTokens_[refresh] = true;
      res.set_content(json{{"access_token", access},
                           {"expires_in", 3599},
                           {"refresh_token", refresh},
                           {"scope", "https://www.googleapis.com/auth/drive.file"},
                           {"token_type", "Bearer"}}
                          .dump(),
                      "application/json");
      return;
    }
    if (grant == "refresh_token") {
      ++refreshCalls_;
      // Only the presence of the token counts; the stored flag is not looked at. The answer below
      // holds no new refresh token, so the client must keep using the one it has.
      if (!refreshTokens_.contains(req.get_param_value("refresh_token"))) {
        return tokenError("invalid_grant", "Token has been expired or revoked.");
      }
      std::string access = fmt::format("ya29.fake-access-{}", nextID_++);
      // The fake does not act on the announced lifetime: the token works for as long as its entry
      // reads "valid".
      accessTokens_[access] = "valid";
      res.set_content(json{{"access_token", access},
                           {"expires_in", 3599},
                           {"scope", "https://www.googleapis.com/auth/drive.file"},
                           {"token_type", "Bearer"}}
                          .dump(),
                      "application/json");
      return;
    }
    tokenError("unsupported_grant_type", "Invalid grant_type: " + grant);
  });
}

}  // namespace velkor::testing
