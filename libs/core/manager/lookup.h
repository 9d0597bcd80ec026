// Looking up many addons at once (the IDs of a shared list): a bounded pool
// of workers and one deadline for the whole batch, so that a catalogue that
// stalls on every ID costs the batch's time limit, not one time limit per ID.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "domain/types.h"

namespace velkor::manager {

// Lookups at a time, as the other pools of catalogue requests use.
inline constexpr int kLookupConcurrency = 5;
// The whole batch of lookups of one import ends after this long.
inline constexpr std::chrono::seconds kLookupBatchLimit{120};

using AddonLookup = std::function<Result<domain::AddonMetadata>(const std::string& id)>;

// Calls `lookup` for every ID, at most `concurrency` at a time, and returns
// one result per ID in the order given. Once `ctx` ends (cancelled, or past
// its deadline) no further lookup starts: the IDs not looked up get the
// context's error. Lookups already running are waited for; each is bounded
// by its own request time limit.
std::vector<Result<domain::AddonMetadata>> LookupAddons(const Context& ctx, const std::vector<std::string>& ids,
                                                        const AddonLookup& lookup,
                                                        int concurrency = kLookupConcurrency);

}  // namespace velkor::manager
