// Drives the desktop program `velkor` as a black box through its browser-mode
// bridge: the built binary is started with `--browser` in a temporary home
// with the ESOUI and registry endpoints pointed at in-process fakes, the
// address it prints (with its token) is read from its standard output, calls
// go to POST /api/call through a real HTTP client, and the server-sent events
// of GET /api/events are collected on a thread of their own.
//
// Dialogs are answered the way the page does in browser mode: the path the
// user typed goes along as the last argument (empty text = cancelled).
//
// One program serves a whole test suite (BridgeSuite below): ctest runs the
// suites of this folder one process each, and every test switches to a fresh
// game context of its own (freshContext) so earlier tests leave nothing behind
// that a later one sees.
#pragma once

#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_esoui.h"
#include "support/fake_registry.h"
#include "support/test_support.h"

extern char** environ;

#ifndef VELKOR_DESKTOP_BIN
#define VELKOR_DESKTOP_BIN ""
#endif

namespace velkor::testing {

using BJson = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Sanitizer builds run the program several times slower.
inline std::chrono::milliseconds slowFactor(std::chrono::milliseconds d) {
  const char* ts = std::getenv("TSAN_OPTIONS");
  const char* as = std::getenv("ASAN_OPTIONS");
  return (ts != nullptr && *ts != '\0') || (as != nullptr && *as != '\0') ? d * 4 : d;
}

struct BridgeEvent {
  std::string name;
  bool hasData = false;  // the event carried a "data" key (null counts as carried)
  BJson data;
};

// The answer to one call: `ok` with `result`, or the error text.
struct Reply {
  int status = 0;  // HTTP status (0: no answer)
  bool ok = false;
  BJson result;
  std::string error;
  BJson raw;
};

inline std::ostream& operator<<(std::ostream& os, const Reply& r) {
  return os << "HTTP " << r.status << " " << r.raw.dump();
}

class DesktopProcess {
 public:
  // Starts `binary --browser` with the current environment plus `extraEnv`
  // ("NAME=value"); `unsetEnv` names are removed. Fails the test (and leaves
  // running() false) when no address appears in time.
  DesktopProcess(const std::filesystem::path& binary, const std::filesystem::path& logDir,
                 const std::vector<std::string>& extraEnv = {}, const std::vector<std::string>& unsetEnv = {},
                 const std::vector<std::string>& extraArgs = {}) {
    stderrPath_ = logDir / "velkor.stderr";
    int pipeFd[2];
    if (::pipe(pipeFd) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string kv(*e);
      std::string name = kv.substr(0, kv.find('='));
      bool drop = name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "DBUS_SESSION_BUS_ADDRESS" ||
                  name == "BROWSER";
      for (const auto& u : unsetEnv) drop = drop || name == u;
      for (const auto& x : extraEnv) drop = drop || x.substr(0, x.find('=')) == name;
      if (!drop) env.push_back(kv);
    }
    // Opening the printed address in a browser must do nothing here.
    env.push_back("BROWSER=true");
    for (const auto& x : extraEnv) env.push_back(x);
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> args = {binary.string(), "--browser", "--log-path", (logDir / "velkor.log").string(),
                                     "--log-level", "debug"};
    for (const auto& a : extraArgs) args.push_back(a);
    std::vector<char*> argv;
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipeFd[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&fa, pipeFd[0]);
    posix_spawn_file_actions_addclose(&fa, pipeFd[1]);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, stderrPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(pipeFd[1]);
    if (rc != 0) {
      ::close(pipeFd[0]);
      ADD_FAILURE() << "cannot start " << binary << ": " << std::strerror(rc);
      pid_ = -1;
      return;
    }
    stdoutFd_ = pipeFd[0];
    reader_ = std::thread([this] { readStdout(); });

    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, slowFactor(30s), [this] { return port_ != 0 || stdoutClosed_; }) || port_ == 0) {
      lock.unlock();
      ADD_FAILURE() << "velkor printed no address; output:\n" << output() << "\nstderr:\n" << stderrText();
      return;
    }
    lock.unlock();
    startEvents();
  }

  ~DesktopProcess() { stop(); }
  DesktopProcess(const DesktopProcess&) = delete;
  DesktopProcess& operator=(const DesktopProcess&) = delete;

  bool running() const { return port_ != 0 && pid_ > 0; }
  int port() const { return port_; }
  const std::string& token() const { return token_; }

  // One bridge call. A fresh connection per call, so calls from several test
  // threads run concurrently like the page's.
  Reply call(const std::string& method, BJson args = BJson::array()) {
    BJson req = {{"id", ++nextID_}, {"method", method}, {"args", std::move(args)}};
    return post(req.dump());
  }

  Reply post(const std::string& body, const httplib::Headers& headers = {}, bool withToken = true) {
    httplib::Client c("127.0.0.1", port_);
    c.set_connection_timeout(5s);
    c.set_read_timeout(slowFactor(120s));
    httplib::Headers h = headers;
    if (withToken) h.emplace("X-Velkor-Token", token_);
    auto res = c.Post("/api/call", h, body, "application/json");
    Reply r;
    if (!res) {
      r.error = "no answer: " + httplib::to_string(res.error());
      return r;
    }
    r.status = res->status;
    r.raw = BJson::parse(res->body, nullptr, false);
    if (r.raw.is_object()) {
      if (r.raw.contains("error")) {
        r.error = r.raw["error"].is_string() ? r.raw["error"].get<std::string>() : r.raw["error"].dump();
      } else if (r.raw.contains("result")) {
        r.ok = true;
        r.result = r.raw["result"];
      }
    }
    return r;
  }

  // ---- events ----

  // Number of events received so far; pass it to the wait functions to look
  // only at later events.
  size_t mark() {
    std::lock_guard lock(mu_);
    return events_.size();
  }
  std::vector<BridgeEvent> events(size_t from = 0) {
    std::lock_guard lock(mu_);
    if (from >= events_.size()) return {};
    return {events_.begin() + static_cast<std::ptrdiff_t>(from), events_.end()};
  }
  // The first event at or after `from` that satisfies `pred`.
  std::optional<BridgeEvent> waitFor(const std::function<bool(const BridgeEvent&)>& pred, size_t from = 0,
                                     std::chrono::milliseconds timeout = 60s) {
    std::unique_lock lock(mu_);
    std::optional<BridgeEvent> found;
    auto check = [&] {
      for (size_t i = from; i < events_.size(); ++i) {
        if (pred(events_[i])) {
          found = events_[i];
          return true;
        }
      }
      return stdoutClosed_;  // the program ended
    };
    cv_.wait_for(lock, slowFactor(timeout), check);
    return found;
  }
  std::optional<BridgeEvent> waitFor(const std::string& name, size_t from = 0, std::chrono::milliseconds timeout = 60s) {
    return waitFor([&](const BridgeEvent& e) { return e.name == name; }, from, timeout);
  }
  // The "queue-task-finished" record of the first task of `type` that ended after `from`.
  BJson waitTaskFinished(const std::string& type, size_t from, std::chrono::milliseconds timeout = 60s) {
    auto e = waitFor(
        [&](const BridgeEvent& ev) {
          return ev.name == "queue-task-finished" && ev.data.is_object() && ev.data.value("type", "") == type;
        },
        from, timeout);
    if (!e) {
      ADD_FAILURE() << "no finished " << type << " task; events:\n" << describeEvents(from);
      return BJson();
    }
    return e->data;
  }
  // The latest task list of "queue-update" events.
  BJson lastTaskList() {
    std::lock_guard lock(mu_);
    for (auto it = events_.rbegin(); it != events_.rend(); ++it) {
      if (it->name == "queue-update") return it->data;
    }
    return BJson::array();
  }
  // Waits until the latest "queue-update" shows every task in a final state
  // and no event came for a while: the queue sends a change at the latest
  // 100 ms after it happened, so a quiet stream means the list is current.
  bool waitQueueIdle(std::chrono::milliseconds timeout = 60s) {
    auto deadline = std::chrono::steady_clock::now() + slowFactor(timeout);
    const auto quiet = slowFactor(400ms);
    while (std::chrono::steady_clock::now() < deadline) {
      BJson list = lastTaskList();
      bool idle = true;
      for (const auto& t : list) {
        std::string s = t.value("status", "");
        if (s == "Queued" || s == "Running") idle = false;
      }
      if (idle && std::chrono::steady_clock::now() - lastEventAt() >= quiet) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  std::chrono::steady_clock::time_point lastEventAt() {
    std::lock_guard lock(mu_);
    return lastEventAt_;
  }
  std::string describeEvents(size_t from = 0) {
    std::string out;
    for (const auto& e : events(from)) {
      std::string d = e.hasData ? e.data.dump() : "(no data)";
      if (d.size() > 400) d = d.substr(0, 400) + "...";
      out += e.name + " " + d + "\n";
    }
    return out;
  }

  // ---- end ----

  // Asks the program to end (SIGTERM, then SIGKILL after a while) and waits.
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      auto deadline = std::chrono::steady_clock::now() + slowFactor(10s);
      int status = 0;
      while (true) {
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_ || r < 0) break;
        if (std::chrono::steady_clock::now() > deadline) {
          ::kill(pid_, SIGKILL);
          ::waitpid(pid_, &status, 0);
          break;
        }
        std::this_thread::sleep_for(10ms);
      }
      pid_ = -1;
    }
    stopEvents();
    if (reader_.joinable()) reader_.join();
    if (stdoutFd_ >= 0) {
      ::close(stdoutFd_);
      stdoutFd_ = -1;
    }
    cv_.notify_all();
    checkStderr();
  }

  std::string output() {
    std::lock_guard lock(mu_);
    return output_;
  }
  std::string stderrText() const { return readFile(stderrPath_); }

 private:
  void readStdout() {
    char buf[4096];
    std::string line;
    while (true) {
      ssize_t n = ::read(stdoutFd_, buf, sizeof buf);
      if (n <= 0) break;
      std::lock_guard lock(mu_);
      output_.append(buf, static_cast<size_t>(n));
      if (port_ == 0) parseAddress();
      cv_.notify_all();
    }
    std::lock_guard lock(mu_);
    stdoutClosed_ = true;
    cv_.notify_all();
  }

  // "http://127.0.0.1:<port>/?token=<token>" anywhere in the output (log
  // lines may name the bare address before).
  void parseAddress() {
    const std::string prefix = "http://127.0.0.1:";
    for (size_t p = output_.find(prefix); p != std::string::npos; p = output_.find(prefix, p + 1)) {
      size_t i = p + prefix.size();
      std::string port;
      while (i < output_.size() && std::isdigit(static_cast<unsigned char>(output_[i]))) port += output_[i++];
      const std::string mid = "/?token=";
      if (port.empty() || output_.compare(i, mid.size(), mid) != 0) continue;
      i += mid.size();
      std::string token;
      while (i < output_.size() && (std::isalnum(static_cast<unsigned char>(output_[i])) || output_[i] == '-' ||
                                    output_[i] == '_')) {
        token += output_[i++];
      }
      if (i >= output_.size() || token.empty()) return;  // the line is not complete yet
      token_ = token;
      port_ = std::stoi(port);
      return;
    }
  }

  void startEvents() {
    eventsClient_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    eventsClient_->set_read_timeout(3600s);
    std::atomic<bool> connected{false};
    events_thread_ = std::thread([this, &connected] {
      std::string buffer;
      httplib::Headers h = {{"X-Velkor-Token", token_}, {"Accept", "text/event-stream"}};
      eventsClient_->Get(
          "/api/events", h,
          [&](const httplib::Response& res) {
            connected = res.status == 200;
            return connected.load();
          },
          [&](const char* data, size_t n) {
            buffer.append(data, n);
            size_t end;
            while ((end = buffer.find("\n\n")) != std::string::npos) {
              std::string block = buffer.substr(0, end);
              buffer.erase(0, end + 2);
              onBlock(block);
            }
            return !stopping_.load();
          });
      connected = true;  // also when the connection failed: do not wait for it
    });
    auto deadline = std::chrono::steady_clock::now() + slowFactor(10s);
    while (!connected && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    // The server registers the listener right after it sent the headers.
    std::this_thread::sleep_for(50ms);
  }

  void onBlock(const std::string& block) {
    std::string payload;
    size_t pos = 0;
    while (pos <= block.size()) {
      size_t nl = block.find('\n', pos);
      std::string line = block.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
      if (line.rfind("data:", 0) == 0) {
        std::string v = line.substr(5);
        if (!v.empty() && v[0] == ' ') v.erase(0, 1);
        if (!payload.empty()) payload += "\n";
        payload += v;
      }
      if (nl == std::string::npos) break;
      pos = nl + 1;
    }
    if (payload.empty()) return;  // a comment (": ping")
    BJson j = BJson::parse(payload, nullptr, false);
    BridgeEvent e;
    if (j.is_object()) {
      e.name = j.value("name", "");
      if (j.contains("data")) {
        e.hasData = true;
        e.data = j["data"];
      }
    } else {
      e.name = "(unreadable event)";
      e.data = payload;
    }
    std::lock_guard lock(mu_);
    lastEventAt_ = std::chrono::steady_clock::now();
    events_.push_back(std::move(e));
    cv_.notify_all();
  }

  void stopEvents() {
    stopping_ = true;
    if (eventsClient_) eventsClient_->stop();
    if (events_thread_.joinable()) events_thread_.join();
    eventsClient_.reset();
  }

  void checkStderr() {
    if (checked_) return;
    checked_ = true;
    std::string err = stderrText();
    for (const char* bad : {"ThreadSanitizer", "AddressSanitizer", "LeakSanitizer", "runtime error:",
                            "terminate called", "Segmentation fault", "Fatal panic"}) {
      EXPECT_EQ(err.find(bad), std::string::npos) << "velkor reported a fault:\n" << err;
    }
  }

  pid_t pid_ = -1;
  int stdoutFd_ = -1;
  std::filesystem::path stderrPath_;
  std::thread reader_;
  std::thread events_thread_;
  std::unique_ptr<httplib::Client> eventsClient_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> nextID_{0};
  bool checked_ = false;

  std::mutex mu_;
  std::condition_variable cv_;
  std::string output_;
  bool stdoutClosed_ = false;
  int port_ = 0;
  std::string token_;
  std::vector<BridgeEvent> events_;
  std::chrono::steady_clock::time_point lastEventAt_{};
};

