// The dependency dialog flow: before an addon is installed, its declared
// libraries are looked up; missing ones are offered for installation.
import { api, errorMessage, type AddonMetadata } from '../api';
import { useAddons, type DependencyEntry, type DependencyDialogVariant } from '../state/addons';
import { buildInstalledNameSet, findInstalledByName, isDependencySatisfied } from './installedNames';

function placeholder(name: string, patch: Partial<AddonMetadata>): AddonMetadata {
  return {
    id: '',
    name,
    author: '',
    version: '',
    description: '',
    category: '',
    download_url: '',
    url: '',
    dependencies: null,
    changelog_url: '',
    ...patch,
  };
}

/** One entry per dependency name: installed ones from the installed list, the others from the catalogue. */
export async function resolveDependencyEntries(names: readonly string[]): Promise<DependencyEntry[]> {
  const installed = useAddons.getState().installed;
  const set = buildInstalledNameSet(installed);
  return Promise.all(
    names.map(async (name): Promise<DependencyEntry> => {
      if (isDependencySatisfied(set, name)) {
        const match = findInstalledByName(installed, name);
        return {
          status: 'installed',
          metadata: match ? match.metadata : placeholder(name, { author: 'Unknown', version: 'Installed' }),
        };
      }
      try {
        const resolution = await useAddons.getState().searchDependency(name);
        const results = resolution?.results ?? [];
        const bestId = resolution?.best_match_id ?? '';
        const best = results.find((r) => r.id === bestId);
        if (best) return { status: 'available', metadata: best };
        // An exact title match comes back only as the best id, never among
        // the candidates: its details are looked up so the entry can be shown.
        if (bestId) {
          const details = await api.GetAddonDetails(bestId).catch(() => null);
          return { status: 'available', metadata: details ?? placeholder(name, { id: bestId }) };
        }
        if (results[0]) return { status: 'available', metadata: results[0] };
        return {
          status: 'available',
          metadata: placeholder(name, { version: 'N/A', description: 'Dependency not found in catalog.' }),
        };
      } catch {
        return {
          status: 'available',
          metadata: placeholder(name, { version: 'N/A', description: 'Failed to search dependency.' }),
        };
      }
    }),
  );
}

async function installTarget(id: string, fromUrl: boolean): Promise<void> {
  if (fromUrl) await api.QueueDownload(id);
  else await useAddons.getState().install(id);
}

/**
 * Installs addon `id` (from the catalogue, or from a link or typed id when
 * `fromUrl`), asking first when it needs libraries that are not installed.
 * Raises when the details cannot be fetched or the install cannot be queued.
 */
export async function startInstallFlow(id: string, fromUrl: boolean): Promise<void> {
  const details = await useAddons.getState().fetchDetails(id);
  const names = details.dependencies ?? [];
  if (names.length === 0) {
    await installTarget(id, fromUrl);
    return;
  }
  const entries = await resolveDependencyEntries(names);
  if (entries.every((e) => e.status === 'installed')) {
    await installTarget(id, fromUrl);
    return;
  }
  useAddons.getState().setDependencyDialog({
    isOpen: true,
    addonName: details.name || id,
    dependencies: entries,
    isUrlInstall: fromUrl,
    urlOrId: id,
    hasParentAddon: true,
    variant: 'install',
  });
}

/** Opens the dialog for library names alone (one for "Auto-Install", several for the missing-dependency list). */
export async function openDependencyDialogFor(names: readonly string[], variant: DependencyDialogVariant): Promise<void> {
  const entries = await resolveDependencyEntries(names);
  const first = entries[0];
  useAddons.getState().setDependencyDialog({
    isOpen: true,
    addonName: names.length === 1 ? (names[0] as string) : '',
    dependencies: entries,
    isUrlInstall: true,
    urlOrId: variant === 'single' && first && first.status === 'available' ? first.metadata.id : '',
    hasParentAddon: false,
    variant,
  });
}

/** Confirms the dialog: with dependencies queues every available entry with an id, then the addon. */
export async function confirmDependencyDialog(withDependencies: boolean): Promise<void> {
  const state = useAddons.getState();
  const dialog = state.dependencyDialog;
  const target = dialog.urlOrId;
  state.closeDependencyDialog();
  const queued = new Set<string>();
  if (withDependencies) {
    for (const entry of dialog.dependencies) {
      const id = entry.metadata.id;
      if (entry.status !== 'available' || !id) continue;
      if (!dialog.isUrlInstall && id === target) continue; // the addon itself comes last
      if (queued.has(id)) continue;
      queued.add(id);
      await api.QueueDownload(id);
    }
  }
  if (target && !queued.has(target)) await installTarget(target, dialog.isUrlInstall);
}

/** Drops an available entry from the list. */
export function dropDependencyEntry(index: number): void {
  const state = useAddons.getState();
  const dependencies = state.dependencyDialog.dependencies.filter((_, i) => i !== index);
  state.setDependencyDialog({ dependencies });
}

/** Points an entry at another catalogue addon the user chose. */
export function repointDependencyEntry(index: number, metadata: AddonMetadata): void {
  const state = useAddons.getState();
  const dialog = state.dependencyDialog;
  const installed = state.installed;
  const isInstalled =
    installed.some((a) => a.metadata?.id === metadata.id) ||
    isDependencySatisfied(buildInstalledNameSet(installed), metadata.name);
  const dependencies = dialog.dependencies.map((entry, i) =>
    i === index ? { metadata, status: isInstalled ? ('installed' as const) : ('available' as const) } : entry,
  );
  const patch: Parameters<typeof state.setDependencyDialog>[0] = { dependencies };
  if (!dialog.hasParentAddon && dialog.dependencies.length === 1 && index === 0) patch.urlOrId = metadata.id;
  state.setDependencyDialog(patch);
}

export { errorMessage };
