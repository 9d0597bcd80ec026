// Settings of automatic backups: the schedules and the number kept, as the
// backend reads them ("off" when empty or unknown; 10 kept when not above 0).

export const AUTO_BACKUP_SCHEDULES = [
  { id: 'off', label: 'safety.autoOff' },
  { id: 'startup', label: 'safety.autoStartup' },
  { id: 'daily', label: 'safety.autoDaily' },
  { id: 'before_changes', label: 'safety.autoBeforeChanges' },
] as const;

export const DEFAULT_KEEP = 10;
const MAX_KEEP = 1000;

export function shownSchedule(value: string | undefined): string {
  return AUTO_BACKUP_SCHEDULES.some((s) => s.id === value) ? (value as string) : 'off';
}

export function shownKeep(value: number | undefined): number {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? Math.floor(value) : DEFAULT_KEEP;
}

/** A typed number of backups to keep: a whole number from 1 to 1000, 10 for anything else. */
export function parseKeep(text: string): number {
  const n = Number(text.trim());
  if (text.trim() === '' || !Number.isFinite(n) || n < 1) return DEFAULT_KEEP;
  return Math.min(MAX_KEEP, Math.floor(n));
}
