#include "provider/provider.h"

#include <system_error>

#include "platform/paths.h"

namespace velkor::provider {

std::filesystem::path GetProviderCacheDir(std::string_view providerName) {
  std::filesystem::path root = platform::userConfigDir().value_or(std::filesystem::path("."));
  if (root.empty()) root = ".";
  return root / "Velkor" / "providers" / std::string(providerName) / "cache";
}

Result<void> ClearProviderCacheDir(std::string_view providerName) {
  auto dir = GetProviderCacheDir(providerName);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (ec) return fail(systemError("remove " + dir.string(), ec));
  return {};
}

}  // namespace velkor::provider
