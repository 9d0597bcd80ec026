#include "queue/queue.h"

#include <fmt/format.h>

#include <ctime>
#include <exception>
#include <limits>
#include <system_error>

#include "base/json.h"
#include "base/stop_wait.h"
#include "logger/logger.h"

namespace velkor::queue {

struct Manager::TaskSlot {
  Task task;
  // Set once the execution has returned (or will never run): progress and
  // rename reports that arrive later are ignored so a final task keeps its texts.
  bool ended = false;
  // The execution of a task added with AddWithTargetOnce (instead of task.execution).
  CommittingExecution committing;
  // Set when that execution has committed: cancelling is refused from then on.
  bool committed = false;
};

namespace {

// The local time of day as "HH:MM:SS".
std::string clockText() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  return fmt::format("{:02}:{:02}:{:02}", local.tm_hour, local.tm_min, local.tm_sec);
}

// The record fields of a task, without its callables.
Task copyRecord(const Task& t) {
  Task c;
  c.ID = t.ID;
  c.Type = t.Type;
  c.TargetID = t.TargetID;
  c.Name = t.Name;
  c.Status = t.Status;
  c.Progress = t.Progress;
  c.Error = t.Error;
  c.Logs = t.Logs;
  return c;
}

}  // namespace

bool IsFinalStatus(const TaskStatus& status) {
  // Cancelled counts as final from the moment of the request, even while the execution is still
  // returning.
  return status == StatusCompleted || status == StatusFailed || status == StatusCancelled;
}

void to_json(nlohmann::ordered_json& j, const Task& t) {
  j = nlohmann::ordered_json::object();
  json::put(j, "id", t.ID);
  json::put(j, "type", t.Type);
  json::putOmitEmpty(j, "target_id", t.TargetID);
  json::put(j, "name", t.Name);
  json::put(j, "status", t.Status);
  json::put(j, "progress", t.Progress);
  json::putOmitEmpty(j, "error", t.Error);
  // Written by hand so that a task without log lines still has "logs": [].
  j["logs"] = nlohmann::ordered_json::array();
  for (const auto& line : t.Logs) j["logs"].push_back(line);
}

void from_json(const nlohmann::ordered_json& j, Task& t) {
  json::get(j, "id", t.ID);
  json::get(j, "type", t.Type);
  json::get(j, "target_id", t.TargetID);
  json::get(j, "name", t.Name);
  json::get(j, "status", t.Status);
  json::get(j, "progress", t.Progress);
  json::get(j, "error", t.Error);
  json::get(j, "logs", t.Logs);
}

// ---- construction and shut-down ----

Manager::Manager(EventSender eventsEmit, std::shared_ptr<Clock> clock)
    : eventsEmit_(std::move(eventsEmit)), clock_(clock ? std::move(clock) : Clock::steady()) {
  logger::Info("Initializing Queue Manager");
  downloadSem_ = std::make_shared<Semaphore>(DefaultMaxDownloads);
  updateCheckSem_ = std::make_shared<Semaphore>(1);
  timer_ = std::jthread([this](std::stop_token stop) { timerLoop(stop); });
}

Manager::~Manager() { Shutdown(); }

std::unique_ptr<Manager> NewManager(EventSender eventsEmit, std::shared_ptr<Clock> clock) {
  return std::make_unique<Manager>(std::move(eventsEmit), std::move(clock));
}

// Must not be called from a task: it joins the dispatcher, which in turn waits for all pooled
// tasks. A second caller blocks until the first is done and then returns.
void Manager::Shutdown() {
  std::lock_guard guard(shutdownMu_);
  if (shutDown_) return;
  shutDown_ = true;
  // Set first, so that the tasks ending below publish nothing more.
  closed_.store(true);

  std::optional<Context> runCtx;
  {
    std::shared_lock lock(mu_);
    runCtx = ctx_;
  }
  // Cancelling outside `mu_`: cancellation callbacks of running executions may
  // call back into the manager.
  if (runCtx) runCtx->cancel();
  // Wakes the dispatcher as well as senders still waiting for room, whose push then fails.
  taskChan_.close();
  if (dispatcher_.joinable()) dispatcher_.join();
  timer_.request_stop();
  if (timer_.joinable()) timer_.join();
}

// ---- settings and start ----

