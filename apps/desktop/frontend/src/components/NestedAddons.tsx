// Addons inside addon folders on My Addons: the count on the folder's card
// with the list it opens (collapsed until asked), a card of their own for
// search results, and the mark of which copy of a name the game loads.
import { ChevronDown, ChevronUp } from 'lucide-react';
import { useEffect, useId, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { Addon } from '../api';
import { displayName } from '../lib/addonFilter';
import { switchState } from '../lib/characters';
import { useAddons } from '../state/addons';
import { folderName } from '../lib/installedNames';
import { pathInParent } from '../lib/nestedAddons';
import { toggleEnabled } from './AddonCard';
import { plainText } from './RichText';
import './NestedAddons.css';

/** "Shadowed" on a copy the game does not load, "Loaded copy" on the one it loads. */
export function CopyMark({ addon, loaded }: { addon: Addon; loaded: ReadonlySet<string> }) {
  const { t } = useTranslation();
  const folder = folderName(addon.installed_path);
  if (addon.shadowed) {
    return (
      <span className="badge nested-shadowed" data-testid="copy-mark" title={t('nested.shadowedTitle', { folder, path: addon.shadowed_by ?? '' })}>
        {t('nested.shadowed')}
      </span>
    );
  }
  if (!loaded.has(addon.installed_path)) return null;
  return (
    <span className="badge nested-loaded" data-testid="copy-mark" title={t('nested.loadedTitle', { folder })}>
      {t('nested.loaded')}
    </span>
  );
}

function NestedSwitch({ addon }: { addon: Addon }) {
  const { t } = useTranslation();
  const name = displayName(addon);
  // The state of the character chosen on My Addons, as on the cards.
  const state = useAddons((s) => switchState(addon, s.characterSettings, s.character));
  const label = t(state === 'on' ? 'nested.disable' : 'nested.enable', { name: folderName(addon.installed_path) });
  return (
    <button
      className={`ac-switch ${state}`}
      role="switch"
      aria-checked={state === 'mixed' ? 'mixed' : state === 'on'}
      aria-label={label}
      title={label}
      onClick={(e) => {
        e.stopPropagation();
        void toggleEnabled(addon, name);
      }}
    >
      <span className="ac-knob" />
    </button>
  );
}

/** The count of a folder's nested addons; a click opens their list below the card. */
export function NestedAddonsToggle({ parent, nested, loaded }: { parent: Addon; nested: readonly Addon[]; loaded: ReadonlySet<string> }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLSpanElement>(null);
  const panelId = useId();
  const name = displayName(parent);
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (!ref.current?.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.stopPropagation();
        setOpen(false);
      }
    };
    document.addEventListener('mousedown', onDown);
    window.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('mousedown', onDown);
      window.removeEventListener('keydown', onKey, true);
    };
  }, [open]);
  if (nested.length === 0) return null;
  return (
    <span className="nested-anchor" ref={ref}>
      <button
        className="btn btn-small nested-count"
        aria-expanded={open}
        aria-controls={panelId}
        title={t(open ? 'nested.hide' : 'nested.show', { name })}
        data-testid="nested-count"
        onClick={() => setOpen(!open)}
      >
        {t('nested.count', { count: nested.length })}
        {open ? <ChevronUp size={14} aria-hidden="true" /> : <ChevronDown size={14} aria-hidden="true" />}
      </button>
      {open && (
        <div className="nested-panel" id={panelId} role="region" aria-label={t('nested.region', { name })} data-testid="nested-panel">
          <ul className="nested-list">
            {nested.map((a) => (
              <li key={a.installed_path} className="nested-row" data-folder={folderName(a.installed_path)}>
                <span className="nested-text">
                  <span className="addon-name nested-name" title={displayName(a)}>
                    {displayName(a)}
                  </span>
                  <span className="path nested-path" title={a.installed_path}>
                    {pathInParent(a)}
                    {a.metadata.version ? ` · ${a.metadata.version}` : ''}
                  </span>
                </span>
                <CopyMark addon={a} loaded={loaded} />
                <NestedSwitch addon={a} />
              </li>
            ))}
          </ul>
        </div>
      )}
    </span>
  );
}

/** A nested addon as a card of its own (a search found it): its switch and nothing to install or remove. */
export function NestedAddonCard({ addon, loaded }: { addon: Addon; loaded: ReadonlySet<string> }) {
  const { t } = useTranslation();
  const meta = addon.metadata;
  const name = displayName(addon);
  return (
    <div className="card addon-card nested-card" data-testid="addon-card" data-folder={folderName(addon.installed_path)} data-nested="true">
      <div className="addon-card-head">
        <div className="addon-card-title">
          <span className="addon-name ac-name" title={name}>
            {name}
          </span>
          <span className="badge badge-Nested">{t('nested.badge')}</span>
        </div>
        <div className="addon-meta">
          {meta.author && (
            <span className="ac-author" title={meta.author}>
              by {meta.author}
            </span>
          )}
          <span className="addon-version">{meta.version}</span>
        </div>
      </div>
      <span className="muted small nested-inside">
        {t('nested.inside', { parent: addon.parent ?? '' })} <span className="path">{pathInParent(addon)}</span>
      </span>
      {meta.description && <p className="addon-description">{plainText(meta.description)}</p>}
      <div className="addon-actions ac-actions">
        <NestedSwitch addon={addon} />
        <CopyMark addon={addon} loaded={loaded} />
      </div>
    </div>
  );
}

/**
 * What a top-level card shows of this: the count of the addons inside it and
 * its own copy mark; nothing for a folder with neither (the card keeps its
 * usual height).
 */
export function nestedOnCard(addon: Addon, nested: readonly Addon[], loaded: ReadonlySet<string>): JSX.Element | null {
  if (nested.length === 0 && !addon.shadowed && !loaded.has(addon.installed_path)) return null;
  return (
    <span className="nested-line">
      <NestedAddonsToggle parent={addon} nested={nested} loaded={loaded} />
      <CopyMark addon={addon} loaded={loaded} />
    </span>
  );
}

