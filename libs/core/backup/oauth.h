// Google sign-in for Drive backups: the endpoints and the OAuth client of
// this build, the stored token record, an HTTP client that authorises every
// request with the token (refreshing it when it expired), and the
// installed-application sign-in through the browser with a loopback redirect,
// a state check and PKCE (S256).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "http/client.h"
#include "store/local_storer.h"

namespace velkor::backup {

struct GoogleSettings {
  std::string authURL;      // OAuth 2.0 authorisation endpoint
  std::string tokenURL;     // OAuth 2.0 token endpoint
  std::string driveAPIURL;  // Drive API root (".../drive/v3/files", ".../upload/drive/v3/files")
  std::string driveWebURL;  // Drive web front end (folder links)
  std::string clientID;     // OAuth client of this build: never shown or logged
  std::string clientSecret;
};

// The build's OAuth client and the endpoints, each overridable through the
// environment (VELKOR_GOOGLE_AUTH_URL, VELKOR_GOOGLE_TOKEN_URL,
// VELKOR_GDRIVE_API_URL, VELKOR_GDRIVE_WEB_URL). Read afresh at every call.
GoogleSettings DefaultGoogleSettings();

// The scope requested: only files and folders the program created or opened.
inline constexpr std::string_view kDriveFileScope = "https://www.googleapis.com/auth/drive.file";

// The token as stored in `gdrive_token`: {"access_token", "token_type",
// "refresh_token", "expiry", "expires_in"}; empty values are left out.
struct OAuthToken {
  std::string AccessToken;
  std::string TokenType;
  std::string RefreshToken;
  std::optional<SystemClock::time_point> Expiry;
  int64_t ExpiresIn = 0;
};
Result<OAuthToken> parseToken(std::string_view json);
Result<std::string> encodeToken(const OAuthToken& t);

// An HTTP client that sends the token as bearer authorisation with every
// request. When the access token has expired it first obtains a new one from
// the token endpoint with the refresh token; the new token lives only in this
// client (the stored token is not updated). Safe to share between threads.
class AuthorizedClient {
 public:
  AuthorizedClient(OAuthToken token, GoogleSettings settings);
  Result<http::Response> Do(http::Request req);
  const GoogleSettings& settings() const { return settings_; }

 private:
  Result<std::string> accessToken(const Context* ctx);
  std::mutex mu_;
  OAuthToken token_;
  GoogleSettings settings_;
};

// Errors: "google drive is not authenticated", "invalid token in config: %w".
Result<std::shared_ptr<AuthorizedClient>> GetGDriveClient(const Context& ctx, store::LocalStorer& store);
Result<std::shared_ptr<AuthorizedClient>> GetGDriveClient(const Context& ctx, store::LocalStorer& store,
                                                          const GoogleSettings& settings);

struct AuthOptions {
  GoogleSettings settings = DefaultGoogleSettings();
  // Opens the authorisation link; default: the desktop's default browser.
  std::function<Result<void>(const std::string& url)> openBrowser;
  // Ends the wait for the browser early (the sign-in itself has no time limit).
  const Context* ctx = nullptr;
};

// Signs in through the browser and keeps the token in the configuration
// (`gdrive_token`, which the store protects in the file).
Result<void> AuthenticateGDrive(store::LocalStorer& store);
Result<void> AuthenticateGDrive(store::LocalStorer& store, const AuthOptions& opts);

}  // namespace velkor::backup
