// The built program as a black box in browser mode: the printed address,
// the single-instance hand-over (over D-Bus and without a session bus) and
// the errors of the command line and the last-resort handler.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/file.h>

#include <regex>

#include "base/json.h"
#include "desktop/desktop_support.h"
#include "support/test_support.h"

namespace velkor::testing {
namespace {

using json::Json;

class ProgramTest : public ::testing::Test {
 protected:
  // The child's environment: a temporary home, no display, no session bus
  // (unless a test starts one), nothing opened in a browser, no endpoint on
  // the internet.
  std::vector<std::string> env() const {
    const std::string h = home.path().string();
    return {"HOME=" + h,
            "XDG_CONFIG_HOME=" + h + "/.config",
            "XDG_DATA_HOME=" + h + "/.local/share",
            "XDG_CACHE_HOME=" + h + "/.cache",
            "XDG_RUNTIME_DIR=" + runtime.path().string(),
            "TMPDIR=" + h,
            "DISPLAY=",
            "WAYLAND_DISPLAY=",
            "DBUS_SESSION_BUS_ADDRESS=" + (bus.empty() ? std::string("unix:path=/nonexistent") : bus),
            "VELKOR_NO_BROWSER=1",
            "VELKOR_ESOUI_API_URL=http://127.0.0.1:9/v3/game/ESO",
            "VELKOR_ESOUI_URL=http://127.0.0.1:9",
            "VELKOR_REGISTRY_URL=http://127.0.0.1:9/registry",
            // GLib's slice allocator hands blocks between threads in a way the
            // sanitizers cannot follow; plain malloc they can.
            "G_SLICE=always-malloc"};
  }

  std::unique_ptr<Child> launch(std::vector<std::string> args) {
    args.insert(args.begin(), VELKOR_DESKTOP_BIN);
    return std::make_unique<Child>(args, env());
  }

  // Starts the first instance in browser mode and reads its address.
  std::unique_ptr<Child> startFirst() {
    auto c = launch({"--browser", "--log-path", (home.path() / "velkor.log").string()});
    EXPECT_TRUE(c->waitForOutput("?token=")) << c->output();
    std::smatch m;
    std::string out = c->output();
    // Wait for the whole line.
    c->waitForOutput("\n", std::chrono::seconds(1));
    out = c->output();
    if (std::regex_search(out, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+)\n)"))) {
      port = std::stoi(m[1]);
      token = m[2];
    }
    EXPECT_GT(port, 0) << out;
    return c;
  }

  // Reads the event stream on a thread until `until` appears in it.
  std::thread readEvents(std::string until) {
    return std::thread([this, until] {
      httplib::Client c("127.0.0.1", port);
      c.set_read_timeout(20, 0);
      c.Get("/api/events", httplib::Headers{{"X-Velkor-Token", token}},
            [&](const httplib::Response& res) {
              // The server subscribed the stream before it sent the headers.
              std::lock_guard lock(mu);
              streamOpen = true;
              cv.notify_all();
              return res.status == 200;
            },
            [&](const char* data, size_t n) {
              std::lock_guard lock(mu);
              events.append(data, n);
              return events.find(until) == std::string::npos;
            });
      std::lock_guard lock(mu);
      streamOpen = true;
      cv.notify_all();
    });
  }

  Json call(const std::string& method) {
    httplib::Client c("127.0.0.1", port);
    auto r = c.Post("/api/call", httplib::Headers{{"X-Velkor-Token", token}},
                    R"({"id":1,"method":")" + method + R"("})", "application/json");
    if (!r) return Json();
    return Json::parse(r->body, nullptr, false);
  }

