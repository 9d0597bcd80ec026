// The three in-game companion addons the diagnostics screens read from, and
// their installation through the ordinary download queue.
import { errorMessage, type Addon, type AddonMetadata, type Task } from '../api';
import { useAddons } from '../state/addons';
import { useQueue } from '../state/queue';
import i18n from '../i18n';
import { toast } from './toast';

export interface Companion {
  id: string;
  name: string;
  /** The word of its controls: "Install Profiler", "Profiler Update Available". */
  short: string;
}

export const PROFILER: Companion = { id: 'velkor:velkor-profiler', name: 'Velkor Profiler', short: 'Profiler' };
export const REPORTER: Companion = { id: 'velkor:velkor-reporter', name: 'Velkor Reporter', short: 'Reporter' };
export const INSPECTOR: Companion = { id: 'velkor:velkor-inspector', name: 'Velkor Inspector', short: 'Inspector' };

// Registry ids are written with their "velkor:" prefix, but a record may carry the bare id.
const bare = (id: string) => id.replace(/^velkor:/i, '').toLowerCase();

export function sameCompanion(id: string | undefined, companion: Companion): boolean {
  return !!id && bare(id) === bare(companion.id);
}

export type CompanionState = 'missing' | 'update' | 'installed';

export function companionState(companion: Companion, installed: readonly Addon[], updates: readonly AddonMetadata[]): CompanionState {
  if (!installed.some((a) => sameCompanion(a.metadata?.id, companion))) return 'missing';
  return updates.some((u) => sameCompanion(u.id, companion)) ? 'update' : 'installed';
}

/** The download task queued for the companion after `before` (task ids known before the call). */
function findTask(tasks: readonly Task[], companion: Companion, before: ReadonlySet<string>): Task | undefined {
  return tasks.find((t) => !before.has(t.id) && (t.type === 'Download' || t.type === 'Reinstall') && sameCompanion(t.target_id, companion));
}

/**
 * Queues the companion's download and reports its outcome when the task ends:
 * success only once the files are in place, a failure with the task's error.
 * Resolves when the task has ended (or could not be queued).
 */
export async function installCompanion(companion: Companion): Promise<void> {
  const before = new Set(useQueue.getState().tasks.map((t) => t.id));
  try {
    await useAddons.getState().install(companion.id);
  } catch (e) {
    toast.error(`${i18n.t('actions.installFailed', { name: companion.name })}${errorMessage(e)}`);
    return;
  }
  await new Promise<void>((resolve) => {
    const check = (tasks: readonly Task[]) => {
      const task = findTask(tasks, companion, before);
      if (!task || task.status === 'Queued' || task.status === 'Running') return false;
      if (task.status === 'Completed') toast.success(i18n.t('performance.companionInstalled', { name: companion.name }));
      else toast.error(`${i18n.t('actions.installFailed', { name: companion.name })}${task.error || task.status}`);
      return true;
    };
    if (check(useQueue.getState().tasks)) return resolve();
    const off = useQueue.subscribe((s) => {
      if (check(s.tasks)) {
        off();
        resolve();
      }
    });
  });
}
