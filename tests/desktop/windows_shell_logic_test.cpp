// The Windows shell's plain logic, tested on every system: the quoting of
// command lines (checked against the splitting rules of CommandLineToArgvW,
// written out below), the second start's message and the page-closed rule.
// The Win32 parts are tested under wine (tests/windows).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "shell/windows/command_line.h"
#include "shell/windows/edge_arguments.h"
#include "shell/instance_message.h"
#include "shell/windows/page_watch.h"
#include "support/test_support.h"

namespace velkor::desktop {
namespace {

using namespace std::chrono_literals;

// The arguments after the program's path as CommandLineToArgvW splits them
// (and Microsoft's C runtime since 2008): 2n back-slashes before a quote
// give n and the quote toggles quoting; 2n+1 give n and a literal quote; a
// quote right after a closing one inside quotes is literal; back-slashes
// not before a quote are literal.
std::vector<std::string> splitArguments(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0;
  // The program's path: up to the closing quote.
  if (i < line.size() && line[i] == '"') {
    i = line.find('"', 1);
    i = i == std::string::npos ? line.size() : i + 1;
  } else {
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
  }
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < line.size()) {
      const char c = line[i];
      if (c == '\\') {
        size_t n = 0;
        while (i < line.size() && line[i] == '\\') ++n, ++i;
        if (i < line.size() && line[i] == '"') {
          arg.append(n / 2, '\\');
          if (n % 2 == 1) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(n, '\\');
        }
        continue;
      }
      if (c == '"') {
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      if (!quoted && (c == ' ' || c == '\t')) break;
      arg += c;
      ++i;
    }
    out.push_back(arg);
  }
  return out;
}

TEST(WindowsCommandLine, QuotesOnlyWhatNeedsIt) {
  struct Case {
    std::string arg, quoted;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"C:\\Users\\x\\", "C:\\Users\\x\\"},  // no blank, no quote: as it is
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"C:\\Zo\xC3\xAB Str\xC3\xB6m\\", "\"C:\\Zo\xC3\xAB Str\xC3\xB6m\\\\\""},
      {"x y\\\\", "\"x y\\\\\\\\\""},
  };
  for (const Case& c : cases) EXPECT_EQ(windows::quoteArgument(c.arg), c.quoted) << c.arg;
}

TEST(WindowsCommandLine, EveryArgumentComesBackWhole) {
  const std::vector<std::string> args = {
      "plain",
      "",
      "two words",
      "trailing\\",
      "trailing blank \\",
      "\"",
      "\\\"",
      "\\\\\"\"\\",
      "C:\\Users\\Zo\xC3\xAB Str\xC3\xB6m\\AppData\\Local\\Velkor\\Edge",
      "--app=http://127.0.0.1:1/?token=a&b=\"c d\"",
      "\t",
      "a\\\\b c",
  };
  const std::string line = windows::commandLine("C:\\Program Files\\Microsoft\\Edge\\msedge.exe", args);
  EXPECT_TRUE(line.starts_with("\"C:\\Program Files\\Microsoft\\Edge\\msedge.exe\" ")) << line;
  EXPECT_EQ(splitArguments(line), args) << line;
}

