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
// VELKOR_FAKE_ESOUI_ADDONS=<n> serves the small catalogue filled up with
// generated addons to n entries instead (the same entries on every run), for
// measuring the page with a catalogue of a known size.
//
// It also gives the program a runtime folder of its own and no session bus,
// so the desktop program's single-instance lock never meets another run's
// (or the user's own Velkor) and every run is a first instance.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_esoui.h"
#include "support/fake_registry.h"
#include "support/test_support.h"

using namespace velkor::testing;

namespace {

volatile sig_atomic_t stopRequested = 0;

void onSignal(int) { stopRequested = 1; }

const std::vector<std::pair<std::string, std::string>> kFixedCategories = {
    {"53", "Libraries"}, {"19", "Map, Coords, Compasses"}, {"12", "Bags, Bank, Inventory"}};

// The requested catalogue size, or 0 when the variable is unset or not a number.
size_t requestedCatalogSize() {
  const char* v = std::getenv("VELKOR_FAKE_ESOUI_ADDONS");
  if (v == nullptr || *v == '\0') return 0;
  char* end = nullptr;
  unsigned long long n = std::strtoull(v, &end, 10);
  if (*end != '\0' || n > 100000) {
    std::cerr << "velkor-fake-services: VELKOR_FAKE_ESOUI_ADDONS must be a number up to 100000\n";
    std::exit(2);
  }
  return static_cast<size_t>(n);
}

// Adds generated addons until the catalogue holds `total` entries: names,
// authors, categories, dates and download counts vary the way the real site's
// do, from a fixed seed so every run serves the same list.
void fillGenerated(FakeEsoui& esoui, size_t total) {
  static const char* const kFirst[] = {"Advanced", "Simple", "Better",  "Lazy",  "Auto",  "Tiny",
                                       "Smart",    "Quick",  "Dungeon", "Trial", "Craft", "Guild",
                                       "Pet",      "Mount",  "Combat",  "Loot"};
  static const char* const kSecond[] = {"Tracker", "Timer",   "Helper", "Notifier", "Bars",
                                        "Frames",  "Pins",    "Writs",  "Sorter",   "Alerts",
                                        "Meter",   "Compass", "Chat",   "Tooltips"};
  static const char* const kAuthors[] = {"Garkin",        "Shinni",   "manavortex", "Baertram", "Votan",
                                         "sirinsidiator", "Dolgubon", "code65536",  "Ayantir",  "Masteroshi",
                                         "Kyoma",         "Calamath", "Phinix",     "Marig",    "Solinur",
                                         "Ulfsild",       "Nirnroot", "Talomar"};
  static const char* const kWhat[] = {"cooldowns",   "quest steps", "crafting writs", "set pieces",
                                      "group buffs", "map markers", "guild sales",    "bank space",
                                      "boss timers", "loot drops"};
  const std::vector<std::pair<std::string, std::string>> extraCategories = {{"22", "Combat Mods"},
                                                                            {"24", "Crafting"},
                                                                            {"25", "Guild Store"},
                                                                            {"60", "Group, Guild & Friends"},
                                                                            {"64", "Quests & Tasks"}};
  std::vector<std::pair<std::string, std::string>> categories = kFixedCategories;
  categories.insert(categories.end(), extraCategories.begin(), extraCategories.end());
  esoui.setCategories(categories);

  uint64_t seed = 0x9e3779b97f4a7c15ULL;
  auto next = [&seed] {  // xorshift64
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  for (size_t i = 0; esoui.fileListSize() < total; ++i) {
    std::string first = kFirst[next() % std::size(kFirst)];
    std::string second = kSecond[next() % std::size(kSecond)];
    const auto& category = categories[next() % categories.size()];
    std::string name = first + " " + second + (i % 3 == 0 ? "" : " " + std::to_string(i % 97 + 1));
    esoui.addAddon({.id = std::to_string(20000 + i),
                    .name = name,
                    .author = kAuthors[next() % std::size(kAuthors)],
                    .version = std::to_string(next() % 5 + 1) + "." + std::to_string(next() % 20),
                    .category = category.first,
                    .description = name + " keeps an eye on " + kWhat[next() % std::size(kWhat)] + ".",
                    .date = 1600000000000 + static_cast<int64_t>(next() % 160000000) * 1000,
                    .downloadTotal = std::to_string(next() % 2000000)});
  }
}

// LibAddonMenu's real change log (from the fixtures, when present) on its
// entry of either catalogue, so the page has versions to show before an update.
void addChangeLog(FakeEsoui& esoui) {
  auto dir = fixturePath("esoui-bbcode/LibAddonMenu-2.0/info");
  if (!dir) return;
  std::ifstream in(*dir / "changelog.txt", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.empty()) return;
  esoui.setChangeLog("1441", text);  // the fixture catalogue's ID
  esoui.setChangeLog("7", text);     // the small catalogue's
}

void fillEsoui(FakeEsoui& esoui, size_t total) {
  if (total == 0 && esoui.loadFixtureCatalog()) return;
  esoui.setCategories(kFixedCategories);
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
  if (total > 0) fillGenerated(esoui, total);
}

void fillRegistry(FakeRegistry& registry) {
  registry.addAddon({.id = "velkor-profiler", .name = "Velkor Profiler", .author = "Velkor",
                     .description = "Records addon load times for Velkor.", .category = "Development",
                     .version = "1.2.0"});
  registry.addAddon({.id = "velkor-reporter", .name = "Velkor Reporter", .author = "Velkor",
                     .description = "Records Lua errors for Velkor.", .category = "Development",
                     .version = "1.0.3"});
  registry.addAddon({.id = "velkor-inspector", .name = "Velkor Inspector", .author = "Velkor",
                     .description = "Records hooked game functions for Velkor.", .category = "Development",
                     .version = "1.1.0"});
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

  const size_t catalogSize = requestedCatalogSize();
  FakeEsoui esoui;
  fillEsoui(esoui, catalogSize);
  addChangeLog(esoui);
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
