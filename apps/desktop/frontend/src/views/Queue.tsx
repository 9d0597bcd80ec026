// Task Queue: every background operation with its log.
import { useTranslation } from 'react-i18next';
import { isActive } from '../lib/taskProgress';
import { navigate } from '../lib/router';
import { useQueue } from '../state/queue';
import { Empty, ViewHeader } from './common';
import type { Task } from '../api';

export function QueueView({ selectedId }: { selectedId: string }) {
  const { t } = useTranslation();
  const tasks = useQueue((s) => s.tasks);
  const newest = [...tasks].reverse();
  const active = newest.filter(isActive);
  const history = newest.filter((x) => !isActive(x));
  const selected = tasks.find((x) => x.id === selectedId);
  const row = (task: Task) => (
    <li key={task.id}>
      <button className={`task-line ${task.id === selectedId ? 'selected' : ''}`} onClick={() => navigate('queue', task.id)}>
        <span className="task-name">{task.name}</span>
        <span className="muted small">{task.type}</span>
        <span className={`task-status status-${task.status}`}>{t(`status.${task.status}`, task.status)}</span>
        <span className="task-progress">{task.progress}</span>
        {task.status === 'Running' && (
          <span
            role="button"
            className="btn btn-small"
            onClick={(e) => {
              e.stopPropagation();
              void useQueue.getState().cancel(task.id);
            }}
          >
            {t('common.cancel')}
          </span>
        )}
      </button>
    </li>
  );
  return (
    <div className="view">
      <ViewHeader title="Task Queue" line="View the complete history of all background operations." />
      <h2 className="section-title">All Tasks ({tasks.length})</h2>
      {tasks.length === 0 ? (
        <Empty title="No tasks have been queued yet." />
      ) : (
        <div className="queue-layout">
          <div>
            <h3 className="section-title">Active &amp; Queued</h3>
            <ul className="plain-list">{active.map(row)}</ul>
            <h3 className="section-title">History</h3>
            <ul className="plain-list">{history.map(row)}</ul>
          </div>
          <div className="card">
            <h3 className="section-title">Execution Logs</h3>
            {!selected ? (
              <p className="muted">{t('task.selectLogs')}</p>
            ) : selected.logs.length === 0 ? (
              <p className="muted">{t('task.noLogs')}</p>
            ) : (
              <pre className="logs">{selected.logs.join('\n')}</pre>
            )}
          </div>
        </div>
      )}
    </div>
  );
}
