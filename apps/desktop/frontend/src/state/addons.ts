// Addon state: installed addons, catalogue results, updates, dialogs and the
// marks of addons being installed or upgraded.
import { create } from 'zustand';
import {
  api,
  errorMessage,
  onEvent,
  type Addon,
  type AddonMetadata,
  type Category,
  type CharacterSettings,
  type DependencyGraph,
  type FollowedAuthor,
  type ProviderInfo,
  type Task,
} from '../api';
import { logLine } from '../bridge';
import { ALL_CHARACTERS, validCharacter } from '../lib/characters';
import { withoutPinned } from '../lib/history';
import { isActive, isFinished, tasksForAddon } from '../lib/taskProgress';
import { keepNestedOf, splitNested } from '../lib/nestedAddons';
import { useWizards } from './wizards';

export interface DependencyEntry {
  metadata: AddonMetadata;
  status: 'installed' | 'available';
}

export type DependencyDialogVariant = 'install' | 'single' | 'missing';

export interface DependencyDialog {
  isOpen: boolean;
  addonName: string;
  dependencies: DependencyEntry[];
  isUrlInstall: boolean;
  /** The addon id (or link) to install when the dialog is confirmed; empty for none. */
  urlOrId: string;
  hasParentAddon: boolean;
  variant: DependencyDialogVariant;
}

export interface AuthorDialog {
  isOpen: boolean;
  name: string;
  provider: string;
}

type Marks = Record<string, boolean>;

export interface AddonState {
  installed: Addon[];
  /** Addons inside the installed folders (listed with `parent`), apart from `installed`. */
  nestedAddons: Addon[];
  catalog: AddonMetadata[];
  browsedAddons: AddonMetadata[];
  updates: AddonMetadata[];
  categories: Category[];
  providers: ProviderInfo[];
  selectedProvider: string;
  followedAuthors: FollowedAuthor[];
  dependencyGraph: DependencyGraph | null;
  importWizardAddons: Addon[] | null;
  activeAddonDetails: Addon | null;
  searchQuery: string;
  dependencyDialog: DependencyDialog;
  authorDialog: AuthorDialog;
  isLoading: boolean;
  isScanningUpdates: boolean;
  isInstalling: Marks;
  upgradingAddons: Marks;
  error: string | null;
  /** The characters of AddOnSettings.txt with each one's states; none when the file has no sections. */
  characterSettings: CharacterSettings;
  /** The character whose switches are shown; '' for every character. */
  character: string;
  /** Why the catalogue could not be browsed, or null. */
  catalogError: string | null;

  fetchCharacterSettings(): Promise<void>;
  chooseCharacter(character: string): void;

  fetchInstalled(): Promise<void>;
  fetchFollowedAuthors(): Promise<void>;
  fetchDependencyGraph(): Promise<void>;
  fetchProviders(): Promise<void>;
  selectProvider(id: string): void;
  fetchCategories(): Promise<void>;
  browse(category: string): Promise<void>;
  search(query: string): Promise<void>;
  setSearchQuery(query: string): void;
  install(id: string): Promise<void>;
  /** Updates the given addons (all offered updates when left out). */
  updateAll(ids?: string[]): Promise<void>;
  remove(ids: string[], removeSavedVariables: boolean): Promise<void>;
  reinstall(id: string, removeSavedVariables: boolean): Promise<void>;
  ignoreUpdate(id: string, ignored: boolean): Promise<void>;
  checkUpdates(force: boolean): Promise<void>;
  fetchDetails(id: string): Promise<AddonMetadata>;
  searchDependency(name: string): ReturnType<typeof api.SearchDependency>;
  previewImport(path?: string): Promise<Addon[]>;
  queueImportSelected(ids: string[]): Promise<void>;
  openImportWizard(addons: Addon[]): void;
  closeImportWizard(): void;
  openDetails(addon: Addon | null): void;
  openAuthorDialog(name: string, provider: string): void;
  closeAuthorDialog(): void;
  followAuthor(provider: string, name: string): Promise<void>;
  unfollowAuthor(provider: string, name: string): Promise<void>;
  setDependencyDialog(dialog: Partial<DependencyDialog>): void;
  closeDependencyDialog(): void;
  installListeners(): void;
}

const NO_CHARACTERS: CharacterSettings = { characters: [], enabled: {} };

export const closedDependencyDialog: DependencyDialog = {
  isOpen: false,
  addonName: '',
  dependencies: [],
  isUrlInstall: false,
  urlOrId: '',
  hasParentAddon: false,
  variant: 'install',
};

