// The GTK window under a virtual X server: it opens, the page calls bound
// methods, receives an event, a screenshot is written into the build folder,
// and closing saves the window's geometry.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "base/json.h"
#include "desktop/desktop_support.h"
#include "support/test_support.h"

namespace velkor::testing {
namespace {

TEST(Window, OpensShowsThePageAndTalksToIt) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "GTK and WebKit are not built for ThreadSanitizer";
#endif
  const char* xvfb = "/usr/bin/Xvfb";
  if (!std::filesystem::exists(xvfb)) {
    if (std::getenv("CI") != nullptr) FAIL() << "Xvfb is not installed (scripts/bootstrap installs xvfb)";
    GTEST_SKIP() << "Xvfb is not installed";
  }
  TempHome home;
  TempDir runtime;
  Child x({xvfb, "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, {});
  std::smatch m;
  std::string display;
  for (int i = 0; i < 200 && display.empty(); ++i) {
    std::string out = x.output();
    if (std::regex_search(out, m, std::regex(R"((^|\n)(\d+)\n)"))) display = ":" + m[2].str();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(display.empty()) << x.output();

  // One addon in the AddOns folder the store finds on its first run.
  writeFile(home.path() / "Documents/Elder Scrolls Online/live/AddOns/LibDemo/LibDemo.txt",
            "## Title: LibDemo\n## Version: 1.2\n## Author: Tester\n");
  const std::string h = home.path().string();
  const std::string shot = VELKOR_BUILD_DIR "/desktop-window.png";
  std::filesystem::remove(shot);
  const std::vector<std::string> env = {
      "HOME=" + h, "XDG_CONFIG_HOME=" + h + "/.config", "XDG_DATA_HOME=" + h + "/.local/share",
      "XDG_CACHE_HOME=" + h + "/.cache", "XDG_RUNTIME_DIR=" + runtime.path().string(), "TMPDIR=" + h,
      "DISPLAY=" + display, "WAYLAND_DISPLAY=", "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent",
      "VELKOR_NO_BROWSER=1", "VELKOR_ASSETS_DIR=" VELKOR_SOURCE_DIR "/apps/desktop/assets/diagnostic",
      "VELKOR_SCREENSHOT=" + shot, "VELKOR_ESOUI_API_URL=http://127.0.0.1:9/v3/game/ESO",
      "VELKOR_ESOUI_URL=http://127.0.0.1:9", "VELKOR_REGISTRY_URL=http://127.0.0.1:9/registry",
      // Software rendering keeps the virtual server's missing GPU out of the picture.
      "LIBGL_ALWAYS_SOFTWARE=1",
      // GLib's slice allocator hands blocks between threads in a way the
      // sanitizers cannot follow; plain malloc they can.
      "G_SLICE=always-malloc"};
  Child window({VELKOR_DESKTOP_BIN, "--log-format", "text"}, env);
  // The page called GetVersion, GetShellInfo and ListInstalledAddons and logged through the bridge.
  ASSERT_TRUE(window.waitForOutput("Page: Diagnostic page ready: 1 installed addons", std::chrono::seconds(60))) << window.output();
  EXPECT_TRUE(window.waitForOutput("First paint of the window after", std::chrono::seconds(20)));

  Child second({VELKOR_DESKTOP_BIN, "--log=false", "velkor://install?ids=1441"}, env);
  EXPECT_EQ(second.wait(), 0) << second.output();
  EXPECT_TRUE(window.waitForOutput("received event velkor-uri \\\"velkor://install?ids=1441\\\"",
                                   std::chrono::seconds(20)))
      << window.output();

  window.signal(SIGUSR1);
  ASSERT_TRUE(window.waitForOutput("Screenshot written to", std::chrono::seconds(20))) << window.output();
  std::ifstream png(shot, std::ios::binary);
  char magic[8] = {};
  png.read(magic, 8);
  EXPECT_EQ(std::string(magic + 1, 3), "PNG");

  // Closing (as the window manager would) saves the geometry.
  window.stop();
  EXPECT_NE(window.output().find("Application shutting down..."), std::string::npos) << window.output();
  auto cfg = json::Json::parse(readFile(home.configDir() / "Velkor" / "config.json"), nullptr, false);
  ASSERT_TRUE(cfg.is_object());
  EXPECT_EQ(cfg.value("window_width", 0), 1024);
  EXPECT_EQ(cfg.value("window_height", 0), 768);
}

}  // namespace
}  // namespace velkor::testing
