/*
 * Runs a batch of lookups on a pool of threads that draw indexes from one shared counter, then
 * returns the results in the order of the IDs.
 */
#include "manager/lookup.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

namespace velkor::manager {

std::vector<Result<domain::AddonMetadata>> LookupAddons(const Context& ctx, const std::vector<std::string>& ids,
                                                        const AddonLookup& lookup, int concurrency,
                                                        const LookupDone& onDone) {
  // Every slot is written by exactly one worker; the vector is not resized
  // while they run.
  std::vector<std::optional<Result<domain::AddonMetadata>>> slots(ids.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (;;) {
      const size_t i = next.fetch_add(1);
      if (i >= ids.size()) return;
      if (auto e = ctx.err()) {
        slots[i].emplace(std::unexpected(*e));
      } else {
        slots[i].emplace(lookup(ids[i]));
      }
      if (onDone) onDone(i, *slots[i]);
    }
  };
  // A concurrency of 0 or less still gives one worker, and an empty ID list gives none: 3 IDs at
  // concurrency 5 start 3 threads.
  const size_t workers = std::min(ids.size(), static_cast<size_t>(std::max(concurrency, 1)));
  {
    // Leaving this scope joins the threads, so each slot is filled before it is dereferenced
    // below.
    std::vector<std::jthread> pool;
    pool.reserve(workers);
    for (size_t w = 0; w < workers; ++w) pool.emplace_back(work);
  }
  std::vector<Result<domain::AddonMetadata>> out;
  out.reserve(ids.size());
  for (auto& s : slots) out.push_back(std::move(*s));
  return out;
}

}  // namespace velkor::manager