// Everything a suite shares: a temporary home, the fakes (started before the
// program so their addresses go into its environment) and one running program.
struct BridgeWorld {
  // `prepare` fills the fakes (and the home) before the program starts: the
  // program keeps the catalogues it fetched for a long time, so a suite
  // decides its catalogue up front.
  explicit BridgeWorld(const std::function<void(BridgeWorld&)>& prepare = {},
                       const std::vector<std::string>& extraEnv = {}) {
    writeFile(home.configDir() / "Velkor" / "config.json", "{}");
    if (prepare) prepare(*this);
    std::vector<std::string> env = {
        "VELKOR_ESOUI_API_URL=" + esoui.apiURL(),
        "VELKOR_ESOUI_URL=" + esoui.webURL(),
        "VELKOR_REGISTRY_URL=" + registry.rootURL(),
        "VELKOR_UPDATE_MODE=cloudflare",
        "VELKOR_B2_AUTH_URL=" + registry.authURL(),
        "VELKOR_SHARE_URL=https://share.invalid",
        "VELKOR_NO_BROWSER=1",
        "VELKOR_RELEASES_URL=http://127.0.0.1:1/releases",
        "B2_ADDON_READ_KEY_ID=",
        "B2_ADDON_READ_APP_KEY=",
        "B2_READ_KEY_ID=",
        "B2_READ_APP_KEY=",
    };
    // The program opens folders and links with xdg-open: a stand-in first on
    // PATH notes what it was asked to open.
    writeFile(logs.path() / "bin" / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened().string() + "'\n");
    std::filesystem::permissions(logs.path() / "bin" / "xdg-open", std::filesystem::perms(0755));
    const char* path = std::getenv("PATH");
    env.push_back("PATH=" + (logs.path() / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
    env.push_back("VELKOR_S3_CONSOLE_URL=https://console.invalid");
    // A runtime folder of its own and no session bus: the single-instance
    // lock of each suite's program never meets another run's.
    std::filesystem::create_directories(logs.path() / "run");
    std::filesystem::permissions(logs.path() / "run", std::filesystem::perms::owner_all);
    env.push_back("XDG_RUNTIME_DIR=" + (logs.path() / "run").string());
    env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (logs.path() / "run" / "no-session-bus").string());
    for (const auto& e : extraEnv) env.push_back(e);
    app = std::make_unique<DesktopProcess>(VELKOR_DESKTOP_BIN, logs.path(), env);
  }
  ~BridgeWorld() { app.reset(); }

  // What the program opened with its default handler so far, one per line.
  std::string openedText() const { return readFile(opened()); }
  std::filesystem::path opened() const { return logs.path() / "opened.txt"; }

  TempHome home;
  TempDir logs;  // program output and log, outside the home
  FakeEsoui esoui;
  FakeRegistry registry;
  std::unique_ptr<DesktopProcess> app;
};

// Base of the bridge suites: one world per suite, and helpers for the tests.
class BridgeSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { start(); }
  static void start(const std::function<void(BridgeWorld&)>& prepare = {},
                    const std::vector<std::string>& extraEnv = {}) {
    world_ = new BridgeWorld(prepare, extraEnv);
  }
  static void TearDownTestSuite() {
    delete world_;
    world_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(world_ != nullptr && world_->app->running()) << "velkor did not start"; }

