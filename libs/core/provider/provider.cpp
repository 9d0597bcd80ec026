/*
 * Puts provider downloads on disk and manages the cache folder they live in. An archive arrives
 * either as bytes from Download, written out by the fallback DownloadArchive, or chunk by chunk
 * through streamToFile, which counts and hashes it on the way. Both get their folder from
 * downloadsDir, which first sweeps out leftovers, and both hold the archive in an owned temporary
 * file that goes away with its object, also on error returns.
 */
#include "provider/provider.h"

#include <openssl/evp.h>

#include <memory>
#include <system_error>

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

std::string hex(const unsigned char* d, unsigned n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out.push_back(digits[d[i] >> 4]);
    out.push_back(digits[d[i] & 15]);
  }
  return out;
}

}  // namespace

Result<fs::OwnedTempFile> AddonProvider::DownloadArchive(const std::string& id) {
  auto bytes = Download(id);
  if (!bytes) return std::unexpected(bytes.error());
  auto dir = downloadsDir(Name());
  if (!dir) return std::unexpected(dir.error());
  auto file = fs::OwnedTempFile::create(*dir, kDownloadPrefix, ".zip");
  if (!file) return std::unexpected(file.error());
  if (auto r = file->write(*bytes); !r) return std::unexpected(r.error());
  return file;
}

Result<DownloadedFile> streamToFile(http::Request req, std::string_view providerName, uint64_t limit) {
  auto dir = downloadsDir(providerName);
  if (!dir) return std::unexpected(dir.error());
  auto file = fs::OwnedTempFile::create(*dir, kDownloadPrefix, ".zip");
  if (!file) return std::unexpected(file.error());
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!md || EVP_DigestInit_ex(md.get(), EVP_md5(), nullptr) != 1) return fail("failed to initialise MD5");

  DownloadedFile out;
  bool tooLarge = false;
  std::optional<Error> writeError;
  req.onData = [&](std::string_view chunk) {
    // `out.size` never exceeds `limit`, so the subtraction cannot wrap. With a limit of 100 and 90
    // bytes stored, a chunk of 11 is refused before any of it is written.
    if (chunk.size() > limit - out.size) {
      tooLarge = true;
      return false;
    }
    out.size += chunk.size();
    if (auto r = file->write(chunk); !r) {
      writeError = r.error();
      return false;
    }
    EVP_DigestUpdate(md.get(), chunk.data(), chunk.size());
    return true;
  };
  auto resp = http::Do(req);
  // The callback's own reasons are checked before `resp`, so a stop it caused is reported as too
  // large or as a write error, not as whatever the broken-off request returned.
  if (tooLarge) {
    return fail(fmt::format("download of {} is larger than the limit of {}", req.url, store::formatBytes(limit)),
                ErrorKind::InvalidArgument);
  }
  if (writeError) return fail(*writeError);
  if (!resp) return std::unexpected(resp.error());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  if (EVP_DigestFinal_ex(md.get(), digest, &len) != 1) return fail("failed to compute MD5");
  out.md5 = hex(digest, len);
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
