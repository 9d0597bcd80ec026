// The addons of one author (across linked catalogues), with follow / unfollow
// and install, update and remove on each card.
import { Heart } from 'lucide-react';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { removeWithOutcome } from '../lib/addonActions';
import { GameText, stripGameText } from '../lib/gameText';
import { api, errorMessage, type AddonMetadata } from '../api';
import { removalTargets } from '../lib/addonFilter';
import { followedNames } from '../lib/browseList';
import {
  catalogueRecord,
  installFromCatalogue,
  updateFromCatalogue,
  useInstalledById,
  useUpdatesById,
} from '../lib/catalogueCards';
import { useAddons } from '../state/addons';
import { AddonCard } from './AddonCard';
import { Modal } from './Modal';
import './AuthorDialog.css';

export function AuthorDialog() {
  const { t } = useTranslation();
  const dialog = useAddons((s) => s.authorDialog);
  const followed = useAddons((s) => s.followedAuthors);
  const installedById = useInstalledById();
  const updatesById = useUpdatesById();
  const [addons, setAddons] = useState<AddonMetadata[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    if (!dialog.isOpen) return;
    setAddons(null);
    setError(null);
    let live = true;
    api.GetAuthorAddons(dialog.provider, dialog.name).then(
      (list) => live && setAddons(list ?? []),
      (e) => live && setError(errorMessage(e)),
    );
    return () => {
      live = false;
    };
  }, [dialog.isOpen, dialog.name, dialog.provider]);

  if (!dialog.isOpen) return null;
  const state = useAddons.getState();
  const isFollowed = followedNames(followed, dialog.provider).has(dialog.name.toLowerCase());
  const toggleFollow = async () => {
    setBusy(true);
    try {
      await (isFollowed ? state.unfollowAuthor(dialog.provider, dialog.name) : state.followAuthor(dialog.provider, dialog.name));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Modal
      title={<GameText text={dialog.name} />}
      wide
      testId="author-dialog"
      onClose={state.closeAuthorDialog}
      footer={
        <>
          <button
            className={`btn${isFollowed ? '' : ' btn-primary'}`}
            aria-pressed={isFollowed}
            disabled={busy}
            onClick={() => void toggleFollow()}
          >
            <Heart size={14} aria-hidden="true" fill={isFollowed ? 'currentColor' : 'none'} /> {isFollowed ? t('author.unfollow') : t('author.follow')}
          </button>
          <button className="btn" onClick={state.closeAuthorDialog}>
            {t('common.close')}
          </button>
        </>
      }
    >
      {error && <p className="error-text">{error}</p>}
      {!addons && !error && <p className="muted">{t('browse.loading')}</p>}
      {addons && addons.length === 0 && <p className="muted">{t('author.empty')}</p>}
      {addons && addons.length > 0 && (
        <p className="muted small">
          {t('common.addonCount', { count: addons.length })}
          {isFollowed ? ` · ${t('browse.following')}` : ''}
        </p>
      )}
      <div className="card-grid author-addons">
        {(addons ?? []).map((meta) => {
          const record = catalogueRecord(meta, installedById);
          const isInstalled = record.installed_path !== '';
          const update = isInstalled ? updatesById.get(meta.id) : undefined;
          return (
            <AddonCard
              key={meta.id || meta.name}
              addon={record}
              update={update}
              onInstall={isInstalled ? undefined : () => installFromCatalogue(meta.id, meta.name)}
              onUpdate={update ? () => updateFromCatalogue(meta.id) : undefined}
              // By folder names, as My Addons removes: the SavedVariables files are named after them.
              onRemove={
                isInstalled
                  ? (removeSavedVariables) =>
                      void removeWithOutcome(
                        removalTargets(record, useAddons.getState().installed),
                        removeSavedVariables,
                        stripGameText(meta.name) || meta.id,
                      )
                  : undefined
              }
            />
          );
        })}
      </div>
    </Modal>
  );
}
