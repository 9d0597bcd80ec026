/*
 * Answers searches, catalogues, update checks and downloads from the registry documents that the
 * shared client fetches. Listing calls read the index alone, while GetAddon joins an addon
 * manifest with the manifest of its first version, and change logs and updates are built on that
 * record. The provider keeps no state besides the client pointer, so a document requested twice
 * within one call normally comes from the client's cache the second time. IDs lose their prefix
 * before a manifest is requested and regain it in the metadata handed out.
 */
#include "provider/velkor/velkor.h"

#include <map>
#include <set>

#include "base/fs.h"
#include "base/text.h"
#include "base/unicode.h"
#include "logger/logger.h"
#include "provider/velkor/sha256.h"

namespace velkor::registry {

using domain::AddonMetadata;

// Applying it twice changes nothing: "abc" and "velkor:abc" both give "velkor:abc", which lets
// GetUpdates key index entries in either form.
std::string ensureVelkorID(std::string_view id) {
  if (id.starts_with(kVelkorPrefix)) return std::string(id);
  return std::string(kVelkorPrefix) + std::string(id);
}

// Strips a single prefix, so "velkor:velkor:a" becomes "velkor:a", which FetchAddonManifest then
// refuses because of the colon.
std::string cleanID(std::string_view id) {
  if (id.starts_with(kVelkorPrefix)) id.remove_prefix(kVelkorPrefix.size());
  return std::string(id);
}

namespace {

// Folds A to Z only and ignores the locale, which is enough for hexadecimal digests: "AB12" equals
// "ab12".
bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<VelkorProvider> NewVelkorProvider(std::shared_ptr<Client> client) {
  return std::make_unique<VelkorProvider>(std::move(client));
}

// An index entry has no archive address, digest or change log, so those fields keep their
// defaults; a caller that needs them must go through GetAddon.
AddonMetadata VelkorProvider::indexToAddonMetadata(const RegistryAddon& e) const {
  AddonMetadata m;
  m.ID = ensureVelkorID(e.ID);
  m.Name = domain::CleanString(e.Name);
  m.Author = domain::CleanString(e.Author);
  m.Description = domain::CleanString(e.Description);
  m.Category = e.Category;
  m.Version = e.LatestVersion;
  m.URL = client_->getURL(e.ManifestURL);
  m.LastUpdated = e.LastUpdated;
  m.Dependencies = std::vector<std::string>{};
  m.ProviderName = "velkor";
  return m;
}

// `version` may be null and otherwise must describe the first entry of `man.Versions`, because the
// archive address and digest are taken from that entry. The version text comes from
// `LatestVersion` instead, so the record is consistent only while the registry keeps the two in
// step.
AddonMetadata VelkorProvider::manifestToAddonMetadata(const RegistryAddonManifest& man,
                                                      const RegistryVersionManifest* version) const {
  AddonMetadata m;
  m.ID = ensureVelkorID(man.ID);
  m.Name = domain::CleanString(man.Name);
  m.Author = domain::CleanString(man.Author);
  m.Description = domain::CleanString(man.Description);
  m.Category = man.Category;
  m.Version = man.LatestVersion;
  const RegistryVersionInfo* current = man.Versions.empty() ? nullptr : &man.Versions.front();
  m.DownloadURL = client_->getURL(current ? current->ArchiveURL : std::string());
  m.URL = client_->getURL(man.ID + "/manifest.json");
  m.SHA256 = current ? current->SHA256 : std::string();
  m.LastUpdated = man.UpdatedAt;
  if (version) {
    m.ChangeLog = version->Changelog;
    // Replaces the manifest's `UpdatedAt` assigned above, so this must stay after it.
    m.LastUpdated = version->ReleaseDate;
    if (!version->Dependencies.empty()) {
      std::vector<std::string> names;
      // One loop fills both lists, so a name and its structured dependency share the same
      // position. A dependency "LibX" with an empty provider is recorded under "esoui".
      for (const auto& d : version->Dependencies) {
        names.push_back(d.Name);
        m.StructuredDeps.push_back(domain::AddonDependency{
            d.Name, d.Provider.empty() ? std::string("esoui") : d.Provider, d.ID, d.URL, d.VersionRequirement,
            d.Optional});
      }
      m.Dependencies = std::move(names);
    }
  }
  m.ProviderName = "velkor";
  return m;
}

std::vector<domain::ProviderInfo> VelkorProvider::GetProviders() { return {{"velkor", "Velkor", false}}; }

void VelkorProvider::ClearCache() { client_->ClearCache(); }

// The provider argument is ignored. Matches keep the order of the index, and the ID is compared as
// stored there, so the query "velkor:abc" does not find an entry whose ID is plain "abc".
Result<std::vector<AddonMetadata>> VelkorProvider::Search(const std::string& query, domain::ProviderInfo) {
  auto idx = client_->FetchIndex();
  if (!idx) return std::unexpected(idx.error());
  const std::string q = unicode::toLower(query);
  std::vector<AddonMetadata> out;
  for (const auto& e : (*idx)->Addons) {
    bool match = q.empty() || unicode::toLower(e.Name).find(q) != std::string::npos ||
                 unicode::toLower(e.ID).find(q) != std::string::npos ||
                 unicode::toLower(e.Description).find(q) != std::string::npos;
    if (match) out.push_back(indexToAddonMetadata(e));
  }
  return out;
}

// Entries that share an ID are all returned, whereas GetUpdates keeps just one of them.
Result<std::vector<AddonMetadata>> VelkorProvider::GetCatalog(domain::ProviderInfo) {
  auto idx = client_->FetchIndex();
  if (!idx) return std::unexpected(idx.error());
  std::vector<AddonMetadata> out;
  out.reserve((*idx)->Addons.size());
  for (const auto& e : (*idx)->Addons) out.push_back(indexToAddonMetadata(e));
  return out;
}

Result<std::vector<domain::Category>> VelkorProvider::GetCategories(domain::ProviderInfo) {
  auto idx = client_->FetchIndex();
  // The failure is turned into a successful answer, so callers cannot tell it from a registry with
  // this one category.
  if (!idx) return std::vector<domain::Category>{{"Utility", "Utility"}};
  std::vector<domain::Category> out;
  std::set<std::string> seen;
  for (const auto& e : (*idx)->Addons) {
    const std::string name = e.Category.empty() ? std::string("Utility") : e.Category;
    // `insert` reports true only for a name not seen before, so categories come out in order of
    // first appearance: "Map", "", "Utility", "Map" gives "Map", "Utility". An index without
    // entries gives an empty list.
    if (seen.insert(name).second) out.push_back({name, name});
  }
  return out;
}

// Takes the ID with or without prefix. Only a failed addon manifest is an error; `version` stays
// null when there is no version or its manifest cannot be read.
Result<AddonMetadata> VelkorProvider::GetAddon(const std::string& id) {
  auto man = client_->FetchAddonManifest(cleanID(id));
  if (!man) return std::unexpected(man.error());
  std::shared_ptr<const RegistryVersionManifest> version;
  if (!(*man)->Versions.empty()) {
    // Without its version manifest the record only lacks change log,
    // dependencies and release date.
    if (auto v = client_->FetchVersionManifest((*man)->Versions.front().ManifestURL)) version = *v;
  }
  return manifestToAddonMetadata(**man, version.get());
}

// An empty text can also mean that the version manifest could not be fetched, since GetAddon does
// not report that.
Result<std::string> VelkorProvider::GetChangeLog(const std::string& id) {
  auto m = GetAddon(id);
  if (!m) return std::unexpected(m.error());
  return m->ChangeLog;
}

Result<fs::OwnedTempFile> VelkorProvider::DownloadArchive(const std::string& id, const Context* ctx) {
  auto man = client_->FetchAddonManifest(cleanID(id));
  if (!man) return std::unexpected(man.error());
  // Must come before `front()`, which is undefined on an empty list.
  if ((*man)->Versions.empty()) {
    return std::unexpected(errorf(ErrorKind::NotFound, "no versions available for addon: {}", text::quoted(id)));
  }
  const RegistryVersionInfo& current = (*man)->Versions.front();
  // The digest is taken from the bytes as they were written to the file,
  // which is what the installer reads.
  auto download = client_->FetchArchive(current.ArchiveURL, ctx);
  if (!download) return std::unexpected(download.error());
  const std::string& got = download->digest;
  // An empty digest on either side never matches.
  if (!got.empty() && !current.SHA256.empty() && equalsIgnoringASCIICase(got, current.SHA256)) {
    logger::Infof("SHA-256 verified successfully for addon {}: {}", id, got);
    // Ownership of the temporary file passes to the caller here; on the mismatch path below it is
    // still held by `download`, so returning deletes it.
    return std::move(download->file);
  }
  logger::Errorf("SHA-256 verification failed for addon {}. Expected: {}, Got: {}", id, current.SHA256, got);
  return fail("SHA-256 verification failed for downloaded archive");
}

Result<std::string> VelkorProvider::Download(const std::string& id) {
  auto file = DownloadArchive(id);
  if (!file) return std::unexpected(file.error());
  // `file` has to live until the read is done, because its destructor deletes the archive. The
  // read limit equals the download limit, so an archive that was accepted also fits here.
  return fs::readFile(file->path(), client_->maxArchiveBytes());
}

Result<std::vector<AddonMetadata>> VelkorProvider::GetUpdates(const std::vector<domain::Addon>& installed,
                                                              const provider::ProgressFunc& onProgress) {
  auto idx = client_->FetchIndex();
  if (!idx) return std::unexpected(idx.error());
  // The pointers refer into the index document, which `idx` keeps alive for the whole call even if
  // the cache is cleared meanwhile.
  std::map<std::string, const RegistryAddon*> byID;
  for (const auto& e : (*idx)->Addons) byID[ensureVelkorID(e.ID)] = &e;  // a later duplicate wins

  std::vector<AddonMetadata> out;
  const int total = static_cast<int>(installed.size());
  for (int i = 0; i < total; ++i) {
    const auto& a = installed[static_cast<size_t>(i)];
    // Called before the lookup, so addons that are skipped count too: three installed addons
    // report 1, 2 and 3 of 3.
    if (onProgress) onProgress(i + 1, total, a.Metadata.Name);
    // Only IDs stored with the "velkor:" prefix can match.
    auto it = byID.find(a.Metadata.ID);
    if (it == byID.end()) continue;
    // Any difference counts, a lower registry version included.
    if (a.Metadata.Version == it->second->LatestVersion) continue;
    // An addon whose manifest cannot be fetched is left out, and the remaining ones are still
    // checked.
    if (auto m = GetAddon(it->second->ID)) out.push_back(std::move(*m));
  }
  return out;
}

// Asks the addon's own manifest rather than the index, so an ID stored without prefix works here,
// unlike in GetUpdates. Only a failure of this first fetch is an error; an empty result means
// equal versions or that GetAddon failed afterwards.
Result<std::optional<AddonMetadata>> VelkorProvider::CheckUpdate(domain::Addon local) {
  const std::string id = cleanID(local.Metadata.ID);
  auto man = client_->FetchAddonManifest(id);
  if (!man) return std::unexpected(man.error());
  if (local.Metadata.Version == (*man)->LatestVersion) return std::optional<AddonMetadata>();
  auto m = GetAddon(id);
  if (!m) return std::optional<AddonMetadata>();
  return std::optional<AddonMetadata>(std::move(*m));
}

}  // namespace velkor::registry
