// Profile state: the saved AddOnSettings loadouts.
import { create } from 'zustand';
import { api, errorMessage, onEvent, type Profile } from '../api';

export interface ProfileState {
  profiles: Profile[];
  loading: boolean;
  error: string | null;
  fetch(): Promise<void>;
  save(name: string): Promise<void>;
  apply(id: string): Promise<void>;
  remove(id: string): Promise<void>;
  installListeners(): void;
}

let installed = false;

export const useProfiles = create<ProfileState>((set, get) => {
  const queue = async (run: () => Promise<unknown>) => {
    set({ loading: true, error: null });
    try {
      await run();
    } catch (e) {
      set({ loading: false, error: errorMessage(e) });
      throw e;
    }
  };
  return {
    profiles: [],
    loading: false,
    error: null,
    async fetch() {
      set({ loading: true });
      try {
        set({ profiles: (await api.ListProfiles()) ?? [], loading: false, error: null });
      } catch (e) {
        set({ loading: false, error: errorMessage(e) });
      }
    },
    save: (name) => queue(() => api.QueueSaveProfile(name)),
    apply: (id) => queue(() => api.QueueApplyProfile(id)),
    remove: (id) => queue(() => api.QueueDeleteProfile(id)),
    installListeners() {
      if (installed) return;
      installed = true;
      onEvent('queue-task-finished', () => {
        set({ loading: false });
        void get().fetch();
      });
    },
  };
});
