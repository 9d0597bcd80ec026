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
};
