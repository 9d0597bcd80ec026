// Backups ("Data Management"): SavedVariables backups of the configured storage,
// with create, restore (after the restore dialog, which shows what would change,
// addon by addon) and delete (after a confirmation), and the button that opens
// the storage location of the chosen provider. Automatic backups are marked.
import { FolderOpen, Plus, RefreshCw, RotateCcw, Trash2 } from 'lucide-react';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { errorMessage } from '../api';
import { ConfirmDialog, type ConfirmRequest } from '../components/ConfirmDialog';
import { RestoreDialog } from '../components/RestoreDialog';
import { formatBytes, formatDateTime } from '../lib/format';
import { toast } from '../lib/toast';
import { useBackups } from '../state/backups';
import { useSettings } from '../state/settings';
import { Empty, ViewHeader } from './common';

/** The label of the open-location button for a cloud provider. */
export function openLocationLabel(provider: string | undefined): string {
  if (provider === 'gdrive') return 'Open Google Drive';
  if (provider === 's3') return 'Open AWS Console';
  return 'Open Folder';
}

export function BackupsView() {
  const { backups, isLoading, isOperating, error } = useBackups();
  const provider = useSettings((s) => s.config?.cloud_provider);
  const { t } = useTranslation();
  const [confirm, setConfirm] = useState<ConfirmRequest | null>(null);
  const [restoring, setRestoring] = useState<string | null>(null);
  useEffect(() => {
    void useBackups.getState().fetch();
  }, []);
  const run = (p: Promise<void>, ok?: string) =>
    p.then(() => ok && toast.success(ok)).catch((e) => toast.error(errorMessage(e)));
  const state = useBackups.getState;

  const askRestore = (filename: string) => setRestoring(filename);
  const askDelete = (filename: string) =>
    setConfirm({
      title: 'Delete Backup',
      message: `Are you sure you want to permanently delete the backup "${filename}"?`,
      confirmLabel: 'Delete',
      danger: true,
      onConfirm: () => void run(state().remove(filename), 'Delete task queued.'),
    });

  return (
    <div className="view">
      <ViewHeader
        title="Data Management"
        line="Backup and restore your ESO SavedVariables (Addon settings & data)."
        actions={
          <>
            <button
              className="btn icon-btn"
              aria-label="Refresh"
              title="Refresh"
              disabled={isLoading}
              onClick={() => void state().fetch()}
            >
              <RefreshCw size={14} aria-hidden="true" />
            </button>
            <button className="btn" onClick={() => void run(state().openFolder())}>
              <FolderOpen size={14} aria-hidden="true" /> {openLocationLabel(provider)}
            </button>
            <button
              className="btn btn-primary"
              disabled={isOperating}
              onClick={() => void run(state().create(''), 'Backup task queued successfully!')}
            >
              <Plus size={14} aria-hidden="true" /> Create Backup
            </button>
          </>
        }
      />
      {error && (
        <p className="error-text" role="alert">
          {error}
        </p>
      )}
      {backups.length === 0 ? (
        <Empty title={isLoading ? 'Loading...' : 'No backups found'} />
      ) : (
        <table className="table" data-testid="backups-table">
          <thead>
            <tr>
              <th scope="col">Filename</th>
              <th scope="col">Date</th>
              <th scope="col">Size</th>
              <th scope="col">Actions</th>
            </tr>
          </thead>
          <tbody>
            {backups.map((b) => (
              <tr key={b.filename}>
                <td className="filename">
                  {b.filename}
                  {b.automatic && <span className="badge badge-automatic">{t('safety.automatic')}</span>}
                </td>
                <td>{formatDateTime(b.created_at)}</td>
                <td>{formatBytes(b.size)}</td>
                <td className="actions">
                  <button
                    className="btn btn-small"
                    aria-label={`Restore ${b.filename}`}
                    disabled={isOperating}
                    onClick={() => askRestore(b.filename)}
                  >
                    <RotateCcw size={13} aria-hidden="true" /> Restore
                  </button>
                  <button
                    className="btn btn-small"
                    aria-label={`Delete ${b.filename}`}
                    disabled={isOperating}
                    onClick={() => askDelete(b.filename)}
                  >
                    <Trash2 size={13} aria-hidden="true" /> Delete
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <ConfirmDialog request={confirm} onClose={() => setConfirm(null)} />
      {restoring && (
        <RestoreDialog
          filename={restoring}
          onClose={() => setRestoring(null)}
          onRestore={(addons) => void run(state().restore(restoring, addons), t('safety.restoreQueued'))}
        />
      )}
    </div>
  );
}
