// Share links that arrive at start-up or while the page runs ("velkor-uri").
import { api, errorMessage, type Addon } from '../api';
import { logLine } from '../bridge';
import { useAddons } from '../state/addons';
import { startInstallFlow } from './dependencyFlow';
import { navigate } from './router';
import { toast } from './toast';
import i18n from '../i18n';

function decodeOnce(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

/** Trimmed and URL-decoded twice; text that does not decode stays as it was. */
export function normalizeShareText(text: string): string {
  return decodeOnce(decodeOnce(text.trim()));
}

/** The id of a "velkor://install/<id>" web-install link, or "" when it is not one. */
export function installLinkId(text: string): string {
  const rest = text.replace(/^velkor:\/\//i, '');
  if (!/^install\//i.test(rest)) return '';
  return rest.slice('install/'.length).replace(/\/$/, '').trim();
}

/** The installed addon a shared id names, with or without the registry's "velkor:" prefix. */
export function findInstalledById(installed: readonly Addon[], sharedId: string): Addon | undefined {
  const bare = sharedId.replace(/^velkor:/, '');
  return installed.find((a) => {
    const id = a.metadata?.id ?? '';
    return id !== '' && (id === sharedId || id === `velkor:${sharedId}` || id === bare);
  });
}

async function openSharedAddon(id: string, installingToast: string): Promise<void> {
  try {
    const addons = useAddons.getState();
    if (addons.installed.length === 0) await addons.fetchInstalled();
    const existing = findInstalledById(useAddons.getState().installed, id);
    if (existing) {
      toast.info(i18n.t('share.alreadyInstalled'));
      useAddons.getState().openDetails(existing);
      navigate('installed');
      return;
    }
    toast.info(installingToast);
    navigate('browse');
    const details = await useAddons.getState().fetchDetails(id);
    useAddons.getState().openDetails({ metadata: details, status: 'available', installed_path: '', is_enabled: false });
    await startInstallFlow(id, true);
  } catch (e) {
    logLine('error', `Failed to install addon from URI: ${errorMessage(e)}`);
    toast.error(`${i18n.t('share.loadFailed')}${errorMessage(e)}`);
  }
}

export async function handleShareLink(raw: string): Promise<void> {
  if (!raw) return;
  const text = normalizeShareText(raw);
  if (!text) return;
  let payload;
  try {
    payload = await api.ParseShareLink(text);
  } catch (parseError) {
    const id = installLinkId(text);
    if (id) {
      await openSharedAddon(id, i18n.t('share.fromWebLink'));
      return;
    }
    logLine('error', `Unknown or invalid Velkor share URI: ${text} (${errorMessage(parseError)})`);
    return;
  }
  if (payload.kind === 'list' && (payload.addon_ids?.length ?? 0) > 0) {
    toast.info(i18n.t('share.openingList'));
    navigate('installed');
    try {
      const addons = (await api.PreviewSharedAddons(payload.addon_ids ?? [])) ?? [];
      if (addons.length > 0) useAddons.getState().openImportWizard(addons);
      else toast.error(i18n.t('share.noneInLink'));
    } catch (e) {
      logLine('error', `Failed to preview shared addons: ${errorMessage(e)}`);
      toast.error(`${i18n.t('share.listFailed')}${errorMessage(e)}`);
    }
    return;
  }
  if (payload.kind === 'addon' && payload.addon_id) {
    await openSharedAddon(payload.addon_id, i18n.t('share.fromShareLink'));
    return;
  }
  logLine('error', `Unknown or invalid Velkor share URI: ${text} (unsupported link kind: ${payload.kind})`);
}
