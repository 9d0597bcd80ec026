// Browser mode's web server: the token, Host and Origin checks in front of
// every route, the token hand-over, calls and server-sent events.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>

#include "bridge/method_table.h"
#include "shell/browser/browser_shell.h"
#include "support/test_support.h"

namespace velkor::desktop {
namespace {

// A running browser shell on the loopback, with a call hook that counts and echoes. The counter
// tells whether a request got past the checks, which the status alone would not prove.
class BrowserModeTest : public ::testing::Test {
 protected:
  // The shell is given the hooks before they are filled in, so it has to refer to this object and
  // not to a copy. The members are declared in that order too, which means the shell is destroyed
  // before the hooks it uses.
  BrowserModeTest() : shell(hooks) {
    hooks.call = [this](const Json& request) {
      ++calls;
      CallReply r;
      // The method's name is echoed as the result, so a reply shows which request it belongs to
      // without any real method being run.
      r.reply = {{"id", request.value("id", Json())}, {"result", request.value("method", "")}};
      return r;
    };
    EXPECT_OK(shell.start());
    // The port is known only once the shell has started, so host is filled in last.
    host = "127.0.0.1:" + std::to_string(shell.port());
  }

  // A new client for each request, so no connection or cookie carries over from one to the next.
  // The Result is empty if no answer came at all, hence the check before each look at the status.
  httplib::Result post(const std::string& path, const httplib::Headers& headers, const std::string& body) {
    httplib::Client c("127.0.0.1", shell.port());
    return c.Post(path.c_str(), headers, body, "application/json");
  }
  httplib::Result get(const std::string& path, const httplib::Headers& headers) {
    httplib::Client c("127.0.0.1", shell.port());
    return c.Get(path.c_str(), headers);
  }

