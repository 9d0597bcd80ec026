// About: version, application update and the project links.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { api, errorMessage, onEvent } from '../api';
import { openExternal } from '../bridge';
import { applyAppUpdate } from '../lib/startup';
import { toast } from '../lib/toast';
import { useShell } from '../state/shell';

const REPOSITORY_URL = 'https://gitlab.com/velkor/velkor';

export function AboutView() {
  const { t } = useTranslation();
  const [version, setVersion] = useState('');
  const [checking, setChecking] = useState(false);
  const pending = useShell((s) => s.pendingAppUpdate);
  const progressOpen = useShell((s) => s.progressOpen);
  const [notesOpen, setNotesOpen] = useState(false);

  useEffect(() => {
    api.GetVersion().then(setVersion, () => setVersion('unknown'));
    const offs = [
      onEvent('app-update-found', (info) => {
        setChecking(false);
        if (info?.version) toast.info(t('toast.updateAvailable', { version: info.version }));
      }),
      onEvent('app-update-not-found', () => {
        setChecking(false);
        toast.info(t('toast.upToDate'));
      }),
    ];
    return () => offs.forEach((off) => off());
  }, [t]);

  const check = async () => {
    setChecking(true);
    toast.info(t('toast.checkingUpdates'));
    try {
      await api.QueueAppUpdateCheck();
    } catch (e) {
      setChecking(false);
      toast.error(t('toast.failedQueue') + errorMessage(e));
    }
  };

  return (
    <div className="view about">
      <div className="card about-card">
        <img src="./velkor.svg" alt="" width={72} height={72} />
        <h1>Velkor</h1>
        <p className="muted">v{version || '...'}</p>
        <p>{t('about.description')}</p>
        <button className="btn btn-primary" disabled={checking} onClick={() => void check()}>
          {checking ? t('about.checking') : t('about.checkUpdate')}
        </button>
        {pending && (
          <div className="card update-box">
            <strong>{t('about.updateAvailable', { version: pending.version })}</strong>
            <div className="row">
              <button className="btn" onClick={() => setNotesOpen(!notesOpen)}>
                {t('about.viewChangelog')}
              </button>
              <button className="btn btn-primary" disabled={progressOpen} onClick={() => void applyAppUpdate(pending)}>
                {progressOpen ? t('about.installing') : t('about.installUpdate')}
              </button>
            </div>
            {notesOpen && <pre className="release-notes">{pending.release_notes}</pre>}
          </div>
        )}
        <button className="link-button" onClick={() => openExternal(REPOSITORY_URL)}>
          {t('about.gitlab')}
        </button>
        <p className="muted small">{t('about.disclaimer')}</p>
      </div>
    </div>
  );
}
