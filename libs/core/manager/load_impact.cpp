/*
 * Turns raw figures about an addon into load metrics: profiler times read from text, the size and
 * Lua file count of its folder, and a weighted score with a level. The functions share no state; a
 * caller passes the figures from measureFolder on to computeLoadMetrics.
 */
#include <re2/re2.h>

#include <filesystem>

#include "manager/diagnostics.h"
#include "manager/savedvars_lines.h"
#include "platform/dirwalk.h"

namespace velkor::manager {

namespace stdfs = std::filesystem;

std::map<std::string, int64_t> parseProfilerTimes(std::string_view text) {
  std::map<std::string, int64_t> out;
  // Matches pairs such as ["LibFoo"] = 120. FindAndConsume moves `input` past each match, which
  // ends the loop, and a name that occurs twice keeps its last value.
  const RE2 pair("\\[\"([^\"]+)\"\\]\\s*=\\s*([0-9]+)");
  re2::StringPiece input(text.data(), text.size());
  std::string key, digits;
  while (RE2::FindAndConsume(&input, pair, &key, &digits)) out[key] = parseInt64(digits);
  return out;
}

FolderFigures measureFolder(const std::string& folder) {
  FolderFigures f;
  platform::walkFiles(folder, [&f](std::string_view name, uint64_t size) {
    f.sizeBytes += static_cast<int64_t>(size);
    // The extension is the text from the last full stop of the file name on.
    size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && name.substr(dot) == ".lua") ++f.luaFiles;
  });
  return f;
}

domain::LoadMetrics computeLoadMetrics(int64_t folderBytes, int64_t luaFiles, int64_t svBytes) {
  domain::LoadMetrics m;
  m.FolderSizeBytes = folderBytes;
  m.LuaFileCount = luaFiles;
  m.SVSizeBytes = svBytes;
  // Half a point per KiB of SavedVariables, 0.3 per Lua file and 0.2 per MiB of folder. For
  // example 100 KiB, 12 files and 5 MiB give 50 + 3.6 + 1 = 54.6, cut to 54, which is "Medium".
  double score = 0.5 * (static_cast<double>(svBytes) / 1024.0) + 0.3 * static_cast<double>(luaFiles) +
                 0.2 * (static_cast<double>(folderBytes) / 1048576.0);
  m.ImpactScore = static_cast<int64_t>(score);
  // The bounds are exclusive: a score of exactly 500 is still "High", and 20 is still "Low".
  if (m.ImpactScore > 500) {
    m.ImpactLevel = "Very High";
  } else if (m.ImpactScore > 100) {
    m.ImpactLevel = "High";
  } else if (m.ImpactScore > 20) {
    m.ImpactLevel = "Medium";
  } else {
    m.ImpactLevel = "Low";
  }
  return m;
}

}  // namespace velkor::manager
