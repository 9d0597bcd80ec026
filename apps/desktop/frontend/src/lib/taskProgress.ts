// Which addons a running or waiting download/reinstall task is about.
import type { Task } from '../api';

const ADDON_TASK_TYPES = new Set(['Download', 'Reinstall']);
const FINISHED = new Set(['Completed', 'Failed', 'Cancelled']);

/** Download and Reinstall tasks that concern the addon with this id or folder name. */
export function tasksForAddon(tasks: readonly Task[], id: string, folder?: string): Task[] {
  return tasks.filter((t) => {
    if (!ADDON_TASK_TYPES.has(t.type)) return false;
    if (id && (t.target_id === id || t.name.includes(id))) return true;
    return !!folder && t.name.includes(folder);
  });
}

export type AddonTaskState = 'upgrading' | 'queued' | null;

export function addonTaskState(tasks: readonly Task[], id: string, folder?: string): AddonTaskState {
  const mine = tasksForAddon(tasks, id, folder);
  if (mine.some((t) => t.status === 'Running')) return 'upgrading';
  if (mine.some((t) => t.status === 'Queued')) return 'queued';
  return null;
}

export function isActive(task: Task): boolean {
  return task.status === 'Queued' || task.status === 'Running';
}

export function isFinished(task: Task): boolean {
  return FINISHED.has(task.status);
}
