// Rules of the unmanaged-addon wizard, kept apart from the component: which
// folders are confident matches, the order of the steps, how a candidate is
// shown, and how an id is read from what the user typed.
import type { AddonMetadata, EsouiAddonRecord, UnmanagedMatchTask } from '../api';
import { stripGameText } from './gameText';

/** A best match at or above this ratio is linked without asking ("Auto-Link All Confident"). */
export const CONFIDENT_RATIO = 0.9;

/** The best ratio of a task's candidates; 0 without any. */
export function bestRatio(task: UnmanagedMatchTask): number {
  let best = 0;
  for (const m of task.matches ?? []) if (typeof m.ratio === 'number' && m.ratio > best) best = m.ratio;
  return best;
}

/** The candidate with the best ratio (the first of equal ones). */
export function bestMatch(task: UnmanagedMatchTask) {
  let best: NonNullable<UnmanagedMatchTask['matches']>[number] | undefined;
  for (const m of task.matches ?? []) if (!best || m.ratio > best.ratio) best = m;
  return best;
}

/**
 * A confident match: an unmanaged folder whose best candidate scores at least
 * 0.9 and has an id to link to. Missing dependencies have no folder to link,
 * so they never count, whatever their ratio.
 */
export function isConfident(task: UnmanagedMatchTask): boolean {
  if (task.isMissingDependency) return false;
  const best = bestMatch(task);
  return !!best && best.ratio >= CONFIDENT_RATIO && candidateOf(best.addon).id !== '';
}

export type WizardStep =
  | { kind: 'confident'; tasks: UnmanagedMatchTask[] }
  | { kind: 'task'; task: UnmanagedMatchTask };

/** Step 1 holds every confident match when there are some; each other task is a step of its own, in list order. */
export function wizardSteps(tasks: readonly UnmanagedMatchTask[]): WizardStep[] {
  const confident = tasks.filter(isConfident);
  const steps: WizardStep[] = confident.length > 0 ? [{ kind: 'confident', tasks: confident }] : [];
  for (const task of tasks) if (!isConfident(task)) steps.push({ kind: 'task', task });
  return steps;
}

/** A catalogue candidate as the wizard shows it. */
export interface Candidate {
  id: string;
  name: string;
  author: string;
  downloads: string;
  /** Milliseconds since the epoch; 0 when unknown. */
  updated: number;
}


/**
 * Analysis results carry the ESOUI file-list record; a card's stored conflicts
 * carry the shared metadata record. Both become one shape.
 */
export function candidateOf(addon: EsouiAddonRecord | AddonMetadata | null | undefined): Candidate {
  if (!addon || typeof addon !== 'object') return { id: '', name: '', author: '', downloads: '', updated: 0 };
  if ('UID' in addon || 'UIName' in addon) {
    const a = addon as EsouiAddonRecord;
    return {
      id: String(a.UID ?? ''),
      name: stripGameText(String(a.UIName ?? '')),
      author: String(a.UIAuthorName ?? ''),
      downloads: String(a.UIDownloadTotal ?? ''),
      updated: Number(a.UIDate) || 0,
    };
  }
  const m = addon as AddonMetadata;
  return {
    id: m.id ?? '',
    name: m.name ?? '',
    author: m.author ?? '',
    downloads: '',
    updated: toMillis(m.last_updated),
  };
}

// Seconds or milliseconds since the epoch: anything below 10^11 is taken as seconds.
function toMillis(value: number | undefined): number {
  if (!value || !Number.isFinite(value)) return 0;
  return value < 1e11 ? value * 1000 : value;
}

/**
 * The ratio as a whole percentage. A ratio below the confident mark never
 * shows as 90 % (0.897 shows 89 %), so that "90 %" always means confident.
 * Ratios above 1 (a title that repeats a word of the catalogue name) show as 100 %.
 */
export function matchPercent(ratio: number): number {
  if (!Number.isFinite(ratio) || ratio <= 0) return 0;
  const percent = Math.round(ratio * 100);
  return ratio < CONFIDENT_RATIO ? Math.min(percent, 89) : Math.min(percent, 100);
}

/**
 * The addon id of a missing dependency's manual field: plain digits, else the
 * digits after "info" or after "id=" in an ESOUI address; null when there are none.
 */
export function parseDependencyId(text: string): string | null {
  const value = text.trim();
  if (/^\d+$/.test(value)) return value;
  const m = /info(\d+)/.exec(value) ?? /id=(\d+)/i.exec(value);
  return m?.[1] ?? null;
}
