// About: version, the application update (check, release notes, install) and the
// project links.
import { Download, ExternalLink, RefreshCw } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { api, errorMessage, onEvent, type UpdateInfo } from '../api';
import { openExternal } from '../bridge';
import { applyAppUpdate, useAppUpdateInstructions } from '../lib/startup';
import { toast } from '../lib/toast';
import { useShell } from '../state/shell';

const REPOSITORY_URL = 'https://gitlab.com/velkor/velkor';
// The check answers with an event; a check that never answers (its task failed)
// frees the button again after this long.
const CHECK_TIMEOUT_MS = 60_000;

export function AboutView() {
  const { t } = useTranslation();
  const [version, setVersion] = useState('');
  const [checking, setChecking] = useState(false);
  // What this screen's own check found; shown even for a version the user skipped
  // at start-up, because the user asked.
  const [found, setFound] = useState<UpdateInfo | null>(null);
  const pendingFromStart = useShell((s) => s.pendingAppUpdate);
  const progressOpen = useShell((s) => s.progressOpen);
  const [notesOpen, setNotesOpen] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>();
  const pending = found ?? pendingFromStart;
  const manual = useAppUpdateInstructions(pending);

  useEffect(() => {
    let live = true;
    api.GetVersion().then(
      (v) => live && setVersion(v || t('about.unknownVersion')),
      () => live && setVersion(t('about.unknownVersion')),
    );
    const done = () => {
      clearTimeout(timer.current);
      setChecking(false);
    };
    const offs = [
      onEvent('app-update-found', (info) => {
        done();
        if (info?.version) {
          setFound(info);
          toast.info(t('toast.updateAvailable', { version: info.version }));
        }
      }),
      onEvent('app-update-not-found', () => {
        done();
        toast.info(t('toast.upToDate'));
      }),
    ];
    return () => {
      live = false;
      clearTimeout(timer.current);
      offs.forEach((off) => off());
    };
  }, [t]);

  const check = async () => {
    setChecking(true);
    toast.info(t('toast.checkingUpdates'));
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setChecking(false), CHECK_TIMEOUT_MS);
    try {
      await api.QueueAppUpdateCheck();
    } catch (e) {
      clearTimeout(timer.current);
      setChecking(false);
      toast.error(t('toast.failedQueue') + errorMessage(e));
    }
  };

  return (
    <div className="view about">
      <div className="card about-card">
        <img src="./velkor.svg" alt="" width={72} height={72} />
        <h1>Velkor</h1> {/* i18n-exempt: the product's name */}
        <p className="muted" data-testid="app-version">
          {version ? `v${version}` : '...'}
        </p>
        <p>{t('about.description')}</p>
        <button className="btn btn-primary" disabled={checking} aria-busy={checking} onClick={() => void check()}>
          <RefreshCw size={14} aria-hidden="true" className={checking ? 'spin' : undefined} />{' '}
          {checking ? t('about.checking') : t('about.checkUpdate')}
        </button>
        {pending && (
          <section className="card update-box" aria-label={t('about.updateAvailable', { version: pending.version })}>
            <strong>{t('about.updateAvailable', { version: pending.version })}</strong>
            <div className="row">
              <button className="btn" aria-expanded={notesOpen} onClick={() => setNotesOpen(!notesOpen)}>
                {t('about.viewChangelog')}
              </button>
              {manual ? (
                manual.link && (
                  <button className="btn btn-primary" onClick={() => openExternal(manual.link)}>
                    <Download size={14} aria-hidden="true" /> {t('appUpdate.downloadPackage')}
                  </button>
                )
              ) : (
                <button className="btn btn-primary" disabled={progressOpen} onClick={() => void applyAppUpdate(pending)}>
                  <Download size={14} aria-hidden="true" /> {progressOpen ? t('about.installing') : t('about.installUpdate')}
                </button>
              )}
            </div>
            {manual && (
              <p className="note" data-testid="app-update-instructions">
                {manual.message}
              </p>
            )}
            {notesOpen && (
              <pre className="release-notes" tabIndex={0} aria-label={t('about.releaseNotes')}>
                {pending.release_notes || '-'}
              </pre>
            )}
          </section>
        )}
        <button className="link-button" onClick={() => openExternal(REPOSITORY_URL)}>
          <ExternalLink size={13} aria-hidden="true" /> {t('about.gitlab')}
        </button>
        <p className="muted small">{t('about.disclaimer')}</p>
      </div>
    </div>
  );
}
