// Settings: a searchable list of sections, one section per sub view
// ("#/settings/<section>"). Every control writes through the settings state's
// update action; text and number fields save when they lose the focus or on
// Enter, so a save is not sent for every keystroke.
import { Check, FolderOpen, Plus, Search, Trash2, X } from 'lucide-react';
import { useEffect, useId, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { api, errorMessage, type Config, type Context, type S3Config } from '../api';
import { ConfirmDialog, type ConfirmRequest } from '../components/ConfirmDialog';
import { LANGUAGES } from '../i18n';
import { folderName } from '../lib/installedNames';
import { navigate, type SettingsSection } from '../lib/router';
import {
  applyDetected,
  cloudPrefix,
  CONCURRENCY_MAX,
  CONCURRENCY_MIN,
  contextNameProblem,
  defaultCloudPrefix,
  DELAY_MAX,
  DELAY_MIN,
  DELAY_STEP,
  detectionMessage,
  matchingSections,
  parseConcurrency,
  parseDelay,
  prefixAfterProviderChange,
  PROVIDERS,
  shownConcurrency,
  shownDelay,
  visibleSection,
} from '../lib/settingsRules';
import { withDialog } from '../lib/startup';
import { THEMES } from '../lib/theme';
import { runQueuedTask, taskFailure } from '../lib/taskOutcome';
import { toast } from '../lib/toast';
import i18n from '../i18n';
import { useAddons } from '../state/addons';
import { useSettings, type SettingsChange } from '../state/settings';
import { AutoBackupSettings } from './AutoBackupSettings';
import { ViewHeader } from './common';
import './Settings.css';

const update = (change: SettingsChange) => useSettings.getState().update(change);

// ---- small pieces -----------------------------------------------------------

function SectionCard({ title, line, children }: { title: string; line?: string; children: ReactNode }) {
  const id = useId();
  return (
    <section className="card settings-section" aria-labelledby={id}>
      <h2 id={id}>{title}</h2>
      {line && <p className="muted">{line}</p>}
      {children}
    </section>
  );
}

function Toggle({ label, hint, checked, onChange }: { label: string; hint?: string; checked: boolean; onChange: (v: boolean) => void }) {
  const id = useId();
  return (
    <div className="toggle-row">
      <span className="settings-label">
        <label htmlFor={id}>{label}</label>
        {hint && (
          <span className="muted small" id={`${id}-hint`}>
            {hint}
          </span>
        )}
      </span>
      <input
        id={id}
        type="checkbox"
        role="switch"
        checked={checked}
        aria-describedby={hint ? `${id}-hint` : undefined}
        onChange={(e) => onChange(e.target.checked)}
      />
    </div>
  );
}

/** A line of explanation with the button that acts on it. */
function ActionRow({ hint, children }: { hint: string; children: ReactNode }) {
  return (
    <div className="settings-action">
      <span className="muted small grow">{hint}</span>
      {children}
    </div>
  );
}

/**
 * A folder setting: its path (or what applies without one), "Browse..." and,
 * when it can be unset, "Clear". The label names the group, so that the
 * buttons are told apart by assistive technology.
 */
function FolderField({ label, path, unset, onBrowse, onClear }: { label: string; path: string; unset: string; onBrowse: () => void; onClear?: () => void }) {
  const id = useId();
  return (
    <div className="settings-field" role="group" aria-labelledby={id}>
      <span className="settings-field-label" id={id}>
        {label}
      </span>
      <div className="settings-field-body">
        <span className="path grow">{path || unset}</span>
        <button className="btn btn-small" onClick={onBrowse}>
          {i18n.t('settingsText.browse')}
        </button>
        {onClear && (
          <button className="btn btn-small" disabled={!path} onClick={onClear}>
            {i18n.t('settingsText.clear')}
          </button>
        )}
      </div>
    </div>
  );
}

/**
 * A text field holding a draft of its setting: typing changes only the draft;
 * leaving the field or Enter hands it to `onCommit`, and the field then shows
 * `shownAfter` of it (the value as it is saved); Escape puts the saved value
 * back. The draft follows the setting when the setting changes.
 */
function DraftField({
  label,
  value,
  onCommit,
  shownAfter = (text) => text,
  type = 'text',
  placeholder,
  inputMode,
  min,
  max,
  step,
  autoComplete = 'off',
}: {
  label: string;
  value: string;
  onCommit: (text: string) => void | Promise<void>;
  shownAfter?: (text: string) => string;
  type?: 'text' | 'number' | 'password';
  placeholder?: string;
  inputMode?: 'numeric';
  min?: number;
  max?: number;
  step?: number;
  autoComplete?: string;
}) {
  const id = useId();
  const [draft, setDraft] = useState(value);
  // While the player is typing, a setting arriving from an earlier save must
  // not replace what is being typed (it would be lost, or left unsaved).
  const editing = useRef(false);
  useEffect(() => {
    if (!editing.current) setDraft(value);
  }, [value]);
  const commit = () => {
    editing.current = false;
    if (draft === value) return;
    setDraft(shownAfter(draft));
    void onCommit(draft);
  };
  return (
    <div className="settings-field">
      <label className="settings-field-label" htmlFor={id}>
        {label}
      </label>
      <div className="settings-field-body">
        <input
          id={id}
          className={`input ${type === 'number' ? 'settings-number' : 'grow'}`}
          type={type}
          value={draft}
          placeholder={placeholder}
          inputMode={inputMode}
          min={min}
          max={max}
          step={step}
          autoComplete={autoComplete}
          spellCheck={false}
          onChange={(e) => {
            editing.current = true;
            setDraft(e.target.value);
          }}
          onBlur={commit}
          onKeyDown={(e) => {
            if (e.key === 'Enter') commit();
            if (e.key === 'Escape') {
              editing.current = false;
              setDraft(value);
            }
          }}
        />
      </div>
    </div>
  );
}

// ---- General ------------------------------------------------------------------

function General({ config }: { config: Config }) {
  const { t } = useTranslation();
  const importMinion = async () => {
    try {
      // The typed path in browser mode; '' after the native dialog, which also
      // answers nothing when cancelled.
      const typed = await withDialog({ kind: 'minion' }, async (p) => {
        await api.ImportMinionConfig(p);
        return p ?? '';
      });
      if (typed) toast.info(t('settingsText.minionQueued'));
    } catch (e) {
      toast.error(`${t('settingsText.minionFailed')}${errorMessage(e)}`);
    }
  };
  return (
    <SectionCard title={t('settings.general.title')} line={t('settings.general.subtitle')}>
      <h3 className="section-title">{t('settingsText.automation')}</h3>
      <Toggle
        label={t('settingsText.autoCheck')}
        hint={t('settingsText.autoCheckHint')}
        checked={config.auto_check_updates}
        onChange={(v) => void update({ auto_check_updates: v, update_check_prompted: true })}
      />
      <Toggle
        label={t('settingsText.notifications')}
        hint={t('settingsText.notificationsHint')}
        checked={config.enable_notifications}
        onChange={(v) => void update({ enable_notifications: v })}
      />
      <h3 className="section-title">{t('settingsText.migration')}</h3>
      <ActionRow hint={t('settingsText.minionHint')}>
        <button className="btn" onClick={() => void importMinion()}>
          <FolderOpen size={16} aria-hidden="true" /> {t('settingsText.minion')}
        </button>
      </ActionRow>
    </SectionCard>
  );
}

// ---- Appearance ---------------------------------------------------------------

function Appearance({ config }: { config: Config }) {
  const { t } = useTranslation();
  const current = config.theme || 'system';
  const choices = [{ id: 'system', name: t('settings.appearance.system') }, ...THEMES.map((th) => ({ id: th.id, name: th.name }))];
  const selectId = useId();
  return (
    <SectionCard title={t('settings.appearance.title')} line={t('settings.appearance.subtitle')}>
      <h3 className="section-title">{t('settings.appearance.themeTitle')}</h3>
      <p className="muted small">{t('settings.appearance.themeSubtitle')}</p>
      <div className="theme-choices" role="radiogroup" aria-label={t('settings.appearance.themeTitle')}>
        {choices.map((c) => (
          <button
            key={c.id}
            role="radio"
            aria-checked={current === c.id}
            className={`theme-choice ${current === c.id ? 'active' : ''}`}
            data-theme-choice={c.id}
            onClick={() => void update({ theme: c.id })}
          >
            {c.name}
          </button>
        ))}
      </div>
      <h3 className="section-title">{t('settings.appearance.languageTitle')}</h3>
      <p className="muted small">{t('settings.appearance.languageSubtitle')}</p>
      <div className="settings-field">
        <label className="settings-field-label" htmlFor={selectId}>
          {t('settings.appearance.languageSelect')}
        </label>
        <div className="settings-field-body">
          <select id={selectId} value={config.locale || 'en'} onChange={(e) => void update({ locale: e.target.value })}>
            {LANGUAGES.map((l) => (
              <option key={l.id} value={l.id}>
                {l.name} ({l.id})
              </option>
            ))}
          </select>
        </div>
      </div>
    </SectionCard>
  );
}

// ---- Directories --------------------------------------------------------------

function ContextCard({ context, config, active }: { context: Context; config: Config; active: boolean }) {
  const { t } = useTranslation();
  const settings = useSettings.getState;
  const titleId = useId();
  const name = context.name;
  const setFolder = (patch: Partial<Context>) =>
    update((c) => {
      const current = c.contexts?.[name];
      return current ? { contexts: { ...c.contexts, [name]: { ...current, ...patch } } } : {};
    });
  const browse = async (kind: 'addon' | 'sv') => {
    const path =
      kind === 'addon'
        ? await withDialog({ kind: 'addons', current: context.addon_path }, (p) => settings().chooseAddonFolder(p))
        : await withDialog({ kind: 'savedVariables', current: context.saved_variables_path }, (p) => settings().chooseSavedVariablesFolder(p));
    if (!path) return;
    await setFolder(kind === 'addon' ? { addon_path: path } : { saved_variables_path: path });
    // The program holds the active context's AddOns folder; switching to the
    // context again points it (and the installed list) at the new folder.
    if (kind === 'addon' && active && !useSettings.getState().error) await settings().switchContext(name);
  };
  const remove = async () => {
    await settings().removeContext(name);
    // The program keeps working on the active context until told otherwise.
    const next = useSettings.getState().config;
    if (active && next && next.default_context && !next.contexts[name]) await settings().switchContext(next.default_context);
  };
  const onlyOne = Object.keys(config.contexts ?? {}).length <= 1;
  return (
    <div className="settings-context" role="group" aria-labelledby={titleId} data-context={name}>
      <div className="settings-context-head">
        <strong id={titleId}>{name}</strong>
        {config.default_context === name && <span className="badge">{t('common.default')}</span>}
        {active && <span className="badge badge-installed">{t('settingsText.active')}</span>}
        <span className="grow" />
        <button
          className="btn btn-small"
          disabled={onlyOne}
          title={onlyOne ? t('settingsText.lastContext') : undefined}
          onClick={() => void remove()}
        >
          <Trash2 size={14} aria-hidden="true" /> {t('settingsText.remove')}
        </button>
      </div>
      <FolderField label={t('settingsText.addonsFolder')} path={context.addon_path} unset={t('settingsText.notSet')} onBrowse={() => void browse('addon')} />
      <FolderField
        label={t('settingsText.svFolder')}
        path={context.saved_variables_path}
        unset={t('settingsText.svDefault')}
        onBrowse={() => void browse('sv')}
        onClear={() => void setFolder({ saved_variables_path: '' })}
      />
    </div>
  );
}

function AddContext({ config }: { config: Config }) {
  const { t } = useTranslation();
  const [name, setName] = useState('');
  const [problem, setProblem] = useState<string | null>(null);
  const inputId = useId();
  const problemId = useId();
  const add = async () => {
    const trimmed = name.trim();
    const refused = contextNameProblem(trimmed, Object.keys(config.contexts ?? {}));
    setProblem(refused);
    if (refused) return;
    const path = await withDialog({ kind: 'addons' }, (p) => useSettings.getState().chooseAddonFolder(p));
    if (!path) return;
    await useSettings.getState().addContext(trimmed, path);
    setName('');
  };
  return (
    <form
      className="settings-add-context"
      onSubmit={(e) => {
        e.preventDefault();
        void add();
      }}
    >
      <label className="settings-field-label" htmlFor={inputId}>
        {t('settingsText.newContext')}
      </label>
      <div className="row">
        <input
          id={inputId}
          className="input grow"
          placeholder={t('settingsText.newContextPlaceholder')}
          value={name}
          aria-invalid={problem ? true : undefined}
          aria-describedby={problem ? problemId : undefined}
          onChange={(e) => {
            setName(e.target.value);
            setProblem(null);
          }}
        />
        <button className="btn" type="submit">
          <Plus size={16} aria-hidden="true" /> {t('settingsText.addContext')}
        </button>
      </div>
      {problem && (
        <p className="error-text small" id={problemId} role="alert">
          {problem}
        </p>
      )}
    </form>
  );
}

function AutoDetect() {
  const { t } = useTranslation();
  const [drives, setDrives] = useState<string[] | null>(null);
  const [chosen, setChosen] = useState<string[]>([]);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    let live = true;
    void useSettings
      .getState()
      .availableDrives()
      .then((d) => {
        if (!live) return;
        setDrives(d);
        setChosen(d.slice(0, 1));
      });
    return () => {
      live = false;
    };
  }, []);
  const scan = async () => {
    // Systems without drive letters look in the home folder only.
    if (drives && drives.length > 0 && chosen.length === 0) {
      toast.error(t('settingsText.selectDrive'));
      return;
    }
    setBusy(true);
    try {
      useSettings.setState({ error: null });
      const detected = await useSettings.getState().autoDetectContexts(chosen);
      const failed = useSettings.getState().error;
      if (failed) {
        toast.error(`${t('settingsText.detectFailed')}${failed}`);
        return;
      }
      let changed = 0;
      if (Object.keys(detected).length > 0) {
        await update((c) => {
          const r = applyDetected(c.contexts ?? {}, c.default_context, detected);
          changed = r.changed;
          return r.changed > 0 ? { contexts: r.contexts, default_context: r.defaultContext } : {};
        });
        const saveFailed = useSettings.getState().error;
        if (saveFailed) {
          toast.error(`${t('settingsText.detectFailed')}${saveFailed}`);
          return;
        }
      }
      if (changed > 0) toast.success(detectionMessage(changed));
      else toast.info(detectionMessage(0));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="settings-detect">
      <h3 className="section-title">{t('settingsText.autoDetection')}</h3>
      {drives && drives.length > 0 ? (
        <fieldset className="settings-drives">
          <legend className="muted small">{t('settingsText.drives')}</legend>
          {drives.map((d) => (
            <label key={d} className="settings-drive">
              <input
                type="checkbox"
                checked={chosen.includes(d)}
                onChange={(e) => setChosen((c) => (e.target.checked ? [...c, d] : c.filter((x) => x !== d)))}
              />
              {d}
            </label>
          ))}
        </fieldset>
      ) : (
        <p className="muted small">{t('settingsText.detectHint')}</p>
      )}
      <button className="btn" disabled={busy} onClick={() => void scan()}>
        <Search size={16} aria-hidden="true" /> {busy ? t('settingsText.scanning') : t('setup.autoDetect')}
      </button>
    </div>
  );
}

