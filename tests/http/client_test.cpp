/*
 * Runs the HTTP client against a local server and checks statuses, headers, redirects, request
 * bodies, streaming, size and time limits, and the kind of each error. The fixture registers its
 * routes and starts the server before each test, so a test only fills a Request for Do, or calls
 * Get, and compares the result. An HTTP error status counts as an answer, while a broken
 * connection, an exceeded limit or a cancellation gives an error instead of a response. The
 * encoding test at the end needs no server.
 */
#include "http/client.h"
#include "share/share_internal.h"
#include "support/fake_server.h"
#include "support/stalled_server.h"
#include "support/test_support.h"

namespace velkor::http {
namespace {

using namespace std::chrono_literals;

class HttpClient : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = fake.server();
    // Without an X-Name header the answer is "hello " with a trailing space, which the redirect
    // test expects.
    s.Get("/hello", [](const httplib::Request& r, httplib::Response& res) {
      res.set_header("ETag", "\"v1\"");
      res.set_content("hello " + r.get_header_value("X-Name"), "text/plain");
    });
    s.Get("/auth", [](const httplib::Request& r, httplib::Response& res) {
      // "user:pass" in Base64
      if (r.get_header_value("Authorization") != "Basic dXNlcjpwYXNz") {
        res.status = 401;
        return;
      }
      res.set_content("welcome", "text/plain");
    });
    s.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      // Longer than both the 200 ms limit and the cancellation after 100 ms in the time limit
      // test, so neither can lose to the answer.
      std::this_thread::sleep_for(600ms);
      res.set_content("late", "text/plain");
    });
    s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(1 << 20, 'x'), "application/octet-stream");
    });
    // 16 MiB of blanks as a gzip body of some KiB.
    s.Get("/bomb", [this](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Encoding", "gzip");
      res.set_content(bomb, "application/octet-stream");
    });
    // An endless body.
    s.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
        // Static because the provider runs again for each block. It never calls sink.done(), so
        // the body ends only when the client stops reading.
        static const std::string block(64 * 1024, 'x');
        return sink.write(block.data(), block.size());
      });
    });
    // The answer at once, its body in five pieces 200 ms apart.
    s.Get("/trickle", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
        // The offset is the number of bytes sent so far: 0 sends at once, 1 to 4 wait and send,
        // and 5 waits and ends the body. That makes about one second in all.
        if (offset > 0) std::this_thread::sleep_for(200ms);
        if (offset >= 5) {
          sink.done();
          return true;
        }
        return sink.write("x", 1);
      });
    });
    s.Get("/redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello"); });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("nope", "text/plain");
    });
    s.Put("/echo", [](const httplib::Request& r, httplib::Response& res) {
      // Joining the three values lets one comparison check the method, the body and the content
      // type.
      res.set_content(r.method + ":" + r.body + ":" + r.get_header_value("Content-Type"), "text/plain");
    });
    s.Delete("/echo", [](const httplib::Request& r, httplib::Response& res) { res.set_content(r.method, "text/plain"); });
    // Started last, so that the routes exist before the first request can arrive.
    fake.start();
  }
  // Declared before the server, so it is destroyed after it: the /bomb handler reads this string
  // through the captured this pointer.
  std::string bomb = share::detail::gzipCompress(std::string(16u << 20, ' ')).value();
  testing::FakeServer fake;
};

TEST_F(HttpClient, GetHeadersStatusAndRedirects) {
  auto r = Get(fake.url() + "/hello", {{"X-Name", "Velkor"}});
  ASSERT_OK(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "hello Velkor");
  // The server sent "ETag", so these two lookups show that header names match in any letter case.
  EXPECT_EQ(r->header("etag"), "\"v1\"");
  EXPECT_EQ(r->header("ETAG"), "\"v1\"");

  auto red = Get(fake.url() + "/redirect");
  ASSERT_OK(red);
  EXPECT_EQ(red->body, "hello ");
  // After a redirect this is the address that finally answered, not the one asked for.
  EXPECT_EQ(red->effectiveURL, fake.url() + "/hello");

  auto missing = Get(fake.url() + "/missing");
  ASSERT_OK(missing);  // a status is an answer, not a transport error
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "nope");
}

TEST_F(HttpClient, VerbsBodiesAndBasicAuth) {
  Request put;
  put.method = "PUT";
  put.url = fake.url() + "/echo";
  put.body = "data";
  put.headers = {{"Content-Type", "application/json"}};
  auto r = Do(put);
  ASSERT_OK(r);
  EXPECT_EQ(r->body, "PUT:data:application/json");

  Request del;
  del.method = "DELETE";
  del.url = fake.url() + "/echo";
  // Do leaves the request usable, so the same object can be sent again.
  ASSERT_OK(Do(del));
  EXPECT_EQ(Do(del)->body, "DELETE");

  Request auth;
  auth.url = fake.url() + "/auth";
  EXPECT_EQ(Do(auth)->status, 401);
  // The client builds the Authorization header from this pair; the route compares it with the
  // Base64 form of user:pass.
  auth.basicAuth = {{"user", "pass"}};
  EXPECT_EQ(Do(auth)->body, "welcome");
}

