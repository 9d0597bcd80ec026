import { describe, expect, it } from 'vitest';
import { parseKeep, shownKeep, shownSchedule } from './autoBackup';

describe('automatic backup settings', () => {
  it.each<[string | undefined, string]>([
    ['daily', 'daily'],
    ['before_changes', 'before_changes'],
    ['', 'off'],
    [undefined, 'off'],
    ['hourly', 'off'],
  ])('schedule %j shows as %j', (value, shown) => expect(shownSchedule(value)).toBe(shown));

  it.each<[number | undefined, number]>([
    [undefined, 10],
    [0, 10],
    [-3, 10],
    [4, 4],
  ])('kept %j shows as %j', (value, shown) => expect(shownKeep(value)).toBe(shown));

  it.each<[string, number]>([
    ['5', 5],
    [' 12 ', 12],
    ['2.7', 2],
    ['0', 10],
    ['', 10],
    ['many', 10],
    ['99999', 1000],
  ])('typed %j keeps %j', (text, n) => expect(parseKeep(text)).toBe(n));
});