void Manager::SetDownloadConcurrency(int64_t n) {
  // Brings the number into the range of int before the cast; 0 and negative values become 1.
  if (n < 1) n = 1;
  if (n > std::numeric_limits<int>::max()) n = std::numeric_limits<int>::max();
  std::unique_lock lock(mu_);
  if (n == maxDownloads_) return;
  logger::Infof("Updated queue download concurrency to {}", n);
  maxDownloads_ = static_cast<int>(n);
  // Tasks already dispatched keep the semaphore they queued at, so the new limit counts only those
  // dispatched from now on.
  downloadSem_ = std::make_shared<Semaphore>(maxDownloads_);
}

void Manager::Start(const Context& ctx) {
  std::lock_guard guard(shutdownMu_);
  if (shutDown_) return;
  Context runCtx = ctx.withCancel();
  {
    std::unique_lock lock(mu_);
    // A second Start changes nothing.
    if (ctx_) return;
    logger::Info("Starting Queue background worker");
    // Also opens publishing: until ctx_ is set, doEmit and run send no events.
    ctx_ = runCtx;
  }
  dispatcher_ = std::jthread([this, runCtx] { worker(runCtx); });
}

void Manager::OnTaskFinished(TaskFinishedHook hook) {
  std::unique_lock lock(mu_);
  onTaskFinished_ = std::move(hook);
}

// ---- adding, listing, cancelling ----

void Manager::AddWithTarget(const TaskType& type, const std::string& targetID, const std::string& name,
                            Execution execution) {
  auto slot = std::make_shared<TaskSlot>();
  {
    std::unique_lock lock(mu_);
    Task& t = slot->task;
    t.ID = fmt::format("{}-{}", type, tasks_.size() + 1);
    t.Type = type;
    t.TargetID = targetID;
    t.Name = name;
    t.Status = StatusQueued;
    t.Progress = "Waiting in queue...";
    t.execution = std::move(execution);
    appendLog(t, "Task queued");
    tasks_.push_back(slot);
  }
  enqueue(std::move(slot));
}

std::optional<std::string> Manager::AddWithTargetOnce(const TaskType& type, const std::string& targetID,
                                                      const std::string& name, CommittingExecution execution) {
  auto slot = std::make_shared<TaskSlot>();
  {
    std::unique_lock lock(mu_);
    if (!targetID.empty()) {
      for (const auto& other : tasks_) {
        if (other->task.TargetID == targetID && !IsFinalStatus(other->task.Status)) return other->task.ID;
      }
    }
    Task& t = slot->task;
    t.ID = fmt::format("{}-{}", type, tasks_.size() + 1);
    t.Type = type;
    t.TargetID = targetID;
    t.Name = name;
    t.Status = StatusQueued;
    t.Progress = "Waiting in queue...";
    slot->committing = std::move(execution);
    appendLog(t, "Task queued");
    tasks_.push_back(slot);
  }
  enqueue(std::move(slot));
  return std::nullopt;
}

void Manager::enqueue(TaskRef slot) {
  emit();
  // The dispatcher takes no task while it runs one, so a task running on it
  // must never wait for room in the intake.
  if (std::this_thread::get_id() == dispatcherID_.load()) {
    (void)taskChan_.pushOrOverflow(std::move(slot));
  } else {
    (void)taskChan_.push(std::move(slot));
  }
}

void Manager::Add(const TaskType& type, const std::string& name, Execution execution) {
  AddWithTarget(type, "", name, std::move(execution));
}

std::vector<Task> Manager::GetTasks() const {
  std::shared_lock lock(mu_);
  std::vector<Task> out;
  out.reserve(tasks_.size());
  for (const auto& slot : tasks_) out.push_back(copyRecord(slot->task));
  return out;
}

Result<void> Manager::CancelTask(const std::string& id) {
  {
    std::unique_lock lock(mu_);
    TaskSlot* found = nullptr;
    for (const auto& slot : tasks_) {
      if (slot->task.ID == id) {
        found = slot.get();
        break;
      }
    }
    if (found == nullptr) return fail("task not found", ErrorKind::NotFound);
    Task& t = found->task;
    if (IsFinalStatus(t.Status)) return fail("task is already finished", ErrorKind::InvalidArgument);
    if (found->committed) return fail("task can no longer be cancelled", ErrorKind::InvalidArgument);
    t.Status = StatusCancelled;
    t.Progress = "Cancelling...";
    appendLog(t, "Cancellation requested");
    if (t.cancel) t.cancel();
  }
  emit();
  return {};
}

