// The side bar: product name, context switcher, navigation and the task list.
import {
  Activity,
  Archive,
  ChevronDown,
  ChevronRight,
  Compass,
  History as HistoryIcon,
  Info,
  Layers,
  ListTodo,
  Package,
  Settings as SettingsIcon,
} from 'lucide-react';
import { useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { isActive } from '../lib/taskProgress';
import { navigate, type View } from '../lib/router';
import { useAddons } from '../state/addons';
import { useQueue } from '../state/queue';
import { useSettings } from '../state/settings';
import { useUpdateReview } from '../state/updateReview';
import { withoutPinned } from '../lib/history';
import './safety.css';

function NavItem({
  view,
  current,
  icon,
  label,
  badge,
  onReselect,
  onBadge,
}: {
  view: View;
  current: View;
  icon: ReactNode;
  label: string;
  badge?: number;
  onReselect: () => void;
  /** A click on the badge itself (the button's own action does not run). */
  onBadge?: () => void;
}) {
  const { t } = useTranslation();
  const active = view === current;
  return (
    <button
      className={`nav-item ${active ? 'active' : ''}`}
      aria-current={active ? 'page' : undefined}
      data-view={view}
      onClick={() => {
        if (active) {
          onReselect();
          return;
        }
        // An addon's details belong to the screen they were opened on.
        useAddons.getState().openDetails(null);
        navigate(view);
      }}
    >
      {icon}
      <span className="nav-label">{label}</span>
      {!!badge && (
        <span
          className={`nav-badge ${onBadge ? 'nav-badge-action' : ''}`}
          aria-label={t('sidebar.updates', { count: badge })}
          title={onBadge ? t('safety.showUpdates') : undefined}
          onClick={
            onBadge
              ? (e) => {
                  e.stopPropagation();
                  onBadge();
                }
              : undefined
          }
        >
          {badge}
        </span>
      )}
    </button>
  );
}

function ContextSwitcher() {
  const { t } = useTranslation();
  const config = useSettings((s) => s.config);
  const active = useSettings((s) => s.activeContextName);
  const switchContext = useSettings((s) => s.switchContext);
  const names = Object.keys(config?.contexts ?? {});
  if (names.length <= 1) return null;
  return (
    <label className="context-switcher">
      <span className="muted small">{active || t('common.default')}</span>
      <select aria-label={t('sidebar.context')} value={active} onChange={(e) => void switchContext(e.target.value)}>
        {!names.includes(active) && <option value={active}>{active || t('common.default')}</option>}
        {names.map((name) => (
          <option key={name} value={name}>
            {name}
          </option>
        ))}
      </select>
    </label>
  );
}

function TaskList({ onOpenTask }: { onOpenTask: (id: string) => void }) {
  const { t } = useTranslation();
  const tasks = useQueue((s) => s.tasks);
  const [open, setOpen] = useState(true);
  const activeCount = tasks.filter(isActive).length;
  const newestFirst = [...tasks].reverse();
  return (
    <div className="task-list">
      <button className="task-list-head" onClick={() => setOpen(!open)} aria-expanded={open}>
        {open ? <ChevronDown size={14} aria-hidden="true" /> : <ChevronRight size={14} aria-hidden="true" />}
        <span>{t('common.tasks')}</span>
        <span className="count">{activeCount}</span>
      </button>
      {open && (
        <ul className="task-rows">
          {newestFirst.map((task) => (
            <li key={task.id}>
              <button
                className="task-row"
                onClick={() => {
                  useAddons.getState().openDetails(null);
                  onOpenTask(task.id);
                }}
              >
                <span className="task-name">{task.name}</span>
                <span className={`task-status status-${task.status}`}>{t(`status.${task.status}`, task.status)}</span>
                {task.progress && <span className="task-progress">{task.progress}</span>}
                {task.error && <span className="task-error">{task.error}</span>}
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

export function Sidebar({
  view,
  onReselect,
  onOpenTask,
}: {
  view: View;
  onReselect: () => void;
  onOpenTask: (id: string) => void;
}) {
  const { t } = useTranslation();
  const updates = useAddons((s) => s.updates.length);
  const item = (v: View, icon: ReactNode, label: string, badge?: number, onBadge?: () => void) => (
    <NavItem view={v} current={view} icon={icon} label={label} badge={badge} onReselect={onReselect} onBadge={onBadge} />
  );
  // The update badge opens the update list over My Addons.
  const reviewUpdates = () => {
    if (view !== 'installed') navigate('installed');
    const { updates: offered, installed } = useAddons.getState();
    useUpdateReview.getState().open(withoutPinned(offered, installed).map((u) => u.id));
  };
  return (
    <nav className="sidebar" aria-label={t('sidebar.main')}>
      <div className="brand">
        <img src="./velkor.svg" alt="" width={32} height={32} />
        <div>
          <div className="brand-name">Velkor</div> {/* i18n-exempt: the product's name */}
          <div className="brand-line">{t('sidebar.tagline')}</div>
        </div>
      </div>
      <ContextSwitcher />
      <div className="nav-group">
        {item('installed', <Package size={18} aria-hidden="true" />, t('nav.myAddons'), updates, reviewUpdates)}
        {item('browse', <Compass size={18} aria-hidden="true" />, t('nav.browse'))}
        {item('performance', <Activity size={18} aria-hidden="true" />, t('nav.impactAnalysis'))}
        {item('backups', <Archive size={18} aria-hidden="true" />, t('nav.backups'))}
        {item('profiles', <Layers size={18} aria-hidden="true" />, t('nav.profiles'))}
        {item('history', <HistoryIcon size={18} aria-hidden="true" />, t('history.nav'))}
        {item('queue', <ListTodo size={18} aria-hidden="true" />, t('nav.taskQueue'))}
      </div>
      <TaskList onOpenTask={onOpenTask} />
      <div className="nav-group nav-bottom">
        {item('settings', <SettingsIcon size={18} aria-hidden="true" />, t('nav.settings'))}
        {item('about', <Info size={18} aria-hidden="true" />, t('nav.about'))}
      </div>
    </nav>
  );
}
