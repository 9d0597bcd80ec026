// Rules of the Settings screen that do not need the page: which sections a
// search shows, how typed numbers become settings, the cloud prefix default,
// which context names are accepted and what an auto-detection changes.
import type { Context } from '../api';
import type { SettingsSection } from './router';
import i18n from '../i18n';

export interface SectionInfo {
  id: SettingsSection;
  /** Language key of the section's label. */
  labelKey: string;
  keywords: readonly string[];
}

export const SECTIONS: readonly SectionInfo[] = [
  { id: 'general', labelKey: 'settings.general.title', keywords: ['automation', 'updates', 'minion', 'migration'] },
  {
    id: 'appearance',
    labelKey: 'settings.appearance.title',
    keywords: ['theme', 'dark', 'light', 'system', 'color', 'language', 'locale'],
  },
  { id: 'directories', labelKey: 'settings.directories.title', keywords: ['addon', 'path', 'folder', 'savedvariables', 'eso'] },
  { id: 'backups', labelKey: 'settings.backups.title', keywords: ['backup', 'cloud', 'sync', 'google drive', 's3', 'automatic', 'restore'] },
  { id: 'advanced', labelKey: 'settings.advanced.title', keywords: ['troubleshooting', 'reset', 'links', 'destructive'] },
];

/** A section matches when its label or one of its keywords contains the search text (any case). */
export function sectionMatches(label: string, keywords: readonly string[], search: string): boolean {
  const q = search.trim().toLowerCase();
  if (!q) return true;
  return label.toLowerCase().includes(q) || keywords.some((k) => k.toLowerCase().includes(q));
}

export function matchingSections(search: string, labelOf: (key: string) => string): SectionInfo[] {
  return SECTIONS.filter((s) => sectionMatches(labelOf(s.labelKey), s.keywords, search));
}

/** The section to show: the routed one while the search keeps it, else the first match, else none. */
export function visibleSection(routed: SettingsSection, matches: readonly SectionInfo[]): SettingsSection | null {
  if (matches.some((s) => s.id === routed)) return routed;
  return matches[0]?.id ?? null;
}

export const CONCURRENCY_MIN = 1;
export const CONCURRENCY_MAX = 10;
export const CONCURRENCY_DEFAULT = 3;
export const DELAY_MIN = 0;
export const DELAY_MAX = 5000;
export const DELAY_STEP = 100;
export const DELAY_DEFAULT = 1000;

function typedNumber(text: string): number | null {
  const trimmed = text.trim();
  if (trimmed === '') return null;
  const n = Number(trimmed);
  return Number.isFinite(n) ? n : null;
}

const clamp = (n: number, min: number, max: number) => Math.min(max, Math.max(min, n));

/** A pool size as typed: a whole number from 1 to 10; anything that is not a number saves as 3. */
export function parseConcurrency(text: string): number {
  const n = typedNumber(text);
  return n === null ? CONCURRENCY_DEFAULT : clamp(Math.round(n), CONCURRENCY_MIN, CONCURRENCY_MAX);
}

/** An unset pool size (absent, zero or below) shows as 3. */
export function shownConcurrency(value: number | null | undefined): number {
  return typeof value === 'number' && value > 0 ? value : CONCURRENCY_DEFAULT;
}

/** The pause between update checks as typed: 0 to 5000 ms in steps of 100; not a number saves as 1000. */
export function parseDelay(text: string): number {
  const n = typedNumber(text);
  if (n === null) return DELAY_DEFAULT;
  return clamp(Math.round(n / DELAY_STEP) * DELAY_STEP, DELAY_MIN, DELAY_MAX);
}

export function shownDelay(value: number | null | undefined): number {
  return typeof value === 'number' && value > 0 ? value : DELAY_DEFAULT;
}

export type CloudProvider = 'local' | 'gdrive' | 's3';

export const PROVIDERS: ReadonlyArray<{ id: CloudProvider; label: string }> = [
  { id: 'local', label: 'Local Only (No Cloud Sync)' },
  { id: 'gdrive', label: 'Google Drive' },
  { id: 's3', label: 'S3 Compatible' },
];

/** The prefix a cloud provider uses when the field is left empty (a trailing slash only for S3). */
export function defaultCloudPrefix(provider: string): string {
  if (provider === 's3') return 'VelkorBackups/';
  if (provider === 'gdrive') return 'VelkorBackups';
  return '';
}

/** The prefix to store for what was typed: the trimmed text, or the provider's default when empty. */
export function cloudPrefix(provider: string, typed: string): string {
  return typed.trim() || defaultCloudPrefix(provider);
}

/**
 * The prefix after choosing another provider: an empty prefix, or the default
 * of another provider, becomes the new provider's default; a prefix the user
 * chose stays. The local provider uses no prefix and leaves it as it is.
 */
export function prefixAfterProviderChange(next: string, current: string): string {
  if (next !== 's3' && next !== 'gdrive') return current;
  const isDefault = current.trim() === '' || current === defaultCloudPrefix('s3') || current === defaultCloudPrefix('gdrive');
  return isDefault ? defaultCloudPrefix(next) : current;
}

/**
 * Why a new context name is refused, or null when it is fine. Names are
 * compared without letter case (the backend finds contexts that way), and a
 * name becomes a folder of the local backups, so it must be one plain name.
 */
export function contextNameProblem(name: string, existing: readonly string[]): string | null {
  const n = name.trim();
  if (!n) return i18n.t('settingsText.nameEmpty');
  if (/[\\/:*?"<>|]/.test(n) || n === '.' || n === '..') return i18n.t('settingsText.nameChars');
  if (existing.some((e) => e.toLowerCase() === n.toLowerCase())) return i18n.t('settingsText.nameTaken', { name: n });
  return null;
}

export interface DetectionResult {
  contexts: Record<string, Context>;
  defaultContext: string;
  /** Contexts that were added or got another AddOns folder. */
  changed: number;
}

/**
 * Merges detected AddOns folders into the contexts: a context that already has
 * exactly that folder is left alone; otherwise its folder is set (keeping its
 * SavedVariables folder) or a new context is added, and the first one becomes
 * the default when there is none.
 */
export function applyDetected(
  contexts: Record<string, Context>,
  defaultContext: string,
  detected: Record<string, string>,
): DetectionResult {
  const next = { ...contexts };
  let def = defaultContext;
  let changed = 0;
  for (const [name, folder] of Object.entries(detected)) {
    if (!name || !folder) continue;
    const existing = next[name];
    if (existing && existing.addon_path !== '' && existing.addon_path === folder) continue;
    next[name] = { name, addon_path: folder, saved_variables_path: existing?.saved_variables_path ?? '' };
    if (!def) def = name;
    changed++;
  }
  return { contexts: next, defaultContext: def, changed };
}

export function detectionMessage(changed: number): string {
  return changed === 0 ? i18n.t('settingsText.detectNone') : i18n.t('settingsText.detectFound', { count: changed });
}
