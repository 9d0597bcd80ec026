// The client used from threads that end: worker pools (previews of shared
// lists, update checks) start threads that make a few requests each and end.
// Built for Windows too, where curl's handles outliving such a thread once
// crashed the program.
#include <atomic>
#include <thread>
#include <vector>

#include "http/client.h"
#include "support/fake_server.h"
#include "support/test_support.h"

namespace velkor::http {
namespace {

TEST(HttpThreads, RequestsFromThreadsThatEndOneAfterAnother) {
  testing::FakeServer fake;
  fake.server().Get("/hello", [](const httplib::Request& r, httplib::Response& res) {
    res.set_content("hello " + r.get_header_value("X-Name"), "text/plain");
  });
  fake.start();
  std::atomic<int> ok{0};
  for (int round = 0; round < 6; ++round) {
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i) {
      workers.emplace_back([&] {
        for (int n = 0; n < 3; ++n) {
          auto r = Get(fake.url() + "/hello");
          if (r && r->status == 200) ++ok;
        }
      });
    }
    for (auto& t : workers) t.join();
  }
  EXPECT_EQ(ok.load(), 6 * 4 * 3);
  // The connections the ended threads left behind serve this thread.
  auto last = Get(fake.url() + "/hello", {{"X-Name", "after"}});
  ASSERT_OK(last);
  EXPECT_EQ(last->body, "hello after");
}

}  // namespace
}  // namespace velkor::http
