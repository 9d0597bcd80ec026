// Change history state: the entries and disk use of the active context, undo
// and rollback (queued tasks), pins, and the "Undo" toast after each change.
import { create } from 'zustand';
import { api, errorMessage, onEvent, type HistoryEntry, type HistoryUsage } from '../api';
import i18n from '../i18n';
import { changeText, isChangeTask, newestUndoable, orderEntries } from '../lib/history';
import { toast } from '../lib/toast';

export interface HistoryState {
  entries: HistoryEntry[];
  usage: HistoryUsage | null;
  error: string | null;
  fetch(): Promise<void>;
  undo(id: string, laterFirst: boolean): Promise<void>;
  rollback(addon: string, version: string): Promise<void>;
  installListeners(): void;
}

let installed = false;

export const useHistory = create<HistoryState>((set, get) => ({
  entries: [],
  usage: null,
  error: null,
  async fetch() {
    try {
      const [entries, usage] = await Promise.all([api.GetHistory(), api.GetHistoryUsage()]);
      set({ entries: orderEntries(entries ?? []), usage, error: null });
    } catch (e) {
      set({ error: errorMessage(e) });
    }
  },
  async undo(id, laterFirst) {
    try {
      await api.QueueUndo(id, laterFirst);
      toast.info(i18n.t('history.queued'));
    } catch (e) {
      toast.error(errorMessage(e));
    }
  },
  async rollback(addon, version) {
    try {
      await api.QueueRollback(addon, version);
      toast.info(i18n.t('history.rollbackQueued', { version }));
    } catch (e) {
      toast.error(errorMessage(e));
    }
  },
  installListeners() {
    if (installed) return;
    installed = true;
    onEvent('queue-task-finished', (task) => {
      const offer = isChangeTask(task);
      void get()
        .fetch()
        .then(() => {
          if (!offer) return;
          const newest = newestUndoable(get().entries);
          if (!newest) return;
          const op = i18n.t(`history.op.${newest.operation}`, newest.operation);
          toast.action(i18n.t('history.toastChanged', { op, what: changeText(newest) }), i18n.t('history.undo'), () => {
            void get().undo(newest.id, false);
          });
        });
    });
  },
}));
