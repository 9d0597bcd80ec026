import { beforeEach, describe, expect, it } from 'vitest';
import type { Config } from '../api';
import { backend } from '../test/fakeBridge';
import { config } from '../test/records';
import { mergeConfig, useSettings, withoutContext } from './settings';

const ctx = (name: string) => ({ name, addon_path: `/games/${name}/AddOns`, saved_variables_path: '' });

describe('settings state', () => {
  beforeEach(() => {
    backend.reset();
    backend.answer('SaveSettings', null);
    useSettings.setState({ config: null, error: null, activeContextName: '' });
  });

  it('merges the api_keys map key by key, partial keys winning', () => {
    const current = config({ api_keys: { esoui: 'a', registry: 'b' }, theme: 'dark' });
    const merged = mergeConfig(current, { api_keys: { registry: 'c', other: 'd' }, theme: 'light' });
    expect(merged.api_keys).toEqual({ esoui: 'a', registry: 'c', other: 'd' });
    expect(merged.theme).toBe('light');
    expect(mergeConfig(current, { theme: 'light' }).api_keys).toEqual({ esoui: 'a', registry: 'b' });
  });

  it.each([
    ['a removed default passes to the first remaining context', ['Live', 'PTS', 'EU'], 'Live', 'Live', 'PTS'],
    ['removing another context keeps the default', ['Live', 'PTS'], 'Live', 'PTS', 'Live'],
    ['removing the last context leaves no default', ['Live'], 'Live', 'Live', ''],
  ])('%s', (_, names, defaultContext, removed, expected) => {
    const c = config({ contexts: Object.fromEntries(names.map((n) => [n, ctx(n)])), default_context: defaultContext });
    const patch = withoutContext(c, removed);
    expect(Object.keys(patch.contexts ?? {})).toEqual(names.filter((n) => n !== removed));
    expect(patch.default_context).toBe(expected);
  });

  it('saves through SaveSettings and keeps the old record when saving fails', async () => {
    useSettings.setState({ config: config({ contexts: {}, default_context: '' }) });
    await useSettings.getState().addContext('Live', '/games/live/AddOns');
    const saved = backend.callsOf('SaveSettings')[0]?.[0] as Config;
    expect(saved.contexts['Live']).toEqual({ name: 'Live', addon_path: '/games/live/AddOns', saved_variables_path: '' });
    expect(saved.default_context).toBe('Live');
    expect(useSettings.getState().config?.default_context).toBe('Live');

    backend.answer('SaveSettings', () => {
      throw new Error('disk full');
    });
    await useSettings.getState().update({ theme: 'light' });
    expect(useSettings.getState().config?.theme).toBe('dark');
    expect(useSettings.getState().error).toBe('disk full');
  });

  it('stores a non-empty backup folder and ignores a cancelled dialog', async () => {
    useSettings.setState({ config: config() });
    backend.answer('SelectBackupDir', '');
    expect(await useSettings.getState().chooseBackupFolder()).toBeNull();
    expect(backend.callsOf('SaveSettings')).toHaveLength(0);
    backend.answer('SelectBackupDir', (typed: unknown) => typed);
    expect(await useSettings.getState().chooseBackupFolder('/backups')).toBe('/backups');
    expect(useSettings.getState().config?.backup_path).toBe('/backups');
  });
});