function Directories({ config }: { config: Config }) {
  const { t } = useTranslation();
  const active = useSettings((s) => s.activeContextName);
  const contexts = Object.values(config.contexts ?? {});
  return (
    <SectionCard title={t('settings.directories.title')} line={t('settingsText.directoriesLine')}>
      {contexts.length === 0 && <p className="muted">{t('settingsText.noContexts')}</p>}
      {contexts.map((c) => (
        <ContextCard key={c.name} context={c} config={config} active={c.name === active} />
      ))}
      <AddContext config={config} />
      <AutoDetect />
    </SectionCard>
  );
}

// ---- Backups & Cloud ------------------------------------------------------------

function S3Fields({ s3 }: { s3: S3Config }) {
  const { t } = useTranslation();
  const setField = (field: keyof S3Config, value: string) =>
    update((c) => ({ s3_config: { ...(c.s3_config ?? s3), [field]: value.trim() } }));
  const hasSecret = s3.secret_key !== '';
  const trim = (v: string) => v.trim();
  return (
    <>
      <DraftField label={t('settingsText.endpoint')} shownAfter={trim} value={s3.endpoint} placeholder={t('settingsText.endpointExample')} onCommit={(v) => setField('endpoint', v)} />
      <DraftField label={t('settingsText.region')} shownAfter={trim} value={s3.region} placeholder={t('settingsText.regionExample')} onCommit={(v) => setField('region', v)} />
      <DraftField label={t('settingsText.bucket')} shownAfter={trim} value={s3.bucket} onCommit={(v) => setField('bucket', v)} />
      <DraftField label={t('settingsText.accessKey')} shownAfter={trim} value={s3.access_key} onCommit={(v) => setField('access_key', v)} />
      {/* The stored secret never comes back into the page's fields: the field
          starts empty, and only a newly typed secret replaces the stored one. */}
      <DraftField
        label={t('settingsText.secretKey')}
        type="password"
        value=""
        autoComplete="new-password"
        placeholder={hasSecret ? t('settingsText.secretStored') : ''}
        shownAfter={() => ''}
        onCommit={(v) => (v.trim() ? setField('secret_key', v) : undefined)}
      />
      {hasSecret && (
        <div className="settings-field">
          <span className="settings-field-label" />
          <div className="settings-field-body">
            <button className="btn btn-small" onClick={() => void setField('secret_key', '')}>
              <X size={14} aria-hidden="true" /> {t('settingsText.clearSecret')}
            </button>
          </div>
        </div>
      )}
    </>
  );
}

