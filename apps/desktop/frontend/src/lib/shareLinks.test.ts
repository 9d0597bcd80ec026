import { beforeEach, describe, expect, it } from 'vitest';
import { useAddons } from '../state/addons';
import { backend, settle } from '../test/fakeBridge';
import { addon, meta } from '../test/records';
import { handleShareLink, installLinkId, normalizeShareText } from './shareLinks';

// The backend's parser, as far as these cases need it.
function parse(link: unknown) {
  const text = String(link);
  const list = /^velkor:\/\/list\?ids=(.*)$/.exec(text);
  if (list) return { kind: 'list', addon_ids: (list[1] ?? '').split(',').filter(Boolean) };
  const one = /^velkor:\/\/addon\/(.+)$/.exec(text);
  if (one) return { kind: 'addon', addon_id: one[1] };
  throw new Error('unsupported share link');
}

const installed = [
  addon({ id: 'velkor:velkor-profiler', name: 'Velkor Profiler', path: '/AddOns/!VelkorProfiler' }),
  addon({ id: '57', name: 'HarvestMap', path: '/AddOns/HarvestMap' }),
];

describe('share-link handling', () => {
  beforeEach(() => {
    backend.reset();
    window.location.hash = '#/settings';
    useAddons.setState({ installed: [], importWizardAddons: null, activeAddonDetails: null, dependencyDialog: useAddons.getState().dependencyDialog });
    backend
      .answer('ParseShareLink', parse)
      .answer('ListInstalledAddons', installed)
      .answer('GetFollowedAuthors', [])
      .answer('GetAddonDetails', (id: unknown) => meta({ id: String(id), name: `Addon ${String(id)}`, dependencies: [] }))
      .answer('QueueDownload', null)
      .answer('PreviewSharedAddons', (ids: unknown) => (ids as string[]).map((id) => addon({ id, status: 'available' })));
  });

  it('normalises by trimming and decoding twice; undecodable text stays as it was', () => {
    expect(normalizeShareText('  velkor%253A%252F%252Faddon%252F7 ')).toBe('velkor://addon/7');
    expect(normalizeShareText('velkor://addon/100%')).toBe('velkor://addon/100%');
    expect(normalizeShareText('velkor://addon/%E0%A4%A')).toBe('velkor://addon/%E0%A4%A');
  });

  it.each([
    ['velkor://install/1234', '1234'],
    ['VELKOR://Install/1234/', '1234'],
    ['install/ 99 /', '99'],
    ['velkor://install/', ''],
    ['velkor://other/1', ''],
  ])('web-install fallback %s -> "%s"', (text, id) => {
    expect(installLinkId(text)).toBe(id);
  });

  it('a list link previews its ids and opens the import wizard on My Addons', async () => {
    await handleShareLink('velkor://list?ids=7,57');
    expect(backend.callsOf('PreviewSharedAddons')).toEqual([[['7', '57']]]);
    expect(useAddons.getState().importWizardAddons?.map((a) => a.metadata.id)).toEqual(['7', '57']);
    expect(window.location.hash).toBe('#/installed');
    expect(backend.toasts).toEqual([{ kind: 'info', message: 'Opening shared addon list...' }]);
  });

  it('a list that previews to nothing toasts an error; a failing preview is logged and toasted', async () => {
    backend.answer('PreviewSharedAddons', []);
    await handleShareLink('velkor://list?ids=1');
    expect(backend.toasts.at(-1)).toEqual({ kind: 'error', message: 'No valid addons found in the shared link.' });
    backend.answer('PreviewSharedAddons', () => {
      throw new Error('offline');
    });
    await handleShareLink('velkor://list?ids=1');
    expect(backend.logs.at(-1)?.message).toBe('Failed to preview shared addons: offline');
    expect(backend.toasts.at(-1)).toEqual({ kind: 'error', message: 'Failed to load shared addons: offline' });
    expect(useAddons.getState().importWizardAddons).toBeNull();
  });

  it.each([
    ['the same id', 'velkor://addon/57', '57'],
    ['a bare id for a "velkor:" addon', 'velkor://addon/velkor-profiler', 'velkor:velkor-profiler'],
    ['a "velkor:" id for a bare addon', 'velkor://addon/velkor:57', '57'],
    ['a link encoded twice', encodeURIComponent(encodeURIComponent('velkor://addon/57')), '57'],
  ])('an installed addon (%s) opens its details instead of installing', async (_, link, id) => {
    await handleShareLink(link);
    expect(useAddons.getState().activeAddonDetails?.metadata.id).toBe(id);
    expect(window.location.hash).toBe('#/installed');
    expect(backend.toasts).toEqual([{ kind: 'info', message: 'Addon is already installed. Opening details...' }]);
    expect(backend.callsOf('QueueDownload')).toEqual([]);
    expect(backend.callsOf('ListInstalledAddons')).toHaveLength(1); // loaded because the list was empty
  });

  it('an addon that is not installed goes to Browse, opens its details and is installed from the link', async () => {
    await handleShareLink('velkor://addon/1234');
    expect(window.location.hash).toBe('#/browse');
    expect(useAddons.getState().activeAddonDetails?.metadata.name).toBe('Addon 1234');
    expect(backend.callsOf('QueueDownload')).toEqual([['1234']]);
    expect(backend.toasts).toEqual([{ kind: 'info', message: 'Installing addon from share link...' }]);
  });

  it('a web-install link the parser refuses is installed with its own toast', async () => {
    await handleShareLink('velkor://install/4321/');
    expect(backend.callsOf('QueueDownload')).toEqual([['4321']]);
    expect(backend.toasts).toEqual([{ kind: 'info', message: 'Installing addon from web link...' }]);
  });

  it('anything else is logged with the parse error; an empty text does nothing', async () => {
    await handleShareLink('velkor://nonsense');
    expect(backend.logs).toEqual([
      { level: 'error', message: 'Unknown or invalid Velkor share URI: velkor://nonsense (unsupported share link)' },
    ]);
    await handleShareLink('');
    expect(backend.callsOf('ParseShareLink')).toHaveLength(1);
  });

  it('a failing details fetch is logged and toasted', async () => {
    backend.answer('GetAddonDetails', () => {
      throw new Error('addon not found');
    });
    await handleShareLink('velkor://addon/1');
    await settle();
    expect(backend.logs.at(-1)?.message).toBe('Failed to install addon from URI: addon not found');
    expect(backend.toasts.at(-1)).toEqual({ kind: 'error', message: 'Failed to load addon: addon not found' });
  });
});
