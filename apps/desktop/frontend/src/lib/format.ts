// Formatting of sizes and dates for the screens.
import i18n from '../i18n';

const UNITS = ['Bytes', 'KB', 'MB', 'GB', 'TB'] as const;

/**
 * A size in bytes in 1024 steps (Bytes, KB, MB, GB, TB), rounded to two decimals
 * with trailing zeros dropped ("1.5 KB"); "0 Bytes" for zero and for anything that
 * is not a positive number. A value that rounds up to 1024 moves to the next unit.
 */
export function formatBytes(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return '0 Bytes';
  let i = Math.max(0, Math.min(UNITS.length - 1, Math.floor(Math.log(bytes) / Math.log(1024))));
  let value = Number((bytes / 1024 ** i).toFixed(2));
  if (value >= 1024 && i < UNITS.length - 1) {
    i += 1;
    value = Number((bytes / 1024 ** i).toFixed(2));
  }
  return `${value} ${UNITS[i]}`;
}

/** A time stamp (ISO text or milliseconds) as local date and time; the text itself when it is no date. */
export function formatDateTime(value: string | number | undefined | null): string {
  if (value === undefined || value === null || value === '') return '';
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? String(value) : date.toLocaleString();
}

/** "1 addon" / "n addons", in the page's language. */
export function addonCount(n: number): string {
  return i18n.t('common.addonCount', { count: n });
}

/** A measured load time in milliseconds, "N/A" when the profiler has not measured it. */
export function formatLoadMs(ms: number | null | undefined): string {
  return ms !== undefined && ms !== null ? `${ms} ms` : i18n.t('deps.na');
}