void Manager::appendLog(Task& task, const std::string& message) {
  // The caller must hold mu_ exclusively, because GetTasks and doEmit read Logs under the shared
  // lock.
  task.Logs.push_back(fmt::format("[{}] {}", clockText(), message));
}

// ---- dispatch and execution ----

void Manager::worker(Context runCtx) {
  dispatcherID_.store(std::this_thread::get_id());

  struct Pooled {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Pooled> pooled;
  auto reap = [&pooled] {
    std::erase_if(pooled, [](Pooled& p) { return p.done->load(); });  // joins ended threads
  };

  const std::stop_token stop = runCtx.stopToken();
  while (true) {
    reap();
    std::optional<TaskRef> next = taskChan_.pop(stop);
    if (!next) break;
    const TaskRef t = std::move(*next);

    std::optional<Context> taskCtx;
    std::shared_ptr<Semaphore> pool;
    {
      std::unique_lock lock(mu_);
      // Cancelled while waiting: never run, keeps "Cancelling...".
      if (t->task.Status == StatusCancelled) {
        t->ended = true;
        t->task.execution = nullptr;
        t->committing = nullptr;
        continue;
      }
      taskCtx = runCtx.withCancel();
      t->task.cancel = [c = *taskCtx] { c.cancel(); };
      if (t->task.Type == TypeDownload || t->task.Type == TypeReinstall) {
        pool = downloadSem_;
      } else if (t->task.Type == TypeUpdateCheck) {
        pool = updateCheckSem_;
      }
    }

    if (pool) {
      // The place in the pool's line is taken here, so pooled tasks start in
      // the order of dispatch whatever order their threads get going in.
      const Semaphore::Ticket ticket = pool->enqueue();
      auto done = std::make_shared<std::atomic<bool>>(false);
      try {
        std::jthread thread([this, t, c = *taskCtx, pool, ticket, done] {
          pooledStep(t, c, *pool, ticket);
          done->store(true);
        });
        pooled.push_back({std::move(thread), std::move(done)});
      } catch (const std::system_error& e) {
        // No thread to be had: run it here rather than leave its place in line taken.
        logger::Warnf("Could not start a thread for task [{}]: {}", t->task.ID, e.what());
        pooledStep(t, *taskCtx, *pool, ticket);
      }
    } else {
      run(t, *taskCtx);
    }
  }
  pooled.clear();  // waits for every pooled task
  dispatcherID_.store(std::thread::id{});
}

void Manager::pooledStep(const TaskRef& t, const Context& taskCtx, Semaphore& pool, Semaphore::Ticket ticket) {
  if (!pool.acquire(ticket, taskCtx.stopToken())) {
    taskCtx.cancel();
    {
      std::unique_lock lock(mu_);
      t->task.cancel = nullptr;
      t->ended = true;
      t->task.execution = nullptr;
      t->committing = nullptr;
      if (t->task.Status == StatusCancelled) t->task.Progress = "Cancelled";
    }
    emit();
    return;
  }
  struct SlotGuard {
    Semaphore& pool;
    ~SlotGuard() { pool.release(); }
  } guard{pool};
  run(t, taskCtx);
}

void Manager::run(const TaskRef& t, const Context& taskCtx) {
  Execution execution;
  CommittingExecution committing;
  {
    std::unique_lock lock(mu_);
    Task& task = t->task;
    if (task.Status == StatusCancelled) {
      // Cancelled between dispatch and start.
      task.cancel = nullptr;
      task.Progress = "Cancelled";
      appendLog(task, "Task was cancelled by user");
      t->ended = true;
      task.execution = nullptr;
      t->committing = nullptr;
      lock.unlock();
      emit();
      taskCtx.cancel();
      return;
    }
    task.Status = StatusRunning;
    task.Progress = "Starting...";
    appendLog(task, "Task started execution");
    logger::Debugf("Queue picked up task: [{}] {}", task.ID, task.Name);
    execution = std::move(task.execution);
    task.execution = nullptr;
    committing = std::move(t->committing);
    t->committing = nullptr;
  }
  emit();

  const RenameFunc rename = [this, t](const std::string& name) { report(t, name, true); };
  const ProgressFunc progress = [this, t](const std::string& text) { report(t, text, false); };
  const CommitFunc commit = [this, t]() {
    std::unique_lock lock(mu_);
    if (t->task.Status == StatusCancelled) return false;
    t->committed = true;
    return true;
  };

  Result<void> result;
  if (execution || committing) {
    // A library exception must not take the whole program down: the task fails
    // with its text instead.
    try {
      if (committing) {
        result = committing(taskCtx, rename, progress, commit);
      } else {
        result = execution(taskCtx, rename, progress);
      }
    } catch (const std::exception& e) {
      result = fail(e.what());
    } catch (...) {
      result = fail("unknown error");
    }
  }
  execution = nullptr;
  committing = nullptr;

  Task snapshot;
  bool haveCtx = false;
  TaskFinishedHook hook;
  {
    std::unique_lock lock(mu_);
    Task& task = t->task;
    task.cancel = nullptr;
    t->ended = true;
    if (task.Status == StatusCancelled) {
      task.Progress = "Cancelled";
      appendLog(task, "Task was cancelled by user");
      logger::Infof("Task [{}] was cancelled", task.ID);
    } else if (!result) {
      task.Status = StatusFailed;
      task.Error = result.error().message();
      task.Progress = "Failed";
      appendLog(task, "Task failed: " + task.Error);
      logger::Errorf("Task [{}] failed: {}", task.ID, result.error());
    } else {
      task.Status = StatusCompleted;
      task.Progress = "Done";
      appendLog(task, "Task completed successfully");
      logger::Infof("Task [{}] completed successfully", task.ID);
    }
    snapshot = copyRecord(task);
    haveCtx = ctx_.has_value();
    hook = onTaskFinished_;
  }
  emit();
  if (haveCtx) sendFinished(snapshot);
  if (hook) hook(snapshot);
  taskCtx.cancel();
}

void Manager::report(const TaskRef& t, const std::string& text, bool rename) {
  {
    std::unique_lock lock(mu_);
    if (t->ended) return;
    if (rename) {
      t->task.Name = text;
      appendLog(t->task, "Task renamed to: " + text);
    } else {
      t->task.Progress = text;
      // Progress texts go into the log as well, so the log grows with each report.
      appendLog(t->task, text);
    }
  }
  emit();
}

// ---- publishing ----

void Manager::sendFinished(const Task& snapshot) {
  if (!eventsEmit_ || closed_.load()) return;
  nlohmann::ordered_json data = snapshot;
  eventsEmit_(EventTaskFinished, data);
}

// Sends at once if the interval has passed, else schedules one trailing send that covers all
// changes until then. With an interval of 100 ms, calls at 0, 30 and 60 ms send at 0 and at 130
// ms.
void Manager::emit() {
  if (closed_.load()) return;
  std::unique_lock lock(emitMu_);
  const auto now = clock_->now();
  if (!lastEmit_ || now - *lastEmit_ >= EmitInterval) {
    lastEmit_ = now;
    // Runs with emitMu_ held, so the event sender must not call anything that emits; reading the
    // task list is fine.
    doEmit();
    return;
  }
  if (!emitScheduled_) {
    emitScheduled_ = true;
    trailingDue_ = now + EmitInterval;
    emitCv_.notify_all();
  }
}

void Manager::timerLoop(std::stop_token stop) {
  std::unique_lock lock(emitMu_);
  while (true) {
    if (!waitOrStop(emitCv_, lock, stop, [this] { return emitScheduled_; })) return;
    const auto due = trailingDue_;
    lock.unlock();
    if (!clock_->waitUntil(due, stop)) return;
    lock.lock();
    emitScheduled_ = false;
    lastEmit_ = clock_->now();
    lock.unlock();
    doEmit();
    lock.lock();
  }
}

void Manager::doEmit() {
  if (!eventsEmit_ || closed_.load()) return;
  // Lists go out in the order they were taken: the trailing send runs outside
  // `emitMu_`, and a send that is slow to return must not let a newer list
  // overtake it, or the page would keep the older one.
  std::lock_guard order(sendMu_);
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  {
    std::shared_lock lock(mu_);
    if (!ctx_) return;
    for (const auto& slot : tasks_) list.push_back(slot->task);
  }
  // Sent after releasing `mu_` so that the sender may read the queue again.
  eventsEmit_(EventQueueUpdate, list);
}

}  // namespace velkor::queue
