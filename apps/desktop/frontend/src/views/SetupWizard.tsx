// First start: the player names the game installations and their AddOns folders.
import { FolderOpen, Plus, Trash2, Wand2 } from 'lucide-react';
import { useState } from 'react';
import { errorMessage } from '../api';
import { withDialog } from '../lib/startup';
import { toast } from '../lib/toast';
import { useSettings } from '../state/settings';

interface Row {
  name: string;
  path: string;
}

export function SetupWizard() {
  const settings = useSettings();
  const [rows, setRows] = useState<Row[]>([{ name: 'Live', path: '' }]);
  const [busy, setBusy] = useState(false);
  const change = (i: number, patch: Partial<Row>) => setRows(rows.map((r, j) => (j === i ? { ...r, ...patch } : r)));
  const ready = rows.length > 0 && rows.every((r) => r.name.trim() && r.path.trim());

  const autoDetect = async () => {
    const drives = await settings.availableDrives();
    const found = await settings.autoDetectContexts(drives);
    const live = found['live'] ?? found['Live'];
    const pts = found['pts'] ?? found['PTS'];
    const next: Row[] = [];
    if (live) next.push({ name: 'Live', path: live });
    if (pts) next.push({ name: 'PTS', path: pts });
    if (next.length === 0) toast.info('No game folders found. Choose the AddOns folder with Browse.');
    else setRows(next);
  };

  const browse = async (i: number) => {
    const path = await withDialog('Select ESO AddOns Directory', (typed) => settings.chooseAddonFolder(typed));
    if (path) change(i, { path });
  };

  const finish = async () => {
    setBusy(true);
    try {
      for (const row of rows) await settings.addContext(row.name.trim(), row.path.trim());
      const first = rows[0];
      if (first) await settings.switchContext(first.name.trim());
      await settings.update({ setup_complete: true });
      const error = useSettings.getState().error;
      if (error) toast.error(error);
    } catch (e) {
      toast.error(errorMessage(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="setup">
      <div className="setup-panel card" data-testid="setup-wizard">
        <img src="./velkor.svg" alt="" width={56} height={56} />
        <h1>Velkor</h1>
        <p className="muted">Welcome to your new ESO Addon Manager</p>
        <h2 className="section-title">Configure Contexts</h2>
        <p className="small muted">
          Contexts let Velkor manage the addons of several game installations (Live, PTS, EU) side by side. Give each one a
          name and point it at its AddOns folder.
        </p>
        <div className="setup-rows">
          {rows.map((row, i) => (
            <div className="setup-row" key={i}>
              <input className="input" aria-label="Context name" value={row.name} onChange={(e) => change(i, { name: e.target.value })} />
              <input
                className="input grow"
                aria-label="AddOns folder"
                placeholder="AddOns folder"
                value={row.path}
                onChange={(e) => change(i, { path: e.target.value })}
              />
              <button className="btn" onClick={() => void browse(i)}>
                <FolderOpen size={14} aria-hidden="true" /> Browse
              </button>
              {rows.length > 1 && (
                <button className="btn" aria-label="Remove context" onClick={() => setRows(rows.filter((_, j) => j !== i))}>
                  <Trash2 size={14} aria-hidden="true" />
                </button>
              )}
            </div>
          ))}
        </div>
        <div className="setup-actions">
          <button className="btn" onClick={() => void autoDetect()}>
            <Wand2 size={14} aria-hidden="true" /> Auto-Detect
          </button>
          <button className="btn" onClick={() => setRows([...rows, { name: `Context ${rows.length + 1}`, path: '' }])}>
            <Plus size={14} aria-hidden="true" /> Add
          </button>
          <span className="grow" />
          <button className="btn btn-primary" disabled={!ready || busy} onClick={() => void finish()}>
            Finish Setup
          </button>
        </div>
      </div>
    </div>
  );
}
