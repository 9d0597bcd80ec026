// First start: the player names the game installations ("contexts") and their
// AddOns folders. Shown instead of everything else until the setup is saved.
import { FolderOpen, Plus, Trash2, Wand2 } from 'lucide-react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { api, errorMessage } from '../api';
import { ConfirmDialog, type ConfirmRequest } from '../components/ConfirmDialog';
import { withDialog } from '../lib/startup';
import { addRow, canRemove, initialRows, removeRow, rowsFromDetection, setupProblem, type SetupRow } from '../lib/setupRows';
import { toast } from '../lib/toast';
import { useSettings } from '../state/settings';

export function SetupWizard() {
  const { t } = useTranslation();
  const settings = useSettings();
  const [rows, setRows] = useState<SetupRow[]>(initialRows);
  const [busy, setBusy] = useState<'detect' | 'finish' | null>(null);
  const [confirm, setConfirm] = useState<ConfirmRequest | null>(null);
  const change = (i: number, patch: Partial<SetupRow>) => setRows((all) => all.map((r, j) => (j === i ? { ...r, ...patch } : r)));
  const problem = setupProblem(rows);
  // An action of the settings state reports its failure in the state's error.
  const failed = () => useSettings.getState().error;

  const autoDetect = async () => {
    setBusy('detect');
    try {
      const drives = await settings.availableDrives();
      const found = await settings.autoDetectContexts(drives);
      const next = rowsFromDetection(found);
      if (next) {
        setRows(next);
        toast.success(t('setup.found', { names: next.map((r) => r.name).join(t('setup.and')) }));
      } else {
        toast.info(t('setup.noneFound'));
      }
    } finally {
      setBusy(null);
    }
  };

  const browse = async (i: number) => {
    const path = await withDialog({ kind: 'addons', current: rows[i]?.path }, (typed) => settings.chooseAddonFolder(typed));
    if (path) change(i, { path });
  };

  // Every folder must exist. A missing one is refused with the program's
  // reason; only an AddOns folder inside the game's folder may be created,
  // after the player says so. True when every folder is fine.
  const foldersReady = async (): Promise<boolean> => {
    for (const row of rows) {
      const check = await api.CheckAddonFolder(row.path.trim());
      if (!check.problem) continue;
      if (check.can_create) {
        setConfirm({
          title: t('setup.createTitle'),
          message: t('setup.createMessage', { name: row.name.trim(), problem: check.problem }),
          confirmLabel: t('setup.createConfirm'),
          onConfirm: () => void createThenFinish(check.path),
        });
      } else {
        toast.error(`${row.name.trim()}: ${check.problem}`);
      }
      return false;
    }
    return true;
  };

  const createThenFinish = async (path: string) => {
    try {
      await api.CreateAddonFolder(path);
    } catch (e) {
      toast.error(`${t('setup.createFailed')}${errorMessage(e)}`);
      return;
    }
    await finish();
  };

  const finish = async () => {
    if (problem) return;
    setBusy('finish');
    try {
      if (!(await foldersReady())) return;
      for (const row of rows) {
        await settings.addContext(row.name.trim(), row.path.trim());
        if (failed()) throw new Error(failed() ?? '');
      }
      const first = rows[0];
      if (first) await settings.switchContext(first.name.trim());
      if (failed()) throw new Error(failed() ?? '');
      await settings.update({ setup_complete: true });
      if (failed()) throw new Error(failed() ?? '');
    } catch (e) {
      toast.error(`${t('setup.saveFailed')}${errorMessage(e)}`);
    } finally {
      setBusy(null);
    }
  };

  return (
    <div className="setup">
      <main className="setup-panel card" data-testid="setup-wizard" aria-labelledby="setup-title">
        <img src="./velkor.svg" alt="" width={56} height={56} />
        <h1 id="setup-title">Velkor</h1> {/* i18n-exempt: the product's name */}
        <p className="muted">{t('setup.welcome')}</p>
        <h2 className="section-title">{t('setup.contexts')}</h2>
        <p className="small muted">{t('setup.contextsLine')}</p>
        <div className="setup-rows">
          {rows.map((row, i) => (
            <div className="setup-row" key={i} role="group" aria-label={t('setup.contextN', { n: i + 1 })} data-testid="setup-row">
              <input
                className="input"
                aria-label={t('setup.contextName')}
                value={row.name}
                onChange={(e) => change(i, { name: e.target.value })}
              />
              <input
                className="input grow"
                aria-label={t('pathPrompt.addons.label')}
                placeholder={t('pathPrompt.addons.label')}
                value={row.path}
                onChange={(e) => change(i, { path: e.target.value })}
              />
              <button className="btn" onClick={() => void browse(i)} disabled={busy !== null}>
                <FolderOpen size={14} aria-hidden="true" /> {t('setup.browse')}
              </button>
              {canRemove(rows) && (
                <button
                  className="btn icon-btn"
                  aria-label={t('setup.removeContext')}
                  title={t('setup.removeContext')}
                  onClick={() => setRows((all) => removeRow(all, i))}
                  disabled={busy !== null}
                >
                  <Trash2 size={14} aria-hidden="true" />
                </button>
              )}
            </div>
          ))}
        </div>
        <p className="small muted setup-hint" aria-live="polite">
          {problem ?? ''}
        </p>
        <div className="setup-actions">
          <button className="btn" onClick={() => void autoDetect()} disabled={busy !== null} aria-busy={busy === 'detect'}>
            <Wand2 size={14} aria-hidden="true" /> {busy === 'detect' ? t('setup.detecting') : t('setup.autoDetect')}
          </button>
          <button className="btn" onClick={() => setRows((all) => addRow(all))} disabled={busy !== null}>
            <Plus size={14} aria-hidden="true" /> {t('setup.add')}
          </button>
          <span className="grow" />
          <button className="btn btn-primary" disabled={problem !== null || busy !== null} onClick={() => void finish()}>
            {busy === 'finish' ? t('setup.saving') : t('setup.finish')}
          </button>
        </div>
      </main>
      <ConfirmDialog request={confirm} onClose={() => setConfirm(null)} />
    </div>
  );
}
