import { describe, expect, it } from 'vitest';
import type { Addon, DependencyGraph } from '../api';
import { addon, task } from '../test/records';
import {
  filterAddons,
  filterChoices,
  splitAuthors,
  isFiltered,
  MAX_SUGGESTIONS,
  NO_FILTERS,
  removalTargets,
  suggestions,
  type FilterContext,
  type FilterOptions,
} from './addonFilter';

// A small AddOns folder: two libraries (one used, one not), two addons that use them, one hand-installed folder.
const lam = addon({ id: '7', name: 'LibAddonMenu-2.0', author: 'Seerah, sirinsidiator', path: '/a/LibAddonMenu-2.0', category: 'Libraries', install_date: 30 });
const pins = addon({ id: '1798', name: 'LibMapPins', author: 'Garkin', path: '/a/LibMapPins-1.0', category: 'Libraries', install_date: 10 });
const mapPins = addon({ id: '2060', name: 'Map Pins', author: 'Hoft, Seerah', path: '/a/MapPins', category: 'Maps', dependencies: ['LibAddonMenu-2.0', 'LibMapPins-1.0'], install_date: 20 });
const harvest = addon({ id: '57', name: 'HarvestMap', author: 'Shinni', path: '/a/HarvestMap', category: 'Maps', dependencies: ['LibGPS'], install_date: 40 });
const loose = addon({ name: '', manifest: 'Loose Folder', path: 'C:\\AddOns\\LooseFolder', status: 'Unmanaged' });
loose.is_enabled = false;
pins.is_enabled = false;
const installed: Addon[] = [harvest, loose, pins, mapPins, lam];

const graph: DependencyGraph = {
  nodes: {
    'LibAddonMenu-2.0': { addon: lam, dependent_dirs: ['MapPins'], dependency_dirs: [] },
    'LibMapPins-1.0': { addon: pins, dependent_dirs: [], dependency_dirs: [] },
    MapPins: { addon: mapPins, dependent_dirs: [], dependency_dirs: ['LibAddonMenu-2.0'] },
  },
  orphans: null,
};
const ctx: FilterContext = { graph, updateIds: new Set(), upgrading: {}, tasks: [] };
const names = (list: Addon[]) => list.map((a) => a.metadata.name || a.manifest_name);

describe('search syntax and filters', () => {
  const cases: Array<[string, Partial<FilterOptions>, string[]]> = [
    ['free text matches the name', { query: 'map' }, ['HarvestMap', 'LibMapPins', 'Map Pins']],
    ['free text matches the author, any case', { query: 'SHINNI' }, ['HarvestMap']],
    ['free text matches the folder name', { query: 'loosefolder' }, ['Loose Folder']],
    ['depends: matches part of a declared dependency', { query: 'depends:libaddon' }, ['Map Pins']],
    ['dep: is the short form', { query: 'DEP:LibGPS' }, ['HarvestMap']],
    ['depends:* means any dependency', { query: 'depends:*' }, ['HarvestMap', 'Map Pins']],
    ['depends:any means any dependency', { query: 'depends:any' }, ['HarvestMap', 'Map Pins']],
    ['depends: alone means any dependency', { query: 'depends:' }, ['HarvestMap', 'Map Pins']],
    ['has:deps', { query: 'has:deps' }, ['HarvestMap', 'Map Pins']],
    ['has:dependencies', { query: 'has:dependencies' }, ['HarvestMap', 'Map Pins']],
    ['is:lib needs a dependent in the graph', { query: 'is:lib' }, ['LibAddonMenu-2.0']],
    ['is:library', { query: 'is:library' }, ['LibAddonMenu-2.0']],
    ['is:dependency', { query: 'is:dependency' }, ['LibAddonMenu-2.0']],
    ['author: keeps commas and spaces', { query: 'author:seerah, sir' }, ['LibAddonMenu-2.0']],
    ['auth: is the short form', { query: 'auth:seerah' }, ['LibAddonMenu-2.0', 'Map Pins']],
    ['text and an operator must both match', { query: 'pins author:hoft' }, ['Map Pins']],
    ['an unknown is: value is plain text', { query: 'is:nothing' }, []],
    ['category filter', { category: 'Maps' }, ['HarvestMap', 'Map Pins']],
    ['author filter uses the split author names', { author: 'Seerah' }, ['LibAddonMenu-2.0', 'Map Pins']],
  ];
  it.each(cases)('%s', (_, patch, expected) => {
    const shown = filterAddons(installed, { ...NO_FILTERS, sort: 'title-asc', ...patch }, ctx);
    expect(names(shown)).toEqual(expected);
  });
});

