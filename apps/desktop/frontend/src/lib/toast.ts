// Toasts shown at the bottom right; state actions call these, never the library.
import { toast as sonner } from 'sonner';

export const toast = {
  info: (message: string) => {
    sonner(message);
  },
  success: (message: string) => {
    sonner.success(message);
  },
  error: (message: string) => {
    sonner.error(message);
  },
  /** A message with one button (e.g. "Undo") that stays for `seconds`. */
  action: (message: string, label: string, onClick: () => void, seconds = 8) => {
    sonner(message, { duration: seconds * 1000, action: { label, onClick } });
  },
};
