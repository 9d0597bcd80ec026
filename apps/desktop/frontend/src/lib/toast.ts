// Toasts shown at the bottom right; state actions call these, never the library.
// A toast given an id replaces the one with that id, and can be dismissed
// (a "please wait" that ends with the work).
import { toast as sonner } from 'sonner';

type Options = { id?: string };

/** The "please wait" of the matching analysis; it goes when the analysis ends. */
export const ANALYZE_TOAST = 'analyze-unmanaged';

export const toast = {
  info: (message: string, id?: string) => {
    sonner(message, id ? ({ id } as Options) : undefined);
  },
  success: (message: string, id?: string) => {
    sonner.success(message, id ? ({ id } as Options) : undefined);
  },
  error: (message: string, id?: string) => {
    sonner.error(message, id ? ({ id } as Options) : undefined);
  },
  dismiss: (id: string) => {
    sonner.dismiss(id);
  },
  /** A message with one button (e.g. "Undo") that stays for `seconds`. */
  action: (message: string, label: string, onClick: () => void, seconds = 8) => {
    sonner(message, { duration: seconds * 1000, action: { label, onClick } });
  },
};