describe('sorts', () => {
  const cases: Array<[FilterOptions['sort'], string[]]> = [
    ['title-asc', ['HarvestMap', 'LibAddonMenu-2.0', 'LibMapPins', 'Loose Folder', 'Map Pins']],
    ['title-desc', ['Map Pins', 'Loose Folder', 'LibMapPins', 'LibAddonMenu-2.0', 'HarvestMap']],
    // No author sorts first; equal authors fall back to the name.
    ['author-asc', ['Loose Folder', 'LibMapPins', 'Map Pins', 'LibAddonMenu-2.0', 'HarvestMap']],
    ['author-desc', ['HarvestMap', 'LibAddonMenu-2.0', 'Map Pins', 'LibMapPins', 'Loose Folder']],
    // Newest install first; without a date last.
    ['recently-added', ['HarvestMap', 'LibAddonMenu-2.0', 'Map Pins', 'LibMapPins', 'Loose Folder']],
    ['enabled-first', ['HarvestMap', 'LibAddonMenu-2.0', 'Map Pins', 'LibMapPins', 'Loose Folder']],
    ['disabled-first', ['LibMapPins', 'Loose Folder', 'HarvestMap', 'LibAddonMenu-2.0', 'Map Pins']],
  ];
  it.each(cases)('%s', (sort, expected) => {
    expect(names(filterAddons(installed, { ...NO_FILTERS, sort }, ctx))).toEqual(expected);
  });

  it('needs attention: missing dependency, unmanaged, update, running task, then the rest by name', () => {
    const attention: FilterContext = {
      ...ctx,
      updateIds: new Set(['7']),
      tasks: [task({ type: 'Reinstall', target_id: '1798', status: 'Running', name: 'Reinstalling LibMapPins' })],
    };
    // HarvestMap misses LibGPS, the loose folder is unmanaged, LAM has an update, LibMapPins is being reinstalled.
    expect(names(filterAddons(installed, NO_FILTERS, attention))).toEqual([
      'HarvestMap',
      'LibAddonMenu-2.0',
      'LibMapPins',
      'Loose Folder',
      'Map Pins',
    ]);
    // Without those marks only the two lasting reasons stay at the top.
    expect(names(filterAddons(installed, NO_FILTERS, ctx))).toEqual(['HarvestMap', 'Loose Folder', 'LibAddonMenu-2.0', 'LibMapPins', 'Map Pins']);
  });

  it('equal names fall back to the folder name', () => {
    const a = addon({ name: 'Same', path: '/a/Zeta' });
    const b = addon({ name: 'Same', path: '/a/Alpha' });
    expect(filterAddons([a, b], { ...NO_FILTERS, sort: 'title-asc' }, ctx).map((x) => x.installed_path)).toEqual(['/a/Alpha', '/a/Zeta']);
  });
});

describe('filter state and choices', () => {
  it.each<[Partial<FilterOptions>, boolean]>([
    [{}, false],
    [{ query: '  ' }, false],
    [{ query: 'x' }, true],
    [{ category: 'Maps' }, true],
    [{ author: 'Garkin' }, true],
    [{ sort: 'title-asc' }, true],
  ])('isFiltered(%j) is %s', (patch, expected) => {
    expect(isFiltered({ ...NO_FILTERS, ...patch })).toBe(expected);
  });

  it('lists distinct categories and split authors, sorted', () => {
    expect(filterChoices(installed)).toEqual({
      categories: ['Libraries', 'Maps'],
      authors: ['Garkin', 'Hoft', 'Seerah', 'Shinni', 'sirinsidiator'],
    });
  });
});

