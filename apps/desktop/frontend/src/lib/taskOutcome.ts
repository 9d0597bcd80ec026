// Waiting for the outcome of a queued task, so that a toast reports what
// happened rather than that something was queued. The queue methods answer
// once the task is added; the task itself shows up in "queue-update".
import type { Task, TaskType } from '../api';
import { useQueue } from '../state/queue';

const FINAL = new Set(['Completed', 'Failed', 'Cancelled']);
// Tasks already handed to a waiter: two waits for the same type take two tasks.
const claimed = new Set<string>();

/**
 * Runs `queue` (a call that adds one task of `type`) and resolves with that
 * task once it has ended: the first task of the type that was not in the list
 * before and that no other wait took. A failure of `queue` itself rejects.
 */
export async function runQueuedTask(type: TaskType, queue: () => Promise<unknown>, target?: string): Promise<Task> {
  const before = new Set(useQueue.getState().tasks.map((t) => t.id));
  let mine: string | null = null;
  const find = (tasks: readonly Task[]): Task | null => {
    if (mine === null) {
      const found = tasks.find(
        (t) => t.type === type && !before.has(t.id) && !claimed.has(t.id) && (target === undefined || t.target_id === target),
      );
      if (!found) return null;
      mine = found.id;
      claimed.add(found.id);
    }
    const task = tasks.find((t) => t.id === mine);
    return task && FINAL.has(task.status) ? task : null;
  };
  let off: (() => void) | null = null;
  // Listening starts before the call: a quick task may be over before it answers.
  const ended = new Promise<Task>((resolve) => {
    off = useQueue.subscribe((s) => {
      const task = find(s.tasks);
      if (task) resolve(task);
    });
  });
  try {
    await queue();
  } catch (e) {
    (off as (() => void) | null)?.();
    throw e;
  }
  const now = find(useQueue.getState().tasks);
  const task = now ?? (await ended);
  (off as (() => void) | null)?.();
  return task;
}

/** The reason of a task that did not complete: its error, else its status. */
export function taskFailure(task: Task): string {
  return task.error || task.status;
}

/**
 * Resolves with the next task of one of `types` for `target` (its target_id)
 * once it has ended; tasks listed now do not count. For installs whose task is
 * queued later (after the dependency dialog, say).
 */
export function nextTaskFor(target: string, types: readonly TaskType[]): Promise<Task> {
  const before = new Set(useQueue.getState().tasks.map((t) => t.id));
  return new Promise((resolve) => {
    let mine: string | null = null;
    const check = (tasks: readonly Task[]) => {
      if (mine === null) {
        const found = tasks.find((t) => types.includes(t.type) && t.target_id === target && !before.has(t.id) && !claimed.has(t.id));
        if (!found) return false;
        mine = found.id;
        claimed.add(found.id);
      }
      const task = tasks.find((t) => t.id === mine);
      if (!task || !FINAL.has(task.status)) return false;
      resolve(task);
      return true;
    };
    const off = useQueue.subscribe((s) => {
      if (check(s.tasks)) off();
    });
  });
}
