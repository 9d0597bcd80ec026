import { describe, expect, it } from 'vitest';
import { addon } from '../test/records';
import { importEntries, notInstalledSelection, selectedIds, sortEntries, type ImportSort } from './importWizard';

const installed = [
  addon({ id: '7', name: 'LibAddonMenu-2.0', path: 'C:\\AddOns\\LibAddonMenu-2.0' }),
  addon({ id: '', name: 'Hand Made', manifest: 'Hand Made Title', path: '/home/u/AddOns/HandMadeFolder', status: 'Unmanaged' }),
];

describe('already installed marks', () => {
  it.each([
    ['the same id', { id: '7', name: 'Something else' }, true],
    ['the name in another letter case', { id: '99', name: 'libaddonmenu-2.0' }, true],
    ['the manifest name of an installed addon', { id: '98', name: 'hand made title' }, true],
    ['the folder name of the listed addon', { id: '97', name: 'Renamed', path: 'AddOns/handmadefolder' }, true],
    ['its name matching an installed folder', { id: '96', name: 'HANDMADEFOLDER' }, true],
    ['nothing in common', { id: '95', name: 'Map Pins', path: 'AddOns/MapPins' }, false],
    ['an empty id never matches an installed addon without id', { id: '', name: 'Other' }, false],
  ])('%s', (_, listed, expected) => {
    expect(importEntries([addon(listed)], installed)[0]?.installed).toBe(expected);
  });
});

describe('selection', () => {
  const entries = importEntries(
    [addon({ id: '7', name: 'LAM' }), addon({ id: '', name: 'No Id' }), addon({ id: '2060', name: 'Map Pins' }), addon({ id: '2060', name: 'Map Pins again' })],
    installed,
  );

  it('starts with every not-installed addon that has an id', () => {
    expect([...notInstalledSelection(entries)]).toEqual([2, 3]);
  });

  it('queues each id once and never a row without id', () => {
    expect(selectedIds(entries, new Set([0, 1, 2, 3]))).toEqual(['7', '2060']);
  });
});

describe('sorts', () => {
  const entries = importEntries(
    [
      addon({ id: '1', name: 'beta', author: 'Zed' }),
      addon({ id: '7', name: 'Zulu (installed)', author: 'Amy' }),
      addon({ id: '3', name: 'Alpha', author: 'Zed' }),
      addon({ id: '4', name: 'gamma', author: 'bob' }),
    ],
    installed,
  );
  it.each<[ImportSort, string[]]>([
    ['not-installed-first', ['Alpha', 'beta', 'gamma', 'Zulu (installed)']],
    ['title-asc', ['Alpha', 'beta', 'gamma', 'Zulu (installed)']],
    ['title-desc', ['Zulu (installed)', 'gamma', 'beta', 'Alpha']],
    ['author-asc', ['Zulu (installed)', 'gamma', 'Alpha', 'beta']],
  ])('%s', (sort, titles) => {
    expect(sortEntries(entries, sort).map((e) => e.title)).toEqual(titles);
  });
});
