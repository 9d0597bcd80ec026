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
// Told of each result as soon as it is known (from the worker that got it:
// the callee takes its own lock): the ID's index and the result.
using LookupDone = std::function<void(size_t index, const Result<domain::AddonMetadata>& result)>;

// Calls `lookup` for every ID, at most `concurrency` at a time, and returns
// one result per ID in the order given. Once `ctx` ends (cancelled, or past
// its deadline) no further lookup starts: the IDs not looked up get the
// context's error. Lookups already running are waited for; each is bounded
// by its own request time limit. `onDone`, when set, hears of every result
// as it comes, so a caller can report a failure while the others still run.
std::vector<Result<domain::AddonMetadata>> LookupAddons(const Context& ctx, const std::vector<std::string>& ids,
                                                        const AddonLookup& lookup,
                                                        int concurrency = kLookupConcurrency,
                                                        const LookupDone& onDone = {});

}  // namespace velkor::manager
