#include "http/client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <strings.h>

#include <cctype>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/fs.h"
#include "base/text.h"
#include "platform/tls.h"

namespace velkor::http {

namespace {

// Threads that arrive while the first one initialises curl wait in call_once until it is done.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Easy handles are reused: curl keeps its connection cache in the handle,
// so later requests reuse connections. Idle handles wait in one pool that
// every thread takes from, not in thread-local objects: a thread-local
// handle is cleaned up by the thread's exit, and with mingw-w64's runtime
// that cleanup crashed inside curl (Curl_conn_ev_data_detach) when a worker
// pool's threads ended. The pool itself is never destroyed, since a request
// may still run in a detached thread while the program exits.
class HandlePool {
 public:
  CURL* take() {
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        CURL* h = idle_.back();
        idle_.pop_back();
        return h;
      }
    }
    globalInit();
    return curl_easy_init();
  }
  void give(CURL* h) {
    if (h == nullptr) return;
    // Forget the finished request's buffers and callbacks (they pointed
    // into its stack frame) before anything else can reach them.
    curl_easy_reset(h);
    {
      std::lock_guard lock(mu_);
      if (idle_.size() < kMaxIdle) {
        idle_.push_back(h);
        return;
      }
    }
    curl_easy_cleanup(h);
  }

 private:
  static constexpr size_t kMaxIdle = 16;
  std::mutex mu_;
  std::vector<CURL*> idle_;
};

HandlePool& handlePool() {
  static auto* pool = new HandlePool;  // never destroyed, see above
  return *pool;
}

// A handle of the pool for one request, given back when the request ends.
struct Handle {
  CURL* h = handlePool().take();
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { handlePool().give(h); }
};

struct Transfer {
  const Request* req;
  Response* resp;
  bool aborted = false;
  bool tooLarge = false;
  size_t received = 0;  // body bytes after decoding
  bool answered = false;  // a byte of the answer (status line, header or body) has arrived
  bool stalled = false;   // given up: no answer within the first-byte limit
  // When the request had been sent whole, from when the wait for the answer
  // counts; unset until then.
  std::optional<std::chrono::steady_clock::time_point> sent;
};

size_t onBody(char* ptr, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  t->answered = true;
  t->received += len;
  if (t->req->maxBody > 0 && t->received > t->req->maxBody) {
    t->tooLarge = true;
    return 0;  // makes curl stop with CURLE_WRITE_ERROR
  }
  if (t->req->onData) {
    if (!t->req->onData(std::string_view(ptr, len))) {
      t->aborted = true;
      return 0;  // makes curl stop with CURLE_WRITE_ERROR
    }
    return len;
  }
  t->resp->body.append(ptr, len);
  return len;
}

size_t onHeader(char* ptr, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  t->answered = true;
  std::string_view line(ptr, len);
  if (line.starts_with("HTTP/")) {
    t->resp->headers.clear();  // a new response (after a redirect or 100-continue)
    return len;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  std::string name(line.substr(0, colon));
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
    value.remove_suffix(1);
  }
  t->resp->headers.emplace_back(std::move(name), std::string(value));
  return len;
}

// Called by curl while the transfer runs (at least once a second, also when
// nothing arrives): cancellation and the first-byte limit.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  if (t->req->ctx != nullptr && t->req->ctx->done()) return 1;
  if (t->req->firstByteTimeout.count() > 0 && !t->answered) {
    const auto now = std::chrono::steady_clock::now();
    if (!t->sent && ulnow >= ultotal) t->sent = now;
    if (t->sent && now - *t->sent >= t->req->firstByteTimeout) {
      t->stalled = true;
      return 1;
    }
  }
  return 0;
}

// "10s", "1.5s", "250ms"
std::string durationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  if (d.count() > 1000) return fmt::format("{:.1f}s", static_cast<double>(d.count()) / 1000.0);
  return fmt::format("{}ms", d.count());
}

}  // namespace

// A missing header and a header with an empty value both give an empty string.
std::string Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k.size() != name.size()) continue;
    bool eq = true;
    for (size_t i = 0; i < k.size() && eq; ++i) {
      eq = k[i] == std::tolower(static_cast<unsigned char>(name[i]));
    }
    if (eq) return v;
  }
  return "";
}

