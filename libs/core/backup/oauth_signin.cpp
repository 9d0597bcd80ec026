// Google Drive sign-in: the authorisation-code flow with PKCE through the
// user's browser and a one-request callback server on 127.0.0.1.
#include <httplib.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include "backup/oauth.h"
#include "backup/oauth_detail.h"
#include "base/crypto.h"
#include "logger/logger.h"
#include "platform/open.h"

namespace velkor::backup {

namespace {

using detail::encodeForm;
using detail::requestToken;

// Turns standard base64 into the URL-safe form without padding that PKCE asks for: "+" becomes
// "-", "/" becomes "_" and trailing "=" are dropped.
Result<std::string> base64URL(std::span<const unsigned char> data) {
  auto out = crypto::base64Encode(data);
  if (!out) return out;
  while (!out->empty() && out->back() == '=') out->pop_back();
  for (char& c : *out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

// 32 bytes encode to 44 base64 characters, the last of them padding, so the result has 43, the
// shortest length PKCE allows for a verifier. It serves for the state value too.
Result<std::string> randomToken() {
  std::array<unsigned char, 32> buf{};
  if (auto r = crypto::randomBytes(buf); !r) return failWrap("failed to generate random state: ", r.error());
  return base64URL(buf);
}

// The hash is taken over the verifier's text, not over the random bytes behind it, because the
// text is what the token endpoint receives and hashes.
Result<std::string> s256(const std::string& verifier) {
  auto d = crypto::sha256(verifier);
  if (!d) return fail(d.error());
  return base64URL(*d);
}


}  // namespace

// ---- sign-in ----

Result<void> AuthenticateGDrive(store::LocalStorer& store) { return AuthenticateGDrive(store, AuthOptions{}); }

// Runs the sign-in on the calling thread while a second thread serves the callback. The port must
// be bound before the link is built, since the redirect address contains it. The server's handlers
// refer to local variables of this function, so each return after the thread has started must go
// through shutdown() first.
Result<void> AuthenticateGDrive(store::LocalStorer& store, const AuthOptions& opts) {
  const GoogleSettings& s = opts.settings;
  if (s.clientID.empty() || s.clientSecret.empty()) {
    return fail("google sign-in is not configured in this build", ErrorKind::Unsupported);
  }
  auto state = randomToken();
  if (!state) return std::unexpected(state.error());
  auto verifier = randomToken();
  if (!verifier) return std::unexpected(verifier.error());
  auto challenge = s256(*verifier);
  if (!challenge) return std::unexpected(challenge.error());

  httplib::Server srv;
  // Closes a connection after one answer, so an idle browser connection does not hold up the join
  // in shutdown().
  srv.set_keep_alive_max_count(1);
  int port = srv.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    return failWrap("failed to start local listener: ",
                    Error("listen tcp 127.0.0.1:0: cannot bind", ErrorKind::Network));
  }
  // The token exchange has to repeat exactly the redirect address sent in the link, so both use
  // this string.
  const std::string redirect = fmt::format("http://127.0.0.1:{}/oauth/callback", port);

  // The one message from the callback server to the waiting flow.
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::variant<std::string, Error>> message;
  auto deliver = [&](std::variant<std::string, Error> m) {
    std::lock_guard lk(mu);
    // The first message wins; a reloaded callback page cannot replace the result.
    if (!message) message = std::move(m);
    cv.notify_all();
  };

  const std::string expectedState = *state;
  srv.Get("/oauth/callback", [&](const httplib::Request& req, httplib::Response& res) {
    std::string got = req.get_param_value("state");
    // Checked before the code or error is looked at, so that only an answer to this sign-in is
    // used. A missing parameter reads as an empty string and fails here as well.
    if (!crypto::equalConstantTime(got, expectedState)) {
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
    // If listening fails without a requested stop, the waiting loop must be told, or it would wait
    // for a callback that cannot arrive.
    if (!srv.listen_after_bind() && !stopping) deliver(Error("oauth callback server failed", ErrorKind::Network));
    serverDone = true;
  });
  // stop() only reaches a server that is already running.
  while (!srv.is_running() && !serverDone) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // stopping is set before stop() so that the end of listening is not reported as a failure. After
  // the join no handler can touch the local variables any more.
  auto shutdown = [&] {
    stopping = true;
    srv.stop();
    if (server.joinable()) server.join();
  };

  std::map<std::string, std::string> q = {{"access_type", "offline"},
                                          {"client_id", s.clientID},
                                          {"code_challenge", *challenge},
                                          {"code_challenge_method", "S256"},
                                          {"redirect_uri", redirect},
                                          {"response_type", "code"},
                                          {"scope", std::string(kDriveFileScope)},
                                          {"state", *state}};
  // The configured address may already have a query, in which case the parameters are added with
  // "&".
  std::string url = s.authURL + (s.authURL.find('?') == std::string::npos ? "?" : "&") + encodeForm(q);

  logger::Info("Opening browser for Google sign-in...");
  auto opened = opts.openBrowser ? opts.openBrowser(url) : platform::openSignInPage(url);
  if (!opened) {
    shutdown();
    return failWrap("failed to open browser for authentication: ", opened.error());
  }

  std::variant<std::string, Error> got{std::string()};
  {
    std::unique_lock lk(mu);
    // Testing message again after each wake-up covers spurious ones and a message delivered before
    // the wait began. With a context the wait is cut into steps of 100 ms so that a cancellation
    // is noticed.
    while (!message) {
      if (opts.ctx != nullptr) {
        if (auto e = opts.ctx->err()) {
          // The lock must be released before shutdown(): a handler may be waiting for it in
          // deliver, and the join would then never return.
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

  // The verifier leaves the program only here; the endpoint hashes it and compares the result with
  // the challenge sent in the link.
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
  // The configuration is read only now, after the wait for the browser, so changes saved in the
  // meantime are kept when it is written back.
  auto cfg = store.GetConfig();
  if (!cfg) return std::unexpected(cfg.error());
  cfg->GDriveToken = *encoded;
  auto saved = store.SaveConfig(*cfg);
  if (saved) logger::Info("Google Drive sign-in complete");
  return saved;
}

}  // namespace velkor::backup
