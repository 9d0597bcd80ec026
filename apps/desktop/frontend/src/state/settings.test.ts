import { beforeEach, describe, expect, it } from 'vitest';
import type { Config } from '../api';
import { backend } from '../test/fakeBridge';
import { config } from '../test/records';
import { mergeConfig, useSettings, withoutContext } from './settings';

const ctx = (name: string) => ({ name, addon_path: `/games/${name}/AddOns`, saved_variables_path: '' });

describe('settings state', () => {
  // The page's copy and the program's record start alike.
  const start = (c: Config) => {
    useSettings.setState({ config: c });
    return backend.keepSettings(c);
  };

  beforeEach(() => {
    backend.reset();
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
    start(config({ contexts: {}, default_context: '' }));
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

  it('edits made while a save is in flight all reach the program, in order', async () => {
    // The first answers come late, so without one save after the other an
    // older record would land last.
    let slow = 4;
    const saved = backend.keepSettings(config({ theme: 'dark', contexts: { Live: ctx('Live') }, default_context: 'Live' }), () => slow-- * 5);
    useSettings.setState({ config: config({ theme: 'dark', contexts: { Live: ctx('Live') }, default_context: 'Live' }) });
    const s = useSettings.getState();
    await Promise.all([
      s.update({ theme: 'light' }),
      s.update({ queue_concurrent_downloads: 7 }),
      s.addContext('PTS', '/games/PTS/AddOns'),
      s.removeContext('Live'),
    ]);
    const last = saved.at(-1)!;
    expect([last.theme, last.queue_concurrent_downloads, Object.keys(last.contexts), last.default_context]).toEqual(['light', 7, ['PTS'], 'PTS']);
    expect(useSettings.getState().config).toEqual(last);
  });

  it('keeps what the program saved itself since the page loaded its copy', async () => {
    const saved = start(config({ default_context: 'Live', followed_authors: null }));
    // A switch of the context and a followed author, written by the program.
    const current = { ...(await backend.call('GetSettings')) as Config };
    await backend.call('SaveSettings', { ...current, default_context: 'PTS', followed_authors: [{ provider: 'esoui', name: 'Baertram' }] });
    await useSettings.getState().update({ enable_notifications: true });
    const last = saved.at(-1)!;
    expect([last.default_context, last.followed_authors?.length, last.enable_notifications]).toEqual(['PTS', 1, true]);
  });

  it('a failed save does not hold up the next one', async () => {
    const saved = start(config({ theme: 'dark' }));
    const keep = backend.methods.get('SaveSettings')!;
    let failures = 1;
    backend.answer('SaveSettings', (c: unknown) => (failures-- > 0 ? Promise.reject(new Error('disk full')) : keep(c)));
    const s = useSettings.getState();
    await Promise.all([s.update({ theme: 'light' }), s.update({ locale: 'de' })]);
    expect(saved.map((c) => [c.theme, c.locale])).toEqual([['dark', 'de']]);
    expect(useSettings.getState().error).toBeNull();
  });

  it('stores a non-empty backup folder and ignores a cancelled dialog', async () => {
    start(config());
    backend.answer('SelectBackupDir', '');
    expect(await useSettings.getState().chooseBackupFolder()).toBeNull();
    expect(backend.callsOf('SaveSettings')).toHaveLength(0);
    backend.answer('SelectBackupDir', (typed: unknown) => typed);
    expect(await useSettings.getState().chooseBackupFolder('/backups')).toBe('/backups');
    expect(useSettings.getState().config?.backup_path).toBe('/backups');
  });
});
