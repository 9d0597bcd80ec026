// The update-consent dialog, the application-update dialogs and the typed-path prompt.
import { useState } from 'react';
import { Trans, useTranslation } from 'react-i18next';
import { openExternal } from '../bridge';
import { answerConsent, applyAppUpdate, skipAppUpdate, useAppUpdateInstructions } from '../lib/startup';
import { useShell, type PathPrompt } from '../state/shell';
import { Modal } from './Modal';

export function UpdateConsentDialog() {
  const { t } = useTranslation();
  const open = useShell((s) => s.consentOpen);
  if (!open) return null;
  return (
    <Modal
      title={t('updateConsent.title')}
      testId="update-consent"
      footer={
        <>
          <button className="btn" onClick={() => void answerConsent(false)}>
            {t('updateConsent.noThanks')}
          </button>
          <button className="btn btn-primary" onClick={() => void answerConsent(true)}>
            {t('updateConsent.enable')}
          </button>
        </>
      }
    >
      <p>{t('updateConsent.description')}</p>
      <p className="note">
        <Trans i18nKey="updateConsent.networkNote" components={[<strong key="0" />, <strong key="1" />]} />
      </p>
      <p className="muted">{t('updateConsent.settingsNote')}</p>
    </Modal>
  );
}

export function AppUpdateDialog() {
  const { t } = useTranslation();
  const pending = useShell((s) => s.pendingAppUpdate);
  const dismissed = useShell((s) => s.appUpdateDismissed);
  const progressOpen = useShell((s) => s.progressOpen);
  const progressMessage = useShell((s) => s.progressMessage);
  const set = useShell((s) => s.set);
  const manual = useAppUpdateInstructions(pending && !dismissed ? pending : null);
  if (progressOpen) {
    return (
      <Modal title={t('appUpdate.title')} testId="app-update-progress">
        <div className="progress-line">
          <span className="spinner" aria-hidden="true" />
          <span>{progressMessage}</span>
        </div>
      </Modal>
    );
  }
  if (!pending || dismissed) return null;
  return (
    <Modal
      title={t('toast.updateAvailable', { version: pending.version })}
      testId="app-update"
      onClose={() => set({ appUpdateDismissed: true })}
      footer={
        <>
          <button className="btn" onClick={() => void skipAppUpdate(pending)}>
            {t('appUpdate.skip')}
          </button>
          <button className="btn" onClick={() => set({ appUpdateDismissed: true })}>
            {t('appUpdate.dismiss')}
          </button>
          {manual ? (
            manual.link && (
              <button className="btn btn-primary" onClick={() => openExternal(manual.link)}>
                {t('appUpdate.downloadPackage')}
              </button>
            )
          ) : (
            <button
              className="btn btn-primary"
              onClick={() => {
                set({ appUpdateDismissed: true });
                void applyAppUpdate(pending);
              }}
            >
              {t('appUpdate.update')}
            </button>
          )}
        </>
      }
    >
      {manual && (
        <p className="note" data-testid="app-update-instructions">
          {manual.message}
        </p>
      )}
      {pending.release_date && <p className="muted">{pending.release_date}</p>}
      <h3>{t('about.releaseNotes')}</h3>
      <pre className="release-notes">{pending.release_notes || '-'}</pre>
    </Modal>
  );
}

export function PathPromptDialog() {
  const prompt = useShell((s) => s.pathPrompt);
  // A new prompt starts from its own current value.
  return prompt ? <PathPromptBody key={`${prompt.kind}:${prompt.current ?? ''}`} prompt={prompt} /> : null;
}

function PathPromptBody({ prompt }: { prompt: PathPrompt }) {
  const { t } = useTranslation();
  const [value, setValue] = useState(prompt.current ?? '');
  const finish = (path: string | undefined) => prompt.resolve(path);
  const key = `pathPrompt.${prompt.kind}`;
  return (
    <Modal
      title={t(`${key}.title`, prompt.values ?? {})}
      testId="path-prompt"
      onClose={() => finish(undefined)}
      footer={
        <>
          <button className="btn" onClick={() => finish(undefined)}>
            {t('common.cancel')}
          </button>
          <button className="btn btn-primary" disabled={!value.trim()} onClick={() => finish(value)}>
            {t('common.ok')}
          </button>
        </>
      }
    >
      <label className="path-prompt-label">
        <span>{t(`${key}.label`)}</span>
        <input
          className="input"
          autoFocus
          data-kind={prompt.kind}
          value={value}
          placeholder={t(`${key}.placeholder`)}
          onChange={(e) => setValue(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && value.trim()) finish(value);
          }}
        />
      </label>
      <p className="muted small">{t(`${key}.hint`)}</p>
    </Modal>
  );
}
