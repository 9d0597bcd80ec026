// Settings state: the configuration and the active context.
import { create } from 'zustand';
import { api, errorMessage, type Config, type Context } from '../api';

/** A partial record, or one computed from the record as it is when the save runs. */
export type SettingsChange = Partial<Config> | ((current: Config) => Partial<Config>);

export interface SettingsState {
  config: Config | null;
  activeContextName: string;
  isLoading: boolean;
  error: string | null;
  fetch(): Promise<void>;
  update(change: SettingsChange): Promise<void>;
  switchContext(name: string): Promise<void>;
  addContext(name: string, addonPath: string, savedVariablesPath?: string): Promise<void>;
  removeContext(name: string): Promise<void>;
  chooseAddonFolder(typedPath?: string): Promise<string | null>;
  chooseSavedVariablesFolder(typedPath?: string): Promise<string | null>;
  chooseBackupFolder(typedPath?: string): Promise<string | null>;
  authenticateGDrive(): Promise<void>;
  autoDetectContexts(drives: string[]): Promise<Record<string, string>>;
  availableDrives(): Promise<string[]>;
}

/** The partial record over the current one; the api_keys map merges key by key. */
export function mergeConfig(current: Config, partial: Partial<Config>): Config {
  const merged: Config = { ...current, ...partial };
  if (partial.api_keys !== undefined) {
    merged.api_keys = { ...(current.api_keys ?? {}), ...(partial.api_keys ?? {}) };
  }
  return merged;
}

/** The contexts without `name`; a removed default passes to the first remaining key, or none. */
export function withoutContext(config: Config, name: string): Partial<Config> {
  const contexts = { ...(config.contexts ?? {}) };
  delete contexts[name];
  let defaultContext = config.default_context;
  if (defaultContext === name) defaultContext = Object.keys(contexts)[0] ?? '';
  return { contexts, default_context: defaultContext };
}

export const useSettings = create<SettingsState>((set, get) => {
  const fail = (e: unknown) => set({ error: errorMessage(e), isLoading: false });
  // Reads and saves of the record run one after another. The backend runs calls
  // on several threads, so two saves in flight at once could land in either
  // order and the older record could overwrite the newer one in the file.
  let pending: Promise<void> = Promise.resolve();
  const serially = (step: () => Promise<void>): Promise<void> => {
    const next = pending.then(step);
    // A failed step does not hold up the ones after it.
    pending = next.catch(() => undefined);
    return next;
  };
  const choose = async (pick: () => Promise<string>): Promise<string | null> => {
    try {
      const path = await pick();
      return path ? path : null;
    } catch (e) {
      fail(e);
      return null;
    }
  };
  return {
    config: null,
    activeContextName: '',
    isLoading: false,
    error: null,

    async fetch() {
      set({ isLoading: true, error: null });
      try {
        // After any save already under way, so the record read is not older than it.
        await serially(async () => set({ config: await api.GetSettings() }));
      } catch (e) {
        fail(e);
        return;
      }
      // The configuration stands even when the active context cannot be read.
      try {
        set({ activeContextName: (await api.GetActiveContext()) ?? '', isLoading: false });
      } catch (e) {
        fail(e);
      }
    },

    async update(change) {
      if (!get().config) {
        set({ error: 'settings are not loaded yet' });
        return;
      }
      // The change goes over the record the backend holds now, not over the
      // page's copy: the backend also writes settings (followed authors, the
      // default context of a switch, the Google token), and the page's copy
      // would put their old values back.
      await serially(async () => {
        try {
          const current = await api.GetSettings();
          const merged = mergeConfig(current, typeof change === 'function' ? change(current) : change);
          await api.SaveSettings(merged);
          set({ config: merged, error: null });
        } catch (e) {
          fail(e);
        }
      });
    },

    async switchContext(name) {
      try {
        await api.SetActiveContext(name);
        set({ activeContextName: name, error: null });
      } catch (e) {
        fail(e);
      }
    },

    async addContext(name, addonPath, savedVariablesPath) {
      const context: Context = { name, addon_path: addonPath, saved_variables_path: savedVariablesPath ?? '' };
      await get().update((config) => {
        const partial: Partial<Config> = { contexts: { ...(config.contexts ?? {}), [name]: context } };
        if (!config.default_context) partial.default_context = name;
        return partial;
      });
    },

    async removeContext(name) {
      await get().update((config) => withoutContext(config, name));
    },

    chooseAddonFolder: (typedPath) => choose(() => api.SelectAddonDir(typedPath)),
    chooseSavedVariablesFolder: (typedPath) => choose(() => api.SelectSavedVariablesDir(typedPath)),
    async chooseBackupFolder(typedPath) {
      const path = await choose(() => api.SelectBackupDir(typedPath));
      if (path) await get().update({ backup_path: path });
      return path;
    },

    async authenticateGDrive() {
      try {
        await api.AuthenticateGDrive();
        await get().fetch();
      } catch (e) {
        fail(e);
      }
    },

    async autoDetectContexts(drives) {
      try {
        return (await api.AutoDetectContexts(drives)) ?? {};
      } catch (e) {
        fail(e);
        return {};
      }
    },

    async availableDrives() {
      try {
        return (await api.GetAvailableDrives()) ?? [];
      } catch (e) {
        fail(e);
        return [];
      }
    },
  };
});
