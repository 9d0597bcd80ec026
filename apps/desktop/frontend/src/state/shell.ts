// State of the shell itself (not mirrored from the backend): the pending
// application update, its dialogs, the consent dialog and the typed-path prompt.
import { create } from 'zustand';
import type { UpdateInfo } from '../api';
import i18n from '../i18n';

/** What a typed path is for; each use has its own title, label, hint and example. */
export type PathKind = 'addons' | 'savedVariables' | 'backup' | 'exportFile' | 'importFile' | 'minion' | 'wizardExport';

export interface PathRequest {
  kind: PathKind;
  /** The path in use now (a configured folder), filled in for editing. */
  current?: string;
  /** Values of the title, such as the export format. */
  values?: Record<string, string>;
}

export interface PathPrompt extends PathRequest {
  resolve: (path: string | undefined) => void;
}

export interface ShellState {
  pendingAppUpdate: UpdateInfo | null;
  appUpdateDismissed: boolean;
  progressOpen: boolean;
  progressMessage: string;
  consentOpen: boolean;
  autoCheckDone: boolean;
  nativeDialogs: boolean | null;
  pathPrompt: PathPrompt | null;
  set(patch: Partial<ShellState>): void;
}

export const useShell = create<ShellState>((set) => ({
  pendingAppUpdate: null,
  appUpdateDismissed: false,
  progressOpen: false,
  progressMessage: i18n.t('appUpdate.preparing'),
  consentOpen: false,
  autoCheckDone: false,
  nativeDialogs: null,
  pathPrompt: null,
  set: (patch) => set(patch),
}));

/** Asks the user to type a path (browser mode has no native folder dialog). */
// The path last typed for each use, offered again when the caller knows no current value
// (export and import files have none of their own).
const lastTyped = new Map<PathKind, string>();

export function askForPath(request: PathRequest): Promise<string | undefined> {
  return new Promise((resolve) => {
    useShell.getState().set({
      pathPrompt: {
        ...request,
        current: request.current || lastTyped.get(request.kind) || '',
        resolve: (path) => {
          useShell.getState().set({ pathPrompt: null });
          if (path?.trim()) lastTyped.set(request.kind, path.trim());
          resolve(path);
        },
      },
    });
  });
}
