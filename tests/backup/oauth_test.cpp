// The Google sign-in against the fake OAuth endpoints: a "browser" that
// follows the authorisation link and its redirect back to the loopback
// listener, as a real one would.
#include "backup/oauth.h"

#include <thread>

#include "backup_support.h"
#include "http/client.h"
#include "logger/logger.h"
#include "support/fake_google.h"

namespace velkor::backup {
namespace {

using velkor::testing::FakeConfigStorer;
using velkor::testing::FakeGoogle;
using velkor::testing::TempDir;

// The sign-in calls opener()'s function with the link, and a thread then fetches it and fills
// status and body. Those two fields may be read only after joining the thread, or the test races
// with it.
struct Browser {
  std::thread thread;
  // Stays 0 if the request gets no HTTP response; body then holds the transport error instead.
  long status = 0;
  std::string body;
  std::string seenURL;
  // Changes the authorisation link before it is followed (tests of forged callbacks).
  std::function<std::string(std::string)> tamper;
  // Destroying a std::thread that is still joinable ends the process, so tests that don't join it
  // themselves, or that stop at a failed ASSERT, rely on this.
  ~Browser() {
    if (thread.joinable()) thread.join();
  }
  // The returned function keeps a pointer to this Browser, which must therefore stay in place
  // until the sign-in and the thread are done.
  std::function<Result<void>(const std::string&)> opener() {
    return [this](const std::string& url) -> Result<void> {
      seenURL = url;
      std::string target = tamper ? tamper(url) : url;
      // The request needs its own thread: the redirect ends at the listener of the sign-in that is
      // calling this function, so fetching it here would wait for an answer nobody can give.
      // Assigning over a running thread ends the process, so one Browser can follow only one link
      // unless it is joined in between.
      thread = std::thread([this, target] {
        auto r = http::Get(target, {}, std::chrono::seconds(20));
        if (r) {
          status = r->status;
          body = r->body;
        } else {
          body = r.error().message();
        }
      });
      return {};
    };
  }
};

class GoogleSignIn : public ::testing::Test {
 protected:
  // The options point into the Browser and into the fixture's limit, so neither may go away before
  // the sign-in returns.
  AuthOptions options(Browser& b) {
    AuthOptions o;
    o.settings.authURL = google.authURL();
    o.settings.tokenURL = google.tokenURL();
    o.settings.driveAPIURL = google.url();
    o.settings.clientID = FakeGoogle::kClientID;
    o.settings.clientSecret = FakeGoogle::kClientSecret;
    o.openBrowser = b.opener();
    o.ctx = &limit;
    return o;
  }
  FakeGoogle google;
  FakeConfigStorer store;
  // Bounds the wait for the callback, so a redirect that never arrives fails the test instead of
  // hanging it. The 30 seconds start when the fixture is built and outlast the browser's 20-second
  // request timeout.
  Context limit = Context::background().withTimeout(std::chrono::seconds(30));
};

TEST_F(GoogleSignIn, SuccessStoresTheTokenAfterAPKCEExchange) {
  TempDir logs;
  // The file log runs at debug level, so that even the most detailed messages are covered by the
  // search for secrets at the end.
  ASSERT_OK(logger::InitLogger(true, (logs / "velkor.log").string(), "text", "debug"));
  Browser browser;
  ASSERT_OK(AuthenticateGDrive(store, options(browser)));
  // The sign-in can return while the browser thread is still reading its answer page, so the join
  // comes before the checks on status and body.
  browser.thread.join();
  EXPECT_EQ(browser.status, 200);
  EXPECT_EQ(browser.body, "Authentication successful! You can close this window and return to Velkor.");
  EXPECT_EQ(google.violations(), std::vector<std::string>{});
  EXPECT_EQ(google.exchangeCalls(), 1);
  EXPECT_EQ(store.saves(), 1);

  // The link carries the challenge, never the verifier or the secret.
  EXPECT_NE(browser.seenURL.find("code_challenge_method=S256"), std::string::npos);
  EXPECT_EQ(browser.seenURL.find("code_verifier"), std::string::npos);
  EXPECT_EQ(browser.seenURL.find(FakeGoogle::kClientSecret), std::string::npos);

  auto tok = parseToken(store.config().GDriveToken);
  ASSERT_OK(tok);
  EXPECT_TRUE(tok->AccessToken.starts_with("ya29.fake-access-"));
  EXPECT_TRUE(tok->RefreshToken.starts_with("refresh-"));
  EXPECT_EQ(tok->TokenType, "Bearer");
  EXPECT_EQ(tok->ExpiresIn, 3599);
  ASSERT_TRUE(tok->Expiry.has_value());
  // 3599 seconds is 59 minutes 59 seconds from the exchange. Asking for more than 55 minutes
  // leaves almost five minutes for a slow run.
  EXPECT_GT(*tok->Expiry, SystemClock::now() + std::chrono::minutes(55));

  // The stored token works against Drive.
  auto client = GetGDriveClient(Context::background(), store, options(browser).settings);
  ASSERT_OK(client);
  // No Authorization header is set here, so a 200 shows that the client adds the stored token
  // itself.
  http::Request req;
  req.url = google.url() + "/drive/v3/files?q=trashed%3Dfalse&spaces=drive&fields=files(id)";
  auto resp = (*client)->Do(req);
  ASSERT_OK(resp);
  EXPECT_EQ(resp->status, 200);

  // Neither the token nor the client secret reach the log.
  logger::InitLogger(false, "", "text", "info");
  std::string log = velkor::testing::readFile(logs / "velkor.log");
  // Proves that the log was really written; on an empty file the three searches below would pass
  // without meaning anything.
  EXPECT_NE(log.find("Google"), std::string::npos);
  EXPECT_EQ(log.find(tok->AccessToken), std::string::npos);
  EXPECT_EQ(log.find(tok->RefreshToken), std::string::npos);
  EXPECT_EQ(log.find(FakeGoogle::kClientSecret), std::string::npos);
}

TEST_F(GoogleSignIn, RefusedConsentEndsWithTheOAuthError) {
  // The fake now redirects back with an error in place of a code. The listener must still answer
  // the browser, and with no code there is nothing to exchange or save.
  google.denyConsent(true);
  Browser browser;
  auto r = AuthenticateGDrive(store, options(browser));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "oauth error: access_denied");
  browser.thread.join();
  EXPECT_EQ(browser.body, "Authentication failed: access_denied");
  EXPECT_EQ(store.saves(), 0);
  EXPECT_EQ(store.config().GDriveToken, "");
  EXPECT_EQ(google.exchangeCalls(), 0);
}

TEST_F(GoogleSignIn, CallbackWithAnotherStateIsRejected) {
  Browser browser;
  // Swaps the value between "state=" and the next '&', or the end of the link: "state=abc&x=1"
  // becomes "state=forged-state-value-123456789&x=1". The callback then brings back a state that
  // the sign-in never issued.
  browser.tamper = [](std::string url) {
    size_t p = url.find("state=");
    size_t e = url.find('&', p);
    return url.substr(0, p) + "state=forged-state-value-123456789" + (e == std::string::npos ? "" : url.substr(e));
  };
  auto r = AuthenticateGDrive(store, options(browser));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "oauth state mismatch");
  browser.thread.join();
  EXPECT_EQ(browser.status, 400);
  EXPECT_TRUE(browser.body.starts_with("Authentication failed")) << browser.body;
  EXPECT_EQ(store.saves(), 0);
  EXPECT_EQ(google.exchangeCalls(), 0);  // the code was never exchanged
}

