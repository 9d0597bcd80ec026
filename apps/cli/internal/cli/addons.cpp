// The addon commands: list, search, dependents, install, update, autolink,
// share and import-link.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <deque>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <semaphore>
#include <sstream>
#include <thread>

#include "base/context.h"
#include "base/text.h"
#include "cli/commands.h"
#include "cli/context.h"
#include "cli/progress.h"
#include "cli/update_changes.h"
#include "manager/id_parser.h"
#include "manager/lookup.h"
#include "share/share.h"

namespace velkor::cli {

namespace {

using domain::Addon;
using domain::AddonMetadata;
using Args = std::vector<std::string>;

// Column titles shared by the list and dependents tables. Cells are matched to titles by position,
// so a change here needs the same change in addonRows.
const std::vector<std::string> kAddonHeaders = {"NAME", "VERSION", "STATUS", "AUTHOR", "ID"};

// Builds one table row per addon, in the order given and with the cells in the order of
// kAddonHeaders. The "(pinned)" suffix is added to the table cell alone: callers hand the addons
// themselves to printData, where Status stays as stored.
std::vector<Row> addonRows(const std::vector<Addon>& addons) {
  std::vector<Row> rows;
  rows.reserve(addons.size());
  for (const auto& a : addons) {
    rows.push_back({a.Metadata.Name, a.Metadata.Version, a.Metadata.Pinned ? a.Status + " (pinned)" : a.Status,
                    a.Metadata.Author, a.Metadata.ID});
  }
  return rows;
}

// A listing, or "emptyLine" when it has no rows (the empty data under -o
// json / yaml); a failed print is reported.
Result<void> printListOrReport(Runtime& rt, const PrintData& data, const std::vector<std::string>& headers,
                               const std::vector<Row>& rows, std::string_view emptyLine) {
  // The error has gone through report by the time it is returned, so callers return this result as
  // it is and must not report it a second time.
  if (auto r = rt.PrintList(data, headers, rows, emptyLine); !r) return report(rt, r.error());
  return {};
}

// ---- list, search, dependents, install ----

Result<void> runList(Runtime& rt, const Args&) {
  // The commands here share one opening pattern: build the context, and where the game folder
  // matters, require an active one before the manager touches it. Each early return goes through
  // report.
  auto c = InitContext(rt);
  if (!c) return report(rt, c.error());
  if (auto r = requireActiveFolder(*c); !r) return report(rt, r.error());
  auto list = c->AddonManager->ListInstalled();
  if (!list) return report(rt, list.error());
  return printListOrReport(rt, printData(*list), kAddonHeaders, addonRows(*list), "No addons installed.");
}

// Searches the catalogue without requiring an active game folder, so it also works before one is
// set up. The command is registered with AtLeast(1), which is what makes args.front() valid here.
Result<void> runSearch(Runtime& rt, const Args& args) {
  auto c = InitContext(rt);
  if (!c) return report(rt, c.error());
  // Only the first argument is the query: quote a query of several words.
  auto found = c->AddonManager->Search(args.front(), domain::ProviderInfo{});
  if (!found) return report(rt, found.error());
  std::vector<Row> rows;
  for (const auto& m : *found) rows.push_back({m.ID, m.Name, m.Version, m.Author});
  return printListOrReport(rt, printData(*found), {"ID", "NAME", "VERSION", "AUTHOR"}, rows,
                           "No addons found matching query.");
}

// Lists the addons that depend on the named library, in the same table as the list command. No
// active folder is demanded here; whatever GetDependents fails on is reported as its error.
Result<void> runDependents(Runtime& rt, const Args& args) {
  auto c = InitContext(rt);
  if (!c) return report(rt, c.error());
  const std::string& library = args.front();
  auto deps = c->AddonManager->GetDependents(library);
  if (!deps) return report(rt, deps.error());
  // GetDependents can succeed and still carry no list. The named empty vector gives the reference
  // below something that lives until the print is done, and an absent list then prints the same
  // "No addons found" line as an empty one.
  const std::vector<Addon> none;
  const std::vector<Addon>& found = *deps ? **deps : none;
  return printListOrReport(rt, printData(found), kAddonHeaders, addonRows(found),
                           fmt::format("No addons found depending on '{}'.", text::quoted(library)));
}

// Takes an ID, page address or link, reduces it to an addon ID with ParseAddonID and installs that
// ID. The argument is checked before the folder, so a mistyped ID is reported as such even when no
// game folder is active.
Result<void> runInstall(Runtime& rt, const Args& args) {
  auto c = InitContext(rt);
  if (!c) return report(rt, c.error());
  std::string id = manager::ParseAddonID(args.front());
  // An empty string is how ParseAddonID says that it recognised nothing. Without this check the
  // empty ID would go on to Install.
  if (id.empty()) {
    return report(rt, errorf(ErrorKind::InvalidArgument, "invalid addon URL or ID: {}", text::quoted(args.front())));
  }
  if (auto r = requireActiveFolder(*c); !r) return report(rt, r.error());
  rt.out() << fmt::format("Installing addon ID {}...\n", text::quoted(id));
  // Install can take a while, so the line is flushed first; otherwise it could sit in the buffer
  // until the work is over.
  rt.out().flush();
  auto meta = c->AddonManager->Install(id);
  if (!meta) return report(rt, meta.error());
  // Under -o json / yaml the installed addon's metadata.
  if (auto r = rt.PrintResult(fmt::format("Successfully installed {} (v{})", meta->Name, meta->Version),
                              printData(*meta));
      !r) {
    return report(rt, r.error());
  }
  return {};
}

// ---- update ----

struct UpdateOptions {
  // Stops runUpdate after the list of updates is printed, before the automatic backup and the
  // first install.
  bool dryRun = false;
  // Valid with dryRun alone; runUpdate rejects the other combination before it builds a context.
  bool changes = false;
  // A wish rather than a guarantee: the bars also need drawProgressBars() to agree, else plain
  // lines are printed.
  bool progressBar = true;
  // Limits both phases: the number of checking workers and the number of installs running at once.
  // runUpdate raises values below 1 to 1.
  int concurrency = 3;
  // Clears the provider's cache before the first check.
  bool force = false;
};

// A progress bar drawn on standard error through a forceWriter.
class ErrBar {
 public:
  // Each member is built from the one before it: the stream writes through writer_, and the bar
  // draws on the stream. The std::ostream member also makes the object neither copyable nor
  // movable, which is why runUpdate keeps its second bar behind a unique_ptr.
  ErrBar(Runtime& rt, int64_t total, std::string description)
      : writer_(rt.err()), stream_(&writer_), bar_(stream_, total, std::move(description)) {}
  ProgressBar& operator*() { return bar_; }
  ProgressBar* operator->() { return &bar_; }

