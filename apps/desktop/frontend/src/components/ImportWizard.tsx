// The import wizard: addons of a shared list or an addon-list file, chosen and queued.
// Lists of several hundred addons are common, so rows are memoised and only the
// rows whose mark changed render again when the selection changes.
import { memo, useCallback, useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { GameText } from '../lib/gameText';
import { errorMessage } from '../api';
import {
  IMPORT_SORTS,
  importEntries,
  notInstalledSelection,
  selectable,
  selectedIds,
  sortEntries,
  type ImportEntry,
  type ImportSort,
} from '../lib/importWizard';
import { toast } from '../lib/toast';
import { useAddons } from '../state/addons';
import { Modal } from './Modal';
import './wizards.css';

const ImportRow = memo(function ImportRow({
  entry,
  checked,
  onToggle,
}: {
  entry: ImportEntry;
  checked: boolean;
  onToggle: (index: number, on: boolean) => void;
}) {
  const { t } = useTranslation();
  const meta = entry.addon.metadata;
  const noId = entry.id === '';
  return (
    <li className={`import-row ${entry.installed ? 'installed' : ''}`} data-id={entry.id}>
      <label>
        <input type="checkbox" disabled={noId} checked={checked} onChange={(e) => onToggle(entry.index, e.target.checked)} />
        <span className="import-name">
          <span className="addon-name">
            <GameText text={entry.title} />
          </span>
          {meta?.author && (
            <span className="muted small">
              {t('card.by')} <GameText text={meta.author} />
            </span>
          )}
        </span>
      </label>
      {noId ? (
        <span className="import-noid">{t('import.noId')}</span>
      ) : entry.installed ? (
        <span className="badge badge-installed">{t('import.alreadyInstalled')}</span>
      ) : (
        <span className="badge">{t('badge.available')}</span>
      )}
    </li>
  );
});

export function ImportWizard() {
  const { t } = useTranslation();
  const listed = useAddons((s) => s.importWizardAddons);
  const installed = useAddons((s) => s.installed);
  const [selection, setSelection] = useState<Set<number>>(new Set());
  const [sort, setSort] = useState<ImportSort>('not-installed-first');
  const [busy, setBusy] = useState(false);

  // Until the user changes the selection it follows the installed list, which
  // is read again when the wizard opens.
  const [touched, setTouched] = useState(false);

  const entries = useMemo(() => importEntries(listed ?? [], installed), [listed, installed]);
  useEffect(() => {
    setTouched(false);
    setSort('not-installed-first');
    // Folders may have come or gone since the list was last read: the marks use a fresh one.
    if (listed) void useAddons.getState().fetchInstalled();
  }, [listed]);
  useEffect(() => {
    if (!touched) setSelection(notInstalledSelection(entries));
  }, [entries, touched]);
  const sorted = useMemo(() => sortEntries(entries, sort), [entries, sort]);
  const choose = (next: Set<number>) => {
    setTouched(true);
    setSelection(next);
  };
  const onToggle = useCallback((index: number, on: boolean) => {
    setTouched(true);
    setSelection((prev) => {
      const next = new Set(prev);
      if (on) next.add(index);
      else next.delete(index);
      return next;
    });
  }, []);

  if (!listed) return null;
  const close = () => useAddons.getState().closeImportWizard();
  const ids = selectedIds(entries, selection);
  const alreadyInstalled = entries.filter((e) => e.installed).length;
  const confirm = async () => {
    if (ids.length === 0) {
      toast.error(t('import.noneSelected'));
      return;
    }
    setBusy(true);
    try {
      await useAddons.getState().queueImportSelected(ids);
      toast.success(t('import.queued', { count: ids.length }));
      close();
    } catch (e) {
      toast.error(`${t('import.failed')}${errorMessage(e)}`);
    } finally {
      setBusy(false);
    }
  };

  return (
    <Modal
      title={t('installed.import')}
      testId="import-wizard"
      wide
      onClose={close}
      footer={
        <>
          <button className="btn" onClick={close}>
            {t('common.cancel')}
          </button>
          <button className="btn btn-primary" disabled={busy} onClick={() => void confirm()}>
            {t('import.confirm', { count: ids.length })}
          </button>
        </>
      }
    >
      <p className="muted">
        {t('import.summary', { count: entries.length, installed: alreadyInstalled, selected: ids.length })}
      </p>
      <div className="import-controls">
        <span className="muted small">{t('import.select')}</span>
        <button className="btn btn-small" onClick={() => choose(new Set(selectable(entries).map((e) => e.index)))}>
          {t('import.all')}
        </button>
        <button className="btn btn-small" onClick={() => choose(new Set())}>
          {t('import.none')}
        </button>
        <button className="btn btn-small" onClick={() => choose(notInstalledSelection(entries))}>
          {t('badge.available')}
        </button>
        <select aria-label={t('browse.sort')} value={sort} onChange={(e) => setSort(e.target.value as ImportSort)}>
          {IMPORT_SORTS.map(([value]) => (
            <option key={value} value={value}>
              {t(`import.sorts.${value}`)}
            </option>
          ))}
        </select>
      </div>
      <div className="import-scroll">
        <ul className="import-list">
          {sorted.map((entry) => (
            <ImportRow key={entry.index} entry={entry} checked={selection.has(entry.index)} onToggle={onToggle} />
          ))}
        </ul>
      </div>
    </Modal>
  );
}
