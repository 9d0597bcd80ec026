// Settings, one section per sub view; every control writes through the settings state.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { api, errorMessage, type Config } from '../api';
import { LANGUAGES } from '../i18n';
import { navigate, type SettingsSection } from '../lib/router';
import { withDialog } from '../lib/startup';
import { THEMES } from '../lib/theme';
import { toast } from '../lib/toast';
import { useSettings } from '../state/settings';
import { ViewHeader } from './common';

const SECTIONS: Array<{ id: SettingsSection; key: string; keywords: string[] }> = [
  { id: 'general', key: 'settings.general.title', keywords: ['automation', 'updates', 'minion', 'migration'] },
  { id: 'appearance', key: 'settings.appearance.title', keywords: ['theme', 'dark', 'light', 'system', 'color', 'language', 'locale'] },
  { id: 'directories', key: 'settings.directories.title', keywords: ['addon', 'path', 'folder', 'savedvariables', 'eso'] },
  { id: 'backups', key: 'settings.backups.title', keywords: ['backup', 'cloud', 'sync', 'google drive', 's3'] },
  { id: 'advanced', key: 'settings.advanced.title', keywords: ['troubleshooting', 'reset', 'links', 'destructive'] },
];

function Toggle({ label, checked, onChange }: { label: string; checked: boolean; onChange: (v: boolean) => void }) {
  return (
    <label className="toggle-row">
      <span>{label}</span>
      <input type="checkbox" role="switch" checked={checked} onChange={(e) => onChange(e.target.checked)} />
    </label>
  );
}

function General({ config }: { config: Config }) {
  const { t } = useTranslation();
  const update = useSettings((s) => s.update);
  return (
    <section className="card">
      <h2>{t('settings.general.title')}</h2>
      <p className="muted">{t('settings.general.subtitle')}</p>
      <Toggle
        label="Automatically Check For Updates"
        checked={config.auto_check_updates}
        onChange={(v) => void update({ auto_check_updates: v, update_check_prompted: true })}
      />
      <Toggle label="Enable Desktop Notifications" checked={config.enable_notifications} onChange={(v) => void update({ enable_notifications: v })} />
      <div className="row">
        <span className="grow">Import your addon list from Minion</span>
        <button
          className="btn"
          onClick={() =>
            void withDialog('Select minion.xml', (p) => api.ImportMinionConfig(p)).then(
              (r) => r !== null && toast.info('Minion import queued. Check the task queue for progress.'),
              (e) => toast.error(errorMessage(e)),
            )
          }
        >
          Import from Minion
        </button>
      </div>
    </section>
  );
}

function Appearance({ config }: { config: Config }) {
  const { t } = useTranslation();
  const update = useSettings((s) => s.update);
  const choices = [{ id: 'system', name: t('settings.appearance.system') }, ...THEMES.map((th) => ({ id: th.id, name: th.name }))];
  return (
    <section className="card">
      <h2>{t('settings.appearance.title')}</h2>
      <p className="muted">{t('settings.appearance.subtitle')}</p>
      <h3 className="section-title">{t('settings.appearance.themeTitle')}</h3>
      <p className="muted small">{t('settings.appearance.themeSubtitle')}</p>
      <div className="theme-choices" role="radiogroup" aria-label={t('settings.appearance.themeTitle')}>
        {choices.map((c) => (
          <button
            key={c.id}
            role="radio"
            aria-checked={(config.theme || 'system') === c.id}
            className={`theme-choice ${(config.theme || 'system') === c.id ? 'active' : ''}`}
            data-theme-choice={c.id}
            onClick={() => void update({ theme: c.id })}
          >
            {c.name}
          </button>
        ))}
      </div>
      <h3 className="section-title">{t('settings.appearance.languageTitle')}</h3>
      <p className="muted small">{t('settings.appearance.languageSubtitle')}</p>
      <label className="row">
        <span>{t('settings.appearance.languageSelect')}</span>
        <select aria-label={t('settings.appearance.languageSelect')} value={config.locale || 'en'} onChange={(e) => void update({ locale: e.target.value })}>
          {LANGUAGES.map((l) => (
            <option key={l.id} value={l.id}>
              {l.name}
            </option>
          ))}
        </select>
      </label>
    </section>
  );
}

