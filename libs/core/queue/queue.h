// The background task queue of the desktop program. Every long operation runs
// as a `Task` of one `Manager`: downloads and reinstalls in a bounded download
// pool, update checks one at a time in a pool of their own, everything else
// one at a time on the dispatcher thread in order of arrival. The manager keeps
// every task it was ever given with its status, a one-line progress text and a
// time-stamped log, lets the user cancel a task, and publishes the whole task
// list as a throttled "queue-update" event plus one "queue-task-finished" event
// per task that ran to its end.
//
// Locks: `mu_` (reader/writer) guards the task list, every field of every task,
// the pools, the run-time context and the finished hook; `emitMu_` guards the
// throttle state; `sendMu_` keeps "queue-update" lists in the order they were
// taken. The only nesting is `emitMu_`, then `sendMu_`, then `mu_` for reading. No
// state change publishes while holding `mu_`; executions, the event sender and
// the finished hook run without `mu_`.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "platform/shared_mutex.h"
#include "queue/bounded_queue.h"
#include "queue/clock.h"
#include "queue/semaphore.h"

namespace velkor::queue {

using TaskType = std::string;
using TaskStatus = std::string;

inline constexpr const char* StatusQueued = "Queued";
inline constexpr const char* StatusRunning = "Running";
inline constexpr const char* StatusCompleted = "Completed";
inline constexpr const char* StatusFailed = "Failed";
inline constexpr const char* StatusCancelled = "Cancelled";

// "Completed", "Failed" and "Cancelled".
bool IsFinalStatus(const TaskStatus& status);

// Task types that the queue treats specially; every other type runs on the
// dispatcher thread.
inline constexpr const char* TypeDownload = "Download";
inline constexpr const char* TypeReinstall = "Reinstall";
inline constexpr const char* TypeUpdateCheck = "UpdateCheck";

// Names of the events the queue sends.
inline constexpr const char* EventQueueUpdate = "queue-update";
inline constexpr const char* EventTaskFinished = "queue-task-finished";

// How many tasks may wait for the dispatcher before adders wait too.
inline constexpr std::size_t IntakeCapacity = 100;
// "queue-update" goes out at once when this much time has passed since the
// last one, else once more when this much time has passed.
inline constexpr std::chrono::milliseconds EmitInterval{100};
inline constexpr int DefaultMaxDownloads = 3;

// Both may be called any number of times, from any thread, while the execution runs.
using RenameFunc = std::function<void(const std::string& name)>;
using ProgressFunc = std::function<void(const std::string& text)>;
// The work of a task. It gets the task's cancellation context, the rename
// callable and the progress callable, and should return promptly once the
// context is cancelled.
using Execution =
    std::function<Result<void>(const Context& ctx, const RenameFunc& rename, const ProgressFunc& progress)>;
// Called by an execution just before a step that cannot be taken back (an
// archive begins to be extracted). Answers false when the task has already
// been cancelled: the execution must then stop without taking the step.
// Answers true otherwise, and from then on the task can no longer be
// cancelled: it ends by the execution's own result.
using CommitFunc = std::function<bool()>;
// An execution that has such a step receives the commit callable as well.
using CommittingExecution = std::function<Result<void>(const Context& ctx, const RenameFunc& rename,
                                                       const ProgressFunc& progress, const CommitFunc& commit)>;

struct Task {
  std::string ID;        // "<type>-<n>", n counting every task ever added, from 1
  TaskType Type;
  std::string TargetID;  // the addon a download or reinstall is about
  std::string Name;
  TaskStatus Status;
  std::string Progress;  // the latest progress text
  std::string Error;     // the error text of a failed task
  std::vector<std::string> Logs;  // "[HH:MM:SS] message" lines, oldest first

  // Not part of the JSON form. Copies handed out by the manager leave both empty.
  Execution execution;
  std::function<void()> cancel;  // present only from dispatch until the task ends
};

// {"id","type","target_id" (left out when empty),"name","status","progress",
//  "error" (left out when empty),"logs" (always a list)}
void to_json(nlohmann::ordered_json& j, const Task& t);
void from_json(const nlohmann::ordered_json& j, Task& t);

// Sends one named event with one JSON value to the user interface. It may be
// called from any thread of the manager, for "queue-update" while the throttle
// lock is held, so it must not call back into the manager.
using EventSender = std::function<void(const std::string& name, const nlohmann::ordered_json& data)>;
using TaskFinishedHook = std::function<void(const Task& task)>;

class Manager {
 public:
  // `eventsEmit` may be empty (nothing is sent); `clock` drives the throttle.
  explicit Manager(EventSender eventsEmit, std::shared_ptr<Clock> clock = Clock::steady());
  // Shuts down (see Shutdown).
  ~Manager();

  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Resizes the download pool (values below 1 count as 1). Tasks dispatched
  // before the change keep the pool they were given.
  void SetDownloadConcurrency(int64_t n);