TEST(EdgeArguments, AppModeOverItsOwnProfileAndTheWantedPlacement) {
  using windows::WindowPlacement;
  const std::vector<std::string> base = {"--app=http://127.0.0.1:5/?token=t", "--user-data-dir=C:\\P",
                                         "--no-first-run", "--no-default-browser-check"};
  const struct {
    WindowPlacement placement;
    std::vector<std::string> extra;
  } cases[] = {
      {{}, {}},
      {{.size = std::pair{1024, 768}}, {"--window-size=1024,768"}},
      // A size of zero is no size: Edge's own stays.
      {{.size = std::pair{0, 768}}, {}},
      {{.position = std::pair{-8, 20}}, {"--window-position=-8,20"}},
      {{.size = std::pair{900, 600}, .position = std::pair{1, 2}, .maximized = true},
       {"--window-size=900,600", "--window-position=1,2", "--start-maximized"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> want = base;
    want.insert(want.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(windows::edgeAppArguments("http://127.0.0.1:5/?token=t", "C:\\P", c.placement), want);
  }
}

TEST(InstanceMessage, RoundTripAndRefusals) {
  const InstanceMessage m{{"--log-level", "debug", "velkor://install/1234", "Zo\xC3\xAB \"x\""},
                          "C:\\Users\\Zo\xC3\xAB"};
  auto data = encodeInstanceMessage(m);
  ASSERT_OK(data);
  EXPECT_EQ(decodeInstanceMessage(*data), m);
  EXPECT_EQ(decodeInstanceMessage(R"({"args":[],"cwd":"","later":1})"), (InstanceMessage{{}, ""}))
      << "unknown keys are ignored";
  // Invalid UTF-8 in an argument is replaced, not a reason to fail.
  auto replaced = encodeInstanceMessage({{"a\xFF"}, ""});
  ASSERT_OK(replaced);
  ASSERT_TRUE(decodeInstanceMessage(*replaced));

  for (const char* bad : {"", "velkor://install/1", "[]", "null", R"({"args":"velkor://x","cwd":""})",
                          R"({"args":["a",1],"cwd":""})", R"({"args":["a"]})", R"({"args":["a"],"cwd":7})",
                          R"({"cwd":""})", "{\"args\":[\"a\"],\"cwd\":\"\""}) {
    EXPECT_EQ(decodeInstanceMessage(bad), std::nullopt) << bad;
  }
  // The size limit, on both sides.
  const std::string padding(kMaxInstanceMessage, 'x');
  EXPECT_FALSE(encodeInstanceMessage({{padding}, ""}).has_value());
  const std::string exact = R"({"args":[")" + std::string(kMaxInstanceMessage - 22, 'x') + R"("],"cwd":""})";
  ASSERT_EQ(exact.size(), kMaxInstanceMessage);
  EXPECT_TRUE(decodeInstanceMessage(exact));
  EXPECT_EQ(decodeInstanceMessage(exact + " "), std::nullopt);
}

TEST(PageCloseRule, EndsOnlyAfterThePageStaysAway) {
  using Clock = PageCloseRule::Clock;
  const Clock::time_point t0{};
  PageCloseRule rule(5000ms);
  rule.streamsChanged(0, t0);
  EXPECT_EQ(rule.deadline(), std::nullopt) << "no page has come yet";
  rule.streamsChanged(1, t0 + 1s);
  EXPECT_EQ(rule.deadline(), std::nullopt);
  rule.streamsChanged(2, t0 + 2s);  // a second window
  rule.streamsChanged(1, t0 + 3s);
  EXPECT_EQ(rule.deadline(), std::nullopt) << "one window is still open";
  rule.streamsChanged(0, t0 + 4s);
  EXPECT_EQ(rule.deadline(), t0 + 9s);
  rule.streamsChanged(0, t0 + 6s);
  EXPECT_EQ(rule.deadline(), t0 + 9s) << "a repeated report does not move the end";
  rule.streamsChanged(1, t0 + 8s);  // a reload came back in time
  EXPECT_EQ(rule.deadline(), std::nullopt);
  rule.streamsChanged(0, t0 + 20s);
  EXPECT_EQ(rule.deadline(), t0 + 25s);
}

TEST(PageCloseWatcher, CallsOnceAfterTheGraceTimeUnlessThePageReturns) {
  std::atomic<int> closed = 0;
  {
    PageCloseWatcher w(300ms, [&] { ++closed; });
    w.streamsChanged(1);
    w.streamsChanged(0);
    std::this_thread::sleep_for(100ms);
    w.streamsChanged(1);  // back within the grace time
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(closed.load(), 0);
    const auto start = std::chrono::steady_clock::now();
    w.streamsChanged(0);
    while (closed.load() == 0 && std::chrono::steady_clock::now() - start < 10s)
      std::this_thread::sleep_for(10ms);
    EXPECT_EQ(closed.load(), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    w.streamsChanged(1);
    w.streamsChanged(0);
    std::this_thread::sleep_for(500ms);
  }
  EXPECT_EQ(closed.load(), 1) << "the end is announced once";
  // Destroyed while waiting: no call, no hang.
  PageCloseWatcher w(60s, [&] { ++closed; });
  w.streamsChanged(1);
  w.streamsChanged(0);
}

}  // namespace
}  // namespace velkor::desktop