function Directories({ config }: { config: Config }) {
  const { t } = useTranslation();
  const settings = useSettings();
  const [name, setName] = useState('');
  const contexts = Object.values(config.contexts ?? {});
  const pick = async (contextName: string, kind: 'addon' | 'sv') => {
    const path =
      kind === 'addon'
        ? await withDialog('Select ESO AddOns Directory', (p) => settings.chooseAddonFolder(p))
        : await withDialog('Select ESO SavedVariables Directory', (p) => settings.chooseSavedVariablesFolder(p));
    if (!path) return;
    const current = config.contexts[contextName];
    if (!current) return;
    const next = { ...current, ...(kind === 'addon' ? { addon_path: path } : { saved_variables_path: path }) };
    await settings.update({ contexts: { ...config.contexts, [contextName]: next } });
  };
  return (
    <section className="card">
      <h2>{t('settings.directories.title')}</h2>
      {contexts.map((c) => (
        <div className="context-row card" key={c.name}>
          <div className="row">
            <strong className="grow">
              {c.name}
              {config.default_context === c.name && <span className="muted small"> ({t('common.default')})</span>}
            </strong>
            <button className="btn btn-small" onClick={() => void settings.removeContext(c.name)}>
              Remove
            </button>
          </div>
          <div className="row">
            <span className="path grow">{c.addon_path || '-'}</span>
            <button className="btn btn-small" onClick={() => void pick(c.name, 'addon')}>
              Browse...
            </button>
          </div>
          <div className="row">
            <span className="path grow">{c.saved_variables_path || 'SavedVariables: next to the AddOns folder'}</span>
            <button className="btn btn-small" onClick={() => void pick(c.name, 'sv')}>
              Browse...
            </button>
            <button
              className="btn btn-small"
              onClick={() => void settings.update({ contexts: { ...config.contexts, [c.name]: { ...c, saved_variables_path: '' } } })}
            >
              Clear
            </button>
          </div>
        </div>
      ))}
      <form
        className="row"
        onSubmit={(e) => {
          e.preventDefault();
          const n = name.trim();
          if (!n) return;
          void withDialog('Select ESO AddOns Directory', (p) => settings.chooseAddonFolder(p)).then((path) => {
            if (path) void settings.addContext(n, path);
          });
          setName('');
        }}
      >
        <input className="input grow" aria-label="New context name" placeholder="PTS" value={name} onChange={(e) => setName(e.target.value)} />
        <button className="btn">Add</button>
      </form>
    </section>
  );
}

function Backups({ config }: { config: Config }) {
  const { t } = useTranslation();
  const settings = useSettings();
  return (
    <section className="card">
      <h2>{t('settings.backups.title')}</h2>
      <div className="row">
        <span className="grow">Backup Directory</span>
        <span className="path">{config.backup_path || 'Auto-detect (~/.velkor/backups)'}</span>
        <button className="btn btn-small" onClick={() => void withDialog('Select Backup Directory', (p) => settings.chooseBackupFolder(p))}>
          Browse...
        </button>
        <button className="btn btn-small" onClick={() => void settings.update({ backup_path: '' })}>
          Clear
        </button>
      </div>
      <label className="row">
        <span className="grow">Provider</span>
        <select value={config.cloud_provider || 'local'} onChange={(e) => void settings.update({ cloud_provider: e.target.value })}>
          <option value="local">Local Only (No Cloud Sync)</option>
          <option value="gdrive">Google Drive</option>
          <option value="s3">S3 Compatible</option>
        </select>
      </label>
    </section>
  );
}

function Advanced({ config }: { config: Config }) {
  const { t } = useTranslation();
  const update = useSettings((s) => s.update);
  const num = (key: 'queue_concurrent_downloads' | 'queue_concurrent_update_checks' | 'queue_concurrent_auto_links', label: string) => (
    <label className="row">
      <span className="grow">{label}</span>
      <input
        className="input small-input"
        type="number"
        min={1}
        max={10}
        value={config[key] || 3}
        onChange={(e) => {
          const v = parseInt(e.target.value, 10);
          void update({ [key]: Number.isNaN(v) ? 3 : Math.min(10, Math.max(1, v)) });
        }}
      />
    </label>
  );
  return (
    <section className="card">
      <h2>{t('settings.advanced.title')}</h2>
      <h3 className="section-title">Queue Management &amp; Rate Limiting</h3>
      {num('queue_concurrent_downloads', 'Concurrent Downloads')}
      {num('queue_concurrent_update_checks', 'Concurrent Update Checks')}
      {num('queue_concurrent_auto_links', 'Concurrent Auto-Links')}
      <h3 className="section-title">Troubleshooting</h3>
      <div className="row">
        <span className="grow">Reset All Addon Links</span>
        <button
          className="btn"
          onClick={() =>
            void api.RelinkAllAddons().then(
              () => toast.success('All addon links were reset.'),
              (e) => toast.error(errorMessage(e)),
            )
          }
        >
          Reset
        </button>
      </div>
    </section>
  );
}

export function SettingsView({ section }: { section: string }) {
  const { t } = useTranslation();
  const config = useSettings((s) => s.config);
  const [query, setQuery] = useState('');
  if (!config) return null;
  const q = query.trim().toLowerCase();
  const matches = SECTIONS.filter((s) => !q || t(s.key).toLowerCase().includes(q) || s.keywords.some((k) => k.includes(q)));
  const body: Record<SettingsSection, JSX.Element> = {
    general: <General config={config} />,
    appearance: <Appearance config={config} />,
    directories: <Directories config={config} />,
    backups: <Backups config={config} />,
    advanced: <Advanced config={config} />,
  };
  return (
    <div className="view">
      <ViewHeader title={t('settings.title')} line={t('settings.subtitle')} />
      <div className="settings-layout">
        <div className="settings-nav">
          <input className="input" placeholder={t('settings.searchPlaceholder')} value={query} onChange={(e) => setQuery(e.target.value)} />
          {matches.length === 0 && <p className="muted small">{t('settings.noSettingsFound')}</p>}
          {matches.map((s) => (
            <button key={s.id} className={`nav-item ${section === s.id ? 'active' : ''}`} onClick={() => navigate('settings', s.id)}>
              {t(s.key)}
            </button>
          ))}
        </div>
        <div className="settings-body">{body[section as SettingsSection] ?? body.general}</div>
      </div>
    </div>
  );
}
