// Pure logic of the change history screen and the Undo toast.
import type { HistoryEntry, Task } from '../api';

/** Queued tasks that change the game's folders: their end offers "Undo". */
export const CHANGE_TASK_TYPES: readonly string[] = [
  'Download',
  'Reinstall',
  'Remove',
  'RestoreBackup',
  'ApplyProfile',
  'AutoLink',
  'ImportAddons',
  'Undo',
  'Rollback',
];

/**
 * Whether a "queue-task-finished" event ends a change: a completed task of a
 * changing type, or the event without data that follows switching an addon
 * on or off (not a queued task).
 */
export function isChangeTask(task: Partial<Task> | null | undefined): boolean {
  if (task === null) return true;
  return !!task && task.status === 'Completed' && CHANGE_TASK_TYPES.includes(task.type ?? '');
}

/** An interrupted entry: incomplete and no longer being made. */
export function isInterrupted(e: HistoryEntry): boolean {
  return e.state === 'incomplete' && !e.running;
}

/** Interrupted entries first (they are offered for undo first), then newest first. */
export function orderEntries(entries: readonly HistoryEntry[]): HistoryEntry[] {
  const n = (e: HistoryEntry) => Number(e.id) || 0;
  return [...entries].sort((a, b) => Number(isInterrupted(b)) - Number(isInterrupted(a)) || n(b) - n(a));
}

/** What an entry changed: "Foo 1.0 → 2.0", "Bar (removed 3)", else the places. */
export function changeText(e: HistoryEntry): string {
  const parts = e.addons.map((a) => {
    const name = a.name || a.id || a.folders.join(', ');
    if (a.old_version && a.new_version && a.old_version !== a.new_version) return `${name} ${a.old_version} → ${a.new_version}`;
    if (!a.old_version && a.new_version) return `${name} ${a.new_version}`;
    if (a.old_version && !a.new_version) return `${name} ${a.old_version} (removed)`;
    return name;
  });
  if (parts.length > 0) return parts.join(', ');
  const places = e.targets.map((t) => {
    switch (t.kind) {
      case 'addon_folder':
        return `AddOns/${t.name ?? ''}`;
      case 'metadata_file':
        return `AddOns/${t.name ?? ''}/velkor.json`;
      case 'settings_file':
        return 'AddOnSettings.txt';
      case 'saved_variables_file':
        return `SavedVariables/${t.name ?? ''}`;
      default:
        return 'SavedVariables';
    }
  });
  return places.join(', ');
}

/** The newest entry that a toast may offer to undo: not undone, not running. */
export function newestUndoable(entries: readonly HistoryEntry[]): HistoryEntry | null {
  const n = (e: HistoryEntry) => Number(e.id) || 0;
  const open = entries.filter((e) => !e.undone && !e.running);
  return open.length === 0 ? null : open.reduce((a, b) => (n(b) > n(a) ? b : a));
}

/** IDs of the installed addons that are pinned (every folder of an addon carries its pin). */
export function pinnedIds(installed: readonly { metadata: { id: string; pinned?: boolean } }[]): Set<string> {
  return new Set(installed.filter((a) => a.metadata.pinned && a.metadata.id).map((a) => a.metadata.id));
}

/** The offered updates without those of pinned addons (left out of "Update All"). */
export function withoutPinned<T extends { id: string }>(
  updates: readonly T[],
  installed: readonly { metadata: { id: string; pinned?: boolean } }[],
): T[] {
  const pinned = pinnedIds(installed);
  return updates.filter((u) => !pinned.has(u.id));
}
