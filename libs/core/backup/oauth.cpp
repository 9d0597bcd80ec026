#include "backup/oauth.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <thread>
#include <variant>

#include "backup/storage.h"
#include "base/json.h"
#include "logger/logger.h"

extern char** environ;

#ifndef VELKOR_GOOGLE_CLIENT_ID
#define VELKOR_GOOGLE_CLIENT_ID ""
#endif
#ifndef VELKOR_GOOGLE_CLIENT_SECRET
#define VELKOR_GOOGLE_CLIENT_SECRET ""
#endif

namespace velkor::backup {

namespace {

std::string envOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::string(v) : std::string(fallback);
}

std::string trimSlash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::string base64URL(const unsigned char* data, size_t n) {
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
  out.resize(static_cast<size_t>(len));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

Result<std::string> randomToken() {
  unsigned char buf[32];
  if (RAND_bytes(buf, sizeof buf) != 1) return fail("failed to generate random state");
  return base64URL(buf, sizeof buf);
}

std::string s256(const std::string& verifier) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), d);
  return base64URL(d, sizeof d);
}

std::string encodeForm(const std::map<std::string, std::string>& values) {
  std::string out;
  for (const auto& [k, v] : values) {
    if (!out.empty()) out += '&';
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
  json::Json j = json::Json::parse(resp->body, nullptr, false);
  if (resp->status < 200 || resp->status > 299) {
    std::string detail;
    if (j.is_object()) {
      if (j.contains("error") && j["error"].is_string()) detail = j["error"].get<std::string>();
      if (j.contains("error_description") && j["error_description"].is_string()) {
        detail += ": " + j["error_description"].get<std::string>();
      }
    }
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
    if (t.ExpiresIn > 0) t.Expiry = SystemClock::now() + std::chrono::seconds(t.ExpiresIn);
  }
  return t;
}

Result<void> openWithDesktop(const std::string& url) {
  pid_t pid;
  const char* argv[] = {"xdg-open", url.c_str(), nullptr};
  int rc = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char* const*>(argv), environ);
  if (rc != 0) return fail(systemError("start xdg-open", rc));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(systemError("wait for xdg-open", errno));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return fail(fmt::format("xdg-open exited with status {}", WIFEXITED(status) ? WEXITSTATUS(status) : -1));
  }
  return {};
}

}  // namespace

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
  try {
    json::Json j = json::Json::parse(text);
    if (!j.is_object()) throw json::Json::type_error::create(302, "token is not a JSON object", &j);
    if (auto it = j.find("access_token"); it != j.end() && !it->is_null()) it->get_to(t.AccessToken);
    if (auto it = j.find("token_type"); it != j.end() && !it->is_null()) it->get_to(t.TokenType);
    if (auto it = j.find("refresh_token"); it != j.end() && !it->is_null()) it->get_to(t.RefreshToken);
    if (auto it = j.find("expires_in"); it != j.end() && !it->is_null()) it->get_to(t.ExpiresIn);
    if (auto it = j.find("expiry"); it != j.end() && !it->is_null()) {
      std::string text = it->get<std::string>();
      // The zero time other writers use ("0001-01-01T00:00:00Z") means unset.
      if (!text.starts_with("0001-01-01T00:00:00")) {
        auto e = parseRFC3339(text);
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
  j["access_token"] = t.AccessToken;
  if (!t.TokenType.empty()) j["token_type"] = t.TokenType;
  if (!t.RefreshToken.empty()) j["refresh_token"] = t.RefreshToken;
  if (t.Expiry) j["expiry"] = formatRFC3339Nano(*t.Expiry);
  if (t.ExpiresIn != 0) j["expires_in"] = t.ExpiresIn;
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
  std::lock_guard lk(mu_);
  // Refreshed a little early so that the token does not expire in flight.
  bool expired = token_.Expiry && SystemClock::now() + std::chrono::seconds(10) >= *token_.Expiry;
  if (!token_.AccessToken.empty() && !expired) return token_.AccessToken;
  if (token_.RefreshToken.empty()) return fail("oauth2: token expired and refresh token is not set");
  auto fresh = requestToken(settings_,
                            {{"grant_type", "refresh_token"},
                             {"refresh_token", token_.RefreshToken},
                             {"client_id", settings_.clientID},
                             {"client_secret", settings_.clientSecret}},
                            ctx);
  if (!fresh) return std::unexpected(fresh.error());
  if (fresh->RefreshToken.empty()) fresh->RefreshToken = token_.RefreshToken;
  token_ = std::move(*fresh);
  return token_.AccessToken;
}

Result<http::Response> AuthorizedClient::Do(http::Request req) {
  auto tok = accessToken(req.ctx);
  if (!tok) return std::unexpected(tok.error());
  req.headers.emplace_back("Authorization", "Bearer " + *tok);
  return http::Do(req);
}

Result<std::shared_ptr<AuthorizedClient>> GetGDriveClient(const Context& ctx, store::LocalStorer& store) {
  return GetGDriveClient(ctx, store, DefaultGoogleSettings());
}

Result<std::shared_ptr<AuthorizedClient>> GetGDriveClient(const Context&, store::LocalStorer& store,
                                                          const GoogleSettings& settings) {
  auto cfg = store.GetConfig();
  if (!cfg) return std::unexpected(cfg.error());
  if (cfg->GDriveToken.empty()) return fail("google drive is not authenticated", ErrorKind::PermissionDenied);
  auto tok = parseToken(cfg->GDriveToken);
  if (!tok) return failWrap("invalid token in config: ", tok.error(), ErrorKind::Parse);
  return std::make_shared<AuthorizedClient>(std::move(*tok), settings);
}

// ---- sign-in ----

Result<void> AuthenticateGDrive(store::LocalStorer& store) { return AuthenticateGDrive(store, AuthOptions{}); }

Result<void> AuthenticateGDrive(store::LocalStorer& store, const AuthOptions& opts) {
  const GoogleSettings& s = opts.settings;
  if (s.clientID.empty() || s.clientSecret.empty()) {
    return fail("google sign-in is not configured in this build", ErrorKind::Unsupported);
  }
  auto state = randomToken();
  if (!state) return std::unexpected(state.error());
  auto verifier = randomToken();
  if (!verifier) return std::unexpected(verifier.error());

  httplib::Server srv;
  srv.set_keep_alive_max_count(1);
  int port = srv.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    return failWrap("failed to start local listener: ",
                    Error("listen tcp 127.0.0.1:0: cannot bind", ErrorKind::Network));
  }
  const std::string redirect = fmt::format("http://127.0.0.1:{}/oauth/callback", port);

  // The one message from the callback server to the waiting flow.
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::variant<std::string, Error>> message;
  auto deliver = [&](std::variant<std::string, Error> m) {
    std::lock_guard lk(mu);
    if (!message) message = std::move(m);
    cv.notify_all();
  };

  const std::string expectedState = *state;
  srv.Get("/oauth/callback", [&](const httplib::Request& req, httplib::Response& res) {
    std::string got = req.get_param_value("state");
    if (got.size() != expectedState.size() || CRYPTO_memcmp(got.data(), expectedState.data(), got.size()) != 0) {
      res.status = 400;
      res.set_content("Authentication failed: state mismatch", "text/plain; charset=utf-8");
      deliver(Error("oauth state mismatch", ErrorKind::PermissionDenied));
      return;
    }
    std::string code = req.get_param_value("code");
    if (!code.empty()) {
      res.set_content("Authentication successful! You can close this window and return to Velkor.",
                      "text/plain; charset=utf-8");
      deliver(code);
      return;
    }
    std::string err = req.get_param_value("error");
    res.status = 400;
    res.set_content("Authentication failed: " + err, "text/plain; charset=utf-8");
    deliver(Error("oauth error: " + err, ErrorKind::PermissionDenied));
  });

  std::atomic<bool> stopping{false};
  std::atomic<bool> serverDone{false};
  std::thread server([&] {
    if (!srv.listen_after_bind() && !stopping) deliver(Error("oauth callback server failed", ErrorKind::Network));
    serverDone = true;
  });
  // stop() only reaches a server that is already running.
  while (!srv.is_running() && !serverDone) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto shutdown = [&] {
    stopping = true;
    srv.stop();
    if (server.joinable()) server.join();
  };

  std::map<std::string, std::string> q = {{"access_type", "offline"},
                                          {"client_id", s.clientID},
                                          {"code_challenge", s256(*verifier)},
                                          {"code_challenge_method", "S256"},
                                          {"redirect_uri", redirect},
                                          {"response_type", "code"},
                                          {"scope", std::string(kDriveFileScope)},
                                          {"state", *state}};
  std::string url = s.authURL + (s.authURL.find('?') == std::string::npos ? "?" : "&") + encodeForm(q);

  logger::Info("Opening browser for Google sign-in...");
  auto opened = opts.openBrowser ? opts.openBrowser(url) : openWithDesktop(url);
  if (!opened) {
    shutdown();
    return failWrap("failed to open browser for authentication: ", opened.error());
  }

  std::variant<std::string, Error> got{std::string()};
  {
    std::unique_lock lk(mu);
    while (!message) {
      if (opts.ctx != nullptr) {
        if (auto e = opts.ctx->err()) {
          lk.unlock();
          shutdown();
          return fail(*e);
        }
        cv.wait_for(lk, std::chrono::milliseconds(100));
      } else {
        cv.wait(lk);
      }
    }
    got = std::move(*message);
  }
  shutdown();
  if (auto* e = std::get_if<Error>(&got)) return fail(*e);

  auto tok = requestToken(s,
                          {{"grant_type", "authorization_code"},
                           {"code", std::get<std::string>(got)},
                           {"redirect_uri", redirect},
                           {"client_id", s.clientID},
                           {"client_secret", s.clientSecret},
                           {"code_verifier", *verifier}},
                          opts.ctx);
  if (!tok) return failWrap("failed to exchange token: ", tok.error());
  auto encoded = encodeToken(*tok);
  if (!encoded) return failWrap("failed to serialize token: ", encoded.error());
  auto cfg = store.GetConfig();
  if (!cfg) return std::unexpected(cfg.error());
  cfg->GDriveToken = *encoded;
  auto saved = store.SaveConfig(*cfg);
  if (saved) logger::Info("Google Drive sign-in complete");
  return saved;
}

}  // namespace velkor::backup
