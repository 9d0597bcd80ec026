// The update list shown before updates are applied: which addons are about to
// be updated (one from its card, or all from "Update All"). The dialog shows
// what each update brings and applies them on confirmation.
import { create } from 'zustand';

export interface UpdateReviewState {
  /** The addon ids under review; null when the dialog is closed. */
  ids: string[] | null;
  open(ids: string[]): void;
  close(): void;
}

export const useUpdateReview = create<UpdateReviewState>((set) => ({
  ids: null,
  open: (ids) => set({ ids: ids.length > 0 ? [...ids] : null }),
  close: () => set({ ids: null }),
}));