Result<Response> Do(const Request& req) {
  if (req.ctx != nullptr) {
    if (auto e = req.ctx->err()) return failWrap(req.method + " " + text::quoted(req.url) + ": ", *e, e->kind());
  }
  Handle handle;
  CURL* h = handle.h;
  if (h == nullptr) return fail("failed to initialise HTTP client", ErrorKind::Network);
  curl_easy_reset(h);

  Response resp;
  Transfer t{&req, &resp};
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");  // any encoding curl can decode
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  if (const std::string* roots = platform::trustedRootsPem()) {
    curl_blob blob{const_cast<char*>(roots->data()), roots->size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
  }
  if (req.followRedirects) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  }

  auto limit = req.timeout;
  if (req.ctx != nullptr && req.ctx->deadline()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*req.ctx->deadline() -
                                                                      Context::Clock::now());
    if (left <= std::chrono::milliseconds(0)) left = std::chrono::milliseconds(1);
    if (limit.count() == 0 || left < limit) limit = left;
  }
  if (limit.count() > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  if (req.connectTimeout.count() > 0) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connectTimeout.count()));
  }

  if (req.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    if (req.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    if (!req.body.empty() || req.method == "POST" || req.method == "PUT") {
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    }
  }

  struct curl_slist* list = nullptr;
  bool hasContentType = false;
  for (const auto& [k, v] : req.headers) {
    list = curl_slist_append(list, (k + ": " + v).c_str());
    if (k.size() == 12 && strncasecmp(k.c_str(), "content-type", 12) == 0) hasContentType = true;
  }
  // curl would otherwise add "Expect: 100-continue" and a form content type.
  // With SigV4, curl 7.88 signs these blanking entries as empty headers it
  // never sends, which breaks the signature: there the wait for "100
  // Continue" is cut short instead.
  bool signing = !req.sigV4.empty() && req.sigV4Keys;
  if (signing) {
    curl_easy_setopt(h, CURLOPT_EXPECT_100_TIMEOUT_MS, 1L);
  } else {
    list = curl_slist_append(list, "Expect:");
    if (!hasContentType && !req.body.empty()) list = curl_slist_append(list, "Content-Type:");
  }
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerGuard(list, curl_slist_free_all);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);

  if (req.basicAuth) {
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(h, CURLOPT_USERNAME, req.basicAuth->first.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, req.basicAuth->second.c_str());
  }
  if (!req.sigV4.empty() && req.sigV4Keys) {
    curl_easy_setopt(h, CURLOPT_AWS_SIGV4, req.sigV4.c_str());
    curl_easy_setopt(h, CURLOPT_USERNAME, req.sigV4Keys->first.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, req.sigV4Keys->second.c_str());
  }

  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    std::string prefix = req.method + " " + text::quoted(req.url) + ": ";
    if (req.ctx != nullptr) {
      if (auto e = req.ctx->err()) return failWrap(prefix, *e, e->kind());
    }
    if (t.tooLarge) {
      return fail(prefix + "answer is larger than the limit of " + fs::sizeText(req.maxBody), ErrorKind::TooLarge);
    }
    if (t.aborted) return fail(prefix + "transfer aborted by the receiver", ErrorKind::Io);
    if (t.stalled) {
      return fail(prefix + "no answer from the server within " + durationText(req.firstByteTimeout),
                  ErrorKind::DeadlineExceeded);
    }
    std::string detail = errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(rc);
    ErrorKind kind = rc == CURLE_OPERATION_TIMEDOUT ? ErrorKind::DeadlineExceeded : ErrorKind::Network;
    return fail(prefix + detail, kind);
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &resp.status);
  char* eff = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff != nullptr) resp.effectiveURL = eff;
  return resp;
}

Result<Response> Get(const std::string& url, const Headers& headers, std::chrono::milliseconds timeout,
                     const Context* ctx) {
  Request r;
  r.url = url;
  r.headers = headers;
  r.timeout = timeout;
  r.ctx = ctx;
  return Do(r);
}

namespace {
// Works byte by byte, so a UTF-8 character gives one escape per byte: C3 A9 becomes %C3%A9. The
// text "a b+c" becomes "a%20b%2Bc", or "a+b%2Bc" with plusForSpace. A slash is escaped too, so a
// path has to be encoded segment by segment.
std::string encode(std::string_view s, bool plusForSpace) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ' && plusForSpace) {
      out.push_back('+');
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}
}  // namespace

std::string urlEncode(std::string_view s) { return encode(s, false); }
std::string formEncode(std::string_view s) { return encode(s, true); }

}  // namespace velkor::http
