// A LocalStorer for tests that need only the settings: the configuration is
// kept in memory, the active context is a field. Installing and listing
// addons are not supported.
#pragma once

#include <mutex>
#include <string>

#include "store/local_storer.h"

namespace velkor::testing {

// Getters and setters of the LocalStorer interface share cfg_ and active_ under mu_, and the
// unsupported operations fail without touching them.
class FakeConfigStorer : public store::LocalStorer {
 public:
  FakeConfigStorer() = default;
  // `active` is taken as given, even if cfg.Contexts has no such name.
  explicit FakeConfigStorer(store::Config cfg, std::string active = "")
      : cfg_(std::move(cfg)), active_(std::move(active)) {}

  std::string GetActiveContext() const override {
    std::lock_guard lk(mu_);
    return active_;
  }
  Result<store::Config> GetConfig() const override {
    std::lock_guard lk(mu_);
    // Affects reading alone: SaveConfig still succeeds and counts while this is on.
    if (failGet_) return fail("config unreadable");
    return cfg_;
  }
  Result<void> SaveConfig(const store::Config& cfg) override {
    std::lock_guard lk(mu_);
    // Replaces the whole configuration, with no merging; the active context stays as it was.
    cfg_ = cfg;
    ++saves_;
    return {};
  }
  Result<void> SetActiveContext(const std::string& name) override {
    std::lock_guard lk(mu_);
    // An unknown name leaves the old context active. Success does not raise saves_.
    if (!cfg_.Contexts.contains(name)) return fail("context not found: " + name);
    active_ = name;
    return {};
  }
  Result<void> Install(const domain::AddonMetadata&, std::string_view) override {
    return fail("not supported", ErrorKind::Unsupported);
  }
  Result<std::vector<domain::Addon>> ListInstalled() const override {
    return fail("not supported", ErrorKind::Unsupported);
  }
  Result<void> Remove(const std::string&) override { return fail("not supported", ErrorKind::Unsupported); }
  Result<void> UpdateAddonMetadata(const domain::Addon&) override {
    return fail("not supported", ErrorKind::Unsupported);
  }

  // Test controls.
  store::Config& config() { return cfg_; }
  // Skips the check made by SetActiveContext, so a test can activate a context that does not
  // exist.
  void setActive(std::string name) { active_ = std::move(name); }
  void failGetConfig(bool on) { failGet_ = on; }
  int saves() const { return saves_; }

 private:
  // Mutable because the const getters lock it too.
  mutable std::mutex mu_;
  store::Config cfg_;
  std::string active_;
  bool failGet_ = false;
  int saves_ = 0;
};

}  // namespace velkor::testing
