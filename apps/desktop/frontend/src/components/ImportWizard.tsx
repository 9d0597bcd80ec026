// The import wizard: addons of a shared list or an addon-list file, chosen and queued.
// Lists of several hundred addons are common, so rows are memoised and only the
// rows whose mark changed render again when the selection changes.
import { memo, useCallback, useEffect, useMemo, useState } from 'react';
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
import { addonCount } from '../lib/format';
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
  const meta = entry.addon.metadata;
  const noId = entry.id === '';
  return (
    <li className={`import-row ${entry.installed ? 'installed' : ''}`} data-id={entry.id}>
      <label>
        <input type="checkbox" disabled={noId} checked={checked} onChange={(e) => onToggle(entry.index, e.target.checked)} />
        <span className="import-name">
          <span className="addon-name">{entry.title}</span>
          {meta?.author && <span className="muted small">by {meta.author}</span>}
        </span>
      </label>
      {noId ? (
        <span className="import-noid">No ID — cannot import</span>
      ) : entry.installed ? (
        <span className="badge badge-installed">Already Installed</span>
      ) : (
        <span className="badge">Not Installed</span>
      )}
    </li>
  );
});

export function ImportWizard() {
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
      toast.error('No addons selected to import.');
      return;
    }
    setBusy(true);
    try {
      await useAddons.getState().queueImportSelected(ids);
      toast.success(`Successfully queued ${addonCount(ids.length)} for import.`);
      close();
    } catch (e) {
      toast.error(`Failed to queue import: ${errorMessage(e)}`);
    } finally {
      setBusy(false);
    }
  };

  return (
    <Modal
      title="Import Addons"
      testId="import-wizard"
      wide
      onClose={close}
      footer={
        <>
          <button className="btn" onClick={close}>
            Cancel
          </button>
          <button className="btn btn-primary" disabled={busy} onClick={() => void confirm()}>
            Import Selected ({ids.length})
          </button>
        </>
      }
    >
      <p className="muted">
        {addonCount(entries.length)} in the list, {alreadyInstalled} already installed, {ids.length} selected.
      </p>
      <div className="import-controls">
        <span className="muted small">Select:</span>
        <button className="btn btn-small" onClick={() => choose(new Set(selectable(entries).map((e) => e.index)))}>
          All
        </button>
        <button className="btn btn-small" onClick={() => choose(new Set())}>
          None
        </button>
        <button className="btn btn-small" onClick={() => choose(notInstalledSelection(entries))}>
          Not Installed
        </button>
        <select aria-label="Sort" value={sort} onChange={(e) => setSort(e.target.value as ImportSort)}>
          {IMPORT_SORTS.map(([value, label]) => (
            <option key={value} value={value}>
              {label}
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