  ShellHooks hooks;
  std::atomic<int> calls{0};
  BrowserShell shell;
  std::string host;
};

TEST_F(BrowserModeTest, RequestsWithoutTheRightTokenHostOrOriginGet403AndRunNothing) {
  const std::string tok = shell.token();
  const std::string origin = "http://" + host;
  const std::string body = R"({"id":1,"method":"GetVersion"})";
  // Each row breaks one thing. The Host and Origin rows carry the right token, so their 403 can
  // come only from the header under test. The altered tokens keep the full length, apart from the
  // row that tests a short one.
  struct Case {
    const char* what;
    httplib::Headers headers;
  } cases[] = {
      {"no token", {{"Host", host}}},
      {"wrong token header", {{"Host", host}, {"X-Velkor-Token", tok.substr(1) + "0"}}},
      {"short token header", {{"Host", host}, {"X-Velkor-Token", tok.substr(0, 10)}}},
      {"wrong cookie", {{"Host", host}, {"Cookie", "velkor_token=" + std::string(tok.size(), 'a')}}},
      {"token in another cookie", {{"Host", host}, {"Cookie", "other=" + tok}}},
      {"foreign host (DNS rebinding)", {{"Host", "evil.example:" + std::to_string(shell.port())}, {"X-Velkor-Token", tok}}},
      {"loopback host, other port", {{"Host", "127.0.0.1:1"}, {"X-Velkor-Token", tok}}},
      {"foreign origin", {{"Host", host}, {"X-Velkor-Token", tok}, {"Origin", "http://evil.example"}}},
      {"origin of another port", {{"Host", host}, {"X-Velkor-Token", tok}, {"Origin", "http://127.0.0.1:1"}}},
      {"null origin", {{"Host", host}, {"X-Velkor-Token", tok}, {"Origin", "null"}}},
  };
  // Every row is tried on three routes, a call, a page file and the event stream, since a check
  // missing from one of them would otherwise go unnoticed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = post("/api/call", c.headers, body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    auto page = get("/index.html", c.headers);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 403);
    auto events = get("/api/events", c.headers);
    ASSERT_TRUE(events);
    EXPECT_EQ(events->status, 403);
  }
  // The query token opens only the hand-over of the page itself.
  auto viaQuery = post("/api/call?token=" + tok, {{"Host", host}}, body);
  ASSERT_TRUE(viaQuery);
  EXPECT_EQ(viaQuery->status, 403);
  auto wrongQuery = get("/?token=" + tok.substr(1) + "0", {{"Host", host}});
  ASSERT_TRUE(wrongQuery);
  EXPECT_EQ(wrongQuery->status, 403);
  // The hook was not reached by any of these requests, so they were refused before a method could
  // run and not just answered with 403 afterwards.
  EXPECT_EQ(calls.load(), 0);
}

TEST_F(BrowserModeTest, TheRightTokenReachesTheMethods) {
  const std::string tok = shell.token();
  // A hex digit holds 4 bits, so 32 digits make 128.
  EXPECT_GE(tok.size(), 32u);  // at least 128 bits as hex
  EXPECT_NE(tok, newToken());

  // The printed address hands the token over as a cookie and drops it from the address.
  auto handOver = get("/?token=" + tok, {{"Host", host}});
  ASSERT_TRUE(handOver);
  // The redirect goes to the bare "/", so the token doesn't stay in the address bar.
  EXPECT_EQ(handOver->status, 302);
  EXPECT_EQ(handOver->get_header_value("Location"), "/");
  // HttpOnly keeps the token out of reach of scripts in the page, and SameSite=Strict stops the
  // browser from sending it along with requests started by other sites.
  EXPECT_EQ(handOver->get_header_value("Set-Cookie"),
            "velkor_token=" + tok + "; Path=/; HttpOnly; SameSite=Strict");

  const std::string body = R"({"id":7,"method":"GetVersion"})";
  // Four accepted forms: the cookie among others, the header without an Origin, and the header
  // with an Origin that matches the Host, once as localhost and once as 127.0.0.1. A missing
  // Origin is allowed; a wrong one is refused in the test above.
  for (const httplib::Headers& h : {httplib::Headers{{"Host", host}, {"Cookie", "a=b; velkor_token=" + tok}},
                                    httplib::Headers{{"Host", host}, {"X-Velkor-Token", tok}},
                                    httplib::Headers{{"Host", "localhost:" + std::to_string(shell.port())},
                                                     {"X-Velkor-Token", tok},
                                                     {"Origin", "http://localhost:" + std::to_string(shell.port())}},
                                    httplib::Headers{{"Host", host}, {"X-Velkor-Token", tok}, {"Origin", "http://" + host}}}) {
    auto r = post("/api/call", h, body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, R"({"id":7,"result":"GetVersion"})");
  }
  // One per accepted form. The hand-over request was no call and doesn't count.
  EXPECT_EQ(calls.load(), 4);

  // The token is right, so the request passes the checks and fails only on its body: 400 and not
  // 403.
  auto malformed = post("/api/call", {{"Host", host}, {"X-Velkor-Token", tok}}, "{not json");
  ASSERT_TRUE(malformed);
  EXPECT_EQ(malformed->status, 400);
  EXPECT_EQ(Json::parse(malformed->body).dump(), R"({"error":"malformed request: not JSON"})");

  auto page = get("/", {{"Host", host}, {"Cookie", "velkor_token=" + tok}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page->body.find("<html"), std::string::npos);
  auto missing = get("/nope.js", {{"Host", host}, {"X-Velkor-Token", tok}});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  // A path that climbs out of the page's folder is answered like any unknown file.
  auto escape = get("/../CMakeLists.txt", {{"Host", host}, {"X-Velkor-Token", tok}});
  ASSERT_TRUE(escape);
  EXPECT_EQ(escape->status, 404);
}

// On the loopback, compressing costs more than it saves (Brotli took 2.2 s on
// a 1.9 MB catalogue answer): answers and page files go out as they are, even
// to a browser that accepts compressed ones.
TEST_F(BrowserModeTest, AnswersAreNotCompressed) {
  const std::string tok = shell.token();
  std::string big = "[";
  for (int i = 0; i < 20000; ++i) big += "\"catalogue entry text\",";
  // The closing 0 follows the last comma, which makes the text valid JSON with 20,000 strings and
  // one number, 20,001 elements in all.
  big += "0]";
  // The hook is replaced while the server is running, between requests. It refers to big, which
  // outlives the requests below.
  hooks.call = [&big](const Json& request) {
    CallReply r;
    r.reply = {{"id", request.value("id", Json())}, {"result", Json::parse(big)}};
    return r;
  };
  for (const char* accepted : {"br", "gzip, deflate, br", "gzip"}) {
    SCOPED_TRACE(accepted);
    httplib::Headers h{{"Host", host}, {"X-Velkor-Token", tok}, {"Accept-Encoding", accepted}};
    auto call = post("/api/call", h, R"({"id":1,"method":"GetCatalog"})");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->status, 200);
    EXPECT_FALSE(call->has_header("Content-Encoding")) << call->get_header_value("Content-Encoding");
    // The size shows that the large answer arrived complete, not only that the header was absent.
    EXPECT_EQ(Json::parse(call->body)["result"].size(), 20001u);
    auto page = get("/", h);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_FALSE(page->has_header("Content-Encoding")) << page->get_header_value("Content-Encoding");
    EXPECT_NE(page->body.find("<html"), std::string::npos);
  }
}

TEST_F(BrowserModeTest, EventsArriveAsServerSentEvents) {
  const std::string tok = shell.token();
  std::mutex mu;
  std::condition_variable cv;
  std::string received;
  // The stream has no end of its own, so it is read on a second thread while the test emits events
  // on this one.
  std::thread reader([&] {
    httplib::Client c("127.0.0.1", shell.port());
    c.set_read_timeout(10, 0);
    c.Get("/api/events", httplib::Headers{{"Host", host}, {"X-Velkor-Token", tok}},
          [&](const httplib::Response& res) {
            EXPECT_EQ(res.status, 200);
            EXPECT_EQ(res.get_header_value("Content-Type"), "text/event-stream");
            return true;
          },
          [&](const char* data, size_t n) {
            std::lock_guard lock(mu);
            received.append(data, n);
            cv.notify_all();
            // Returning false ends the request. The whole text received so far is searched,
            // because an event may arrive split over several pieces.
            return received.find("last") == std::string::npos;
          });
  });
  // Emit until the stream is connected and the first event came through.
  {
    std::unique_lock lock(mu);
    // The stream may not be open yet when the first probe goes out, so the probe is repeated, up
    // to 200 times with waits of 20 ms, about four seconds in all.
    for (int i = 0; i < 200 && received.empty(); ++i) {
      // The lock is released while emitting, because the reader needs it to store what arrives.
      // The loop condition is again checked with the lock held.
      lock.unlock();
      shell.emit(Event{"probe", std::nullopt});
      lock.lock();
      cv.wait_for(lock, std::chrono::milliseconds(20), [&] { return !received.empty(); });
    }
  }
  shell.emit(Event{"velkor-uri", Json("velkor://x")});
  // A null value and no value are different: this event carries "data":null, while the probe, sent
  // without a value, has no data field at all.
  shell.emit(Event{"app-update-not-found", Json(nullptr)});
  shell.emit(Event{"last", std::nullopt});
  // After the join nobody else touches received, so the checks below read it without the lock.
  reader.join();
  EXPECT_NE(received.find("data: {\"name\":\"probe\"}\n\n"), std::string::npos) << received;
  EXPECT_NE(received.find("data: {\"name\":\"velkor-uri\",\"data\":\"velkor://x\"}\n\n"), std::string::npos);
  EXPECT_NE(received.find("data: {\"name\":\"app-update-not-found\",\"data\":null}\n\n"), std::string::npos);
}

// What the Windows program's page-closed rule listens to: the number of
// open streams, also when the browser drops a connection without a word.
TEST_F(BrowserModeTest, OpenStreamsAreCountedAsPagesComeAndGo) {
  std::mutex mu;
  std::vector<int> counts;
  shell.watchStreams(
      [&](int open) {
        std::lock_guard lock(mu);
        counts.push_back(open);
      },
      std::chrono::milliseconds(50));
  // Waits up to five seconds for the complete history to match, because the counts are reported
  // from the server's side at some later moment. Comparing the whole list also catches a doubled
  // or missing report.
  auto seen = [&](const std::vector<int>& want) {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lock(mu);
        if (counts == want) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard lock(mu);
    return counts == want;
  };
  const std::string tok = shell.token();
  // A page that reads its first ping and then goes away.
  auto page = [&] {
    httplib::Client c("127.0.0.1", shell.port());
    c.set_read_timeout(10, 0);
    // Returning false on the first data drops the connection, just like a page that is closed
    // without saying so.
    c.Get("/api/events", httplib::Headers{{"Host", host}, {"X-Velkor-Token", tok}},
          [](const httplib::Response&) { return true; }, [](const char*, size_t) { return false; });
  };
  std::thread first(page);
  // The first page is finished before the others start, so the history begins with exactly 1, 0.
  first.join();
  EXPECT_TRUE(seen({1, 0}));
  std::thread second(page), third(page);
  second.join();
  third.join();
  // The two pages may overlap, giving 1, 2, 1, 0, or follow each other, giving 1, 0, 1, 0. Either
  // way there are four reports after the first two.
  EXPECT_TRUE(seen({1, 0, 1, 2, 1, 0}) || seen({1, 0, 1, 0, 1, 0})) << "each change reported, in order";
  // A refused request is no page.
  auto refused = get("/api/events", httplib::Headers{{"Host", host}});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  // There is no event to wait for when nothing should happen, so the test leaves time for a wrong
  // report to arrive before it looks. Six entries mean that the refused request added none.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::lock_guard lock(mu);
  EXPECT_EQ(counts.back(), 0);
  EXPECT_TRUE(counts.size() == 6u) << counts.size();
}

TEST_F(BrowserModeTest, DialogsTakeTheTypedPathOrSayThereIsNone) {
  // No typed path at all is an error, which sets it apart from the empty path further down: that
  // one is a cancelled dialog and succeeds with an empty string.
  auto none = shell.dialog(DialogKind::Folder, DialogOptions{.title = "t"}, std::nullopt);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "no file dialog available");
  auto typed = shell.dialog(DialogKind::Folder, DialogOptions{.title = "t"}, std::string("/home/me/AddOns"));
  ASSERT_OK(typed);
  EXPECT_EQ(*typed, "/home/me/AddOns");
  auto cancelled = shell.dialog(DialogKind::SaveFile, DialogOptions{}, std::string());
  ASSERT_OK(cancelled);
  EXPECT_EQ(*cancelled, "");

