// The update list: per addon the installed and the new version and the
// change-log entries in between (the detail panel's split by version), shown
// before the updates are applied. Confirming updates the listed addons.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { api, errorMessage, type Addon, type AddonMetadata } from '../api';
import { changesBetween } from '../lib/changelog';
import { toast } from '../lib/toast';
import { useAddons } from '../state/addons';
import { useUpdateReview } from '../state/updateReview';
import { Modal } from './Modal';
import { RichText } from './RichText';
import './safety.css';

interface Entry {
  update: AddonMetadata;
  installedVersion: string;
  /** The change log, once loaded; null while loading. */
  log: string | null;
  error: string | null;
}

function installedVersionOf(id: string, installed: readonly Addon[]): string {
  return installed.find((a) => a.metadata?.id === id)?.metadata.version ?? '';
}

function UpdateEntry({ entry }: { entry: Entry }) {
  const { t } = useTranslation();
  const { update, installedVersion, log, error } = entry;
  const sections = useMemo(() => (log === null ? [] : changesBetween(log, installedVersion, update.version)), [log, installedVersion, update.version]);
  return (
    <li className="update-change" data-testid="update-change" data-addon-id={update.id}>
      <h3>
        {update.name}
        <span className="update-versions">
          {installedVersion || '?'} → {update.version}
        </span>
      </h3>
      {error && <p className="error-text">{t('safety.changesFailed', { error })}</p>}
      {!error && log === null && <p className="muted">{t('safety.loadingChanges')}</p>}
      {!error && log !== null && sections.length === 0 && <p className="muted">{t('safety.noChanges')}</p>}
      <ul className="update-sections">
        {sections.map((s, i) => (
          <li key={`${s.version}-${i}`} className="update-section">
            <h4>{s.title}</h4>
            <RichText text={s.body} />
          </li>
        ))}
      </ul>
    </li>
  );
}

export function UpdateChangesDialog() {
  const { t } = useTranslation();
  const ids = useUpdateReview((s) => s.ids);
  const updates = useAddons((s) => s.updates);
  const installed = useAddons((s) => s.installed);
  const [logs, setLogs] = useState<Record<string, { log: string | null; error: string | null }>>({});

  const listed = useMemo(
    () => (ids ?? []).map((id) => updates.find((u) => u.id === id)).filter((u): u is AddonMetadata => !!u),
    [ids, updates],
  );

  // Each change log is asked for once per opening of the dialog.
  const asked = useRef(new Set<string>());
  useEffect(() => {
    if (!ids) {
      asked.current = new Set();
      setLogs({});
      return;
    }
    for (const u of listed) {
      if (asked.current.has(u.id)) continue;
      asked.current.add(u.id);
      if (u.changelog) {
        setLogs((m) => ({ ...m, [u.id]: { log: u.changelog ?? '', error: null } }));
        continue;
      }
      api
        .GetChangeLog(u.id)
        .then((log) => setLogs((m) => ({ ...m, [u.id]: { log: log ?? '', error: null } })))
        .catch((e) => setLogs((m) => ({ ...m, [u.id]: { log: '', error: errorMessage(e) } })));
    }
  }, [ids, listed]);

  if (!ids) return null;
  const close = () => useUpdateReview.getState().close();
  const apply = () => {
    close();
    const state = useAddons.getState();
    const chosen = listed.map((u) => u.id);
    const run = chosen.length === 1 ? state.install(chosen[0] as string) : state.updateAll(chosen);
    run.catch((e) => toast.error(`${t('actions.updateFailed')}${errorMessage(e)}`));
  };
  const entries: Entry[] = listed.map((u) => ({
    update: u,
    installedVersion: installedVersionOf(u.id, installed),
    log: logs[u.id]?.log ?? null,
    error: logs[u.id]?.error ?? null,
  }));
  const title = listed.length === 1 ? t('safety.updateTitle', { name: listed[0]?.name ?? '' }) : t('safety.updatesTitle');
  return (
    <Modal
      title={title}
      testId="update-changes"
      wide
      onClose={close}
      footer={
        <>
          <button className="btn" onClick={close}>
            {t('common.cancel')}
          </button>
          <button className="btn btn-primary" autoFocus disabled={listed.length === 0} onClick={apply}>
            {listed.length === 1 ? t('safety.updateOne') : t('safety.updateAll', { count: listed.length })}
          </button>
        </>
      }
    >
      <ul className="update-changes">
        {entries.map((e) => (
          <UpdateEntry key={e.update.id} entry={e} />
        ))}
      </ul>
    </Modal>
  );
}