 private:
  // Keep these three in this order. Members are constructed in declaration order and destroyed in
  // reverse, so the bar goes before its stream and the stream before its writer.
  forceWriter writer_;
  std::ostream stream_;
  ProgressBar bar_;
};

// What the checking phase found.
struct CheckOutcome {
  // Filled in the order in which the checks finish, which can differ from the order of the
  // installed list.
  std::vector<AddonMetadata> updates;
  // Addons that qualified for a check, not all installed ones: unmanaged and pinned addons and
  // those without an ID are left out.
  size_t candidates = 0;
  // Counts failed checks as well as candidates skipped after a stall, so it can reach candidates
  // but not pass it.
  size_t failed = 0;
  // Set whenever failed is above zero: a candidate is skipped only after some check has timed out,
  // and that check records its own error. runUpdate relies on this when it dereferences the value.
  std::optional<Error> firstError;
};

// The updates among `installed`: min(candidates, concurrency) workers share
// one queue of candidates. A failed check does not stop the others (unless
// the catalogue stopped answering); the failures are counted so that they
// are not mistaken for "up to date".
CheckOutcome checkForUpdates(provider::AddonProvider& provider, const std::vector<Addon>& installed, int concurrency,
                             ProgressBar* bar) {
  // The queue holds pointers into `installed`, so that vector must stay alive and unchanged until
  // the workers have been joined.
  std::deque<const Addon*> queue;
  for (const auto& a : installed) {
    // A pinned addon stays at its version until it is unpinned.
    if (a.Status != domain::status::Unmanaged && !a.Metadata.ID.empty() && !a.Metadata.Pinned) queue.push_back(&a);
  }
  CheckOutcome result;
  result.candidates = queue.size();
  // Two locks for two kinds of state: queueMu guards taking a candidate, listMu guards result.
  // Neither is held during CheckUpdate, so a slow request does not hold up the other workers.
  std::mutex queueMu, listMu;
  std::atomic<int64_t> checked{0};
  // Once a check found the catalogue not answering, the rest are not sent
  // (they count as failed): a stalled site costs one request's limit, not
  // one per addon.
  std::atomic<bool> stalled{false};
  auto worker = [&] {
    for (;;) {
      const Addon* a = nullptr;
      {
        // The empty test and the pop happen under one lock. Apart, two workers could both see a
        // single remaining candidate and both try to take it.
        std::lock_guard lock(queueMu);
        if (queue.empty()) return;
        a = queue.front();
        queue.pop_front();
      }
      // Tested after the pop, so the remaining candidates are still drained and counted. With 10
      // candidates and 3 workers whose first checks all time out, the other 7 are counted without
      // a request and failed ends at 10.
      if (stalled) {
        std::lock_guard lock(listMu);
        ++result.failed;
        continue;
      }
      // There are three outcomes: an error, success with no value (already up to date), and
      // success with the metadata of a newer version. The branches below keep the first two apart,
      // so a failed check is not read as up to date.
      auto newer = provider.CheckUpdate(*a);
      // Only a missed deadline counts as a stall; other errors concern this addon and leave the
      // rest of the queue going. Checks already in flight in other workers still run to their own
      // end.
      if (!newer && newer.error().is(ErrorKind::DeadlineExceeded)) stalled = true;
      // The atomic increment gives each finished check its own number, so no two workers report
      // the same count. Candidates skipped after a stall do not move it.
      int64_t done = ++checked;
      // The caller passes a null bar when it prints plain lines instead.
      if (bar != nullptr) {
        bar->setDescription(fmt::format("Checking {}...", a->Metadata.Name));
        bar->set(done);
      }
      std::lock_guard lock(listMu);
      if (!newer) {
        ++result.failed;
        if (!result.firstError) result.firstError = newer.error();
      } else if (*newer) {
        result.updates.push_back(std::move(**newer));
      }
    }
  };
  // Read before any worker starts, so the queue needs no lock here. Ten candidates at concurrency
  // 3 give 3 workers, two give 2, and none gives no thread at all and an empty result. A negative
  // concurrency would turn into a huge number in the cast, so the caller must pass at least 1.
  const size_t workers = std::min(queue.size(), static_cast<size_t>(concurrency));
  {
    // The inner block is what waits: the jthread destructors join the workers at its end, so
    // result is complete and no longer shared when it is returned.
    std::vector<std::jthread> pool;
    for (size_t i = 0; i < workers; ++i) pool.emplace_back(worker);
  }
  return result;
}

// Runs in two phases, checking and then installing, with the dry-run exits and the automatic
// backup between them. Single failures do not end the run: they are kept with markFailed and the
// function still returns success, so the failed state lives in the runtime and not in the result.
Result<void> runUpdate(Runtime& rt, const UpdateOptions& opt) {
  // The change-log entries are for looking before updating, not while it runs.
  if (opt.changes && !opt.dryRun) {
    return report(rt, Error("--changes lists what the updates bring without installing them: use it with --dry-run",
                            ErrorKind::InvalidArgument));
  }
  auto c = InitContext(rt);
  if (!c) return report(rt, c.error());
  if (auto r = requireActiveFolder(*c); !r) return report(rt, r.error());
  manager::AddonManager& am = *c->AddonManager;
  // Has to come before the checks, which would otherwise be free to answer from what the provider
  // has cached.
  if (opt.force) am.provider()->ClearCache();
  // The store's listing: the checks need each addon's ID and version, not the
  // category names the manager's listing asks the catalogue for (a request
  // that, against a site that does not answer, would cost its time limit
  // before the first check).
  auto installed = c->Store->ListInstalled();
  if (!installed) return report(rt, installed.error());

  // Zero or a negative number becomes 1. Zero would give the checks no worker and the install
  // semaphore no slot, leaving each install task waiting for good.
  const int concurrency = std::max(opt.concurrency, 1);
  // Bars only on a terminal that takes them; else the plain lines.
  const bool bars = opt.progressBar && drawProgressBars();
  CheckOutcome checked;
  if (bars) {
    // The total is the whole installed list, while the bar advances only for checks that were
    // made. With 20 installed and 15 candidates it stops at 15, and finish() closes the gap.
    ErrBar bar(rt, static_cast<int64_t>(installed->size()), "Checking for updates");
    checked = checkForUpdates(*am.provider(), *installed, concurrency, &*bar);
    bar->finish();
    // The bar leaves the cursor on its own line; the line break keeps later output from being
    // written onto it.
    rt.err() << "\n";
    rt.err().flush();
  } else {
    rt.out() << "Checking for updates...\n";
    rt.out().flush();
    checked = checkForUpdates(*am.provider(), *installed, concurrency, nullptr);
  }
  std::vector<AddonMetadata>& updates = checked.updates;
  if (checked.failed > 0) {
    // One error stands for all of them, for example "could not check 2 of 10 addon(s) for updates:
    // ...". Its kind is passed on to markFailed so that the failure keeps its category.
    const std::string what = fmt::format("could not check {} of {} addon(s) for updates: {}", checked.failed,
                                         checked.candidates, checked.firstError->message());
    rt.markFailed(Error(what, checked.firstError->kind()));
    // Pending normal output is flushed before the warning is written, so the two appear in the
    // right order when both streams go to the same terminal.
    rt.out().flush();
    rt.err() << "Warning: " << what << "\n";
    rt.err().flush();
  }

  if (updates.empty()) {
    if (checked.failed == 0) {
      // Also reached when there was nothing to check, for instance when each installed addon is
      // pinned or unmanaged.
      rt.out() << "All addons are up to date.\n";
      // The empty list of updates is the dry run's document.
      if (opt.dryRun && rt.documentForm()) return printListOrReport(rt, printData(updates), {}, {}, "");
    } else if (checked.failed < checked.candidates) {
      // Printed when at least one check succeeded: 2 failures out of 10 give this line. When all
      // 10 failed nothing is known about any addon, so the warning stands alone.
      rt.out() << "The other addons are up to date.\n";
    }
    return {};
  }
  // Must stay ahead of the plain dry run below, whose condition also holds when --changes is
  // given. Both return before anything is backed up or installed.
  if (opt.dryRun && opt.changes) {
    if (auto r = printUpdateChanges(rt, am, *installed, updates); !r) return report(rt, r.error());
    return {};
  }
  if (opt.dryRun) {
    std::vector<Row> rows;
    for (const auto& u : updates) rows.push_back({u.Name, u.Version, u.ID});
    return printListOrReport(rt, printData(updates), {"NAME", "AVAILABLE VERSION", "ID"}, rows, "");
  }

  // With automatic backups before changes, SavedVariables are saved first;
  // when that fails nothing is updated.
  if (auto b = c->BackupManager->RunAutoBackup(backup::AutoBackupTrigger::BeforeChange); !b) {
    return report(rt, Error::wrap("automatic backup before updating failed, no addon was updated: ", b.error()));
  } else if (b->kind == backup::AutoBackupOutcome::Kind::Created) {
    rt.out() << fmt::format("SavedVariables backed up as {}.\n", b->Filename);
  }
  rt.out() << fmt::format("Found {} updates. Installing...\n", updates.size());
  rt.out().flush();
  std::unique_ptr<ErrBar> bar;
  if (bars) bar = std::make_unique<ErrBar>(rt, static_cast<int64_t>(updates.size()), "Updating addons");

  // One task per update; the semaphore lets `concurrency` of them install at
  // a time, and the output lock keeps each task's lines whole. Under the bar
  // the failures are kept and printed once the bar is done, so that a failed
  // update is never passed over in silence.
  std::counting_semaphore<> slots(concurrency);
  std::mutex outMu;
  std::vector<std::string> failures;
  {
    std::vector<std::jthread> tasks;
    tasks.reserve(updates.size());
    for (const auto& u : updates) {
      // The update is captured by value and the rest by reference. The references hold because the
      // tasks are joined at the end of the enclosing block, before bar, outMu, slots or failures
      // go away.
      tasks.emplace_back([&, u] {
        slots.acquire();
        if (!bar) {
          std::lock_guard lock(outMu);
          rt.out() << fmt::format("Updating {} to v{}...\n", u.Name, u.Version);
          rt.out().flush();
        }
        auto r = am.Install(u.ID);
        if (!r) rt.markFailed(Error::wrap(fmt::format("failed to update {}: ", u.Name), r.error()));
        // `bar` itself is not locked: the pointer is set before the tasks start and reset after
        // they have been joined, so the tasks only read it.
        if (bar) {
          (*bar)->add(1);
          if (!r) {
            std::lock_guard lock(outMu);
            failures.push_back(fmt::format("Failed to update {}: {}\n", u.Name, r.error().message()));
          }
        } else {
          std::lock_guard lock(outMu);
          if (!r) {
            rt.out() << fmt::format("Failed to update {}: {}\n", u.Name, r.error().message());
          } else {
            rt.out() << fmt::format("Successfully updated {}.\n", u.Name);
          }
          rt.out().flush();
        }
        // Each path through the task reaches this line, after a failed install too, since the slot
        // must pass to the next waiting task.
        slots.release();
      });
    }
  }
  if (bar) {
    // The bar is destroyed first and its line ended next, so the failures below start on a fresh
    // line.
    bar.reset();
    rt.err() << "\n";
    rt.err().flush();
    for (const auto& line : failures) rt.out() << line;
  } else {
    rt.out() << "Update process complete.\n";
  }
  return {};
}

// ---- autolink ----

Result<void> runAutolink(Runtime& rt, int concurrency) {
  // Links unmanaged addons through AutoLinkUnmanaged and reports how many were matched. The
  // progress lines come through a callback, which is why it needs the lock.
  auto c = InitContext(rt);
  if (!c) return report(rt, c.error());
  if (auto r = requireActiveFolder(*c); !r) return report(rt, r.error());
  rt.out() << "Starting Auto-Link process...\n";
  rt.out().flush();
  std::mutex outMu;
  // The lock covers both the write and the flush, so lines from concurrent queries do not mix. The
  // callback refers to locals of this function, which outlive the call below.
  auto progress = [&](const std::string& text) {
    std::lock_guard lock(outMu);
    rt.out() << text << "\n";
    rt.out().flush();
  };
  const velkor::Context ctx = velkor::Context::background();
  manager::CountResult r = c->AddonManager->AutoLinkUnmanaged(ctx, concurrency, 1000, progress);
  // A run that ends with the message "cancelled" is not treated as a failure: it falls through and
  // the addons linked so far are counted. The test compares the text, so it depends on that exact
  // wording.
  if (r.error && r.error->message() != "cancelled") return report(rt, *r.error);
  if (r.count <= 0) {
    rt.out() << "No unmanaged addons found or matched.\n";
  } else {
    rt.out() << fmt::format("Successfully linked {} addons.\n", r.count);
  }
  return {};
}

// ---- share ----

struct ShareOptions {
  // Takes precedence over an ID argument, which runShare then ignores.
  bool all = false;
  bool raw = false;
};

// The link on its own line; {"link": ...} under -o json / yaml.
Result<void> printLink(Runtime& rt, const std::string& link) {
  // The same one-key object serves for JSON and YAML. Both lambdas refer to this local, so the
  // data must be printed before the function returns.
  const json::Json form = {{"link", link}};
  if (auto r = rt.PrintResult(link, PrintData{[&form] { return form; }, [&form] { return form; }}); !r) {
    return report(rt, r.error());
  }
  return {};
}

// Prints a link either to the installed addons or to one given ID. The command has no argument
// rule, because --all needs no ID, so the argument count is checked here. Sharing one ID needs
// neither a context nor a game folder.
Result<void> runShare(Runtime& rt, const ShareOptions& opt, const Args& args) {
  if (opt.all) {
    auto c = InitContext(rt);
    if (!c) return report(rt, c.error());
    if (auto r = requireActiveFolder(*c); !r) return report(rt, r.error());
    auto list = c->AddonManager->ListInstalled();
    if (!list) return report(rt, Error::wrap("failed to list installed addons: ", list.error()));
    share::ShareableAddons shareable = share::FilterShareableAddons(*list);
    if (shareable.ids.empty()) return report(rt, Error("no shareable managed addons found", ErrorKind::NotFound));
    auto link = opt.raw ? share::BuildListURI(shareable.ids) : share::BuildListWebLink("", shareable.ids);
    if (!link) return report(rt, link.error());
    // printLink has already reported its error, so it is passed on unchanged here.
    if (auto r = printLink(rt, *link); !r) return r;
    if (shareable.skippedCount > 0) {
      // The note goes to the error stream, so a script that captures standard output gets the link
      // alone.
      rt.err() << fmt::format("Note: {} unmanaged addon(s) were excluded from the share link.\n",
                              shareable.skippedCount);
    }
    return {};
  }
  if (!args.empty()) {
    std::string id = manager::ParseAddonID(args.front());
    if (id.empty()) {
      return report(rt, errorf(ErrorKind::InvalidArgument, "invalid addon ID: {}", text::quoted(args.front())));
    }
    auto link = opt.raw ? share::BuildAddonURI(id) : share::BuildAddonWebLink("", id);
    if (!link) return report(rt, link.error());
    return printLink(rt, *link);
  }
  return report(rt, Error("please provide an addon ID or use --all to share your installed addon list",
                          ErrorKind::InvalidArgument));
}

// ---- import-link ----

Result<void> runImportLink(Runtime& rt, bool yes, const Args& args) {
  auto c = InitContext(rt);
  if (!c) return report(rt, c.error());
  auto payload = share::Parse(args.front());
  if (!payload) return report(rt, Error::wrap("failed to parse share link: ", payload.error()));
  std::vector<std::string> ids;
  // A single-addon link yields a list of at most one ID; any other kind uses the link's own list.
  // From here on both are treated alike, and an empty list ends the command.
  if (payload->Kind == share::KindAddon) {
    if (!payload->AddonID.empty()) ids.push_back(payload->AddonID);
  } else {
    ids = payload->AddonIDs;
  }
  if (ids.empty()) return report(rt, Error("no addons found in the share link", ErrorKind::NotFound));
  if (auto r = requireActiveFolder(*c); !r) return report(rt, r.error());

  std::ostream& out = rt.out();
  out << fmt::format("Found {} addon(s) to install:\n", ids.size());
  for (const auto& id : ids) out << fmt::format("  - {}\n", text::quoted(id));
  if (!yes) {
    out << fmt::format("\nDo you want to proceed with installing {} addon(s)? [y/N]: ", ids.size());
    out.flush();
    std::string answer = readAnswer(rt.in());
    // Installing needs an explicit "y" or "yes". Any other answer, an empty one included, cancels,
    // and cancelling counts as success.
    if (answer != "y" && answer != "yes") {
      out << "Import cancelled.\n";
      return {};
    }
  }
  // The catalogue lookups run together, under one time limit for the whole
  // list, and each failure is printed as soon as it is known. A lookup that
  // found the catalogue not answering gives up the lookups not yet started:
  // a stalled catalogue costs one request's limit, not one per round of IDs.
  const velkor::Context lookups = velkor::Context::background().withTimeout(manager::kLookupBatchLimit);
  std::atomic<bool> stalled{false};
  std::mutex outMu;
  // Shared by the lookup callback and the install loop. The lock keeps each message whole, and
  // markFailed records the failure, since the command itself returns success at its end.
  auto failed = [&](const std::string& id, const Error& e) {
    std::lock_guard lock(outMu);
    rt.err() << fmt::format("Failed to install {}: {}\n", text::quoted(id), e.message());
    rt.err().flush();
    rt.markFailed(Error::wrap(fmt::format("failed to install {}: ", text::quoted(id)), e));
  };
  auto found = manager::LookupAddons(
      lookups, ids, [&](const std::string& id) { return c->AddonManager->LookupAddon(id); },
      manager::kLookupConcurrency,
      [&](size_t i, const Result<AddonMetadata>& r) {
        if (r) return;
        // exchange makes the first timed-out lookup the one that cancels the rest; a second
        // timeout finds the flag set and does not cancel again. The flag is set before the cancel,
        // so the lookups it cuts short see it in the next test.
        if (r.error().is(ErrorKind::DeadlineExceeded) && !stalled.exchange(true)) lookups.cancel();
        // A bare "cancelled" would mislead, as the user cancelled nothing. Lookups cut short by
        // the stall are reported as a deadline failure, with the original error kept as the cause.
        if (r.error().is(ErrorKind::Cancelled) && stalled) {
          failed(ids[i], Error::withCause("not looked up: the catalogue did not answer in time", r.error(),
                                          ErrorKind::DeadlineExceeded));
          return;
        }
        failed(ids[i], r.error());
      });
  // Installs run one after another in the order of the link, once the lookups are over. With 5
  // IDs, one failed lookup and one failed install, the last line reads "3 of 5".
  size_t installed = 0;
  for (size_t i = 0; i < ids.size(); ++i) {
    const std::string& id = ids[i];
    if (!found[i]) continue;  // printed when the lookup failed
    out << fmt::format("Installing {}...\n", text::quoted(id));
    out.flush();
    auto meta = c->AddonManager->Install(id);
    if (!meta) {
      failed(id, meta.error());
      continue;
    }
    out << fmt::format("\u2713 Installed {} ({})\n", meta->Name, meta->Version);
    ++installed;
  }
  out << fmt::format("\nFinished: {} of {} addons installed successfully.\n", installed, ids.size());
  return {};
}

}  // namespace

// Adds each command with its options. Option values live in shared_ptr objects: the parser writes
// into them by reference, and the copy held by the run lambda keeps them alive after this function
// has returned.
void registerAddonCommands(Root& root) {
  root.addCommand({.use = "list", .shortHelp = "List all installed addons", .run = runList});
  root.addCommand({.use = "search [query]",
                   .shortHelp = "Search for an addon",
                   .longHelp = "Search for an addon.\n\n"
                               "Searches the ESOUI catalogue for addons whose name or author contains every word\n"
                               "of the query. Only the first argument is the query: quote a query of several\n"
                               "words (velkor-cli search \"map pins\").",
                   .args = ArgsRule::AtLeast(1),
                   .run = runSearch});
  root.addCommand({.use = "dependents [library-name]",
                   .aliases = {"dependent", "deps-by", "used-by"},
                   .shortHelp = "List addons that depend on a specific library",
                   .args = ArgsRule::AtLeast(1),
                   .run = runDependents});
  root.addCommand({.use = "install [id_or_url]",
                   .shortHelp = "Install an addon by ID or URL",
                   .longHelp = "Install an addon by ID or URL.\n\n"
                               "Accepts an ESOUI file ID (1234), an addon page address\n"
                               "(https://www.esoui.com/downloads/info1234-Name.html) or a velkor://install link.",
                   .args = ArgsRule::AtLeast(1),
                   .run = runInstall});

  // The fields' initial values are the defaults, so an option that is not given leaves the value
  // from UpdateOptions.
  auto upd = std::make_shared<UpdateOptions>();
  CLI::App* update = root.addCommand({.use = "update",
                                      .shortHelp = "Check for updates and install them",
                                      .longHelp = "Check for updates and install them.\n\n"
                                                  "Checks every managed addon against the ESOUI catalogue and installs "
                                                  "the newer versions,\n--concurrency at a time. Progress bars are drawn "
                                                  "on standard error when it is a\nterminal (plain lines instead "
                                                  "with NO_COLOR or TERM=dumb, or with\n--progress-bar=false). Use "
                                                  "--dry-run to only list the updates, and --changes\nwith it "
                                                  "to see each update's change-log entries from the installed\n"
                                                  "version to the new one.",
                                      .run = [upd](Runtime& rt, const Args&) { return runUpdate(rt, *upd); }});
  update->add_flag("-d,--dry-run", upd->dryRun, "List addons needing an update without installing them");
  update->add_flag("--changes", upd->changes,
                   "With --dry-run: show each update's change-log entries since the installed version");
  // This flag is on by default, so its useful form is --progress-bar=false; default_str makes the
  // help show that default.
  update->add_flag("-p,--progress-bar", upd->progressBar, "Show progress bar during updates")->default_str("true");
  // No short letter: -c is the global --context option.
  update->add_option("--concurrency", upd->concurrency, "Number of concurrent addon installations")
      ->capture_default_str();
  update->add_flag("-f,--force", upd->force, "Force metadata recache");

  auto linkConcurrency = std::make_shared<int>(3);
  CLI::App* autolink =
      root.addCommand({.use = "autolink",
                       .shortHelp = "Auto-link unmanaged addons",
                       .run = [linkConcurrency](Runtime& rt, const Args&) { return runAutolink(rt, *linkConcurrency); }});
  autolink->add_option("--concurrency", *linkConcurrency, "Number of concurrent addon queries")->capture_default_str();

  auto shareOpt = std::make_shared<ShareOptions>();
  CLI::App* share = root.addCommand(
      {.use = "share [id_or_url]",
       .shortHelp = "Generate share link for an addon or all installed addons",
       .run = [shareOpt](Runtime& rt, const Args& args) { return runShare(rt, *shareOpt, args); }});
  share->add_flag("-a,--all", shareOpt->all, "Share all installed addons");
  share->add_flag("-r,--raw", shareOpt->raw, "Output raw velkor:// URI instead of web link");

  // A bare bool is enough for a single flag, but it is still shared, for the same lifetime reason
  // as the option structs above.
  auto yes = std::make_shared<bool>(false);
  CLI::App* importLink =
      root.addCommand({.use = "import-link <url_or_uri>",
                       .shortHelp = "Import addon(s) from a share link or velkor:// URI",
                       .args = ArgsRule::Exact(1),
                       .run = [yes](Runtime& rt, const Args& args) { return runImportLink(rt, *yes, args); }});
  importLink->add_flag("-y,--yes", *yes, "Automatically confirm installation without prompting");
}

}  // namespace velkor::cli