  // Starts the dispatcher. Task contexts are children of `ctx`; when it is
  // cancelled the dispatcher stops taking tasks. Later calls do nothing.
  void Start(const Context& ctx);

  // Adds a task ("Queued", "Waiting in queue..."). While IntakeCapacity tasks
  // wait for the dispatcher this waits for room, except when called from a task
  // running on the dispatcher thread: such tasks are handed over without waiting
  // and dispatched in order after the ones already waiting.
  void AddWithTarget(const TaskType& type, const std::string& targetID, const std::string& name,
                     Execution execution);
  void Add(const TaskType& type, const std::string& name, Execution execution);
  // Adds a task whose execution may commit (CommitFunc) unless a task with
  // the same non-empty target ID is still queued or running: then nothing is
  // added and the answer is that task's ID (the request joins it). The check
  // and the addition are one step, so two requests at once add one task.
  // Otherwise the answer is empty.
  std::optional<std::string> AddWithTargetOnce(const TaskType& type, const std::string& targetID,
                                               const std::string& name, CommittingExecution execution);

  // Copies of every task, in order of addition.
  std::vector<Task> GetTasks() const;

  // Errors: "task not found", "task is already finished", and for a task
  // whose execution has committed (CommitFunc) "task can no longer be
  // cancelled" (it then ends by its own result).
  [[nodiscard]] Result<void> CancelTask(const std::string& id);

  // Sets the hook called once, on the task's thread, for each task that ran to
  // its end (after "queue-task-finished").
  void OnTaskFinished(TaskFinishedHook hook);

  // Stops the dispatcher and cancels every task context, waits for every
  // thread of the manager to end; from its start on no event is sent. Tasks
  // still waiting are never run; callers waiting for room in the intake return.
  // Must not be called from a task. Idempotent. Call it before destroying the
  // manager when other threads may still be calling into it.
  void Shutdown();

 private:
  struct TaskSlot;
  using TaskRef = std::shared_ptr<TaskSlot>;

  void worker(Context runCtx);
  void pooledStep(const TaskRef& t, const Context& taskCtx, Semaphore& pool, Semaphore::Ticket ticket);
  void run(const TaskRef& t, const Context& taskCtx);
  void enqueue(TaskRef slot);
  void report(const TaskRef& t, const std::string& text, bool rename);
  static void appendLog(Task& task, const std::string& message);

  void emit();
  void doEmit();
  void timerLoop(std::stop_token stop);
  void sendFinished(const Task& snapshot);

  const EventSender eventsEmit_;
  const std::shared_ptr<Clock> clock_;

  mutable platform::SharedMutex mu_;
  std::optional<Context> ctx_;
  std::vector<TaskRef> tasks_;
  int maxDownloads_ = DefaultMaxDownloads;
  std::shared_ptr<Semaphore> downloadSem_;
  std::shared_ptr<Semaphore> updateCheckSem_;
  TaskFinishedHook onTaskFinished_;

  BoundedQueue<TaskRef> taskChan_{IntakeCapacity};
  std::atomic<std::thread::id> dispatcherID_{};

  std::mutex emitMu_;
  std::mutex sendMu_;  // held from taking a list until its send returns
  std::condition_variable emitCv_;
  std::optional<Clock::TimePoint> lastEmit_;  // never sent yet when empty
  bool emitScheduled_ = false;
  Clock::TimePoint trailingDue_{};

  std::atomic<bool> closed_{false};
  std::mutex shutdownMu_;
  bool shutDown_ = false;
  std::jthread dispatcher_;
  std::jthread timer_;
};

// A new manager with the given event sender, not yet started.
std::unique_ptr<Manager> NewManager(EventSender eventsEmit = {},
                                    std::shared_ptr<Clock> clock = Clock::steady());

}  // namespace velkor::queue
