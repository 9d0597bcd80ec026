/*
 * Runs a loopback HTTP server through which a browser shows the program's page, calls its methods
 * and hears its events. start() binds the port and launches the listening thread; every request
 * then passes allowed() in the pre-routing handler before a route sees it. Calls are answered
 * through the hooks, while emit() queues an event for each open stream, whose own pool thread
 * writes it out. The list of streams is guarded by subsMu and each queue by its subscriber's
 * mutex; where both are needed, subsMu is taken first.
 */
#include "shell/browser/browser_shell.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>

#include "assets/assets.h"
#include "base/crypto.h"
#include "bridge/method_table.h"
#include "logger/logger.h"
#include "platform/open.h"
#include "shell/dialog_answers.h"

namespace velkor::desktop {

namespace {

constexpr const char* kCookieName = "velkor_token";

// A plain == may stop at the first difference, so its duration would depend on how much of the
// token matched.
bool sameSecret(const std::string& a, const std::string& b) { return crypto::equalConstantTime(a, b); }

// The value of one cookie of the request's Cookie headers.
std::optional<std::string> cookieValue(const httplib::Request& req, const std::string& name) {
  size_t n = req.get_header_value_count("Cookie");
  for (size_t i = 0; i < n; ++i) {
    std::string header = req.get_header_value("Cookie", i);
    size_t pos = 0;
    while (pos < header.size()) {
      size_t end = header.find(';', pos);
      if (end == std::string::npos) end = header.size();
      std::string part = header.substr(pos, end - pos);
      size_t b = part.find_first_not_of(' ');
      part = b == std::string::npos ? "" : part.substr(b);
      // The size test keeps part[name.size()] inside the string, and the '=' test rejects longer
      // names: "velkor_token2=x" does not match. "velkor_token=" does, and yields an empty value
      // rather than nullopt.
      if (part.size() > name.size() && part.compare(0, name.size(), name) == 0 && part[name.size()] == '=') {
        return part.substr(name.size() + 1);
      }
      pos = end + 1;
    }
  }
  return std::nullopt;
}

// One open event stream: events wait here until its connection takes them.
struct Subscriber {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> pending;
  // Set once by stop() under mu; the stream then ends at its next wake-up, even with events still
  // pending.
  bool closed = false;
};

}  // namespace

// Turns 32 random bytes into 64 lowercase hex digits, high half first: 0xA7 gives "a7". Hex needs
// no escaping, so the token goes unchanged into the cookie, the header and the address.
std::string newToken() {
  unsigned char bytes[32];
  if (!crypto::randomBytes(bytes)) {
    // Without a working random source no safe token can be made.
    logger::Error("No random source for the browser-mode token");
    std::abort();
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

struct BrowserShell::Impl {
  explicit Impl(ShellHooks& h) : hooks(h) {}

  // Held by reference, so the hooks must outlive the shell.
  ShellHooks& hooks;
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::string token = newToken();

  std::mutex subsMu;
  std::list<std::shared_ptr<Subscriber>> subs;
  // Guarded by subsMu and never reset: after stop() a new event stream is answered with 503.
  bool stopped = false;
  // Under subsMu, so the counts are reported in the order they changed.
  std::function<void(int)> streamObserver;
  // Atomic because streams read it without holding subsMu.
  std::atomic<int64_t> pingMs{15000};

  // The caller holds subsMu, so the observer must not call emit(), watchStreams() or stop(), which
  // lock it again.
  void reportStreams() {
    if (streamObserver) streamObserver(static_cast<int>(subs.size()));
  }

  // The checks every request passes before any handler runs.
  bool allowed(const httplib::Request& req) const {
    const std::string p = std::to_string(port);
    const std::string host = req.get_header_value("Host");
    if (host != "127.0.0.1:" + p && host != "localhost:" + p) return false;
    // A missing Origin passes, since browsers leave it out of ordinary page loads.
    if (req.has_header("Origin")) {
      const std::string origin = req.get_header_value("Origin");
      if (origin != "http://127.0.0.1:" + p && origin != "http://localhost:" + p) return false;
    }
    // A wrong cookie does not refuse the request. Cookies are not separated by port, so one from
    // an earlier run may still be sent, and the header or the query must then be able to prove the
    // token.
    if (auto c = cookieValue(req, kCookieName); c && sameSecret(*c, token)) return true;
    if (req.has_header("X-Velkor-Token") && sameSecret(req.get_header_value("X-Velkor-Token"), token)) return true;
    // The hand-over address: the page itself, once, with the token in the query.
    return req.method == "GET" && req.path == "/" && req.has_param("token") &&
           sameSecret(req.get_param_value("token"), token);
  }

  // Answers with `body` as it is. The server would otherwise compress text and
  // JSON answers when the browser accepts it, with Brotli first: on the
  // loopback that costs far more than it saves (2.2 s for a 1.9 MB catalogue
  // answer, against 0.05 s uncompressed). A body given through a provider
  // with its length is sent unchanged.
  static void setUncompressed(httplib::Response& res, std::string body, const std::string& type) {
    // The provider runs after the handler has returned, so the body is kept alive by the shared
    // pointer in the lambda.
    auto data = std::make_shared<std::string>(std::move(body));
    res.set_content_provider(data->size(), type,
                             [data](size_t offset, size_t length, httplib::DataSink& sink) {
                               sink.write(data->data() + offset, std::min(length, data->size() - offset));
                               return true;
                             });
  }

  void serveAsset(const httplib::Request& req, httplib::Response& res) {
    auto body = loadAsset(req.path);
    if (!body) {
      res.status = 404;
      res.set_content("not found", "text/plain; charset=utf-8");
      return;
    }
    res.set_header("Cache-Control", "no-store");
    // "/" has no extension to take a type from, so it is typed as index.html.
    setUncompressed(res, std::move(*body), mimeTypeFor(req.path == "/" ? "index.html" : req.path));
  }

  void routes() {
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      // Set before the check, so that the 403 answer carries these headers too.
      res.set_header("X-Content-Type-Options", "nosniff");
      res.set_header("X-Frame-Options", "DENY");
      res.set_header("Referrer-Policy", "no-referrer");
      if (allowed(req)) return httplib::Server::HandlerResponse::Unhandled;
      res.status = 403;
      res.set_content("forbidden", "text/plain; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    });

    server.Post("/api/call", [this](const httplib::Request& req, httplib::Response& res) {
      Json request = Json::parse(req.body, nullptr, false);
      if (request.is_discarded()) {
        res.status = 400;
        res.set_content(dumpJSON(Json{{"error", "malformed request: not JSON"}}), "application/json");
        return;
      }
      CallReply r = hooks.call(request);
      // Only the malformed flag changes the status, so a 200 alone does not tell that the method
      // succeeded.
      res.status = r.malformed ? 400 : 200;
      setUncompressed(res, dumpJSON(r.reply), "application/json");
    });

    server.Post("/api/log", [](const httplib::Request& req, httplib::Response& res) {
      Json entry = Json::parse(req.body, nullptr, false);
      // Text that is not JSON parses to a discarded value, which is no object, so this test
      // catches it as well.
      if (!entry.is_object() || !entry.contains("message") || !entry["message"].is_string()) {
        res.status = 400;
        return;
      }
      std::string level = entry.value("level", "info");
      logger::log(logger::parseLevel(level), "Page: " + entry["message"].get<std::string>());
      res.status = 204;
    });

    server.Get("/api/events", [this](const httplib::Request&, httplib::Response& res) {
      auto sub = std::make_shared<Subscriber>();
      {
        // Checking stopped and joining the list under one lock leaves no gap: a stream is either
        // refused here or found and closed by stop().
        std::lock_guard lock(subsMu);
        if (stopped) {
          res.status = 503;
          return;
        }
        subs.push_back(sub);
        reportStreams();
      }
      res.set_header("Cache-Control", "no-store");
      res.set_chunked_content_provider(
          "text/event-stream",
          [this, sub](size_t, httplib::DataSink& sink) {
            const std::chrono::milliseconds ping(pingMs.load());
            std::unique_lock lock(sub->mu);
            // A quiet stream times out here and sends a comment line, which event-stream readers
            // ignore. When that write fails, the provider returns false and the stream is
            // released, so a page that went away is dropped from the count.
            if (!sub->cv.wait_for(lock, ping, [&] { return sub->closed || !sub->pending.empty(); })) {
              lock.unlock();
              static const std::string ping = ": ping\n\n";
              return sink.write(ping.data(), ping.size());
            }
            if (sub->closed) {
              lock.unlock();
              sink.done();
              return true;
            }
            std::deque<std::string> out;
            // Taking the whole queue at once lets the slow writes run without the lock; otherwise
            // broadcast() would wait for this connection while holding subsMu.
            out.swap(sub->pending);
            lock.unlock();
            for (const std::string& m : out) {
              if (!sink.write(m.data(), m.size())) return false;
            }
            return true;
          },
          [this, sub](bool) {
            // Runs when the stream ends for whatever reason. It takes subsMu without holding
            // sub->mu, which keeps the lock order.
            std::lock_guard lock(subsMu);
            subs.remove(sub);
            reportStreams();
          });
    });

    server.Get("/", [this](const httplib::Request& req, httplib::Response& res) {
      if (req.has_param("token")) {
        // allowed() checked it: keep it in the cookie and take it out of the address.
        res.set_header("Set-Cookie", std::string(kCookieName) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
        // The browser comes back to "/" without the query, now with the cookie, and gets the page.
        res.set_redirect("/", 302);
        return;
      }
      serveAsset(req, res);
    });
    // Handlers are tried in the order they were added, so this catch-all must stay after the other
    // GET routes.
    server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { serveAsset(req, res); });
  }

  // Reaches only the streams open at this moment; nothing is kept for a page that connects later.
  void broadcast(const std::string& message) {
    std::lock_guard lock(subsMu);
    for (const auto& s : subs) {
      std::lock_guard sl(s->mu);
      s->pending.push_back(message);
      s->cv.notify_one();
    }
  }
};

BrowserShell::BrowserShell(ShellHooks& hooks) : impl_(std::make_unique<Impl>(hooks)) { impl_->routes(); }

BrowserShell::~BrowserShell() { stop(); }

void BrowserShell::watchStreams(std::function<void(int open)> observer, std::chrono::milliseconds ping) {
  std::lock_guard lock(impl_->subsMu);
  impl_->streamObserver = std::move(observer);
  // At least 10 ms, so a ping of 0 cannot make the streams spin. A wait already under way keeps
  // its old length.
  impl_->pingMs = std::max<int64_t>(ping.count(), 10);
}

Result<void> BrowserShell::start() {
  // Calls may wait for the network or the user; event streams hold a thread each.
  impl_->server.new_task_queue = [] { return new httplib::ThreadPool(16); };
  // An idle kept-alive connection occupies a pool thread, here for at most 5 seconds.
  impl_->server.set_keep_alive_timeout(5);
  // The port must be stored before the listening thread starts, because allowed() reads it without
  // a lock.
  impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) return fail("failed to listen on 127.0.0.1");
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return {};
}

// Closes the streams first, because the join waits for the pool threads and a quiet stream could
// sleep for a whole ping interval, 15 seconds by default. On a second call, such as the
// destructor's, the thread is no longer joinable and the server part is skipped.
void BrowserShell::stop() {
  {
    std::lock_guard lock(impl_->subsMu);
    impl_->stopped = true;
    for (const auto& s : impl_->subs) {
      std::lock_guard sl(s->mu);
      s->closed = true;
      s->cv.notify_one();
    }
  }
  if (impl_->thread.joinable()) {
    impl_->server.stop();
    impl_->thread.join();
  }
}

int BrowserShell::port() const { return impl_->port; }
const std::string& BrowserShell::token() const { return impl_->token; }
// Meaningful only after start() has succeeded; until then the port is 0.
std::string BrowserShell::address() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/?token=" + impl_->token;
}

// The blank line marks the end of one event in the event-stream format.
void BrowserShell::emit(const Event& event) { impl_->broadcast("data: " + dumpJSON(toJSON(event)) + "\n\n"); }

// Kind and options are ignored, as no native dialog opens here. Configured answers win over the
// typed path; an empty typed path still counts as an answer, and only a missing one fails.
Result<std::string> BrowserShell::dialog(DialogKind, const DialogOptions&, const std::optional<std::string>& typed) {
  if (dialogAnswersConfigured()) return nextDialogAnswer();
  if (!typed) return fail("no file dialog available");
  return *typed;
}

Result<void> BrowserShell::openURL(const std::string& url) { return platform::openURL(url); }
Result<void> BrowserShell::openFolder(const std::string& path) { return platform::openFolder(path); }

}  // namespace velkor::desktop
