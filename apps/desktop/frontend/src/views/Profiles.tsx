// Profiles: saved loadouts of the enabled addons (copies of AddOnSettings.txt),
// saved from the current state, applied and deleted after a confirmation.
import { Play, Save, Trash2 } from 'lucide-react';
import { useEffect, useId, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { errorMessage, type TaskType } from '../api';
import { ConfirmDialog, type ConfirmRequest } from '../components/ConfirmDialog';
import { formatDateTime } from '../lib/format';
import { runQueuedTask, taskFailure } from '../lib/taskOutcome';
import { toast } from '../lib/toast';
import { useProfiles } from '../state/profiles';
import { Empty, ViewHeader } from './common';

export function ProfilesView() {
  const { t } = useTranslation();
  const { profiles, loading, error } = useProfiles();
  const [name, setName] = useState('');
  const [confirm, setConfirm] = useState<ConfirmRequest | null>(null);
  const formTitleId = useId();
  const nameId = useId();
  useEffect(() => {
    void useProfiles.getState().fetch();
  }, []);
  // The toast tells the task's outcome, not that it was queued.
  const run = async (type: TaskType, queue: () => Promise<void>, ok: string, failed: string) => {
    try {
      const task = await runQueuedTask(type, queue);
      if (task.status === 'Completed') toast.success(ok);
      else if (task.status === 'Cancelled') toast.info(t('profiles.cancelled'));
      else toast.error(`${failed}${taskFailure(task)}`);
    } catch (e) {
      toast.error(`${failed}${errorMessage(e)}`);
    }
  };
  const state = useProfiles.getState;
  const trimmed = name.trim();

  const askApply = (id: string, profileName: string) =>
    setConfirm({
      title: t('profiles.applyTitle', { name: profileName }),
      message: t('profiles.applyMessage'),
      confirmLabel: t('profiles.apply'),
      onConfirm: () => void run('ApplyProfile', () => state().apply(id), t('profiles.applied'), t('profiles.applyFailed')),
    });
  const askDelete = (id: string, profileName: string) =>
    setConfirm({
      title: t('profiles.deleteTitle', { name: profileName }),
      message: t('profiles.deleteMessage'),
      confirmLabel: t('common.delete'),
      danger: true,
      onConfirm: () => void run('DeleteProfile', () => state().remove(id), t('profiles.deleted'), t('profiles.deleteFailed')),
    });

  return (
    <div className="view">
      <ViewHeader title={t('profiles.title')} line={t('profiles.line')} />
      <p className="note small">{t('profiles.gameNote')}</p>
      <form
        className="card profile-form"
        aria-labelledby={formTitleId}
        onSubmit={(e) => {
          e.preventDefault();
          if (!trimmed) return;
          void run('SaveProfile', () => state().save(trimmed), t('profiles.saved'), t('profiles.saveFailed'));
          setName('');
        }}
      >
        <h3 className="section-title" id={formTitleId}>
          {t('profiles.formTitle')}
        </h3>
        <div className="row">
          <label htmlFor={nameId} className="sr-only">
            {t('profiles.nameLabel')}
          </label>
          <input
            id={nameId}
            className="input grow"
            value={name}
            maxLength={100}
            onChange={(e) => setName(e.target.value)}
            placeholder={t('profiles.namePlaceholder')}
          />
          <button type="submit" className="btn btn-primary" disabled={!trimmed || loading}>
            <Save size={14} aria-hidden="true" /> {t('profiles.save')}
          </button>
        </div>
      </form>
      {error && (
        <p className="error-text" role="alert">
          {error}
        </p>
      )}
      {profiles.length === 0 ? (
        <Empty title={loading ? t('common.loading') : t('profiles.empty')} />
      ) : (
        <ul className="card-grid plain-list" aria-label={t('nav.profiles')}>
          {profiles.map((p) => (
            <li className="card profile-card" key={p.id} data-testid="profile-card">
              <div className="addon-name">{p.name}</div>
              <div className="muted small">{t('profiles.created', { date: formatDateTime(p.created_at) })}</div>
              <div className="row">
                <button
                  className="btn btn-primary btn-small"
                  aria-label={t('profiles.applyNamed', { name: p.name })}
                  disabled={loading}
                  onClick={() => askApply(p.id, p.name)}
                >
                  <Play size={13} aria-hidden="true" /> {t('profiles.apply')}
                </button>
                <button
                  className="btn btn-small"
                  aria-label={t('common.deleteNamed', { name: p.name })}
                  disabled={loading}
                  onClick={() => askDelete(p.id, p.name)}
                >
                  <Trash2 size={13} aria-hidden="true" /> {t('common.delete')}
                </button>
              </div>
            </li>
          ))}
        </ul>
      )}
      <ConfirmDialog request={confirm} onClose={() => setConfirm(null)} />
    </div>
  );
}
