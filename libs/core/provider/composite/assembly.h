// How the two programs assemble their providers.
//
// Desktop: an ESOUI provider and a registry provider joined by a
// CompositeProvider (ESOUI first), wrapped by a CatalogCache. Every call makes
// new objects, so registry caches and the catalogue start empty; the ESOUI
// file and category lists in memory are process-wide and survive.
// Command line: the ESOUI provider alone.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "provider/catalog/catalog.h"
#include "provider/provider.h"

namespace velkor::composite {

// One hour: the catalogue lifetime when the configuration cannot be read.
inline constexpr std::chrono::seconds kDefaultCatalogTTL{3600};

// The catalogue lifetime from the configuration's "catalog_cache_ttl" (seconds),
// or one hour when no value could be read.
std::chrono::seconds CatalogTTL(std::optional<int64_t> configuredSeconds);

// The desktop program's provider. The registry client gets the given B2 key
// pair (empty texts fall back to the client's environment variables); see
// buildconfig::B2AddonCredentials for the pair the desktop program uses.
std::shared_ptr<catalog::CatalogCache> NewDesktopProvider(std::chrono::seconds catalogTTL,
                                                          const std::string& b2KeyID,
                                                          const std::string& b2AppKey);

// The command-line program's provider: ESOUI only, no cache wrapper.
std::shared_ptr<provider::AddonProvider> NewCLIProvider();

}  // namespace velkor::composite
