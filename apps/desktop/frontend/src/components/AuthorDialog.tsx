// The addons of one author, with follow / unfollow.
import { Heart } from 'lucide-react';
import { useEffect, useState } from 'react';
import { api, errorMessage, type AddonMetadata } from '../api';
import { startInstallFlow } from '../lib/dependencyFlow';
import { toast } from '../lib/toast';
import { useAddons } from '../state/addons';
import { AddonCard } from './AddonCard';
import { Modal } from './Modal';

export function AuthorDialog() {
  const dialog = useAddons((s) => s.authorDialog);
  const followed = useAddons((s) => s.followedAuthors);
  const installed = useAddons((s) => s.installed);
  const [addons, setAddons] = useState<AddonMetadata[] | null>(null);
  const [error, setError] = useState<string | null>(null);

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
  const isFollowed = followed.some((f) => f.name === dialog.name && f.provider === dialog.provider);
  const installedIds = new Set(installed.map((a) => a.metadata.id));
  return (
    <Modal
      title={dialog.name}
      wide
      testId="author-dialog"
      onClose={state.closeAuthorDialog}
      footer={
        <>
          <button
            className="btn"
            onClick={() => void (isFollowed ? state.unfollowAuthor(dialog.provider, dialog.name) : state.followAuthor(dialog.provider, dialog.name))}
          >
            <Heart size={14} aria-hidden="true" fill={isFollowed ? 'currentColor' : 'none'} /> {isFollowed ? 'Unfollow' : 'Follow Creator'}
          </button>
          <button className="btn btn-primary" onClick={state.closeAuthorDialog}>
            Close
          </button>
        </>
      }
    >
      {error && <p className="error-text">{error}</p>}
      {!addons && !error && <p className="muted">Loading addons...</p>}
      {addons && addons.length === 0 && <p className="muted">No addons found for this author.</p>}
      <div className="card-grid">
        {(addons ?? []).map((meta) => (
          <AddonCard
            key={meta.id}
            addon={{ metadata: meta, status: installedIds.has(meta.id) ? 'installed' : 'available', installed_path: '', is_enabled: false }}
            onInstall={
              installedIds.has(meta.id)
                ? undefined
                : () => void startInstallFlow(meta.id, false).catch((e) => toast.error(`Failed to install: ${errorMessage(e)}`))
            }
          />
        ))}
      </div>
    </Modal>
  );
}
