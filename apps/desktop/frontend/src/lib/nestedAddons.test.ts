import { describe, expect, it } from 'vitest';
import type { Addon } from '../api';
import { addon } from '../test/records';
import { cardsWithNested, keepNestedOf, loadedCopies, nestedByParent, pathInParent, splitNested } from './nestedAddons';

const nested = (path: string, parent: string, patch: Partial<Addon> = {}): Addon => ({
  ...addon({ name: path.split('/').pop(), path: `/g/AddOns/${path}`, status: 'Nested' }),
  parent,
  ...patch,
});

const pa = addon({ id: '1', name: 'PersonalAssistant', path: '/g/AddOns/PersonalAssistant' });
const hm = addon({ name: 'HarvestMap', path: '/g/AddOns/HarvestMap' });
const junk = nested('PersonalAssistant/PersonalAssistantJunk', 'PersonalAssistant');
const bank = nested('PersonalAssistant/PersonalAssistantBanking', 'PersonalAssistant');
const ad = nested('HarvestMap/Modules/HarvestMapAD', 'HarvestMap', { shadowed: true, shadowed_by: '/g/AddOns/HarvestMapData/Modules/HarvestMapAD' });
// "PointlessFolder" holds no manifest of its own: no card of its own either.
const strange = nested('PointlessFolder/StrangeAddon', 'PointlessFolder');

describe('nested addons', () => {
  it('are kept apart from the top-level folders, in listing order, and grouped by folder', () => {
    const { installed, nested: found } = splitNested([hm, ad, pa, bank, junk, strange]);
    expect(installed).toEqual([hm, pa]);
    expect(found).toEqual([ad, bank, junk, strange]);
    expect([...nestedByParent(found).entries()]).toEqual([
      ['HarvestMap', [ad]],
      ['PersonalAssistant', [bank, junk]],
      ['PointlessFolder', [strange]],
    ]);
  });

  it.each<[string, Addon, string]>([
    ['one level down', junk, 'PersonalAssistantJunk'],
    ['two levels down', ad, 'Modules/HarvestMapAD'],
    ['a module named like its folder', nested('HarvestMap/Modules/HarvestMap', 'HarvestMap'), 'Modules/HarvestMap'],
    ['Windows paths', { ...junk, installed_path: 'C:\\AddOns\\PersonalAssistant\\Libs\\LibX' }, 'Libs/LibX'],
  ])('show their path inside the folder: %s', (_, a, want) => {
    expect(pathInParent(a)).toBe(want);
  });

  it('name the copies the game loads', () => {
    expect([...loadedCopies([hm, ad, junk])]).toEqual(['/g/AddOns/HarvestMapData/Modules/HarvestMapAD']);
  });

  it.each<[string, Addon[], Addon[], boolean, Addon[]]>([
    ['without a search only folder cards, and nested ones of a folder that is no addon', [pa, hm], [junk, ad, strange], false, [pa, hm, strange]],
    ['a search puts what it found after its folder', [hm, pa], [junk, ad], true, [hm, ad, pa, junk]],
    ['found nested addons of a folder the search does not show come last', [hm], [junk], true, [hm, junk]],
    ['nothing found', [], [], true, []],
  ])('make the cards: %s', (_, shown, found, searching, want) => {
    expect(cardsWithNested(shown, found, [pa, hm], searching)).toEqual(want);
  });
  it('go with their folder when it is removed, and stay otherwise', () => {
    const all = [junk, bank, ad, strange];
    expect(keepNestedOf([pa, hm], [hm], all)).toEqual([ad, strange]);
    expect(keepNestedOf([pa, hm], [pa, hm], all)).toBe(all);
    expect(keepNestedOf([pa], [pa, hm], all)).toBe(all);
  });
});
