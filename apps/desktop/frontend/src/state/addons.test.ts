import { beforeEach, describe, expect, it } from 'vitest';
import type { Addon } from '../api';
import { backend, settle } from '../test/fakeBridge';
import { addon, meta, task } from '../test/records';
import { useQueue } from './queue';
import { applyAddonStateChanged, appendUpdate, finishedUpgrades, useAddons } from './addons';

const lam = addon({ id: '7', name: 'LibAddonMenu-2.0', path: '/AddOns/LibAddonMenu-2.0' });
const hm = addon({ id: '57', name: 'HarvestMap', path: '/AddOns/HarvestMap' });
const local = addon({ id: '', name: 'Local', path: '/AddOns/Local', status: 'Unmanaged' });

describe('addon events', () => {
  it.each<[string, Addon, string[]]>([
    ['uninstalled by path', addon({ path: '/AddOns/HarvestMap', status: 'Uninstalled' }), ['7', '']],
    ['uninstalled by id (removal events carry only the id)', addon({ id: '7', status: 'Uninstalled' }), ['57', '']],
    ['an uninstall with neither path nor id removes nothing', addon({ status: 'Uninstalled' }), ['7', '57', '']],
    ['replaced by path', addon({ id: '57', name: 'HarvestMap', version: '2.0', path: '/AddOns/HarvestMap' }), ['7', '57', '']],
    ['appended when new', addon({ id: '99', path: '/AddOns/New' }), ['7', '57', '', '99']],
  ])('addon-state-changed: %s', (_, event, ids) => {
    const next = applyAddonStateChanged([lam, hm, local], event);
    expect(next.map((a) => a.metadata.id)).toEqual(ids);
  });

  it('replacement keeps the position and takes the new record', () => {
    const next = applyAddonStateChanged([lam, hm], addon({ id: '57', version: '2.0', path: '/AddOns/HarvestMap' }));
    expect(next[1]?.metadata.version).toBe('2.0');
  });

  it('update-found de-duplicates by id', () => {
    const first = appendUpdate([], meta({ id: '7', version: '2.1' }));
    const second = appendUpdate(first, meta({ id: '7', version: '2.2' }));
    expect(second).toEqual([meta({ id: '7', version: '2.1' })]);
    expect(appendUpdate(second, meta({ id: '57' })).map((u) => u.id)).toEqual(['7', '57']);
  });

  it.each([
    ['finished task clears the mark', [task({ target_id: '7', status: 'Completed' })], ['7']],
    ['failed counts as finished', [task({ target_id: '7', status: 'Failed' })], ['7']],
    ['a still running task keeps it', [task({ target_id: '7', status: 'Completed' }), task({ id: 'Download-2', target_id: '7', status: 'Running' })], []],
    ['no task at all keeps it', [], []],
    ['matched by the task name too', [task({ type: 'Reinstall', name: 'Reinstalling 7', status: 'Cancelled' })], ['7']],
    ['other task types do not count', [task({ type: 'Remove', target_id: '7', status: 'Completed' })], []],
  ])('queue-update: %s', (_, tasks, cleared) => {
    expect(finishedUpgrades({ '7': true }, tasks)).toEqual(cleared);
  });
});

