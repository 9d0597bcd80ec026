// Which wizard is open, and with what (view state of the shell, not mirrored
// from the backend). The unmanaged wizard opens when an analysis finishes
// ("analyze-unmanaged-complete") or from an addon card for one folder.
import { create } from 'zustand';
import type { UnmanagedMatchTask } from '../api';
import { ANALYZE_TOAST, toast } from '../lib/toast';

export interface WizardState {
  /** The folders to resolve; null while the wizard is closed. */
  unmanagedTasks: UnmanagedMatchTask[] | null;
  /** True between starting an analysis and its result. */
  analyzing: boolean;
  openUnmanaged(tasks: UnmanagedMatchTask[]): void;
  startAnalysis(): void;
  closeUnmanaged(): void;
}

export const useWizards = create<WizardState>((set) => ({
  unmanagedTasks: null,
  analyzing: false,
  openUnmanaged: (tasks) => {
    // The analysis is over: its "please wait" goes with it.
    toast.dismiss(ANALYZE_TOAST);
    set({ unmanagedTasks: tasks, analyzing: false });
  },
  startAnalysis: () => set({ unmanagedTasks: [], analyzing: true }),
  closeUnmanaged: () => set({ unmanagedTasks: null, analyzing: false }),
}));