function GoogleDrive({ token }: { token: string }) {
  const { t } = useTranslation();
  const [busy, setBusy] = useState(false);
  const login = async () => {
    setBusy(true);
    useSettings.setState({ error: null });
    await useSettings.getState().authenticateGDrive();
    setBusy(false);
    const failed = useSettings.getState().error;
    if (failed) toast.error(`${t('settingsText.googleFailed')}${failed}`);
  };
  return (
    <div className="settings-field">
      <span className="settings-field-label">{t('settingsText.googleAccount')}</span>
      <div className="settings-field-body">
        {token && (
          <span className="settings-ok">
            <Check size={16} aria-hidden="true" /> {t('settingsText.googleOk')}
          </span>
        )}
        <button className="btn" disabled={busy} onClick={() => void login()}>
          {busy ? t('settingsText.googleWaiting') : token ? t('settingsText.googleAgain') : t('settingsText.googleLogin')}
        </button>
      </div>
    </div>
  );
}

function Backups({ config }: { config: Config }) {
  const { t } = useTranslation();
  const provider = config.cloud_provider || 'local';
  const selectId = useId();
  const isCloud = provider === 's3' || provider === 'gdrive';
  return (
    <SectionCard title={t('settings.backups.title')} line={t('settingsText.backupsLine')}>
      <FolderField
        label={t('settingsText.backupDir')}
        path={config.backup_path}
        unset={t('settingsText.backupDefault')}
        onBrowse={() => void withDialog({ kind: 'backup', current: config.backup_path }, (p) => useSettings.getState().chooseBackupFolder(p))}
        onClear={() => void update({ backup_path: '' })}
      />
      <div className="settings-field">
        <label className="settings-field-label" htmlFor={selectId}>
          {t('browse.provider')}
        </label>
        <div className="settings-field-body">
          <select
            id={selectId}
            value={provider}
            onChange={(e) => {
              const next = e.target.value;
              void update((c) => ({ cloud_provider: next, cloud_backup_prefix: prefixAfterProviderChange(next, c.cloud_backup_prefix ?? '') }));
            }}
          >
            {PROVIDERS.map((p) => (
              <option key={p.id} value={p.id}>
                {t(`settingsText.providers.${p.id}`)}
              </option>
            ))}
          </select>
        </div>
      </div>
      {isCloud && (
        <>
          <h3 className="section-title">{t(`settingsText.providers.${provider}`)}</h3>
          <DraftField
            label={t('settingsText.prefix')}
            value={config.cloud_backup_prefix ?? ''}
            placeholder={defaultCloudPrefix(provider)}
            shownAfter={(v) => cloudPrefix(provider, v)}
            onCommit={(v) => update({ cloud_backup_prefix: cloudPrefix(provider, v) })}
          />
        </>
      )}
      {provider === 'gdrive' && <GoogleDrive token={config.gdrive_token ?? ''} />}
      {provider === 's3' && <S3Fields s3={config.s3_config ?? { endpoint: '', region: '', bucket: '', access_key: '', secret_key: '' }} />}
      <AutoBackupSettings config={config} />
    </SectionCard>
  );
}

