// Fuzz target: the three SavedVariables scanners of the companion addons
// (profiler times, reporter errors, inspector hook collisions). Any file
// content gives a result or an error, never a crash. The input goes into the
// three files of one temporary SavedVariables folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "manager/diagnostics.h"

#include "fuzz_check.h"

namespace {

const std::filesystem::path& folder() {
  static const std::filesystem::path dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velkor-fuzz-sv-XXXXXX").string();
    check(::mkdtemp(tmpl.data()) != nullptr);
    return std::filesystem::path(tmpl);
  }();
  return dir;
}

void write(std::string_view name, std::string_view content) {
  std::ofstream out(folder() / std::string(name), std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)velkor::manager::parseProfilerTimes(input);
  (void)velkor::manager::unescapeLuaString(input);
  (void)velkor::manager::suspectedAddonFromPath(input);
  write(velkor::manager::kReporterFile, input);
  write(velkor::manager::kInspectorFile, input);
  auto errors = velkor::manager::ParseReporterSavedVars(folder().string());
  if (!errors) check(!errors.error().message().empty());
  auto hooks = velkor::manager::ParseInspectorSavedVars(folder().string());
  if (!hooks) check(!hooks.error().message().empty());
  return 0;
}
