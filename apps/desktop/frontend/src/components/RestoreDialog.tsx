// The restore question with the restore's preview: files that will change (old
// and new size), be added, be removed or be kept, grouped by addon with a
// checkbox per addon. All addons checked restores the whole backup; fewer
// restores only those addons' files and leaves every other file as it is.
import { useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { api, errorMessage, type RestorePreview } from '../api';
import { formatBytes } from '../lib/format';
import { groupRestorePreview, initialChoice, restoreRequest, type RestoreGroup } from '../lib/restorePreview';
import { Modal } from './Modal';
import './safety.css';

function GroupFiles({ group }: { group: RestoreGroup }) {
  const { t } = useTranslation();
  return (
    <ul className="restore-files">
      {group.changed.map((f) => (
        <li key={`c${f.path}`} className="restore-file restore-changed">
          <span className="restore-kind">{t('safety.changed')}</span>
          <span className="restore-path">{f.path}</span>
          <span className="restore-size">
            {formatBytes(f.old_size)} → {formatBytes(f.new_size)}
          </span>
        </li>
      ))}
      {group.added.map((f) => (
        <li key={`a${f.path}`} className="restore-file restore-added">
          <span className="restore-kind">{t('safety.added')}</span>
          <span className="restore-path">{f.path}</span>
          <span className="restore-size">{formatBytes(f.size)}</span>
        </li>
      ))}
      {group.removed.map((f) => (
        <li key={`r${f.path}`} className="restore-file restore-removed">
          <span className="restore-kind">{t('safety.removed')}</span>
          <span className="restore-path">{f.path}</span>
          <span className="restore-size">{formatBytes(f.size)}</span>
        </li>
      ))}
      {group.kept.map((f) => (
        <li key={`k${f.path}`} className="restore-file restore-kept">
          <span className="restore-kind">{t('safety.kept')}</span>
          <span className="restore-path">{f.path}</span>
          <span className="restore-size">{formatBytes(f.size)}</span>
        </li>
      ))}
    </ul>
  );
}

export function RestoreDialog({
  filename,
  onClose,
  onRestore,
}: {
  filename: string;
  onClose: () => void;
  /** null: the whole backup; a list: only these addons. */
  onRestore: (addons: string[] | null) => void;
}) {
  const { t } = useTranslation();
  const [preview, setPreview] = useState<RestorePreview | null>(null);
  const [error, setError] = useState<string | null>(null);
  const groups = useMemo(() => groupRestorePreview(preview), [preview]);
  const [chosen, setChosen] = useState<Set<string>>(new Set());

  useEffect(() => {
    let live = true;
    api
      .PreviewRestore(filename)
      .then((p) => {
        if (!live) return;
        setPreview(p);
        setChosen(initialChoice(groupRestorePreview(p)));
      })
      .catch((e) => live && setError(errorMessage(e)));
    return () => {
      live = false;
    };
  }, [filename]);

  const changing = groups.filter((g) => g.changes);
  const unchanged = groups.filter((g) => !g.changes);
  const request = restoreRequest(groups, chosen);
  const chosenCount = changing.filter((g) => chosen.has(g.addon)).length;
  const canRestore = preview !== null && (request === null || request.length > 0);
  const toggle = (addon: string) =>
    setChosen((s) => {
      const next = new Set(s);
      if (next.has(addon)) next.delete(addon);
      else next.add(addon);
      return next;
    });

  return (
    <Modal
      title={`${t('backups.restoreTitle')}: ${filename}`}
      testId="restore-dialog"
      wide
      onClose={onClose}
      footer={
        <>
          <button className="btn" autoFocus onClick={onClose}>
            {t('common.cancel')}
          </button>
          <button
            className="btn btn-danger"
            disabled={!canRestore}
            onClick={() => {
              onClose();
              onRestore(request);
            }}
          >
            {request === null || changing.length === 0
              ? t('backups.restore')
              : t('safety.restoreSome', { count: chosenCount, total: changing.length })}
          </button>
        </>
      }
    >
      <p>{t('backups.restoreMessage')}</p>
      <p className="restore-note">{t('safety.safetyNote')}</p>
      {error && (
        <p className="error-text" role="alert">
          {t('safety.previewFailed', { error })}
        </p>
      )}
      {!preview && !error && <p className="muted">{t('safety.loadingPreview')}</p>}
      {preview && (
        <>
          <p className="restore-summary" data-testid="restore-summary">
            {t('safety.summary', {
              changed: preview.changed.length,
              added: preview.added.length,
              removed: preview.removed.length,
              kept: preview.unchanged,
            })}
          </p>
          {changing.length === 0 ? (
            <p>{t('safety.nothingToRestore')}</p>
          ) : (
            <>
              <div className="restore-tools">
                <button className="btn btn-small" onClick={() => setChosen(new Set(changing.map((g) => g.addon)))}>
                  {t('safety.all')}
                </button>
                <button className="btn btn-small" onClick={() => setChosen(new Set())}>
                  {t('safety.none')}
                </button>
                {request !== null && request.length > 0 && (
                  <span className="restore-note">{t('safety.restorePartialNote')}</span>
                )}
              </div>
              <ul className="restore-groups" data-testid="restore-groups">
                {changing.map((g) => (
                  <li key={g.addon} className="restore-group" data-addon={g.addon}>
                    <label className="restore-addon">
                      <input type="checkbox" checked={chosen.has(g.addon)} onChange={() => toggle(g.addon)} />
                      <strong>{g.addon}</strong>
                    </label>
                    <GroupFiles group={g} />
                  </li>
                ))}
              </ul>
            </>
          )}
          {unchanged.length > 0 && (
            <details className="restore-unchanged">
              <summary>{t('safety.unchangedAddons', { count: unchanged.length })}</summary>
              <p className="muted">{unchanged.map((g) => g.addon).join(', ')}</p>
            </details>
          )}
        </>
      )}
    </Modal>
  );
}
