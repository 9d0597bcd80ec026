// Start-up of the page and the update prompts.
import { useEffect, useState } from 'react';
import { api, errorMessage, onEvent, type AppUpdateInstructions, type UpdateInfo } from '../api';
import { logLine, transportMode } from '../bridge';
import i18n from '../i18n';
import { useAddons } from '../state/addons';
import { useBackups } from '../state/backups';
import { useHistory } from '../state/history';
import { useProfiles } from '../state/profiles';
import { useQueue } from '../state/queue';
import { useSettings } from '../state/settings';
import { askForPath, useShell, type PathRequest } from '../state/shell';
import { isInterrupted } from './history';
import { navigate } from './router';
import { handleShareLink } from './shareLinks';
import { toast } from './toast';

let started = false;

/** Runs once when the page mounts. */
export async function startApp(): Promise<void> {
  if (started) return;
  started = true;

  await useSettings.getState().fetch();
  useQueue.getState().installListeners();
  useAddons.getState().installListeners();
  useBackups.getState().installListeners();
  useProfiles.getState().installListeners();
  useHistory.getState().installListeners();
  onEvent('context-changed', () => {
    useAddons.setState({ updates: [] });
    const addons = useAddons.getState();
    void addons.fetchInstalled();
    void addons.fetchDependencyGraph();
    if (useSettings.getState().config?.auto_check_updates) void addons.checkUpdates(true);
  });

  try {
    const uri = await api.GetInitialURI();
    if (uri) void handleShareLink(uri);
  } catch (e) {
    logLine('error', `Failed to get initial URI: ${errorMessage(e)}`);
  }

  onEvent('velkor-uri', (uri) => {
    if (typeof uri === 'string') void handleShareLink(uri);
  });
  onEvent('app-update-found', (info) => offerAppUpdate(info));
  onEvent('app-update-progress', (text) => {
    if (typeof text === 'string') useShell.getState().set({ progressMessage: text });
  });

  void detectDialogs();
  void offerInterruptedChange();
}

/** A change that was interrupted last time (the program was killed while making it) is offered for undo. */
async function offerInterruptedChange(): Promise<void> {
  if (!useSettings.getState().config?.setup_complete) return;
  await useHistory.getState().fetch();
  const interrupted = useHistory.getState().entries.find(isInterrupted);
  if (!interrupted) return;
  toast.action(i18n.t('history.interruptedFound', { id: interrupted.id }), i18n.t('history.show'), () => navigate('history'), 30);
}

/** An offered application update, unless the user skipped that version. */
export function offerAppUpdate(info: UpdateInfo | null | undefined): void {
  if (!info || typeof info !== 'object' || !info.version) return;
  if (info.version === useSettings.getState().config?.ignored_app_version) return;
  useShell.getState().set({ pendingAppUpdate: info });
}

/** The one automatic check of the page's life, or the consent dialog. */
export function runAutomaticCheckOnce(): void {
  const shell = useShell.getState();
  const config = useSettings.getState().config;
  if (shell.autoCheckDone || !config || !config.setup_complete) return;
  shell.set({ autoCheckDone: true });
  if (config.auto_check_updates) void runUpdateScan();
  else if (!config.update_check_prompted) shell.set({ consentOpen: true });
}

export async function runUpdateScan(): Promise<void> {
  toast.info(i18n.t('startup.scanning'));
  await useAddons.getState().checkUpdates(true);
  try {
    await api.QueueAppUpdateCheck();
  } catch (e) {
    logLine('error', `Failed to queue app update check: ${errorMessage(e)}`);
  }
}

export async function answerConsent(enable: boolean): Promise<void> {
  useShell.getState().set({ consentOpen: false });
  await useSettings.getState().update({ update_check_prompted: true, auto_check_updates: enable });
  if (enable) {
    toast.success(i18n.t('updateConsent.toastEnabled'));
    await runUpdateScan();
  } else {
    toast.info(i18n.t('updateConsent.toastDisabled'));
  }
}

/**
 * What to show instead of an install button for `info`: the backend's text and
 * link when this program cannot install the release itself (a program of the
 * Debian package), else null (also while asking, and when the question fails:
 * installing then reports its own error).
 */
export function useAppUpdateInstructions(info: UpdateInfo | null): AppUpdateInstructions | null {
  const [found, setFound] = useState<{ info: UpdateInfo; value: AppUpdateInstructions | null } | null>(null);
  useEffect(() => {
    if (!info) return;
    let live = true;
    api.GetAppUpdateInstructions(info).then(
      (value) => live && setFound({ info, value: value ?? null }),
      () => live && setFound({ info, value: null }),
    );
    return () => {
      live = false;
    };
  }, [info]);
  return found && found.info === info ? found.value : null;
}

export async function applyAppUpdate(info: UpdateInfo): Promise<void> {
  useShell.getState().set({ progressOpen: true, progressMessage: i18n.t('appUpdate.preparing') });
  try {
    await api.ApplyAppUpdate(info);
  } catch (e) {
    toast.error(`${i18n.t('toast.failedApply')}${errorMessage(e)}`);
    useShell.getState().set({ progressOpen: false });
  }
}

export async function skipAppUpdate(info: UpdateInfo): Promise<void> {
  useShell.getState().set({ appUpdateDismissed: true });
  await useSettings.getState().update({ ignored_app_version: info.version });
}

async function detectDialogs(): Promise<void> {
  try {
    const info = await api.GetShellInfo();
    useShell.getState().set({ nativeDialogs: !!info?.nativeDialogs });
  } catch {
    useShell.getState().set({ nativeDialogs: transportMode() === 'window' });
  }
}

/**
 * Runs a folder or file dialog method: the native dialog where the shell has
 * one, else a typed path first. Returns the chosen path, or null when cancelled.
 */
export async function withDialog<T>(request: PathRequest, run: (typedPath?: string) => Promise<T>): Promise<T | null> {
  if (useShell.getState().nativeDialogs === null) await detectDialogs();
  if (useShell.getState().nativeDialogs) return run();
  const typed = await askForPath(request);
  if (typed === undefined || typed.trim() === '') return null;
  return run(typed.trim());
}

export function resetStartupForTests(): void {
  started = false;
}
