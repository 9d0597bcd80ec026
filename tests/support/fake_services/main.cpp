// velkor-fake-services: the fake ESOUI site and the fake addon registry of
// the tests as one program, for end-to-end runs of the desktop program.
//
// Prints one NAME=value line per environment variable the programs need to
// stay on these fakes (and off the internet), then "READY", and serves until
// its standard input closes or it gets SIGTERM / SIGINT.
//
// ESOUI serves the shared fixture catalogue when the fixtures are present
// (VELKOR_FIXTURES_DIR), else a small catalogue of well-known addons; the
// registry serves a few addons of its own, one depending on an ESOUI library.
//
// It also gives the program a runtime folder of its own and no session bus,
// so the desktop program's single-instance lock never meets another run's
// (or the user's own Velkor) and every run is a first instance.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "support/fake_esoui.h"
#include "support/fake_registry.h"

using namespace velkor::testing;

namespace {

volatile sig_atomic_t stopRequested = 0;

void onSignal(int) { stopRequested = 1; }

void fillEsoui(FakeEsoui& esoui) {
  if (esoui.loadFixtureCatalog()) return;
  esoui.setCategories({{"53", "Libraries"}, {"19", "Map, Coords, Compasses"}, {"12", "Bags, Bank, Inventory"}});
  esoui.addAddon({.id = "7", .name = "LibAddonMenu-2.0", .author = "Seerah, sirinsidiator, et al.",
                  .version = "2.0 r34", .category = "53", .dirs = {"LibAddonMenu-2.0"},
                  .description = "A library to create settings menus."});
  esoui.addAddon({.id = "1798", .name = "LibMapPins 1.0 r38", .author = "Garkin", .version = "1.0.38",
                  .category = "53", .dirs = {"LibMapPins-1.0"}});
  esoui.addAddon({.id = "2060", .name = "Map Pins", .author = "Hoft, art1ink", .version = "1.96",
                  .category = "19", .dirs = {"MapPins"},
                  .description = "Shows skyshards, lorebooks and more on the map."});
  esoui.addAddon({.id = "57", .name = "HarvestMap", .author = "Shinni", .version = "3.15", .category = "19"});
  esoui.addAddon({.id = "1146", .name = "Inventory Insight", .author = "manavortex", .version = "4.1.2",
                  .category = "12"});
}

void fillRegistry(FakeRegistry& registry) {
  registry.addAddon({.id = "velkor-profiler", .name = "Velkor Profiler", .author = "Velkor",
                     .description = "Records addon load times for Velkor.", .category = "Development",
                     .version = "1.2.0"});
  registry.addAddon({.id = "velkor-reporter", .name = "Velkor Reporter", .author = "Velkor",
                     .description = "Records Lua errors for Velkor.", .category = "Development",
                     .version = "1.0.3"});
  registry.addAddon({.id = "quest-tracker-plus", .name = "Quest Tracker Plus", .author = "Ayleid",
                     .description = "A quest tracker with zone grouping.", .category = "Quests",
                     .version = "2.4.1",
                     .dependencies = {{.name = "LibAddonMenu-2.0", .provider = "esoui", .id = "7"}}});
}

}  // namespace

int main() {
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::string runtimeTemplate = (std::filesystem::temp_directory_path() / "velkor-run-XXXXXX").string();
  if (::mkdtemp(runtimeTemplate.data()) == nullptr) {
    std::perror("velkor-fake-services: mkdtemp");
    return 1;
  }
  const std::filesystem::path runtimeDir = runtimeTemplate;

  FakeEsoui esoui;
  fillEsoui(esoui);
  FakeRegistry registry;
  fillRegistry(registry);

  // Endpoints the programs have no fake for here point at a closed port of
  // the fake, so a stray request fails at once instead of leaving the machine.
  const std::string closed = registry.url() + "/unavailable";
  std::cout << "VELKOR_ESOUI_API_URL=" << esoui.apiURL() << "\n"
            << "VELKOR_ESOUI_URL=" << esoui.webURL() << "\n"
            << "VELKOR_REGISTRY_URL=" << registry.rootURL() << "\n"
            << "VELKOR_UPDATE_MODE=cloudflare\n"
            << "VELKOR_B2_AUTH_URL=" << registry.authURL() << "\n"
            << "B2_ADDON_READ_KEY_ID=fake-key-id\n"
            << "B2_ADDON_READ_APP_KEY=fake-app-key\n"
            << "VELKOR_RELEASES_URL=" << closed << "/releases\n"
            << "VELKOR_GOOGLE_AUTH_URL=" << closed << "/oauth/auth\n"
            << "VELKOR_GOOGLE_TOKEN_URL=" << closed << "/oauth/token\n"
            << "VELKOR_GDRIVE_API_URL=" << closed << "/drive\n"
            << "VELKOR_NO_BROWSER=1\n"
            << "XDG_RUNTIME_DIR=" << runtimeDir.string() << "\n"
            << "DBUS_SESSION_BUS_ADDRESS=unix:path=" << (runtimeDir / "no-session-bus").string() << "\n"
            << "READY" << std::endl;

  // Until standard input closes (the test ended) or a signal asks to stop.
  char buf[256];
  while (stopRequested == 0) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    int r = ::poll(&p, 1, 200);
    if (r > 0) {
      ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n <= 0) break;
    } else if (r < 0 && errno != EINTR) {
      break;
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(runtimeDir, ec);
  return 0;
}
