import { beforeEach, describe, expect, it } from 'vitest';
import { closedDependencyDialog, useAddons } from '../state/addons';
import { backend } from '../test/fakeBridge';
import { addon, meta } from '../test/records';
import { confirmDependencyDialog, openDependencyDialogFor, repointDependencyEntry, startInstallFlow } from './dependencyFlow';

const libs: Record<string, { results: ReturnType<typeof meta>[] | null; best_match_id: string }> = {
  LibGPS: { results: [meta({ id: '601', name: 'LibGPS2' }), meta({ id: '602', name: 'LibGPS' })], best_match_id: '602' },
  // An exact title match: the best id is not among the candidates.
  LibMapPins: { results: [meta({ id: '700', name: 'LibMapPins 1.0' })], best_match_id: '701' },
  LibExact: { results: null, best_match_id: '42' },
  LibLoose: { results: [meta({ id: '800', name: 'LibLoosely' })], best_match_id: '' },
  LibNowhere: { results: null, best_match_id: '' },
};

describe('dependency dialog flow', () => {
  beforeEach(() => {
    backend.reset();
    useAddons.setState({
      installed: [addon({ id: '7', name: 'LibAddonMenu-2.0', path: '/AddOns/LibAddonMenu-2.0' })],
      updates: [],
      isInstalling: {},
      upgradingAddons: {},
      dependencyDialog: closedDependencyDialog,
    });
    backend
      .answer('QueueDownload', null)
      .answer('SearchDependency', (name: unknown) => {
        if (name === 'LibBroken') throw new Error('catalogue down');
        return libs[String(name)] ?? { results: [], best_match_id: '' };
      })
      .answer('GetAddonDetails', (id: unknown) => {
        const deps: Record<string, string[] | null> = {
          plain: null,
          satisfied: ['LibAddonMenu-2.0', 'libaddonmenu'],
          needs: ['LibAddonMenu-2.0', 'LibGPS', 'LibMapPins', 'LibExact', 'LibLoose', 'LibNowhere', 'LibBroken'],
        };
        return meta({ id: String(id), name: `Addon ${String(id)}`, dependencies: deps[String(id)] ?? [] });
      });
  });

  it.each([
    ['no dependencies', 'plain'],
    ['every dependency installed', 'satisfied'],
  ])('%s: installs at once through the install action', async (_, id) => {
    await startInstallFlow(id, false);
    expect(backend.callsOf('QueueDownload')).toEqual([[id]]);
    expect(useAddons.getState().isInstalling).toEqual({ [id]: true });
    expect(useAddons.getState().dependencyDialog.isOpen).toBe(false);
  });

  it('opens the dialog with installed and available entries and their placeholders', async () => {
    await startInstallFlow('needs', false);
    const dialog = useAddons.getState().dependencyDialog;
    expect(dialog).toMatchObject({ isOpen: true, addonName: 'Addon needs', hasParentAddon: true, urlOrId: 'needs', isUrlInstall: false });
    expect(dialog.dependencies.map((d) => [d.status, d.metadata.id, d.metadata.name, d.metadata.version, d.metadata.description])).toEqual([
      ['installed', '7', 'LibAddonMenu-2.0', '1.0', ''],
      ['available', '602', 'LibGPS', '1.0', ''], // the best match, not the first result
      ['available', '701', 'Addon 701', '1.0', ''], // an exact match outside the candidates: its details
      ['available', '42', 'Addon 42', '1.0', ''], // an exact match with no candidates at all
      ['available', '800', 'LibLoosely', '1.0', ''], // no best match: the first candidate
      ['available', '', 'LibNowhere', 'N/A', 'Dependency not found in catalog.'],
      ['available', '', 'LibBroken', 'N/A', 'Failed to search dependency.'],
    ]);
    expect(backend.callsOf('QueueDownload')).toEqual([]);
  });

  it('"Install with Dependencies" queues every available entry with an id, then the addon; "Install Only" the addon', async () => {
    await startInstallFlow('needs', false);
    await confirmDependencyDialog(true);
    expect(backend.callsOf('QueueDownload')).toEqual([['602'], ['701'], ['42'], ['800'], ['needs']]);
    expect(useAddons.getState().dependencyDialog.isOpen).toBe(false);

    backend.calls = [];
    await startInstallFlow('needs', true);
    await confirmDependencyDialog(false);
    expect(backend.callsOf('QueueDownload')).toEqual([['needs']]);
  });

  it('a URL install queues the addon itself with QueueDownload, without install marks', async () => {
    await startInstallFlow('plain', true);
    expect(backend.callsOf('QueueDownload')).toEqual([['plain']]);
    expect(useAddons.getState().isInstalling).toEqual({});
  });

  it('a single-library dialog installs its entry, and re-pointing entry 0 changes what is installed', async () => {
    await openDependencyDialogFor(['LibGPS'], 'single');
    expect(useAddons.getState().dependencyDialog).toMatchObject({ hasParentAddon: false, urlOrId: '602' });
    repointDependencyEntry(0, meta({ id: '603', name: 'LibGPS3' }));
    expect(useAddons.getState().dependencyDialog.urlOrId).toBe('603');
    await confirmDependencyDialog(true);
    expect(backend.callsOf('QueueDownload')).toEqual([['603']]);
  });

  it('re-pointing to an installed addon marks the entry installed', async () => {
    await openDependencyDialogFor(['LibGPS', 'LibMapPins'], 'missing');
    repointDependencyEntry(1, meta({ id: '7', name: 'LibAddonMenu-2.0' }));
    const deps = useAddons.getState().dependencyDialog.dependencies;
    expect(deps.map((d) => d.status)).toEqual(['available', 'installed']);
    expect(useAddons.getState().dependencyDialog.urlOrId).toBe('');
    await confirmDependencyDialog(true);
    expect(backend.callsOf('QueueDownload')).toEqual([['602']]);
  });

  it('a failing details fetch is raised to the screen that asked', async () => {
    backend.answer('GetAddonDetails', () => {
      throw new Error('invalid addon URL or ID');
    });
    await expect(startInstallFlow('x', true)).rejects.toThrow('invalid addon URL or ID');
  });
});
