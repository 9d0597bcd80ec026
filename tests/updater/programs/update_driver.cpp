// Plays the running desktop program in the self-update tests: it checks for an
// update with the settings of the build and the environment, as version
// 0.38.0 (without the pauses between steps), and applies what it finds, replacing its own file and starting the
// new build the way the real program does. Exit status 0 means the new build
// was started (the process ends inside the update); 2 an error of the update,
// printed on standard error; 3 no update found.
#include <cstdio>

#include "updater/apply.h"
#include "updater/check.h"

using namespace velkor;

int main() {
  auto settings = updater::Settings::FromBuild();
  settings.pause = [](std::chrono::milliseconds) {};  // keep the test fast
  auto found = updater::CheckForAppUpdates(settings, "0.38.0");
  if (!found) {
    std::fprintf(stderr, "%s\n", found.error().what());
    return 2;
  }
  if (!*found) return 3;
  updater::ApplyOptions options;
  options.settings = settings;
  options.progress = [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); };
  auto applied = updater::ApplyAppUpdate(**found, options);
  if (!applied) std::fprintf(stderr, "%s\n", applied.error().what());
  return 2;
}
