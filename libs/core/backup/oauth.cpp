/*
 * Manages the stored Drive token and uses it to authorise HTTP requests. GetGDriveClient takes the
 * token text from the configuration, parseToken decodes it, and the resulting AuthorizedClient
 * keeps it behind a mutex. Do first asks accessToken for a usable token, and that calls
 * requestToken when the one it holds is missing or about to expire. encodeToken writes the record
 * that parseToken reads, so a field changed in one has to change in the other.
 */
#include "backup/oauth.h"

#include <cstdlib>
#include <map>

#include "backup/oauth_detail.h"
#include "backup/storage.h"
#include "base/json.h"
#include "logger/logger.h"

#ifndef VELKOR_GOOGLE_CLIENT_ID
#define VELKOR_GOOGLE_CLIENT_ID ""
#endif
#ifndef VELKOR_GOOGLE_CLIENT_SECRET
#define VELKOR_GOOGLE_CLIENT_SECRET ""
#endif

namespace velkor::backup {

namespace {

// A variable that is set but empty counts as unset, so it cannot blank out an endpoint.
std::string envOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::string(v) : std::string(fallback);
}

// Callers append paths that start with "/", so a root ending in "/" would give a double slash in
// the address.
std::string trimSlash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

namespace detail {

std::string encodeForm(const std::map<std::string, std::string>& values) {
  std::string out;
  for (const auto& [k, v] : values) {
    if (!out.empty()) out += '&';
    // Keys and values are both encoded, so a "&" or "=" inside a value is not read as a separator.
    out += http::formEncode(k) + "=" + http::formEncode(v);
  }
  return out;
}

// One request to the token endpoint; the answer's token, or an error naming
// the endpoint's status and error code (never the request's secrets).
Result<OAuthToken> requestToken(const GoogleSettings& s, const std::map<std::string, std::string>& form,
                                const Context* ctx) {
  http::Request req;
  req.method = "POST";
  req.url = s.tokenURL;
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
  req.body = encodeForm(form);
  req.timeout = std::chrono::seconds(60);
  req.ctx = ctx;
  auto resp = http::Do(req);
  if (!resp) return failWrap("oauth2: cannot fetch token: ", resp.error(), ErrorKind::Network);
  // Parsed before the status is checked because error answers carry their details as JSON too. An
  // unreadable body becomes null, and the status is still reported.
  json::Json j = json::parse(resp->body).value_or(json::Json());
  if (resp->status < 200 || resp->status > 299) {
    std::string detail;
    if (j.is_object()) {
      if (j.contains("error") && j["error"].is_string()) detail = j["error"].get<std::string>();
      if (j.contains("error_description") && j["error_description"].is_string()) {
        detail += ": " + j["error_description"].get<std::string>();
      }
    }
    // A 400 with error "invalid_grant" and description "Bad Request" reads "oauth2: cannot fetch
    // token: status 400: invalid_grant: Bad Request".
    return fail(fmt::format("oauth2: cannot fetch token: status {}{}{}", resp->status, detail.empty() ? "" : ": ",
                            detail),
                ErrorKind::Http);
  }
  if (!j.is_object() || !j.contains("access_token") || !j["access_token"].is_string() ||
      j["access_token"].get<std::string>().empty()) {
    return fail("oauth2: server response missing access_token", ErrorKind::Parse);
  }
  OAuthToken t;
  t.AccessToken = j["access_token"].get<std::string>();
  if (j.contains("token_type") && j["token_type"].is_string()) t.TokenType = j["token_type"].get<std::string>();
  if (j.contains("refresh_token") && j["refresh_token"].is_string()) {
    t.RefreshToken = j["refresh_token"].get<std::string>();
  }
  if (j.contains("expires_in") && j["expires_in"].is_number_integer()) {
    t.ExpiresIn = j["expires_in"].get<int64_t>();
    // The endpoint gives a lifetime relative to now, so it is turned into a point in time at once:
    // 3600 received at 12:00 gives 13:00. Without a positive lifetime Expiry stays unset, and
    // accessToken then treats the token as not expiring.
    if (t.ExpiresIn > 0) t.Expiry = SystemClock::now() + std::chrono::seconds(t.ExpiresIn);
  }
  return t;
}

}  // namespace detail

using detail::requestToken;

GoogleSettings DefaultGoogleSettings() {
  GoogleSettings s;
  s.authURL = envOr("VELKOR_GOOGLE_AUTH_URL", "https://accounts.google.com/o/oauth2/auth");
  s.tokenURL = envOr("VELKOR_GOOGLE_TOKEN_URL", "https://oauth2.googleapis.com/token");
  s.driveAPIURL = trimSlash(envOr("VELKOR_GDRIVE_API_URL", "https://www.googleapis.com"));
  s.driveWebURL = trimSlash(envOr("VELKOR_GDRIVE_WEB_URL", "https://drive.google.com"));
  s.clientID = VELKOR_GOOGLE_CLIENT_ID;
  s.clientSecret = VELKOR_GOOGLE_CLIENT_SECRET;
  return s;
}

// ---- token record ----

Result<OAuthToken> parseToken(std::string_view text) {
  OAuthToken t;
  // The JSON library throws when a field has the wrong type; the handler below turns that into a
  // Parse error. Fields that are missing or null keep their defaults.
  try {
    auto parsed = json::parse(text);
    if (!parsed) return fail(parsed.error());
    json::Json& j = *parsed;
    // Thrown rather than returned so that it takes the same path as the type errors of the fields
    // below.
    if (!j.is_object()) throw json::Json::type_error::create(302, "token is not a JSON object", &j);
    if (auto it = j.find("access_token"); it != j.end() && !it->is_null()) it->get_to(t.AccessToken);
    if (auto it = j.find("token_type"); it != j.end() && !it->is_null()) it->get_to(t.TokenType);
    if (auto it = j.find("refresh_token"); it != j.end() && !it->is_null()) it->get_to(t.RefreshToken);
    if (auto it = j.find("expires_in"); it != j.end() && !it->is_null()) t.ExpiresIn = json::readValue<decltype(t.ExpiresIn)>(*it);
    if (auto it = j.find("expiry"); it != j.end() && !it->is_null()) {
      std::string text = it->get<std::string>();
      // The zero time other writers use ("0001-01-01T00:00:00Z") means unset.
      if (!text.starts_with("0001-01-01T00:00:00")) {
        auto e = parseRFC3339(text);
        // An expiry that is present but unreadable rejects the whole record instead of passing for
        // a token without expiry.
        if (!e) return std::unexpected(e.error());
        t.Expiry = *e;
      }
    }
  } catch (const std::exception& ex) {
    return fail(ex.what(), ErrorKind::Parse);
  }
  return t;
}

Result<std::string> encodeToken(const OAuthToken& t) {
  json::Json j = json::Json::object();
  // Written even when empty, unlike the optional fields after it.
  j["access_token"] = t.AccessToken;
  if (!t.TokenType.empty()) j["token_type"] = t.TokenType;
  if (!t.RefreshToken.empty()) j["refresh_token"] = t.RefreshToken;
  if (t.Expiry) j["expiry"] = formatRFC3339Nano(*t.Expiry);
  if (t.ExpiresIn != 0) j["expires_in"] = t.ExpiresIn;
  // dump() throws when a string is not valid UTF-8.
  try {
    return j.dump();
  } catch (const std::exception& ex) {
    return fail(ex.what(), ErrorKind::Parse);
  }
}

// ---- authorised client ----

AuthorizedClient::AuthorizedClient(OAuthToken token, GoogleSettings settings)
    : token_(std::move(token)), settings_(std::move(settings)) {}

Result<std::string> AuthorizedClient::accessToken(const Context* ctx) {
  // The lock is held through the refresh request as well. Other threads wait for it and then use
  // the new token instead of each starting a refresh of their own.
  std::lock_guard lk(mu_);
  // Refreshed a little early so that the token does not expire in flight.
  bool expired = token_.Expiry && SystemClock::now() + std::chrono::seconds(10) >= *token_.Expiry;
  // With an expiry of 12:00:00 the held token is used until just before 11:59:50; from then on a
  // refresh is needed.
  if (!token_.AccessToken.empty() && !expired) return token_.AccessToken;
  if (token_.RefreshToken.empty()) return fail("oauth2: token expired and refresh token is not set");
  auto fresh = requestToken(settings_,
                            {{"grant_type", "refresh_token"},
                             {"refresh_token", token_.RefreshToken},
                             {"client_id", settings_.clientID},
                             {"client_secret", settings_.clientSecret}},
                            ctx);
  // A failed refresh leaves token_ as it was, so the next request tries again.
  if (!fresh) return std::unexpected(fresh.error());
  // Refresh answers often omit the refresh token. Without carrying the old one over, the refresh
  // after this one would have nothing to send.
  if (fresh->RefreshToken.empty()) fresh->RefreshToken = token_.RefreshToken;
  token_ = std::move(*fresh);
  return token_.AccessToken;
}

Result<http::Response> AuthorizedClient::Do(http::Request req) {
  // The request's context also covers a token refresh, so cancelling the request can end that as
  // well.
  auto tok = accessToken(req.ctx);
  if (!tok) return std::unexpected(tok.error());
  req.headers.emplace_back("Authorization", "Bearer " + *tok);
  return http::Do(req);
}

Result<std::shared_ptr<AuthorizedClient>> GetGDriveClient(const Context& ctx, store::LocalStorer& store) {
  return GetGDriveClient(ctx, store, DefaultGoogleSettings());
}

// Sends nothing over the network: the stored token is only decoded here, so a revoked one shows up
// at the first request, not at this call.
Result<std::shared_ptr<AuthorizedClient>> GetGDriveClient(const Context&, store::LocalStorer& store,
                                                          const GoogleSettings& settings) {
  auto cfg = store.GetConfig();
  if (!cfg) return std::unexpected(cfg.error());
  if (cfg->GDriveToken.empty()) return fail("google drive is not authenticated", ErrorKind::PermissionDenied);
  auto tok = parseToken(cfg->GDriveToken);
  if (!tok) return failWrap("invalid token in config: ", tok.error(), ErrorKind::Parse);
  return std::make_shared<AuthorizedClient>(std::move(*tok), settings);
}

}  // namespace velkor::backup
