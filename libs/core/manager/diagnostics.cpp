#include <algorithm>
#include <filesystem>

#include "base/fs.h"
#include "manager/diagnostics.h"
#include "manager/manager.h"

namespace velkor::manager {

namespace stdfs = std::filesystem;

Result<std::map<std::string, domain::LoadMetrics>> AddonManager::AnalyzeLoadImpact() {
  // Addons inside addon folders are measured as addons of their own; a
  // top-level folder's figures stay those of its whole tree.
  auto list = storer_->ListInstalledWithNested();
  if (!list) return std::unexpected(list.error());
  // Top-level folders first, then the nested copy the game loads before the others.
  std::stable_sort(list->begin(), list->end(), [](const domain::Addon& a, const domain::Addon& b) {
    auto rank = [](const domain::Addon& x) { return x.Parent.empty() ? 0 : x.Shadowed ? 2 : 1; };
    return rank(a) < rank(b);
  });
  auto cfg = storer_->GetConfig();
  if (!cfg) return std::unexpected(cfg.error());
  auto svDir = savedVariablesDir(*cfg);

  std::map<std::string, int64_t> measured;
  if (svDir) {
    if (auto text = fs::readFile(*svDir / std::string(kProfilerFile))) measured = parseProfilerTimes(*text);
  }
  std::map<std::string, domain::LoadMetrics> out;
  for (const auto& a : *list) {
    std::string folder = folderNameOf(a);
    // Keyed by folder name: a nested copy of a top-level addon's name is not measured twice.
    if (!a.Parent.empty() && out.contains(folder)) continue;
    FolderFigures figures = measureFolder(a.InstalledPath);
    int64_t sv = 0;
    if (svDir) {
      std::error_code ec;
      auto p = *svDir / (folder + ".lua");
      auto size = stdfs::file_size(p, ec);
      if (!ec) sv = static_cast<int64_t>(size);
    }
    domain::LoadMetrics m = computeLoadMetrics(figures.sizeBytes, figures.luaFiles, sv);
    if (auto it = measured.find(folder); it != measured.end()) {
      m.MeasuredLoadMs = it->second;
    } else if (auto it2 = measured.find(a.Metadata.Name); it2 != measured.end()) {
      m.MeasuredLoadMs = it2->second;
    }
    out[folder] = std::move(m);
  }
  return out;
}

Result<std::optional<std::vector<domain::ErrorLogEntry>>> AddonManager::GetErrorLogs() {
  auto cfg = storer_->GetConfig();
  if (!cfg) return std::unexpected(cfg.error());
  auto dir = savedVariablesDir(*cfg);
  // Unlike the load analysis, this has no other source to fall back on, so a missing folder is an
  // error.
  if (!dir) return fail("saved variables path not configured");
  return ParseReporterSavedVars(dir->string());
}

Result<std::optional<std::vector<domain::HookCollision>>> AddonManager::GetHookCollisions() {
  auto cfg = storer_->GetConfig();
  if (!cfg) return std::unexpected(cfg.error());
  auto dir = savedVariablesDir(*cfg);
  if (!dir) return fail("saved variables path not configured");
  return ParseInspectorSavedVars(dir->string());
}

}  // namespace velkor::manager