  static BridgeWorld& world() { return *world_; }
  static DesktopProcess& app() { return *world_->app; }
  static FakeEsoui& esoui() { return world_->esoui; }
  static FakeRegistry& registry() { return world_->registry; }
  static const std::filesystem::path& home() { return world_->home.path(); }

  // A call that must succeed; its result.
  static BJson ok(const std::string& method, BJson args = BJson::array()) {
    Reply r = app().call(method, std::move(args));
    EXPECT_TRUE(r.ok) << method << ": " << r;
    return r.result;
  }
  // A call that must fail; its error text.
  static std::string err(const std::string& method, BJson args = BJson::array()) {
    Reply r = app().call(method, std::move(args));
    EXPECT_FALSE(r.ok) << method << " unexpectedly succeeded: " << r;
    EXPECT_EQ(r.status, 200) << r;
    return r.error;
  }

  // A new game context "<name>" with its own AddOns and SavedVariables
  // folders, made active through the bridge; returns the AddOns folder.
  std::filesystem::path freshContext(const std::string& name) {
    auto game = home() / "games" / name;
    auto addons = game / "AddOns";
    std::filesystem::create_directories(addons);
    std::filesystem::create_directories(game / "SavedVariables");
    writeFile(game / "AddOnSettings.txt", "#Version 1\n");
    BJson cfg = ok("GetSettings");
    cfg["contexts"][name] = {{"name", name}, {"addon_path", addons.string()}, {"saved_variables_path", ""}};
    Reply saved = app().call("SaveSettings", BJson::array({cfg}));
    EXPECT_TRUE(saved.ok) << saved;
    size_t from = app().mark();
    Reply switched = app().call("SetActiveContext", BJson::array({name}));
    EXPECT_TRUE(switched.ok) << switched;
    // Its events arrive before the test looks for its own.
    EXPECT_TRUE(app().waitFor("update-check-finished", from)) << "no update-check-finished after the switch";
    return addons;
  }