// ---- effects of events, kept pure so they can be tested on their own ----

/** "addon-state-changed": removal by path or id, else replacement by path, else append. */
export function applyAddonStateChanged(installed: readonly Addon[], addon: Addon): Addon[] {
  if (addon.status === 'Uninstalled') {
    const id = addon.metadata?.id ?? '';
    const path = addon.installed_path ?? '';
    return installed.filter(
      (a) => !((path !== '' && a.installed_path === path) || (id !== '' && a.metadata?.id === id)),
    );
  }
  const index = installed.findIndex((a) => a.installed_path === addon.installed_path);
  if (index < 0) return [...installed, addon];
  const next = installed.slice();
  next[index] = addon;
  return next;
}

/** "update-found": appended unless an update with that id is already listed. */
export function appendUpdate(updates: readonly AddonMetadata[], found: AddonMetadata): AddonMetadata[] {
  if (updates.some((u) => u.id === found.id)) return updates as AddonMetadata[];
  return [...updates, found];
}

/** "queue-update": the upgrading marks whose tasks are all over, with at least one finished. */
export function finishedUpgrades(upgrading: Marks, tasks: readonly Task[]): string[] {
  return Object.keys(upgrading).filter((id) => {
    if (!upgrading[id]) return false;
    const mine = tasksForAddon(tasks, id);
    return !mine.some(isActive) && mine.some(isFinished);
  });
}

/** "queue-task-finished": the marks without those of the task's target (all of them when it has none). */
export function clearMarksForTask(marks: Marks, task: Task | null): Marks {
  const target = task?.target_id;
  if (!target) return {};
  const next = { ...marks };
  delete next[target];
  return next;
}

function without(marks: Marks, ids: readonly string[]): Marks {
  const next = { ...marks };
  for (const id of ids) delete next[id];
  return next;
}

function withMarks(marks: Marks, ids: readonly string[]): Marks {
  const next = { ...marks };
  for (const id of ids) next[id] = true;
  return next;
}

let unsubscribers: Array<() => void> = [];
let browseRequest = 0;
let searchRequest = 0;
let installedRequest = 0;