  // A file of answers wins over the typed path: consumed in order, an empty line cancels.
  velkor::testing::TempDir dir;
  // Three answers, the middle one an empty line. It must be returned as a cancelled dialog and not
  // skipped, or the third call would find nothing left.
  velkor::testing::writeFile(dir / "answers", "/games/AddOns\n\n/backups\n");
  ::setenv("VELKOR_DIALOG_ANSWERS", (dir / "answers").c_str(), 1);
  std::vector<std::string> got;
  for (int i = 0; i < 3; ++i) {
    // "/typed" is offered every time and must not show up in the results, since the file takes
    // precedence.
    auto r = shell.dialog(DialogKind::Folder, DialogOptions{}, std::string("/typed"));
    ASSERT_OK(r);
    got.push_back(*r);
  }
  // The fourth call finds the file used up. It reports an error of its own instead of starting
  // again from the first line.
  auto exhausted = shell.dialog(DialogKind::Folder, DialogOptions{}, std::nullopt);
  ::unsetenv("VELKOR_DIALOG_ANSWERS");
  EXPECT_EQ(got, (std::vector<std::string>{"/games/AddOns", "", "/backups"}));
  ASSERT_FALSE(exhausted.has_value());
  EXPECT_EQ(exhausted.error().message(), "no dialog answer left");
}

}  // namespace
}  // namespace velkor::desktop
