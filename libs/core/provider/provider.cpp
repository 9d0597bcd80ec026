#include "provider/provider.h"

#include <memory>
#include <system_error>

#include "base/crypto.h"
#include "base/text.h"
#include "platform/paths.h"
#include "store/zip_archive.h"

namespace velkor::provider {

namespace {

constexpr std::string_view kDownloadPrefix = ".download-";

Result<std::filesystem::path> downloadsDir(std::string_view providerName) {
  auto dir = GetProviderCacheDir(providerName) / "downloads";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(systemError("mkdir " + dir.string(), ec));
  // Cleanup is best effort: `ec` is not looked at again, so a leftover that cannot be removed does
  // not stop the new download.
  for (const auto& p : fs::abandonedEntries(dir, {std::string(kDownloadPrefix)})) std::filesystem::remove(p, ec);
  return dir;
}

}  // namespace

Result<fs::OwnedTempFile> AddonProvider::DownloadArchive(const std::string& id, const Context* ctx) {
  auto bytes = Download(id);
  if (!bytes) return std::unexpected(bytes.error());
  if (ctx != nullptr) {
    if (auto e = ctx->err()) return std::unexpected(*e);
  }
  auto dir = downloadsDir(Name());
  if (!dir) return std::unexpected(dir.error());
  auto file = fs::OwnedTempFile::create(*dir, kDownloadPrefix, ".zip");
  if (!file) return std::unexpected(file.error());
  if (auto r = file->write(*bytes); !r) return std::unexpected(r.error());
  return file;
}

Result<DownloadedFile> streamToFile(http::Request req, std::string_view providerName, uint64_t limit,
                                    crypto::Hash hash) {
  auto dir = downloadsDir(providerName);
  if (!dir) return std::unexpected(dir.error());
  auto file = fs::OwnedTempFile::create(*dir, kDownloadPrefix, ".zip");
  if (!file) return std::unexpected(file.error());
  auto md = crypto::Digest::start(hash);
  if (!md) return fail(md.error());

  DownloadedFile out;
  bool tooLarge = false;
  std::optional<Error> writeError;
  req.onData = [&](std::string_view chunk) {
    if (chunk.size() > limit - out.size) {
      tooLarge = true;
      return false;
    }
    out.size += chunk.size();
    if (auto r = file->write(chunk); !r) {
      writeError = r.error();
      return false;
    }
    md->update(chunk);
    return true;
  };
  auto resp = http::Do(req);
  if (tooLarge) {
    return fail(fmt::format("download of {} is larger than the limit of {}", text::quoted(req.url), store::formatBytes(limit)),
                ErrorKind::InvalidArgument);
  }
  if (writeError) return fail(*writeError);
  if (!resp) return std::unexpected(resp.error());
  auto digest = md->finishHex();
  if (!digest) return fail(digest.error());
  out.digest = std::move(*digest);
  out.status = resp->status;
  // The file stays open (and locked) until the caller is done with it.
  out.file = std::move(*file);
  return out;
}

std::filesystem::path GetProviderCacheDir(std::string_view providerName) {
  std::filesystem::path root = platform::userConfigDir().value_or(std::filesystem::path("."));
  // Covers a lookup that succeeds with an empty path, which value_or lets through.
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
