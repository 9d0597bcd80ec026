import { describe, expect, it } from 'vitest';
import { meta } from '../test/records';
import { filterAddons, followedNames, parseBrowseQuery, sortAddons, unionAddons, type BrowseSort } from './browseList';

const catalogue = [
  meta({ id: '1', name: 'Map Pins', author: 'Hoft', description: 'Skyshards and lorebooks on the map.', last_updated: 300 }),
  meta({ id: '2', name: 'HarvestMap', author: 'Shinni', description: 'Resource nodes.', last_updated: 500 }),
  meta({ id: '3', name: 'LibAddonMenu-2.0', author: 'sirinsidiator', description: 'Settings menus.', last_updated: 100 }),
  meta({ id: '4', name: 'Dolmen Timer', author: 'shinni', description: 'Timers for world events.', last_updated: 500 }),
];
const followed = followedNames(
  [
    { provider: 'ESOUI', name: 'Shinni' },
    { provider: 'velkor', name: 'Hoft' },
  ],
  'esoui',
);
const ids = (list: { id: string }[]) => list.map((a) => a.id).join(',');

describe('browse filter', () => {
  it.each([
    ['', false, '1,2,3,4'],
    ['map', false, '1,2'], // name
    ['MAP lore', false, '1'], // every word, any letter case, description counts
    ['shinni', false, '2,4'], // author
    ['map shinni', false, '2'],
    ['author:shin', false, '2,4'], // author only: "timer" in a description would not count
    ['auth:Hoft map', false, ''], // the whole rest is the author text
    ['author:', false, '1,2,3,4'],
    ['following:true', false, '2,4'], // alone: every addon of followed authors on this provider
    ['Following:TRUE map', false, '2'],
    ['following:false', false, '1,2,3,4'],
    ['following:false', true, '2,4'], // the switch filters by itself
    ['map', true, '2'],
    ['following:truely', false, ''], // not the prefix: an ordinary word
  ])('%j (Following %s) shows %s', (query, switchOn, expected) => {
    expect(ids(filterAddons(catalogue, parseBrowseQuery(query), switchOn, followed))).toBe(expected);
  });

  it('sends the query without its following: part to the catalogue search', () => {
    expect(parseBrowseQuery('  following:true  harvest map ').searchText).toBe('harvest map');
    expect(parseBrowseQuery('following:true').searchText).toBe('');
    expect(parseBrowseQuery('following:true').active).toBe(true);
  });
});

describe('browsed and searched entries', () => {
  it('keeps one entry per id, else per name, the searched one winning, browsed order first', () => {
    const browsed = [meta({ id: '1', name: 'A', version: 'old' }), meta({ id: '', name: 'NoId' }), meta({ id: '2', name: 'B' })];
    const searched = [meta({ id: '1', name: 'A', version: 'new' }), meta({ id: '', name: 'NoId', version: 'found' }), meta({ id: '9', name: 'B' })];
    const union = unionAddons(browsed, searched);
    expect(union.map((a) => `${a.id}:${a.name}:${a.version}`)).toEqual(['1:A:new', ':NoId:found', '2:B:1.0', '9:B:1.0']);
  });
});

describe('browse sorts', () => {
  it.each<[BrowseSort, string]>([
    ['updated-desc', '4,2,1,3'], // newest first; the same date by name
    ['name-asc', '4,2,3,1'],
    ['name-desc', '1,3,2,4'],
    ['author-asc', '1,4,2,3'], // letter case ignored, then by name
    ['author-desc', '3,2,4,1'],
  ])('%s', (sort, expected) => {
    expect(ids(sortAddons(catalogue, sort))).toBe(expected);
  });

  it('sorts names with numbers by their value and leaves the input alone', () => {
    const list = [meta({ id: 'b', name: 'Lib 10' }), meta({ id: 'a', name: 'Lib 9' })];
    expect(ids(sortAddons(list, 'name-asc'))).toBe('a,b');
    expect(ids(list)).toBe('b,a');
  });
});
