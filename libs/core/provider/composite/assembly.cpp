/*
 * Wires clients into providers, providers into a composite and the composite into a cache, working
 * from the inside out, and turns the configured cache lifetime into a duration. No object is kept
 * here; the caller receives the owning pointer.
 */
#include "provider/composite/assembly.h"

#include "provider/composite/composite.h"
#include "provider/esoui/esoui.h"
#include "provider/velkor/velkor.h"

namespace velkor::composite {

// A present value is used as it is, zero included; only a missing one selects the default.
std::chrono::seconds CatalogTTL(std::optional<int64_t> configuredSeconds) {
  return configuredSeconds ? std::chrono::seconds(*configuredSeconds) : kDefaultCatalogTTL;
}

std::shared_ptr<catalog::CatalogCache> NewDesktopProvider(std::chrono::seconds catalogTTL,
                                                          const std::string& b2KeyID,
                                                          const std::string& b2AppKey) {
  std::shared_ptr<provider::AddonProvider> esouiProvider = esoui::NewESOUIProvider(esoui::NewClient());
  std::shared_ptr<provider::AddonProvider> velkorProvider =
      registry::NewVelkorProvider(registry::NewClient(b2KeyID, b2AppKey));
  std::shared_ptr<provider::AddonProvider> joined = New({esouiProvider, velkorProvider});
  return catalog::New(std::move(joined), catalogTTL);
}

std::shared_ptr<provider::AddonProvider> NewCLIProvider() {
  return esoui::NewESOUIProvider(esoui::NewClient());
}

}  // namespace velkor::composite