// ---- Advanced -------------------------------------------------------------------

type PoolKey = 'queue_concurrent_downloads' | 'queue_concurrent_update_checks' | 'queue_concurrent_auto_links';

const POOLS: ReadonlyArray<[PoolKey, string]> = [
  ['queue_concurrent_downloads', 'settingsText.downloads'],
  ['queue_concurrent_update_checks', 'settingsText.updateChecks'],
  ['queue_concurrent_auto_links', 'settingsText.autoLinks'],
];

function Advanced({ config }: { config: Config }) {
  const { t } = useTranslation();
  const [confirm, setConfirm] = useState<ConfirmRequest | null>(null);
  const [busy, setBusy] = useState(false);

  const cleanUpOrphans = async () => {
    setBusy(true);
    let orphans: string[];
    try {
      const graph = await api.GetDependencyGraph();
      useAddons.setState({ dependencyGraph: graph });
      // Folder names, not ids: an orphan may be unmanaged (no id), and the
      // folders of one archive share an id, where removal by id would take the
      // first folder of that archive instead of the orphan.
      orphans = (graph?.orphans ?? []).map((a) => folderName(a.installed_path ?? '')).filter((n) => n !== '');
    } catch (e) {
      toast.error(`${t('settingsText.orphansFindFailed')}${errorMessage(e)}`);
      return;
    } finally {
      setBusy(false);
    }
    if (orphans.length === 0) {
      toast.info(t('settingsText.noOrphans'));
      return;
    }
    setConfirm({
      title: t('settingsText.orphansTitle'),
      message: t('settingsText.orphansMessage', { count: orphans.length, names: orphans.join(', ') }),
      confirmLabel: t('settingsText.remove'),
      danger: true,
      // The toast waits for the removal task: a failed task is reported as a failure.
      onConfirm: () =>
        void (async () => {
          try {
            const task = await runQueuedTask('Remove', async () => {
              useAddons.setState({ error: null });
              await useAddons.getState().remove(orphans, false);
              const failed = useAddons.getState().error;
              if (failed) throw new Error(failed);
            });
            if (task.status === 'Completed') toast.success(t('settingsText.orphansRemoved', { count: orphans.length }));
            else toast.error(`${t('settingsText.orphansFailed')}${taskFailure(task)}`);
          } catch (e) {
            toast.error(`${t('settingsText.orphansFailed')}${errorMessage(e)}`);
          }
        })(),
    });
  };

  const resetLinks = () =>
    setConfirm({
      title: t('settingsText.resetTitle'),
      message: t('settingsText.resetMessage'),
      confirmLabel: t('settingsText.resetConfirm'),
      danger: true,
      onConfirm: () =>
        void api.RelinkAllAddons().then(
          () => {
            toast.success(t('settingsText.resetDone'));
            void useAddons.getState().fetchInstalled();
          },
          (e) => toast.error(`${t('settingsText.resetFailed')}${errorMessage(e)}`),
        ),
    });

  return (
    <SectionCard title={t('settings.advanced.title')}>
      <h3 className="section-title">{t('settingsText.queue')}</h3>
      {POOLS.map(([key, label]) => (
        <DraftField
          key={key}
          label={t(label)}
          type="number"
          inputMode="numeric"
          min={CONCURRENCY_MIN}
          max={CONCURRENCY_MAX}
          step={1}
          value={String(shownConcurrency(config[key]))}
          shownAfter={(v) => String(parseConcurrency(v))}
          onCommit={(v) => update({ [key]: parseConcurrency(v) })}
        />
      ))}
      <DraftField
        label={t('settingsText.delay')}
        type="number"
        inputMode="numeric"
        min={DELAY_MIN}
        max={DELAY_MAX}
        step={DELAY_STEP}
        value={String(shownDelay(config.queue_update_check_delay_ms))}
        shownAfter={(v) => String(parseDelay(v))}
        onCommit={(v) => update({ queue_update_check_delay_ms: parseDelay(v) })}
      />
      <h3 className="section-title">{t('settingsText.troubleshooting')}</h3>
      <ActionRow hint={t('settingsText.orphansHint')}>
        <button className="btn" disabled={busy} onClick={() => void cleanUpOrphans()}>
          {t('settingsText.orphansTitle')}
        </button>
      </ActionRow>
      <ActionRow hint={t('settingsText.resetHint')}>
        <button className="btn" onClick={resetLinks}>
          {t('settingsText.resetTitle')}
        </button>
      </ActionRow>
      <ConfirmDialog request={confirm} onClose={() => setConfirm(null)} />
    </SectionCard>
  );
}