  void handOverAndCheck() {
    auto first = startFirst();
    ASSERT_GT(port, 0);
    // The page is served, then a second start with links hands them over.
    EXPECT_EQ(call("GetShellInfo").dump(), R"({"id":1,"result":{"mode":"browser","nativeDialogs":false}})");
    std::thread reader = readEvents("velkor://done");
    {
      std::unique_lock lock(mu);
      EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return streamOpen; }));
    }
    // A start without a link only raises the window.
    auto plain = launch({"--log=false"});
    EXPECT_EQ(plain->wait(), 0) << plain->output();
    auto second = launch({"--log=false", "VELKOR://no", "velkor://install?ids=1", "velkor://install?ids=2"});
    EXPECT_EQ(second->wait(), 0) << second->output();
    auto last = launch({"velkor://done"});
    EXPECT_EQ(last->wait(), 0);
    // "velkor://done" gives a velkor-uri event with "done" in it: the reader stops there.
    reader.join();
    std::lock_guard lock(mu);
    EXPECT_NE(events.find(R"(data: {"name":"velkor-uri","data":"velkor://install?ids=1"})"), std::string::npos)
        << events;
    EXPECT_EQ(events.find("ids=2"), std::string::npos) << events;
    size_t count = 0;
    for (size_t p = events.find("velkor://install"); p != std::string::npos; p = events.find("velkor://install", p + 1)) ++count;
    EXPECT_EQ(count, 1u) << events;
    first->stop();
  }

  TempHome home;
  TempDir runtime;
  std::string bus;
  int port = 0;
  std::string token;
  std::mutex mu;
  std::condition_variable cv;
  std::string events;
  bool streamOpen = false;
};

TEST_F(ProgramTest, SecondStartHandsItsLinkToTheFirstWithoutASessionBus) { handOverAndCheck(); }

TEST_F(ProgramTest, SecondStartHandsItsLinkToTheFirstOverDBus) {
#if defined(__SANITIZE_THREAD__)
  // GLib's D-Bus worker and GObject's type locks are not built for
  // ThreadSanitizer and report their own synchronisation as races.
  GTEST_SKIP() << "GLib's D-Bus machinery is not built for ThreadSanitizer";
#endif
  // A private session bus for this test.
  Child daemon({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}, env());
  if (!daemon.started() || !daemon.waitForOutput("\n", std::chrono::seconds(10))) {
    GTEST_SKIP() << "dbus-daemon not available";
  }
  std::string out = daemon.output();
  bus = out.substr(0, out.find('\n'));
  ASSERT_TRUE(bus.starts_with("unix:")) << out;
  handOverAndCheck();
}

TEST_F(ProgramTest, CommandLineErrorsGoToTheLogFile) {
  const auto log = home.path() / "custom.log";
  auto c = launch({"--log-path", log.string(), "--no-such-flag"});
  EXPECT_EQ(c->wait(), 1);
  std::string text = readFile(log);
  EXPECT_TRUE(text.starts_with("Execution error: ")) << text;
  EXPECT_NE(text.find("--no-such-flag"), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

TEST_F(ProgramTest, AFailingShellIsAFatalPanicInTheLogFile) {
  // Another process holds the single-instance lock but never answers: the
  // hand-over fails after its retries.
  std::filesystem::create_directories(runtime.path());
  int fd = ::open((runtime.path() / "app.velkor.Velkor.desktop.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  const auto log = home.path() / "velkor.log";
  auto c = launch({"--browser", "--log-path", log.string()});
  EXPECT_EQ(c->wait(std::chrono::seconds(30)), 1) << c->output();
  ::close(fd);
  std::string text = readFile(log);
  EXPECT_NE(text.find("Fatal panic: the running instance does not answer\n"), std::string::npos) << text;
}

TEST_F(ProgramTest, HelpListsTheFlags) {
  auto c = launch({"--help"});
  EXPECT_EQ(c->wait(), 0);
  std::string out = c->output();
  for (const char* s : {"Velkor Addon Manager", "--log", "Enable logging", "--log-path", "Path to the log file",
                        "--log-format", "Format of the logs: 'json' or 'text'", "--log-level",
                        "Log level (debug, info, warn, error)"}) {
    EXPECT_NE(out.find(s), std::string::npos) << s << "\n" << out;
  }
}

}  // namespace
}  // namespace velkor::testing
