// One addon as a card: used by My Addons, Browse, the author dialog and the dependency dialog.
// The controls a card shows depend on the props it gets: catalogue cards install,
// installed cards switch, update, ignore, reinstall, uninstall and link.
import { ArrowRight, Download, EyeOff, Link2, RefreshCw, RotateCcw, Search, Trash2, Wand2 } from 'lucide-react';
import { useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { useTranslation } from 'react-i18next';
import i18n from '../i18n';
import { api, errorMessage, type Addon, type AddonMetadata, type UnmanagedMatchTask } from '../api';
import { characterLabel, nextState, switchState } from '../lib/characters';
import { openDependencyDialogFor } from '../lib/dependencyFlow';
import { GameText, stripGameText } from '../lib/gameText';
import { folderName } from '../lib/installedNames';
import { addonTaskState } from '../lib/taskProgress';
import { toast } from '../lib/toast';
import { useAddons } from '../state/addons';
import { useQueue } from '../state/queue';
import { useWizards } from '../state/wizards';
import { PinMark, PinToggle } from './HistoryControls';
import { Modal } from './Modal';
import { plainText } from './RichText';
import './addons.css';

const BADGES = ['installed', 'update_ready', 'available', 'upgrading', 'queued', 'Unmanaged', 'Conflict', 'MissingDependency'];

export function StatusBadge({ status }: { status: string }) {
  const { t } = useTranslation();
  return <span className={`badge badge-${status}`}>{BADGES.includes(status) ? t(`badge.${status}`) : status}</span>;
}

/**
 * Dialogs of a card live outside it (on the page's body), so a card that
 * scrolls out of a virtual list does not take an open dialog with it; clicks
 * and keys inside them never reach the card.
 */
export function CardDialog({ children }: { children: ReactNode }) {
  return createPortal(
    <div onClick={(e) => e.stopPropagation()} onKeyDown={(e) => e.stopPropagation()}>
      {children}
    </div>,
    document.body,
  );
}

/** A yes/no question with one option, as uninstall and reinstall ask it. */
function OptionConfirm({
  title,
  message,
  option,
  confirmLabel,
  onConfirm,
  onClose,
}: {
  title: string;
  message: string;
  option: string;
  confirmLabel: string;
  onConfirm: (checked: boolean) => void;
  onClose: () => void;
}) {
  const { t } = useTranslation();
  const [checked, setChecked] = useState(false);
  return (
    <CardDialog>
      <Modal
        title={title}
        testId="confirm-dialog"
        onClose={onClose}
        footer={
          <>
            <button className="btn" autoFocus onClick={onClose}>
              {t('common.cancel')}
            </button>
            <button
              className="btn btn-danger"
              onClick={() => {
                onClose();
                onConfirm(checked);
              }}
            >
              {confirmLabel}
            </button>
          </>
        }
      >
        <p>{message}</p>
        <label className="ac-option">
          <input type="checkbox" checked={checked} onChange={(e) => setChecked(e.target.checked)} /> {option}
        </label>
      </Modal>
    </CardDialog>
  );
}

const ESOUI = { id: 'esoui', name: 'ESOUI' };

/** The name a folder is listed under once linked (read again from the installed list), else `fallback`. */
export async function linkedName(folder: string, fallback: string): Promise<string> {
  await useAddons.getState().fetchInstalled();
  const linked = useAddons.getState().installed.find((a) => folderName(a.installed_path) === folder);
  return stripGameText(linked?.metadata.name) || fallback;
}

/** Links a hand-installed folder to an ESOUI entry, by typed URL / id or by a search. */
export function ManualLinkDialog({ folder, title, onClose }: { folder: string; title: string; onClose: () => void }) {
  const { t } = useTranslation();
  const [text, setText] = useState('');
  const [query, setQuery] = useState(title);
  const [results, setResults] = useState<{ query: string; list: AddonMetadata[] } | null>(null);
  const [busy, setBusy] = useState(false);

  const link = async (id: string, name?: string) => {
    setBusy(true);
    try {
      await api.LinkUnmanagedAddon(folder, id);
      onClose();
      toast.success(t('card.linked', { folder, name: await linkedName(folder, name ?? id) }));
    } catch (e) {
      toast.error(`${t('card.linkFailed')}${errorMessage(e)}`);
    } finally {
      setBusy(false);
    }
  };
  const search = async () => {
    const q = query.trim();
    if (!q) return;
    setBusy(true);
    try {
      setResults({ query: q, list: ((await api.SearchAddons(q, ESOUI)) ?? []).slice(0, 10) });
    } catch (e) {
      toast.error(`${t('card.searchFailed')}${errorMessage(e)}`);
    } finally {
      setBusy(false);
    }
  };
  return (
    <CardDialog>
      <Modal
        title={t('card.linkTitle')}
        testId="manual-link-dialog"
        wide
        onClose={onClose}
        footer={
          <button className="btn" onClick={onClose}>
            {t('common.cancel')}
          </button>
        }
      >
        <p className="muted">
          {t('card.folder')} <span className="path">{folder}</span>
        </p>
        <form
          className="row"
          onSubmit={(e) => {
            e.preventDefault();
            if (text.trim()) void link(text.trim());
          }}
        >
          <input
            className="input grow"
            autoFocus
            aria-label={t('card.linkInput')}
            placeholder={t('card.linkPlaceholder')}
            value={text}
            onChange={(e) => setText(e.target.value)}
          />
          <button className="btn btn-primary" disabled={busy || !text.trim()}>
            <Link2 size={14} aria-hidden="true" /> {t('card.link')}
          </button>
        </form>
        <h3 className="section-title">{t('card.searchEsoui')}</h3>
        <form
          className="row"
          onSubmit={(e) => {
            e.preventDefault();
            void search();
          }}
        >
          <input className="input grow" aria-label={t('card.searchEsoui')} value={query} onChange={(e) => setQuery(e.target.value)} />
          <button className="btn" disabled={busy || !query.trim()} aria-label={t('common.search')}>
            <Search size={14} aria-hidden="true" /> {t('common.search')}
          </button>
        </form>
        {results && results.list.length === 0 && <p className="muted">{t('card.noResults', { query: results.query })}</p>}
        {results && results.list.length > 0 && (
          <ul className="plain-list">
            {results.list.map((m) => (
              <li key={m.id} className="dep-entry">
                <span className="grow">
                  <span className="addon-name">
                    <GameText text={m.name} />
                  </span>{' '}
                  <span className="muted small">
                    <GameText text={m.author} /> · {m.version}
                  </span>
                </span>
                <button
                  className="btn btn-small"
                  disabled={busy}
                  onClick={() => void link(m.id, stripGameText(m.name))}
                  aria-label={t('card.linkTo', { name: stripGameText(m.name) })}
                >
                  <Link2 size={14} aria-hidden="true" /> {t('card.link')}
                </button>
              </li>
            ))}
          </ul>
        )}
      </Modal>
    </CardDialog>
  );
}

/** The unmanaged wizard's task for one folder: its stored candidates, each at 0.8. */
export function conflictTask(addon: Addon): UnmanagedMatchTask {
  const meta = addon.metadata;
  return {
    folderName: folderName(addon.installed_path),
    title: addon.manifest_name || meta.name || folderName(addon.installed_path),
    author: meta.author ?? '',
    version: meta.version ?? '',
    description: meta.description ?? '',
    matches: (meta.conflicts ?? []).map((c) => ({ addon: c, ratio: 0.8 })),
  };
}

/**
 * Switches an addon for the chosen character, or for every character: a
 * mixed or off switch turns on, an on switch off.
 */
export async function toggleEnabled(addon: Addon, name: string): Promise<void> {
  const { characterSettings, character } = useAddons.getState();
  const on = nextState(switchState(addon, characterSettings, character));
  const t = i18n.t.bind(i18n);
  try {
    await api.SetAddonEnabled(folderName(addon.installed_path), on, character || undefined);
    const who = character ? t('card.forCharacter', { character: characterLabel(character) }) : '';
    toast.success(t(on ? 'card.enabledToast' : 'card.disabledToast', { name, who }));
  } catch (e) {
    toast.error(`${t('card.toggleFailed')}${errorMessage(e)}`);
  }
  await useAddons.getState().fetchInstalled();
}

function MissingDependencies({ names }: { names: readonly string[] }) {
  const { t } = useTranslation();
  const [resolving, setResolving] = useState<string | null>(null);
  const resolve = async (name: string) => {
    setResolving(name);
    try {
      await openDependencyDialogFor([name], 'single');
    } catch (e) {
      toast.error(`${t('card.resolveFailed')}${errorMessage(e)}`);
    } finally {
      setResolving(null);
    }
  };
  return (
    <div className="ac-missing" data-testid="missing-dependencies">
      <span className="ac-missing-head">{t('card.missingDependencies')}</span>
      <ul className="ac-missing-list">
        {names.map((name) => (
          <li key={name}>
            <span className="ac-missing-name" title={name}>
              {name}
            </span>
            <button
              className="btn btn-small"
              disabled={resolving !== null}
              onClick={() => void resolve(name)}
              aria-label={t('card.autoInstallNamed', { name })}
            >
              {resolving === name ? t('card.resolving') : t('card.autoInstall')}
            </button>
          </li>
        ))}
      </ul>
      <span className="muted ac-hint">{t('card.autoInstallHint')}</span>
    </div>
  );
}

type Dialog = 'uninstall' | 'reinstall' | 'link' | null;

export function AddonCard({
  addon,
  update,
  onInstall,
  onUpdate,
  onRemove,
  onOpen,
  onIgnore,
  onReinstall,
  enableSwitch,
  linkControls,
  missingDependencies,
  extra,
}: {
  addon: Addon;
  update?: AddonMetadata;
  onInstall?: () => void;
  onUpdate?: () => void;
  /** Runs after the user confirmed, with the choice of deleting SavedVariables. */
  onRemove?: (removeSavedVariables: boolean) => void;
  onOpen?: () => void;
  /** Ignores the offered update. */
  onIgnore?: () => void;
  /** Runs after the user confirmed, with the choice of deleting SavedVariables first. */
  onReinstall?: (removeSavedVariables: boolean) => void;
  /** Shows the switch that enables the addon in the game's settings file. */
  enableSwitch?: boolean;
  /** Offers resolve-conflict and manual link for "Conflict" and "Unmanaged" folders. */
  linkControls?: boolean;
  /** Declared dependencies no installed addon satisfies, each with "Auto-Install". */
  missingDependencies?: readonly string[];
  /** A line of more controls above the actions (the addons inside the folder). */
  extra?: ReactNode;
}) {
  const { t } = useTranslation();
  const folder = folderName(addon.installed_path);
  const enabled = useAddons((s) => switchState(addon, s.characterSettings, s.character));
  // The card follows only its own task state, not every progress step of the queue.
  const taskState = useQueue((s) => addonTaskState(s.tasks, addon.metadata.id, folder));
  // Removals are marked by folder name, installs and updates by id.
  const installing = useAddons((s) => !!s.isInstalling[addon.metadata.id] || (!!folder && !!s.isInstalling[folder]));
  const upgrading = useAddons((s) => !!s.upgradingAddons[addon.metadata.id]);
  const [dialog, setDialog] = useState<Dialog>(null);
  const status = upgrading || taskState === 'upgrading' ? 'upgrading' : taskState === 'queued' ? 'queued' : update ? 'update_ready' : addon.status;
  const meta = addon.metadata;
  const rawName = meta.name || addon.manifest_name || folder;
  const name = stripGameText(rawName) || folder;
  const author = stripGameText(meta.author);
  const busy = installing || taskState !== null;
  const unlinked = addon.status === 'Conflict' || addon.status === 'Unmanaged';
  const close = () => setDialog(null);
  return (
    <div
      className="card addon-card"
      data-testid="addon-card"
      data-folder={folder || undefined}
      data-addon-id={meta.id || undefined}
      role="button"
      tabIndex={0}
      aria-label={name}
      onClick={onOpen}
      onKeyDown={(e) => {
        if (e.key === 'Enter' && e.target === e.currentTarget) onOpen?.();
      }}
    >
      <div className="addon-card-head">
        <div className="addon-card-title">
          <span className="addon-name ac-name" title={name}>
            <GameText text={rawName} />
          </span>
          <StatusBadge status={status} />
        </div>
        <div className="addon-meta">
          {author && (
            <span className="ac-author" title={author}>
              {t('card.by')} <GameText text={meta.author} />
            </span>
          )}
          <span className="addon-version" data-testid="addon-version">
            {meta.version}
            {update && (
              <>
                {' '}
                <ArrowRight size={12} aria-label={t('card.to')} /> <span className="ac-new-version">{update.version}</span>
              </>
            )}
          </span>
          <PinMark addon={addon} />
        </div>
      </div>
      {meta.description && <p className="addon-description">{plainText(meta.description)}</p>}
      {missingDependencies && missingDependencies.length > 0 && (
        <div onClick={(e) => e.stopPropagation()} onKeyDown={(e) => e.stopPropagation()}>
          <MissingDependencies names={missingDependencies} />
        </div>
      )}
      {extra && (
        <div className="ac-extra" onClick={(e) => e.stopPropagation()} onKeyDown={(e) => e.stopPropagation()}>
          {extra}
        </div>
      )}
      <div className="addon-actions ac-actions" onClick={(e) => e.stopPropagation()} onKeyDown={(e) => e.stopPropagation()}>
        {enableSwitch && addon.installed_path && (
          <button
            className={`ac-switch ${enabled}`}
            role="switch"
            aria-checked={enabled === 'mixed' ? 'mixed' : enabled === 'on'}
            aria-label={enabled === 'on' ? t('card.disable') : t('card.enable')}
            title={enabled === 'mixed' ? t('card.mixed') : enabled === 'on' ? t('card.disable') : t('card.enable')}
            data-state={enabled}
            onClick={() => void toggleEnabled(addon, name)}
          >
            <span className="ac-knob" />
          </button>
        )}
        <span className="grow" />
        {onInstall && (
          <button className="btn btn-primary btn-small" disabled={busy} onClick={onInstall}>
            <Download size={14} aria-hidden="true" /> {busy ? t('card.installing') : t('card.install')}
          </button>
        )}
        {onUpdate && update && (
          <button className="btn btn-primary btn-small" disabled={busy} onClick={onUpdate} aria-label={t('card.updateNamed', { name })}>
            <RefreshCw size={14} aria-hidden="true" /> {t('card.update')}
          </button>
        )}
        {onIgnore && update && (
          <button className="btn btn-small" disabled={busy} onClick={onIgnore} aria-label={t('card.ignoreNamed', { name })} title={t('card.ignore')}>
            <EyeOff size={14} aria-hidden="true" />
          </button>
        )}
        {linkControls && unlinked && (
          <>
            <button
              className="btn btn-small"
              onClick={() => useWizards.getState().openUnmanaged([conflictTask(addon)])}
              aria-label={t('card.resolveNamed', { name })}
              title={t('card.resolve')}
            >
              <Wand2 size={14} aria-hidden="true" />
            </button>
            <button className="btn btn-small" onClick={() => setDialog('link')} aria-label={t('card.linkManuallyNamed', { name })} title={t('card.linkManually')}>
              <Link2 size={14} aria-hidden="true" /> {t('card.linkManually')}
            </button>
          </>
        )}
        {enableSwitch && <PinToggle addon={addon} name={name} />}
        {onReinstall && meta.id && (
          <button className="btn btn-small" disabled={busy} onClick={() => setDialog('reinstall')} aria-label={t('card.reinstallNamed', { name })} title={t('card.reinstall')}>
            <RotateCcw size={14} aria-hidden="true" />
          </button>
        )}
        {onRemove && (
          <button className="btn btn-small" disabled={busy} onClick={() => setDialog('uninstall')} aria-label={t('card.uninstallNamed', { name })} title={t('card.uninstall')}>
            <Trash2 size={14} aria-hidden="true" />
          </button>
        )}
      </div>
      {dialog === 'uninstall' && onRemove && (
        <OptionConfirm
          title={t('card.uninstallTitle')}
          message={t('card.uninstallMessage', { name })}
          option={t('card.uninstallOption')}
          confirmLabel={t('card.uninstall')}
          onConfirm={onRemove}
          onClose={close}
        />
      )}
      {dialog === 'reinstall' && onReinstall && (
        <OptionConfirm
          title={t('card.reinstallTitle')}
          message={t('card.reinstallMessage', { name })}
          option={t('card.reinstallOption')}
          confirmLabel={t('card.reinstall')}
          onConfirm={onReinstall}
          onClose={close}
        />
      )}
      {dialog === 'link' && <ManualLinkDialog folder={folder} title={addon.manifest_name || name} onClose={close} />}
    </div>
  );
}
