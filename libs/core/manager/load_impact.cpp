#include <re2/re2.h>

#include <filesystem>

#include "manager/diagnostics.h"
#include "manager/savedvars_lines.h"

namespace velkor::manager {

namespace stdfs = std::filesystem;

std::map<std::string, int64_t> parseProfilerTimes(std::string_view text) {
  std::map<std::string, int64_t> out;
  const RE2 pair("\\[\"([^\"]+)\"\\]\\s*=\\s*([0-9]+)");
  re2::StringPiece input(text.data(), text.size());
  std::string key, digits;
  while (RE2::FindAndConsume(&input, pair, &key, &digits)) out[key] = parseInt64(digits);
  return out;
}

FolderFigures measureFolder(const std::string& folder) {
  FolderFigures f;
  std::error_code ec;
  stdfs::recursive_directory_iterator it(folder, stdfs::directory_options::skip_permission_denied, ec);
  if (ec) return f;
  for (; it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) {
      ec.clear();
      continue;
    }
    std::error_code e2;
    if (it->is_directory(e2)) continue;
    auto size = it->file_size(e2);
    if (e2) continue;
    f.sizeBytes += static_cast<int64_t>(size);
    // The extension is the text from the last full stop of the file name on.
    const std::string& p = it->path().native();
    size_t slash = p.find_last_of("/\\");
    size_t dot = p.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash) && p.compare(dot, 4, ".lua") == 0 &&
        dot + 4 == p.size()) {
      ++f.luaFiles;
    }
  }
  return f;
}

domain::LoadMetrics computeLoadMetrics(int64_t folderBytes, int64_t luaFiles, int64_t svBytes) {
  domain::LoadMetrics m;
  m.FolderSizeBytes = folderBytes;
  m.LuaFileCount = luaFiles;
  m.SVSizeBytes = svBytes;
  double score = 0.5 * (static_cast<double>(svBytes) / 1024.0) + 0.3 * static_cast<double>(luaFiles) +
                 0.2 * (static_cast<double>(folderBytes) / 1048576.0);
  m.ImpactScore = static_cast<int64_t>(score);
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
