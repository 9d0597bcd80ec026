// Shared pieces of the registry tests: environment isolation, a clock that
// tests move by hand, and client settings pointing at a fake registry.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "provider/velkor/client.h"
#include "support/fake_registry.h"

namespace velkor::testing {

// Sets (or unsets, with nullopt) environment variables and restores them.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void set(const std::string& name, std::optional<std::string> value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Every variable the registry reads, cleared for the test's lifetime.
inline void clearRegistryEnv(ScopedEnv& env) {
  for (const char* n : {"VELKOR_REGISTRY_URL", "VELKOR_UPDATE_MODE", "VELKOR_B2_AUTH_URL", "B2_READ_KEY_ID",
                        "B2_READ_APP_KEY", "B2_ADDON_BUCKET_NAME", "B2_BUCKET_NAME", "B2_ADDON_READ_KEY_ID",
                        "B2_ADDON_READ_APP_KEY"}) {
    env.set(n, std::nullopt);
  }
}

// A steady clock that only moves when the test says so.
class ManualClock {
 public:
  registry::Clock clock() const {
    auto t = ticks_;
    return [t] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(t->load())); };
  }
  void advance(std::chrono::milliseconds d) { ticks_->fetch_add(d.count()); }

 private:
  std::shared_ptr<std::atomic<int64_t>> ticks_ = std::make_shared<std::atomic<int64_t>>(1'000'000'000);
};

// Settings of a client in CDN mode whose built-in root is the fake's root.
inline registry::ClientSettings cdnSettings(const FakeRegistry& f, const ManualClock* clock = nullptr) {
  registry::ClientSettings s;
  s.updateMode = "cloudflare";
  s.cloudflareAddonsURL = f.rootURL();
  s.b2AddonsURL = f.rootURL();
  s.fallbackAddonsURL = f.fallbackRootURL() + "/";
  s.b2AuthorizeURL = f.authURL();
  if (clock) s.clock = clock->clock();
  return s;
}

// CDN mode whose built-in root is elsewhere: with $VELKOR_REGISTRY_URL at the
// fake's root, the root counts as overridden and no fallback applies.
inline registry::ClientSettings overriddenSettings(const FakeRegistry& f) {
  auto s = cdnSettings(f);
  s.cloudflareAddonsURL = "http://127.0.0.1:1/cdn/velkor-addons";
  return s;
}

// Settings of a client built for direct B2 access; the public root is the fake's root.
inline registry::ClientSettings directSettings(const FakeRegistry& f, const ManualClock* clock = nullptr) {
  auto s = cdnSettings(f, clock);
  s.updateMode = "b2-direct";
  return s;
}

inline const std::string kKeyID = "fake-key-id";
inline const std::string kAppKey = "fake-app-key";

}  // namespace velkor::testing