TEST_F(HttpClient, StreamingAndAbort) {
  Request req;
  req.url = fake.url() + "/big";
  size_t got = 0;
  // With a callback set, the body goes to it in chunks and the body of the response stays empty.
  // Returning true asks for more.
  req.onData = [&](std::string_view chunk) {
    got += chunk.size();
    return true;
  };
  auto r = Do(req);
  ASSERT_OK(r);
  EXPECT_EQ(got, size_t(1) << 20);
  EXPECT_TRUE(r->body.empty());

  // Returning false ends the transfer, and Do then reports an error rather than a partial
  // response.
  req.onData = [](std::string_view) { return false; };
  EXPECT_FALSE(Do(req).has_value());
}

// The body limit counts decoded bytes, kept or streamed: a small gzip body
// that expands far past it, or a body without end, stops at the limit.
TEST_F(HttpClient, BodyLimitCountsDecodedBytes) {
  // Guards the premise of the test: below 100 KiB on the wire, a limit of 1 MiB that counted
  // compressed bytes would never be reached.
  ASSERT_LT(bomb.size(), 100u * 1024);
  for (const char* path : {"/bomb", "/endless"}) {
    for (bool streamed : {false, true}) {
      SCOPED_TRACE(std::string(path) + (streamed ? " streamed" : " kept"));
      Request req;
      req.url = fake.url() + path;
      // The gzip body decodes to 16 times this limit. The endless one reaches it after 16 blocks
      // of 64 KiB and passes it with the next.
      req.maxBody = 1u << 20;
      // Keeps the endless body from holding up the test should the size limit not act.
      req.timeout = 10s;
      size_t handed = 0;
      if (streamed) {
        req.onData = [&](std::string_view chunk) {
          handed += chunk.size();
          return true;
        };
      }
      auto r = Do(req);
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(r.error().is(ErrorKind::TooLarge)) << r.error().message();
      EXPECT_TRUE(r.error().message().ends_with("answer is larger than the limit of 1 MiB")) << r.error().message();
      // The chunk that would pass the limit must not reach the callback whole. In the kept case
      // this stays 0.
      EXPECT_LE(handed, size_t(1) << 20);
    }
  }
  // Within the limit the decoded body arrives whole.
  Request req;
  req.url = fake.url() + "/bomb";
  // Exactly the decoded size, so a body that just fills the limit is still accepted.
  req.maxBody = 16u << 20;
  auto whole = Do(req);
  ASSERT_OK(whole);
  EXPECT_EQ(whole->body.size(), size_t(16) << 20);
}

TEST_F(HttpClient, TimeLimitsCancellationAndTransportErrors) {
  auto slow = Get(fake.url() + "/slow", {}, 200ms);
  ASSERT_FALSE(slow.has_value());
  EXPECT_TRUE(slow.error().is(ErrorKind::DeadlineExceeded)) << slow.error().message();

  Context ctx = Context::background().withCancel();
  // Get blocks this thread, so the cancellation has to come from another one. The jthread joins
  // when it is destroyed, before ctx, which it uses by reference.
  std::jthread canceller([&] {
    std::this_thread::sleep_for(100ms);
    ctx.cancel();
  });
  // A timeout of 0 ms does not expire at once: the request must still be running after 100 ms to
  // end as cancelled.
  auto cancelled = Get(fake.url() + "/slow", {}, 0ms, &ctx);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_TRUE(cancelled.error().is(ErrorKind::Cancelled)) << cancelled.error().message();

  // Nothing listens on port 1.
  auto refused = Get("http://127.0.0.1:1/");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().is(ErrorKind::Network));
  EXPECT_FALSE(Get("file:///etc/passwd").has_value());  // only http and https
}

// The first-byte limit gives up a server that accepted the connection and
// sends nothing, whatever the overall limit; a slow body that began in time
// is not cut by it.
TEST_F(HttpClient, FirstByteLimitGivesUpASilentServer) {
  testing::StalledServer silent;
  for (const std::string method : {"GET", "PUT"}) {
    Request req;
    req.method = method;
    req.url = silent.url() + "/anything";
    // The limit has to hold both for a request without a body and for one that sends 1000 bytes
    // first.
    req.body = method == "PUT" ? std::string(1000, 'b') : "";
    req.firstByteTimeout = 300ms;
    // Longer than the first-byte limit, so the 300 ms in the message can only come from that
    // limit.
    req.connectTimeout = 1000ms;
    auto r = Do(req);
    ASSERT_FALSE(r.has_value()) << method;
    EXPECT_TRUE(r.error().is(ErrorKind::DeadlineExceeded)) << r.error().message();
    EXPECT_EQ(r.error().message(),
              method + " " + req.url + ": no answer from the server within 300ms");
  }

  Request trickle;
  trickle.url = fake.url() + "/trickle";
  // The whole body takes about a second, but its first byte comes at once, so this limit is met.
  trickle.firstByteTimeout = 300ms;
  auto body = Do(trickle);
  ASSERT_OK(body);
  EXPECT_EQ(body->body, "xxxxx");
}

TEST(HttpEncoding, UrlAndFormEncoding) {
  // Letters and the marks ~ _ . - stay as they are; the slash is encoded too, so the function
  // suits a single part of a URL, not a whole one.
  EXPECT_EQ(urlEncode("a b/c?d=e&f~_.-"), "a%20b%2Fc%3Fd%3De%26f~_.-");
  // A space becomes a plus here, so a real plus must turn into %2B to stay distinct.
  EXPECT_EQ(formEncode("a b+c"), "a+b%2Bc");
  // The letter is two bytes in UTF-8, and each byte is encoded by itself.
  EXPECT_EQ(urlEncode("ü"), "%C3%BC");
}

}  // namespace
}  // namespace velkor::http