describe('addon state with the backend', () => {
  beforeEach(() => {
    backend.reset();
    backend.answer('ListInstalledAddons', [lam, hm]).answer('GetFollowedAuthors', []);
    useAddons.setState({ installed: [], updates: [], isInstalling: {}, upgradingAddons: {}, error: null });
    useAddons.getState().installListeners();
    useQueue.getState().installListeners();
  });

  it('installs each event handler once, replaced on a second install', () => {
    useAddons.getState().installListeners();
    for (const name of ['analyze-unmanaged-complete', 'addon-state-changed', 'queue-task-finished', 'update-found', 'updates-ready', 'update-check-finished']) {
      expect(backend.listenerCount(name)).toBe(1);
    }
  });

  it('install marks the addon, takes it off the updates and undoes the marks on failure', async () => {
    useAddons.setState({ updates: [meta({ id: '7' }), meta({ id: '57' })] });
    // An offered update goes the way of Update All (which may back up first).
    backend.answer('UpdateAllAddons', null);
    await useAddons.getState().install('7');
    expect(backend.callsOf('UpdateAllAddons')).toEqual([[['7']]]);
    expect(useAddons.getState().isInstalling).toEqual({ '7': true });
    expect(useAddons.getState().upgradingAddons).toEqual({ '7': true });
    expect(useAddons.getState().updates.map((u) => u.id)).toEqual(['57']);

    backend.answer('UpdateAllAddons', () => {
      throw new Error('automatic backup failed');
    });
    await expect(useAddons.getState().install('57')).rejects.toThrow('automatic backup failed');
    expect(useAddons.getState().isInstalling).toEqual({ '7': true });
    expect(useAddons.getState().upgradingAddons).toEqual({ '7': true });
    expect(useAddons.getState().updates.map((u) => u.id)).toEqual(['57']); // offered again

    // A new install is a download.
    backend.answer('QueueDownload', null);
    await useAddons.getState().install('99');
    expect(backend.callsOf('QueueDownload')).toEqual([['99']]);
  });

  it('queue-update stores the tasks, clears finished upgrades and reloads the installed list', async () => {
    useAddons.setState({ upgradingAddons: { '7': true, '57': true } });
    backend.emit('queue-update', [task({ target_id: '7', status: 'Completed' }), task({ id: 'Download-2', target_id: '57', status: 'Running' })]);
    await settle();
    expect(useQueue.getState().tasks).toHaveLength(2);
    expect(useAddons.getState().upgradingAddons).toEqual({ '57': true });
    expect(backend.callsOf('ListInstalledAddons')).toHaveLength(1);
    expect(useAddons.getState().installed).toEqual([lam, hm]);
  });

  it('queue-task-finished clears the marks of its target (all without one), but not for update checks', async () => {
    useAddons.setState({ isInstalling: { '7': true, '57': true }, upgradingAddons: { '7': true } });
    backend.emit('queue-task-finished', task({ type: 'UpdateCheck', status: 'Completed' }));
    await settle();
    expect(useAddons.getState().isInstalling).toEqual({ '7': true, '57': true });
    expect(backend.callsOf('ListInstalledAddons')).toHaveLength(0);

    backend.emit('queue-task-finished', task({ target_id: '7', status: 'Completed' }));
    await settle();
    expect(useAddons.getState().isInstalling).toEqual({ '57': true });
    expect(useAddons.getState().upgradingAddons).toEqual({});

    backend.emit('queue-task-finished', null); // enabling an addon sends no task
    await settle();
    expect(useAddons.getState().isInstalling).toEqual({});
    expect(backend.callsOf('ListInstalledAddons')).toHaveLength(2);
  });

  it('updates-ready replaces the list; anything but a list empties it; scanning ends on update-check-finished', () => {
    useAddons.setState({ updates: [meta({ id: 'old' })], isScanningUpdates: true });
    backend.emit('updates-ready', [meta({ id: '7' })]);
    expect(useAddons.getState().updates.map((u) => u.id)).toEqual(['7']);
    backend.emit('updates-ready', null);
    expect(useAddons.getState().updates).toEqual([]);
    backend.emit('update-check-finished');
    expect(useAddons.getState().isScanningUpdates).toBe(false);
  });

  it('update all marks every offered update and undoes it on failure', async () => {
    useAddons.setState({ updates: [meta({ id: '7' }), meta({ id: '57' })] });
    backend.answer('UpdateAllAddons', () => {
      throw new Error('no store');
    });
    await useAddons.getState().updateAll();
    expect(backend.callsOf('UpdateAllAddons')).toEqual([[['7', '57']]]);
    expect(useAddons.getState().upgradingAddons).toEqual({});
    expect(useAddons.getState().isInstalling).toEqual({});
    expect(useAddons.getState().error).toBe('no store');
  });

  it('providers select the default one, and searches pass that provider', async () => {
    backend.answer('GetProviders', [{ id: 'esoui', name: 'ESOUI' }, { id: 'velkor', name: 'Velkor', is_default: true }]);
    backend.answer('SearchAddons', []);
    await useAddons.getState().fetchProviders();
    expect(useAddons.getState().selectedProvider).toBe('velkor');
    await useAddons.getState().search('map');
    expect(backend.callsOf('SearchAddons')).toEqual([['map', { id: 'velkor', name: 'Velkor', is_default: true }]]);
  });

  it('an answer that arrives after a newer request does not replace its list', async () => {
    // Each call answers when the test says so, in any order.
    const pending = new Map<string, (v: unknown) => void>();
    const later = (key: string) => new Promise((resolve) => pending.set(key, resolve));
    backend.answer('BrowseAddons', (category: unknown) => later(`browse ${category}`));
    backend.answer('SearchAddons', (query: unknown) => later(`search ${query}`));
    const s = useAddons.getState();
    const browsing = [s.browse('Libraries'), s.browse('')];
    const searching = [s.search('ma'), s.search('map')];
    pending.get('browse ')?.([meta({ id: 'all' })]);
    pending.get('browse Libraries')?.([meta({ id: 'lib' })]);
    pending.get('search map')?.([meta({ id: 'map' })]);
    pending.get('search ma')?.([meta({ id: 'ma' })]);
    await Promise.all([...browsing, ...searching]);
    expect(useAddons.getState().browsedAddons.map((a) => a.id)).toEqual(['all']);
    expect(useAddons.getState().catalog.map((a) => a.id)).toEqual(['map']);
    expect(useAddons.getState().isLoading).toBe(false);
  });

  it("the same search under another provider is not replaced by the first provider's late answer", async () => {
    const pending = new Map<string, (v: unknown) => void>();
    backend.answer('SearchAddons', (query: unknown, p: unknown) => new Promise((resolve) => pending.set(`${query} ${(p as { id: string }).id}`, resolve)));
    useAddons.setState({ providers: [{ id: 'esoui', name: 'ESOUI' }, { id: 'velkor', name: 'Velkor' }], selectedProvider: 'esoui' });
    const first = useAddons.getState().search('map');
    useAddons.getState().selectProvider('velkor');
    const second = useAddons.getState().search('map');
    pending.get('map velkor')?.([meta({ id: 'velkor:map' })]);
    pending.get('map esoui')?.([meta({ id: 'map' })]);
    await Promise.all([first, second]);
    expect(useAddons.getState().catalog.map((a) => a.id)).toEqual(['velkor:map']);
  });

  it('the installed list read first but answered last does not replace the newer one', async () => {
    // Two tasks finish one after the other; each reads the list again.
    const answers: Array<(v: unknown) => void> = [];
    backend.answer('ListInstalledAddons', () => new Promise((resolve) => answers.push(resolve)));
    backend.answer('GetFollowedAuthors', []);
    const s = useAddons.getState();
    const reads = [s.fetchInstalled(), s.fetchInstalled()];
    answers[1]?.([lam, hm]);
    answers[0]?.([lam]);
    await Promise.all(reads);
    expect(useAddons.getState().installed.map((a) => a.metadata.id)).toEqual(['7', '57']);
    expect(useAddons.getState().isLoading).toBe(false);
  });
});
