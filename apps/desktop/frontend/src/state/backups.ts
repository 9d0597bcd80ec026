// Backup state: the backups of the configured storage.
import { create } from 'zustand';
import { api, errorMessage, onEvent, type BackupMeta } from '../api';

export interface BackupState {
  backups: BackupMeta[];
  isLoading: boolean;
  isOperating: boolean;
  error: string | null;
  fetch(): Promise<void>;
  create(name?: string): Promise<void>;
  /** The whole backup, or only the named addons' files. */
  restore(filename: string, addons?: string[] | null): Promise<void>;
  remove(filename: string): Promise<void>;
  openFolder(): Promise<void>;
  installListeners(): void;
}

let installed = false;

export const useBackups = create<BackupState>((set, get) => {
  const operate = async (run: () => Promise<unknown>) => {
    set({ isOperating: true, error: null });
    try {
      await run();
    } catch (e) {
      set({ isOperating: false, error: errorMessage(e) });
      throw e;
    }
  };
  return {
    backups: [],
    isLoading: false,
    isOperating: false,
    error: null,
    async fetch() {
      set({ isLoading: true });
      try {
        set({ backups: (await api.GetBackups()) ?? [], isLoading: false, error: null });
      } catch (e) {
        set({ isLoading: false, error: errorMessage(e) });
      }
    },
    create: (name = '') => operate(() => api.QueueCreateBackup(name)),
    restore: (filename, addons) => operate(() => api.QueueRestoreBackup(filename, addons ?? undefined)),
    remove: (filename) => operate(() => api.QueueDeleteBackup(filename)),
    async openFolder() {
      try {
        await api.OpenBackupFolder();
      } catch (e) {
        set({ error: errorMessage(e) });
        throw e;
      }
    },
    installListeners() {
      if (installed) return;
      installed = true;
      onEvent('queue-task-finished', () => {
        set({ isOperating: false });
        void get().fetch();
      });
    },
  };
});
