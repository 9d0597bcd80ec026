// Catalogue entries shown as addon cards (Browse, the author dialog), and the
// card actions My Addons shares with them.
import { useMemo } from 'react';
import { errorMessage, type Addon, type AddonMetadata } from '../api';
import { useAddons } from '../state/addons';
import { useUpdateReview } from '../state/updateReview';
import i18n from '../i18n';
import { installWithOutcome } from './addonActions';
import { stripGameText } from './gameText';
import { toast } from './toast';

/** The record a catalogue entry is shown with: the installed addon when there is one. */
export function catalogueRecord(meta: AddonMetadata, installedById: ReadonlyMap<string, Addon>): Addon {
  return installedById.get(meta.id) ?? { metadata: meta, status: 'available', installed_path: '', is_enabled: false };
}

/** Install from a card: the dependency dialog flow, and a toast when the download has ended. */
export function installFromCatalogue(id: string, name?: string): void {
  installWithOutcome(id, stripGameText(name) || id, false).catch((e) =>
    toast.error(`${i18n.t('deps.installFailed')}${errorMessage(e)}`),
  );
}

/** Update from a card: first the update list with what the update brings; it applies the update. */
export function updateFromCatalogue(id: string): void {
  useUpdateReview.getState().open([id]);
}

/** The installed addons by catalogue id. */
export function useInstalledById(): Map<string, Addon> {
  const installed = useAddons((s) => s.installed);
  return useMemo(() => new Map(installed.filter((a) => a.metadata?.id).map((a) => [a.metadata.id, a])), [installed]);
}

/** The offered updates by id. */
export function useUpdatesById(): Map<string, AddonMetadata> {
  const updates = useAddons((s) => s.updates);
  return useMemo(() => new Map(updates.map((u) => [u.id, u])), [updates]);
}
