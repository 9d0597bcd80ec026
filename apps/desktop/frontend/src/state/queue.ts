// Queue state: every task the backend holds, as the last "queue-update" listed them.
import { create } from 'zustand';
import { api, errorMessage, onEvent, type Task } from '../api';
import { logLine } from '../bridge';
import { onQueueUpdateForAddons } from './addons';

export interface QueueState {
  tasks: Task[];
  cancel(id: string): Promise<void>;
  installListeners(): void;
}

let installed = false;

export const useQueue = create<QueueState>((set) => ({
  tasks: [],
  async cancel(id) {
    try {
      await api.CancelTask(id);
    } catch (e) {
      logLine('error', `Failed to cancel task: ${errorMessage(e)}`);
    }
  },
  installListeners() {
    if (installed) return;
    installed = true;
    onEvent('queue-update', (tasks) => {
      const list = Array.isArray(tasks) ? tasks : [];
      set({ tasks: list });
      onQueueUpdateForAddons(list);
    });
  },
}));
