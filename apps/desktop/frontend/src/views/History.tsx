// Change History: every recorded change of the active context, newest first
// (an interrupted one marked and first), each with "Undo" after a
// confirmation that names what will be put back; the disk use and the
// retention settings below.
import { RotateCcw } from 'lucide-react';
import { useEffect, useId, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { api, errorMessage, type HistoryEntry } from '../api';
import { ConfirmDialog, type ConfirmRequest } from '../components/ConfirmDialog';
import { formatBytes, formatDateTime } from '../lib/format';
import { changeText, isInterrupted } from '../lib/history';
import { toast } from '../lib/toast';
import { useHistory } from '../state/history';
import { useSettings } from '../state/settings';
import { Empty, ViewHeader } from './common';

const MIB = 1024 * 1024;

function StateMark({ entry }: { entry: HistoryEntry }) {
  const { t } = useTranslation();
  if (isInterrupted(entry)) return <span className="history-mark history-interrupted">{t('history.interrupted')}</span>;
  if (entry.running) return <span className="history-mark">{t('history.running')}</span>;
  if (entry.state === 'failed') return <span className="history-mark history-failed">{t('history.failed')}</span>;
  if (entry.undone) return <span className="history-mark">{t('history.undone')}</span>;
  return null;
}

function Retention() {
  const { t } = useTranslation();
  const usage = useHistory((s) => s.usage);
  const update = useSettings((s) => s.update);
  const entriesId = useId();
  const sizeId = useId();
  const [count, setCount] = useState('');
  const [size, setSize] = useState('');
  useEffect(() => {
    if (!usage) return;
    setCount(String(usage.max_entries));
    setSize(String(Math.round(usage.max_bytes / MIB)));
  }, [usage]);
  if (!usage) return null;
  const save = () => {
    const entries = Math.max(1, Math.floor(Number(count) || 0));
    const bytes = Math.max(1, Math.floor(Number(size) || 0)) * MIB;
    if (entries === usage.max_entries && bytes === usage.max_bytes) return;
    update({ history_max_entries: entries, history_max_bytes: bytes })
      .then(() => toast.success(t('history.saved')))
      .then(() => useHistory.getState().fetch())
      .catch((e) => toast.error(errorMessage(e)));
  };
  return (
    <section className="card history-retention" data-testid="history-retention">
      <p className="muted" data-testid="history-usage">
        {t('history.diskUse', { used: formatBytes(usage.bytes), count: usage.entries })}
      </p>
      <div className="history-retention-fields">
        <label htmlFor={entriesId}>{t('history.keepEntries')}</label>
        <input id={entriesId} type="number" min={1} value={count} onChange={(e) => setCount(e.target.value)} onBlur={save} />
        <label htmlFor={sizeId}>{t('history.keepSize')}</label>
        <input id={sizeId} type="number" min={1} value={size} onChange={(e) => setSize(e.target.value)} onBlur={save} />
      </div>
    </section>
  );
}

export function HistoryView() {
  const { t } = useTranslation();
  const entries = useHistory((s) => s.entries);
  const error = useHistory((s) => s.error);
  const [confirm, setConfirm] = useState<ConfirmRequest | null>(null);
  useEffect(() => {
    void useHistory.getState().fetch();
  }, []);

  const askUndo = async (entry: HistoryEntry) => {
    let plan: HistoryEntry[] = [entry];
    try {
      plan = (await api.GetUndoPlan(entry.id)) ?? [entry];
    } catch (e) {
      toast.error(errorMessage(e));
      return;
    }
    setConfirm({
      title: t('history.confirmTitle', { id: entry.id }),
      message: (
        <>
          {t('history.confirmPutsBack')}
          <span className="history-plan" role="list" data-testid="undo-plan">
            {plan.map((p) => (
              <span role="listitem" key={p.id}>
                #{p.id} {t(`history.op.${p.operation}`, p.operation)}: {changeText(p)}
              </span>
            ))}
          </span>
          {plan.length > 1 && <em>{t('history.confirmLater')}</em>}
        </>
      ),
      confirmLabel: t('history.confirmButton'),
      onConfirm: () => void useHistory.getState().undo(entry.id, plan.length > 1),
    });
  };

  return (
    <div className="view">
      <ViewHeader title={t('history.title')} line={t('history.line')} />
      {error && (
        <p className="error-text" role="alert">
          {error}
        </p>
      )}
      {entries.some(isInterrupted) && <p className="note small">{t('history.interruptedNote')}</p>}
      {entries.length === 0 ? (
        <Empty title={t('history.empty')} />
      ) : (
        <table className="table" data-testid="history-table">
          <tbody>
            {entries.map((e) => (
              <tr key={e.id} data-entry={e.id} className={isInterrupted(e) ? 'history-row-interrupted' : undefined}>
                <td className="muted">#{e.id}</td>
                <td>{formatDateTime(e.time)}</td>
                <td>
                  {t(`history.op.${e.operation}`, e.operation)}
                  {e.undoes ? ` #${e.undoes}` : ''}
                </td>
                <td className="history-what">{changeText(e)}</td>
                <td>
                  <StateMark entry={e} />
                </td>
                <td className="actions">
                  <button
                    className={`btn btn-small ${isInterrupted(e) ? 'btn-primary' : ''}`}
                    aria-label={`${t('history.undo')} #${e.id}`}
                    disabled={e.undone || e.running}
                    onClick={() => void askUndo(e)}
                  >
                    <RotateCcw size={13} aria-hidden="true" /> {t('history.undo')}
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <Retention />
      <ConfirmDialog request={confirm} onClose={() => setConfirm(null)} />
    </div>
  );
}