TEST_F(GoogleSignIn, SetupFailures) {
  // Shared by the cases below, of which only the last may start its thread, as the thread isn't
  // joined in between. The cases fail one step later each time: before the browser opens, while
  // opening it, and at the token exchange.
  Browser browser;
  AuthOptions o = options(browser);
  o.settings.clientID.clear();
  auto r = AuthenticateGDrive(store, o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "google sign-in is not configured in this build");

  // Starts again from complete options, so the cleared client ID of the case before doesn't hide
  // the failure tested here.
  o = options(browser);
  o.openBrowser = [](const std::string&) -> Result<void> { return fail("no browser"); };
  r = AuthenticateGDrive(store, o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to open browser for authentication: no browser");

  // A wrong client secret fails at the exchange and stores nothing.
  o = options(browser);
  o.settings.clientSecret = "wrong";
  r = AuthenticateGDrive(store, o);
  ASSERT_FALSE(r);
  // Either status is accepted for a refused client. What matters is that the error names the
  // exchange and, as checked next, doesn't repeat the secret.
  EXPECT_TRUE(r.error().message().starts_with("failed to exchange token: oauth2: cannot fetch token: status 401") ||
              r.error().message().starts_with("failed to exchange token: oauth2: cannot fetch token: status 400"))
      << r.error().message();
  EXPECT_EQ(r.error().message().find("wrong"), std::string::npos);
  EXPECT_EQ(store.saves(), 0);
}

TEST(GoogleToken, StoredFormAndParsing) {
  OAuthToken t;
  t.AccessToken = "a";
  // Fields that are empty or unset are left out of the JSON rather than written as empty values.
  EXPECT_EQ(*encodeToken(t), R"({"access_token":"a"})");
  t.TokenType = "Bearer";
  t.RefreshToken = "r";
  // The time ends in 123 milliseconds, so the round trip also shows that the stored text keeps
  // fractions of a second.
  t.Expiry = fromMillis(1768383005123);
  t.ExpiresIn = 3599;
  auto back = parseToken(*encodeToken(t));
  ASSERT_OK(back);
  EXPECT_EQ(back->AccessToken, "a");
  EXPECT_EQ(back->RefreshToken, "r");
  EXPECT_EQ(toMillis(*back->Expiry), 1768383005123);
  EXPECT_EQ(back->ExpiresIn, 3599);
  // The zero time other writers use means no expiry.
  auto zero = parseToken(R"({"access_token":"a","expiry":"0001-01-01T00:00:00Z"})");
  ASSERT_OK(zero);
  EXPECT_FALSE(zero->Expiry.has_value());

  FakeConfigStorer store;
  store.config().GDriveToken = "{not json";
  auto c = GetGDriveClient(Context::background(), store);
  ASSERT_FALSE(c);
  // Two prefixes are stacked: the client adds "invalid token in config: " in front of the parser's
  // own "invalid JSON: " message.
  EXPECT_TRUE(c.error().message().starts_with("invalid token in config: invalid JSON: [json.exception.parse_error"))
      << c.error().message();
}

TEST(GoogleSettingsTest, EndpointsComeFromTheEnvironment) {
  // The defaults are read before the variables are set, so this part needs an environment in which
  // none of the three is defined.
  auto d = DefaultGoogleSettings();
  EXPECT_EQ(d.authURL, "https://accounts.google.com/o/oauth2/auth");
  EXPECT_EQ(d.tokenURL, "https://oauth2.googleapis.com/token");
  EXPECT_EQ(d.driveAPIURL, "https://www.googleapis.com");
  ::setenv("VELKOR_GOOGLE_AUTH_URL", "http://127.0.0.1:1/auth", 1);
  ::setenv("VELKOR_GOOGLE_TOKEN_URL", "http://127.0.0.1:1/token", 1);
  ::setenv("VELKOR_GDRIVE_API_URL", "http://127.0.0.1:1/", 1);
  // A second call must see the new values, so the settings have to be read from the environment
  // each time and not cached.
  auto e = DefaultGoogleSettings();
  EXPECT_EQ(e.authURL, "http://127.0.0.1:1/auth");
  EXPECT_EQ(e.tokenURL, "http://127.0.0.1:1/token");
  // The trailing slash is removed, because request paths such as "/drive/v3/files" bring their
  // own.
  EXPECT_EQ(e.driveAPIURL, "http://127.0.0.1:1");
  ::unsetenv("VELKOR_GOOGLE_AUTH_URL");
  ::unsetenv("VELKOR_GOOGLE_TOKEN_URL");
  ::unsetenv("VELKOR_GDRIVE_API_URL");
}

}  // namespace
}  // namespace velkor::backup
