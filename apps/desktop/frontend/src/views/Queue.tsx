// Task Queue: every background operation with its log. Active and queued tasks
// first, then the history, both newest first; a running task can be cancelled.
import { X } from 'lucide-react';
import { useEffect, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { isActive } from '../lib/taskProgress';
import { navigate } from '../lib/router';
import { useQueue } from '../state/queue';
import { Empty, ViewHeader } from './common';
import type { Task } from '../api';

export function QueueView({ selectedId }: { selectedId: string }) {
  const { t } = useTranslation();
  const tasks = useQueue((s) => s.tasks);
  // The backend lists tasks in the order they were added.
  const newest = [...tasks].reverse();
  const active = newest.filter(isActive);
  const history = newest.filter((x) => !isActive(x));
  const selected = tasks.find((x) => x.id === selectedId);
  // The log follows its newest line while the task runs.
  const logRef = useRef<HTMLPreElement>(null);
  const logs = selected?.logs ?? [];
  const logCount = logs.length;
  useEffect(() => {
    const box = logRef.current;
    if (box) box.scrollTop = box.scrollHeight;
  }, [selectedId, logCount]);

  const row = (task: Task) => {
    const isSelected = task.id === selectedId;
    const status = t(`status.${task.status}`, task.status);
    return (
      <li key={task.id} className="queue-item" data-testid="queue-item">
        <button
          className={`task-line ${isSelected ? 'selected' : ''}`}
          aria-pressed={isSelected}
          aria-label={`${task.name}, ${task.type}, ${status}${task.progress ? `, ${task.progress}` : ''}`}
          onClick={() => navigate('queue', isSelected ? '' : task.id)}
        >
          <span className="task-name">{task.name}</span>
          <span className={`task-status status-${task.status}`}>{status}</span>
          <span className="task-meta">
            <span className="muted">{task.type}</span>
            {task.progress && <span className="task-progress">{task.progress}</span>}
          </span>
          {task.status === 'Failed' && task.error && <span className="task-error">{task.error}</span>}
        </button>
        {task.status === 'Running' && (
          <button
            className="btn btn-small"
            aria-label={`${t('common.cancel')} ${task.name}`}
            title={t('common.cancel')}
            onClick={() => void useQueue.getState().cancel(task.id)}
          >
            <X size={14} aria-hidden="true" /> {t('common.cancel')}
          </button>
        )}
      </li>
    );
  };

  return (
    <div className="view">
      <ViewHeader title={t('nav.taskQueue')} line={t('queue.line')} />
      <h2 className="section-title">{t('queue.all', { count: tasks.length })}</h2>
      {tasks.length === 0 ? (
        <Empty title={t('queue.empty')} />
      ) : (
        <div className="queue-layout">
          <div>
            <h3 className="section-title">{t('queue.active')}</h3>
            {active.length === 0 ? (
              <p className="muted small queue-empty-line">{t('import.none')}</p>
            ) : (
              <ul className="plain-list" aria-label={t('queue.active')}>
                {active.map(row)}
              </ul>
            )}
            <h3 className="section-title">{t('queue.history')}</h3>
            {history.length === 0 ? (
              <p className="muted small queue-empty-line">{t('import.none')}</p>
            ) : (
              <ul className="plain-list" aria-label={t('queue.history')}>
                {history.map(row)}
              </ul>
            )}
          </div>
          <section className="card queue-logs" aria-label={t('queue.logs')}>
            <h3 className="section-title">{t('queue.logs')}</h3>
            {!selected ? (
              <p className="muted">{t('task.selectLogs')}</p>
            ) : (
              <>
                <p className="small">
                  <strong>{selected.name}</strong> <span className="muted">{selected.type}</span>
                </p>
                {logs.length === 0 ? (
                  <p className="muted">{t('task.noLogs')}</p>
                ) : (
                  <pre className="logs" data-testid="task-logs" tabIndex={0} ref={logRef} aria-label={t('queue.logs')}>
                    {logs.join('\n')}
                  </pre>
                )}
              </>
            )}
          </section>
        </div>
      )}
    </div>
  );
}
