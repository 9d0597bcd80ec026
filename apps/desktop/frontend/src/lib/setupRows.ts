// The rows of the setup wizard: one game installation ("context") each, with its
// name and AddOns folder.
import i18n from '../i18n';

export interface SetupRow {
  name: string;
  path: string;
}

export const initialRows = (): SetupRow[] => [{ name: 'Live', path: '' }];

/** A new row named "Context" and its position. */
export const addRow = (rows: readonly SetupRow[]): SetupRow[] => [...rows, { name: i18n.t('setup.contextN', { n: rows.length + 1 }), path: '' }];

/** Rows can be removed while more than one exists. */
export const canRemove = (rows: readonly SetupRow[]): boolean => rows.length > 1;

export const removeRow = (rows: readonly SetupRow[], index: number): SetupRow[] =>
  canRemove(rows) ? rows.filter((_, i) => i !== index) : [...rows];

/**
 * The "Live" and "PTS" rows from what the detection found (its keys compared
 * without case), or null when it found neither.
 */
export function rowsFromDetection(found: Readonly<Record<string, string>>): SetupRow[] | null {
  const lookup = (want: string) =>
    Object.entries(found).find(([key, path]) => key.toLowerCase() === want && typeof path === 'string' && path.trim())?.[1];
  const rows: SetupRow[] = [];
  const live = lookup('live');
  const pts = lookup('pts');
  if (live) rows.push({ name: 'Live', path: live });
  if (pts) rows.push({ name: 'PTS', path: pts });
  return rows.length ? rows : null;
}

/**
 * Why the rows cannot be saved yet, or null when they can: every row needs a
 * name and a folder, and two rows with the same name would save as one context.
 */
export function setupProblem(rows: readonly SetupRow[]): string | null {
  if (rows.length === 0) return i18n.t('setup.needOne');
  if (rows.some((r) => !r.name.trim())) return i18n.t('setup.needName');
  if (rows.some((r) => !r.path.trim())) return i18n.t('setup.needFolder');
  const names = rows.map((r) => r.name.trim());
  if (new Set(names).size !== names.length) return i18n.t('setup.needDistinct');
  return null;
}

export const isComplete = (rows: readonly SetupRow[]): boolean => setupProblem(rows) === null;
