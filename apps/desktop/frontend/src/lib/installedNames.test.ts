import { describe, expect, it } from 'vitest';
import { addon } from '../test/records';
import {
  buildInstalledNameSet,
  findInstalledByName,
  folderName,
  isDependencySatisfied,
  missingDependencies,
  normalizeDependencyName,
} from './installedNames';

describe('installed-name set', () => {
  const installed = [
    addon({ name: 'LibAddonMenu-2.0', path: '/games/live/AddOns/LibAddonMenu-2.0', manifest: 'LibAddonMenu-2.0' }),
    addon({ name: 'Harvest Map', path: 'C:\\Users\\me\\Documents\\Elder Scrolls Online\\live\\AddOns\\HarvestMap', manifest: 'HarvestMap' }),
    addon({ name: '', path: '/games/live/AddOns/LibFoo-1.2-3/' }),
  ];
  const set = buildInstalledNameSet(installed);

  it.each([
    ['LibAddonMenu-2.0', true],
    ['libaddonmenu-2.0', true],
    ['LibAddonMenu', true], // suffix-stripped form of the installed name
    ['LibAddonMenu-3.1', true], // another version suffix strips to the same name
    ['HarvestMap', true], // folder name from a Windows path
    ['harvest map', true], // metadata name
    ['LibFoo-1.2-3', true], // folder name with a trailing slash
    ['LibFoo-1.2', true], // only one suffix is stripped from the folder name
    ['LibFoo', false],
    ['LibAddonMenu-2.0b', false], // "2.0b" is no version suffix
    ['', true], // an empty dependency name counts as satisfied
    ['LibGPS', false],
  ])('%s satisfied: %s', (name, expected) => {
    expect(isDependencySatisfied(set, name)).toBe(expected);
  });

  it('strips one trailing suffix only and lower-cases', () => {
    expect(normalizeDependencyName('LibAddonMenu-2.0')).toBe('libaddonmenu');
    expect(normalizeDependencyName('LibFoo-1.2-3')).toBe('libfoo-1.2');
    expect(normalizeDependencyName('LibFoo-1.0b')).toBe('libfoo-1.0b');
    expect(normalizeDependencyName('Lib-')).toBe('lib-');
  });

  it('splits folder names on either slash', () => {
    expect(folderName('a\\b/c')).toBe('c');
    expect(folderName('')).toBe('');
  });

  it('finds the installed addon behind a dependency name, any case, and lists distinct missing names', () => {
    expect(findInstalledByName(installed, 'harvestmap')?.metadata.name).toBe('Harvest Map');
    expect(findInstalledByName(installed, 'LibAddonMenu-9')?.metadata.name).toBe('LibAddonMenu-2.0');
    const withDeps = [
      ...installed,
      addon({ name: 'A', path: '/x/A', dependencies: ['LibGPS', 'LibAddonMenu-2.0', 'libgps'] }),
      addon({ name: 'B', path: '/x/B', dependencies: ['LibGPS', 'LibMapPins-1.0'] }),
    ];
    expect(missingDependencies(withDeps)).toEqual(['LibGPS', 'LibMapPins-1.0']);
  });
});
