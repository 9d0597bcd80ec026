import { describe, expect, it } from 'vitest';
import type { RestorePreview } from '../api';
import { groupRestorePreview, initialChoice, restoreRequest } from './restorePreview';

const preview: RestorePreview = {
  added: [{ path: 'Roomba.lua', addon: 'Roomba', size: 345 }],
  changed: [
    { path: 'HarvestMap.lua', addon: 'HarvestMap', old_size: 2_900_000, new_size: 2_800_000 },
    { path: 'azurah/extra.lua', addon: 'azurah', old_size: 10, new_size: 12 },
  ],
  removed: [{ path: 'NewAddon.lua', addon: 'NewAddon', size: 1200 }],
  kept: [
    { path: 'ZO_Pregame.lua', addon: 'ZO_Pregame', size: 90 },
    { path: 'HarvestMap/old.lua', addon: 'HarvestMap', size: 5 },
  ],
  unchanged: 2,
};

describe('restore preview by addon', () => {
  it('groups files by addon, addons with changes first and by name', () => {
    const groups = groupRestorePreview(preview);
    expect(groups.map((g) => [g.addon, g.changes])).toEqual([
      ['azurah', true],
      ['HarvestMap', true],
      ['NewAddon', true],
      ['Roomba', true],
      ['ZO_Pregame', false],
    ]);
    const harvest = groups[1]!;
    expect(harvest.changed.map((f) => f.path)).toEqual(['HarvestMap.lua']);
    expect(harvest.kept.map((f) => f.path)).toEqual(['HarvestMap/old.lua']);
    expect(groupRestorePreview(null)).toEqual([]);
  });

  it.each<[string, string[], string[] | null]>([
    ['every changing addon: the whole backup', ['azurah', 'HarvestMap', 'NewAddon', 'Roomba'], null],
    ['an unchanged addon makes no difference', ['azurah', 'HarvestMap', 'NewAddon', 'Roomba', 'ZO_Pregame'], null],
    ['some: only those', ['Roomba', 'HarvestMap'], ['HarvestMap', 'Roomba']],
    ['none: nothing', [], []],
  ])('%s', (_name, chosen, expected) => {
    expect(restoreRequest(groupRestorePreview(preview), new Set(chosen))).toEqual(expected);
  });

  it('starts with every addon that changes chosen', () => {
    expect([...initialChoice(groupRestorePreview(preview))].sort()).toEqual(['HarvestMap', 'NewAddon', 'Roomba', 'azurah']);
  });
});
