// Backups ("Data Management"): SavedVariables backups of the configured storage,
// with create, restore (after the restore dialog, which shows what would change,
// addon by addon) and delete (after a confirmation), and the button that opens
// the storage location of the chosen provider. Automatic backups are marked.
import { FolderOpen, Plus, RefreshCw, RotateCcw, Trash2 } from 'lucide-react';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { errorMessage, type TaskType } from '../api';
import { ConfirmDialog, type ConfirmRequest } from '../components/ConfirmDialog';
import { RestoreDialog } from '../components/RestoreDialog';
import { formatBytes, formatDateTime } from '../lib/format';
import { runQueuedTask, taskFailure } from '../lib/taskOutcome';
import { toast } from '../lib/toast';
import i18n from '../i18n';
import { useBackups } from '../state/backups';
import { useSettings } from '../state/settings';
import { Empty, ViewHeader } from './common';

/** The label of the open-location button for a cloud provider. */
export function openLocationLabel(provider: string | undefined): string {
  if (provider === 'gdrive') return i18n.t('backups.openGdrive');
  if (provider === 's3') return i18n.t('backups.openS3');
  return i18n.t('backups.openFolder');
}

export function BackupsView() {
  const { t } = useTranslation();
  const { backups, isLoading, isOperating, error } = useBackups();
  const provider = useSettings((s) => s.config?.cloud_provider);
  const [confirm, setConfirm] = useState<ConfirmRequest | null>(null);
  const [restoring, setRestoring] = useState<string | null>(null);
  useEffect(() => {
    void useBackups.getState().fetch();
  }, []);
  const open = () =>
    state()
      .openFolder()
      .then(() => toast.success(t('backups.opened')))
      .catch((e) => toast.error(`${t('backups.openFailed')}${errorMessage(e)}`));
  // The toast tells the task's outcome, not that it was queued.
  const run = async (type: TaskType, queue: () => Promise<void>, ok: string, failed: string) => {
    try {
      const task = await runQueuedTask(type, queue);
      if (task.status === 'Completed') toast.success(ok);
      else if (task.status === 'Cancelled') toast.info(t('backups.cancelled'));
      else toast.error(`${failed}${taskFailure(task)}`);
    } catch (e) {
      toast.error(`${failed}${errorMessage(e)}`);
    }
  };
  const state = useBackups.getState;

  const askRestore = (filename: string) => setRestoring(filename);
  const askDelete = (filename: string) =>
    setConfirm({
      title: t('backups.deleteTitle'),
      message: t('backups.deleteMessage', { name: filename }),
      confirmLabel: t('common.delete'),
      danger: true,
      onConfirm: () =>
        void run('DeleteBackup', () => state().remove(filename), t('backups.deleted', { name: filename }), t('backups.deleteFailed')),
    });

  return (
    <div className="view">
      <ViewHeader
        title={t('backups.title')}
        line={t('backups.line')}
        actions={
          <>
            <button
              className="btn icon-btn"
              aria-label={t('common.refresh')}
              title={t('common.refresh')}
              disabled={isLoading}
              onClick={() => void state().fetch()}
            >
              <RefreshCw size={14} aria-hidden="true" />
            </button>
            <button className="btn" onClick={() => void open()}>
              <FolderOpen size={14} aria-hidden="true" /> {openLocationLabel(provider)}
            </button>
            <button
              className="btn btn-primary"
              disabled={isOperating}
              onClick={() => void run('CreateBackup', () => state().create(''), t('backups.created'), t('backups.createFailed'))}
            >
              <Plus size={14} aria-hidden="true" /> {t('backups.create')}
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
        <Empty title={isLoading ? t('common.loading') : t('backups.empty')} />
      ) : (
        <table className="table" data-testid="backups-table">
          <thead>
            <tr>
              <th scope="col">{t('backups.filename')}</th>
              <th scope="col">{t('backups.date')}</th>
              <th scope="col">{t('backups.size')}</th>
              <th scope="col">{t('backups.actions')}</th>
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
                    aria-label={t('backups.restoreNamed', { name: b.filename })}
                    disabled={isOperating}
                    onClick={() => askRestore(b.filename)}
                  >
                    <RotateCcw size={13} aria-hidden="true" /> {t('backups.restore')}
                  </button>
                  <button
                    className="btn btn-small"
                    aria-label={t('common.deleteNamed', { name: b.filename })}
                    disabled={isOperating}
                    onClick={() => askDelete(b.filename)}
                  >
                    <Trash2 size={13} aria-hidden="true" /> {t('common.delete')}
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
          onRestore={(addons) =>
            void run('RestoreBackup', () => state().restore(restoring, addons), t('backups.restored', { name: restoring }), t('backups.restoreFailed'))
          }
        />
      )}
    </div>
  );
}