  // An unmanaged addon folder with one manifest.
  static void addFolder(const std::filesystem::path& addons, const std::string& name, const std::string& extra = "") {
    writeFile(addons / name / (name + ".txt"), "## Title: " + name + "\n## Version: 1.0\n" + extra);
  }

  // Waits until the program has opened `target` with its default handler.
  static bool waitOpened(const std::string& target, std::chrono::milliseconds timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + slowFactor(timeout);
    while (std::chrono::steady_clock::now() < deadline) {
      std::stringstream lines(world().openedText());
      for (std::string l; std::getline(lines, l);) {
        if (l == target) return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // The number of tasks once the queue is idle and its last list has arrived.
  static size_t settledTaskCount() {
    EXPECT_TRUE(app().waitQueueIdle());
    return app().lastTaskList().size();
  }

  // No task was added since `from`, when `before` tasks were known then
  // (trailing "queue-update" events of earlier tasks may still arrive).
  static void expectNoTaskAdded(size_t from, size_t before) {
    std::this_thread::sleep_for(slowFactor(300ms));
    for (const auto& e : app().events(from)) {
      if (e.name == "queue-update") {
        EXPECT_LE(e.data.size(), before) << "a task was queued: " << e.data.dump();
      }
    }
  }

  // The installed list through the bridge.
  static BJson installed() { return ok("ListInstalledAddons"); }
  static std::optional<BJson> installedByID(const std::string& id) {
    for (const auto& a : installed()) {
      if (a["metadata"].value("id", "") == id) return a;
    }
    return std::nullopt;
  }

  static BridgeWorld* world_;
};

inline BridgeWorld* BridgeSuite::world_ = nullptr;

// Names of the events in `events` (for comparing sequences).
inline std::vector<std::string> eventNames(const std::vector<BridgeEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.name);
  return out;
}

}  // namespace velkor::testing