describe('author fields', () => {
  it.each<[string, string[]]>([
    ['Seerah, sirinsidiator, et al.', ['Seerah', 'sirinsidiator']],
    ['Circonian, current: Baertram', ['Circonian', 'Baertram']],
    ['Ayantir & Baertram & votan', ['Ayantir', 'Baertram', 'votan']],
    ['|c009ad6Kyoma, Memus, Woeler, silentgecko|r', ['Kyoma', 'Memus', 'Woeler', 'silentgecko']],
    ['Garkin (Kyoma, tomstock)', ['Garkin']],
    ['SimonIllyan (original The Elder Bar: Eldrni)', ['SimonIllyan']],
    ['|cFFCCCC@g4rr3t|r (NA)', ['@g4rr3t']],
    ['Teva based on work by Shinni & Phinix', ['Teva', 'Shinni', 'Phinix']],
    ['|t32:32:Some/dog.dds|t@tinydog', ['@tinydog']],
    ['Sharlikran |c990000Snowman|r|cFFFFFFDK|r & MasterLenman', ['Sharlikran SnowmanDK', 'MasterLenman']],
    ['Harven and votan; Merlight', ['Harven', 'votan', 'Merlight']],
    ['', []],
  ])('%j names %j', (field, names) => {
    expect(splitAuthors(field)).toEqual(names);
  });

  it('lists each author once whatever the letter case, without fragments', () => {
    const list = [
      addon({ name: 'A', author: 'votan' }),
      addon({ name: 'B', author: 'Votan & Merlight' }),
      addon({ name: 'C', author: 'Merlight & votan' }),
      addon({ name: 'D', author: 'Garkin (Kyoma, tomstock), et al.' }),
    ];
    expect(filterChoices(list).authors).toEqual(['Garkin', 'Merlight', 'votan']);
    const shown = filterAddons(list, { ...NO_FILTERS, author: 'VOTAN', sort: 'title-asc' }, ctx).map((a) => a.metadata.name);
    expect(shown).toEqual(['A', 'B', 'C']);
  });
});

describe('autocomplete', () => {
  const entries = (q: string) => suggestions(q, installed, graph).map((s) => `${s.kind}:${s.label}`);

  it('offers every syntax hint for an empty box', () => {
    expect(suggestions('', installed, graph).every((s) => s.kind === 'hint')).toBe(true);
  });

  it('orders hints, addons, libraries, then authors', () => {
    expect(entries('lib')).toEqual(['addon:LibAddonMenu-2.0', 'addon:LibMapPins', 'library:LibAddonMenu-2.0', 'library:LibGPS', 'library:LibMapPins-1.0']);
    expect(entries('dep')).toEqual(['hint:depends:', 'hint:dep:']);
    expect(entries('s').slice(0, 1)).toEqual(['addon:HarvestMap']);
    expect(entries('seer')).toEqual(['author:Seerah']);
  });

  it('completes authors with their addon counts, and libraries after depends:', () => {
    const authors = suggestions('pins author:se', installed, graph);
    expect(authors.map((s) => [s.label, s.detail, s.query])).toEqual([['Seerah', 'Author · 2 addons', 'pins author:Seerah']]);
    expect(suggestions('auth:garkin', installed, graph)[0]?.detail).toBe('Author · 1 addon');
    expect(suggestions('dep:gps', installed, graph).map((s) => s.query)).toEqual(['dep:LibGPS']);
  });

  it('never offers more than fifteen entries', () => {
    const many = Array.from({ length: 40 }, (_, i) => addon({ name: `Addon ${i}`, path: `/a/A${i}` }));
    expect(suggestions('addon', many, null)).toHaveLength(MAX_SUGGESTIONS);
  });
});

describe('the folders an uninstall takes', () => {
  // One archive installed two folders with id 57; a hand-installed folder has no id.
  const main = addon({ id: '57', name: 'HarvestMap', path: '/a/HarvestMap' });
  const data = addon({ id: '57', name: 'HarvestMapData', path: '/a/HarvestMapData' });
  const other = addon({ id: '7', name: 'LAM', path: '/a/LibAddonMenu-2.0' });
  const list = [main, data, other, loose];
  it.each<[string, Addon, string[]]>([
    ['the card’s folder first, then the others of its archive', data, ['HarvestMapData', 'HarvestMap']],
    ['a single-folder addon', other, ['LibAddonMenu-2.0']],
    ['a hand-installed folder by its name (Windows path)', loose, ['LooseFolder']],
    ['an entry without a folder by its id', addon({ id: '99', name: 'Elsewhere' }), ['99']],
  ])('%s', (_, target, expected) => {
    expect(removalTargets(target, list)).toEqual(expected);
  });
});