export const useAddons = create<AddonState>((set, get) => {
  const fail = (e: unknown) => set({ error: errorMessage(e), isLoading: false });
  const provider = (): ProviderInfo => {
    const { providers, selectedProvider } = get();
    return providers.find((p) => p.id === selectedProvider) ?? { id: selectedProvider, name: '' };
  };

  return {
    installed: [],
    nestedAddons: [],
    catalog: [],
    browsedAddons: [],
    updates: [],
    categories: [],
    providers: [],
    selectedProvider: '',
    followedAuthors: [],
    dependencyGraph: null,
    importWizardAddons: null,
    activeAddonDetails: null,
    searchQuery: '',
    dependencyDialog: closedDependencyDialog,
    authorDialog: { isOpen: false, name: '', provider: '' },
    isLoading: false,
    isScanningUpdates: false,
    isInstalling: {},
    upgradingAddons: {},
    error: null,
    characterSettings: NO_CHARACTERS,
    character: ALL_CHARACTERS,
    catalogError: null,

    async fetchInstalled() {
      const mine = ++installedRequest;
      set({ isLoading: true });
      try {
        const { installed, nested } = splitNested((await api.ListInstalledAddons()) ?? []);
        // Each finished task reads the list again, and the backend may answer the
        // reads in any order: an older list arriving last would hide an install.
        if (mine !== installedRequest) return;
        set({ installed, nestedAddons: nested, isLoading: false, error: null });
      } catch (e) {
        if (mine === installedRequest) fail(e);
      }
      await Promise.all([get().fetchFollowedAuthors(), get().fetchCharacterSettings()]);
    },

    async fetchCharacterSettings() {
      let settings = NO_CHARACTERS;
      try {
        settings = (await api.GetCharacterSettings()) ?? NO_CHARACTERS;
      } catch (e) {
        // A program without per-character states: the switches show the whole file's state.
        logLine('info', `Character states unavailable: ${errorMessage(e)}`);
      }
      set((s) => ({ characterSettings: settings, character: validCharacter(settings, s.character) }));
    },

    chooseCharacter(character) {
      set((s) => ({ character: validCharacter(s.characterSettings, character) }));
    },

    async fetchFollowedAuthors() {
      try {
        set({ followedAuthors: (await api.GetFollowedAuthors()) ?? [] });
      } catch (e) {
        fail(e);
      }
    },

    async fetchDependencyGraph() {
      try {
        set({ dependencyGraph: await api.GetDependencyGraph() });
      } catch (e) {
        fail(e);
      }
    },

    async fetchProviders() {
      try {
        const providers = (await api.GetProviders()) ?? [];
        const chosen = providers.find((p) => p.is_default) ?? providers[0];
        set({ providers, selectedProvider: chosen?.id ?? '' });
      } catch (e) {
        fail(e);
      }
    },

    selectProvider(id) {
      set({ selectedProvider: id });
    },

    async fetchCategories() {
      try {
        set({ categories: (await api.GetCategories(provider())) ?? [] });
      } catch (e) {
        set({ categories: [], catalogError: errorMessage(e) });
      }
    },

    async browse(category) {
      const mine = ++browseRequest;
      set({ isLoading: true, catalogError: null });
      try {
        const browsedAddons = (await api.BrowseAddons(category, provider())) ?? [];
        // Only the latest category (or provider) chosen fills the list.
        if (mine !== browseRequest) return;
        set({ browsedAddons, isLoading: false, error: null, catalogError: null });
      } catch (e) {
        if (mine !== browseRequest) return;
        // A catalogue that cannot be read says so: no list is left standing as if it were the answer.
        set({ browsedAddons: [], isLoading: false, catalogError: errorMessage(e) });
        logLine('error', `Failed to browse the catalogue: ${errorMessage(e)}`);
      }
    },

    async search(query) {
      const mine = ++searchRequest;
      set({ isLoading: true, searchQuery: query });
      // An answer to an older request that arrives late (another query, or the same
      // query under another provider) must not replace the newer one's; a query
      // cleared in the meantime counts as newer too.
      const latest = () => mine === searchRequest && get().searchQuery === query;
      try {
        const catalog = (await api.SearchAddons(query, provider())) ?? [];
        if (!latest()) return;
        set({ catalog, isLoading: false, error: null });
      } catch (e) {
        if (latest()) set({ catalog: [], isLoading: false, catalogError: errorMessage(e) });
      }
    },

    setSearchQuery(query) {
      set({ searchQuery: query });
    },

    async install(id) {
      const before = get();
      const wasUpdate = before.updates.some((u) => u.id === id);
      set((s) => ({
        isInstalling: withMarks(s.isInstalling, [id]),
        upgradingAddons: wasUpdate ? withMarks(s.upgradingAddons, [id]) : s.upgradingAddons,
        updates: s.updates.filter((u) => u.id !== id),
      }));
      try {
        // An update goes the way of "Update All", which backs up first when
        // automatic backups before changes are on.
        if (wasUpdate) await api.UpdateAllAddons([id]);
        else await api.QueueDownload(id);
      } catch (e) {
        const offered = before.updates.find((u) => u.id === id);
        set((s) => ({
          isInstalling: without(s.isInstalling, [id]),
          upgradingAddons: wasUpdate ? without(s.upgradingAddons, [id]) : s.upgradingAddons,
          updates: offered && !s.updates.some((u) => u.id === id) ? [...s.updates, offered] : s.updates,
          error: errorMessage(e),
        }));
        throw e;
      }
    },

    async updateAll(only) {
      // Pinned addons stay where they are unless named.
      const ids = only ?? withoutPinned(get().updates, get().installed).map((u) => u.id);
      if (ids.length === 0) return;
      const previous = get().updates;
      set((s) => ({
        upgradingAddons: withMarks(s.upgradingAddons, ids),
        isInstalling: withMarks(s.isInstalling, ids),
        updates: s.updates.filter((u) => !ids.includes(u.id)),
      }));
      try {
        await api.UpdateAllAddons(ids);
      } catch (e) {
        set((s) => ({
          upgradingAddons: without(s.upgradingAddons, ids),
          isInstalling: without(s.isInstalling, ids),
          // The refused updates are offered again.
          updates: [...s.updates, ...previous.filter((u) => ids.includes(u.id) && !s.updates.some((x) => x.id === u.id))],
          error: errorMessage(e),
        }));
      }
    },

    async remove(ids, removeSavedVariables) {
      set((s) => ({ isInstalling: withMarks(s.isInstalling, ids) }));
      try {
        await api.QueueRemove(ids, removeSavedVariables);
      } catch (e) {
        set((s) => ({ isInstalling: without(s.isInstalling, ids), error: errorMessage(e) }));
      }
    },

    async reinstall(id, removeSavedVariables) {
      set((s) => ({ isInstalling: withMarks(s.isInstalling, [id]) }));
      try {
        await api.QueueReinstall(id, removeSavedVariables);
      } catch (e) {
        set((s) => ({ isInstalling: without(s.isInstalling, [id]), error: errorMessage(e) }));
      }
    },

    async ignoreUpdate(id, ignored) {
      try {
        await api.IgnoreUpdate(id, ignored);
        if (ignored) set((s) => ({ updates: s.updates.filter((u) => u.id !== id) }));
      } catch (e) {
        fail(e);
      }
      await get().fetchInstalled();
    },

    async checkUpdates(force) {
      set({ isScanningUpdates: true });
      try {
        await api.QueueUpdateCheck(force);
      } catch (e) {
        set({ isScanningUpdates: false, error: errorMessage(e) });
      }
    },

    // These re-raise so that the screen that asked can show a toast.
    async fetchDetails(id) {
      return api.GetAddonDetails(id);
    },
    async searchDependency(name) {
      return api.SearchDependency(name);
    },
    async previewImport(path) {
      return (await api.PreviewImportAddons(path)) ?? [];
    },
    async queueImportSelected(ids) {
      await api.QueueImportSelected(ids);
    },

    openImportWizard(addons) {
      set({ importWizardAddons: addons });
    },
    closeImportWizard() {
      set({ importWizardAddons: null });
    },
    openDetails(addon) {
      set({ activeAddonDetails: addon });
    },
    openAuthorDialog(name, providerId) {
      set({ authorDialog: { isOpen: true, name, provider: providerId } });
    },
    closeAuthorDialog() {
      set((s) => ({ authorDialog: { ...s.authorDialog, isOpen: false } }));
    },
    async followAuthor(providerId, name) {
      try {
        await api.FollowAuthor(providerId, name);
        await get().fetchFollowedAuthors();
      } catch (e) {
        fail(e);
      }
    },
    async unfollowAuthor(providerId, name) {
      try {
        await api.UnfollowAuthor(providerId, name);
        await get().fetchFollowedAuthors();
      } catch (e) {
        fail(e);
      }
    },

    setDependencyDialog(dialog) {
      set((s) => ({ dependencyDialog: { ...s.dependencyDialog, ...dialog } }));
    },
    closeDependencyDialog() {
      set({ dependencyDialog: closedDependencyDialog });
    },

    installListeners() {
      // Replaced, never stacked: a second call removes the first set of handlers.
      for (const off of unsubscribers) off();
      unsubscribers = [
        onEvent('analyze-unmanaged-complete', (tasks) => {
          useWizards.getState().openUnmanaged(Array.isArray(tasks) ? tasks : []);
        }),
        onEvent('addon-state-changed', (addon) => {
          if (!addon || typeof addon !== 'object') return;
          set((s) => {
            const installed = applyAddonStateChanged(s.installed, addon);
            return { installed, nestedAddons: keepNestedOf(s.installed, installed, s.nestedAddons) };
          });
        }),
        onEvent('queue-task-finished', (task) => {
          if (task?.type === 'UpdateCheck') return;
          set((s) => ({
            isInstalling: clearMarksForTask(s.isInstalling, task),
            upgradingAddons: clearMarksForTask(s.upgradingAddons, task),
          }));
          void get().fetchInstalled();
        }),
        onEvent('update-found', (meta) => {
          if (!meta || typeof meta !== 'object') return;
          set((s) => ({ updates: appendUpdate(s.updates, meta) }));
        }),
        onEvent('updates-ready', (list) => {
          set({ updates: Array.isArray(list) ? list : [] });
        }),
        onEvent('update-check-finished', () => {
          set({ isScanningUpdates: false });
        }),
      ];
    },
  };
});

/** The addon-state part of "queue-update": drop the marks of upgrades that are over. */
export function onQueueUpdateForAddons(tasks: readonly Task[]): void {
  const state = useAddons.getState();
  const done = finishedUpgrades(state.upgradingAddons, tasks);
  if (done.length === 0) return;
  useAddons.setState((s) => ({ upgradingAddons: without(s.upgradingAddons, done) }));
  state.fetchInstalled().catch((e) => logLine('error', `Failed to reload installed addons: ${errorMessage(e)}`));
}
