// The change history's parts of the addon card and the detail panel: the pin
// toggle and mark, and the previous versions with "Roll back to <version>".
import { Pin, PinOff, RotateCcw } from 'lucide-react';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { api, errorMessage, type Addon, type KeptVersion } from '../api';
import { formatDateTime } from '../lib/format';
import { toast } from '../lib/toast';
import { useAddons } from '../state/addons';
import { useHistory } from '../state/history';

async function setPinned(addon: Addon, pinned: boolean): Promise<void> {
  try {
    await api.SetAddonPinned(addon.metadata.id, pinned);
    if (pinned) useAddons.setState((s) => ({ updates: s.updates.filter((u) => u.id !== addon.metadata.id) }));
  } catch (e) {
    toast.error(errorMessage(e));
  }
  await useAddons.getState().fetchInstalled();
}

export function PinMark({ addon }: { addon: Addon }) {
  const { t } = useTranslation();
  if (!addon.metadata.pinned) return null;
  return (
    <span className="pin-mark" data-testid="pin-mark" title={t('history.pinnedNote')}>
      <Pin size={12} aria-hidden="true" /> {t('history.pinned')}
    </span>
  );
}

/** For managed addons only: the pin lives in the addon's metadata file. */
export function PinToggle({ addon, name, withLabel = false }: { addon: Addon; name: string; withLabel?: boolean }) {
  const { t } = useTranslation();
  if (!addon.metadata.id || !addon.installed_path || addon.status === 'Unmanaged') return null;
  const pinned = !!addon.metadata.pinned;
  const label = pinned ? t('history.unpin') : t('history.pin');
  return (
    <button
      className={`btn btn-small ${pinned ? 'active' : ''}`}
      aria-pressed={pinned}
      aria-label={`${label} ${name}`}
      title={label}
      onClick={() => void setPinned(addon, !pinned)}
    >
      {pinned ? <PinOff size={14} aria-hidden="true" /> : <Pin size={14} aria-hidden="true" />}
      {withLabel && ` ${label}`}
    </button>
  );
}

/** The versions the history keeps of an installed addon, each with "Roll back to <version>". */
export function PreviousVersions({ addon }: { addon: Addon }) {
  const { t } = useTranslation();
  const [kept, setKept] = useState<KeptVersion[] | null>(null);
  const key = addon.metadata.id || addon.installed_path;
  const entries = useHistory((s) => s.entries);
  useEffect(() => {
    let live = true;
    const which = addon.metadata.id || addon.installed_path.split(/[\\/]/).filter(Boolean).pop() || '';
    api
      .GetAddonVersions(which)
      .then((list) => live && setKept(list ?? []))
      .catch(() => live && setKept([]));
    return () => {
      live = false;
    };
  }, [key, addon.metadata.version, entries, addon.metadata.id, addon.installed_path]);
  if (kept === null) return null;
  const others = kept.filter((k) => k.version !== addon.metadata.version);
  const which = addon.metadata.id || addon.installed_path.split(/[\\/]/).filter(Boolean).pop() || '';
  return (
    <section className="dp-section" data-testid="previous-versions">
      <h3 className="section-title">{t('history.previousVersions')}</h3>
      {others.length === 0 ? (
        <p className="muted small">{t('history.noPreviousVersions')}</p>
      ) : (
        <div className="previous-versions">
          {others.map((k) => (
            <div key={k.version} className="row">
              <span>
                {k.version} <span className="muted small">({formatDateTime(k.time)})</span>
              </span>
              <button className="btn btn-small" onClick={() => void useHistory.getState().rollback(which, k.version)}>
                <RotateCcw size={13} aria-hidden="true" /> {t('history.rollBack', { version: k.version })}
              </button>
            </div>
          ))}
        </div>
      )}
    </section>
  );
}
