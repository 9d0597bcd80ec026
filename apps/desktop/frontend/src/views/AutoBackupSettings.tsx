// The automatic-backup part of Settings → Backups & Cloud: when SavedVariables
// are backed up on their own and how many automatic backups are kept.
import { useEffect, useId, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { Config } from '../api';
import { AUTO_BACKUP_SCHEDULES, parseKeep, shownKeep, shownSchedule } from '../lib/autoBackup';
import { useSettings } from '../state/settings';

export function AutoBackupSettings({ config }: { config: Config }) {
  const { t } = useTranslation();
  const scheduleId = useId();
  const keepId = useId();
  const keep = String(shownKeep(config.auto_backup_keep));
  const [draft, setDraft] = useState(keep);
  useEffect(() => setDraft(keep), [keep]);
  const commitKeep = () => {
    const n = parseKeep(draft);
    setDraft(String(n));
    if (n !== shownKeep(config.auto_backup_keep)) void useSettings.getState().update({ auto_backup_keep: n });
  };
  return (
    <>
      <h3 className="section-title">{t('safety.autoTitle')}</h3>
      <p className="muted">{t('safety.autoSubtitle')}</p>
      <div className="settings-field">
        <label className="settings-field-label" htmlFor={scheduleId}>
          {t('safety.autoTitle')}
        </label>
        <div className="settings-field-body">
          <select
            id={scheduleId}
            value={shownSchedule(config.auto_backup)}
            onChange={(e) => void useSettings.getState().update({ auto_backup: e.target.value })}
          >
            {AUTO_BACKUP_SCHEDULES.map((s) => (
              <option key={s.id} value={s.id}>
                {t(s.label)}
              </option>
            ))}
          </select>
        </div>
      </div>
      <div className="settings-field">
        <label className="settings-field-label" htmlFor={keepId}>
          {t('safety.keepLabel')}
        </label>
        <div className="settings-field-body">
          <input
            id={keepId}
            className="input settings-number"
            type="number"
            inputMode="numeric"
            min={1}
            max={1000}
            step={1}
            value={draft}
            onChange={(e) => setDraft(e.target.value)}
            onBlur={commitKeep}
            onKeyDown={(e) => {
              if (e.key === 'Enter') commitKeep();
              if (e.key === 'Escape') setDraft(keep);
            }}
          />
        </div>
      </div>
      <p className="muted">{t('safety.keepHint')}</p>
    </>
  );
}