// ---- the screen ---------------------------------------------------------------

const BODIES: Record<SettingsSection, (p: { config: Config }) => JSX.Element> = {
  general: General,
  appearance: Appearance,
  directories: Directories,
  backups: Backups,
  advanced: Advanced,
};

export function SettingsView({ section }: { section: string }) {
  const { t } = useTranslation();
  const config = useSettings((s) => s.config);
  const error = useSettings((s) => s.error);
  const [query, setQuery] = useState('');
  if (!config) return null;
  const matches = matchingSections(query, (k) => t(k));
  const shown = visibleSection(section as SettingsSection, matches);
  const Body = shown ? BODIES[shown] : null;
  return (
    <div className="view">
      <ViewHeader title={t('settings.title')} line={t('settings.subtitle')} />
      <div className="settings-layout">
        <nav className="settings-nav" aria-label={t('settings.title')}>
          <div className="search settings-search">
            <Search size={16} aria-hidden="true" />
            <input
              type="search"
              aria-label={t('settings.searchPlaceholder')}
              placeholder={t('settings.searchPlaceholder')}
              value={query}
              onChange={(e) => setQuery(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Escape') setQuery('');
              }}
            />
          </div>
          {matches.map((s) => (
            <button
              key={s.id}
              className={`nav-item ${shown === s.id ? 'active' : ''}`}
              aria-current={shown === s.id ? 'page' : undefined}
              data-section={s.id}
              onClick={() => navigate('settings', s.id)}
            >
              {t(s.labelKey)}
            </button>
          ))}
        </nav>
        <div className="settings-body">
          {error && (
            <p className="error-text settings-error" role="alert">
              {error}
            </p>
          )}
          {Body ? <Body config={config} /> : <p className="muted settings-none">{t('settings.noSettingsFound')}</p>}
        </div>
      </div>
    </div>
  );
}
