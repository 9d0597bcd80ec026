// Pieces shared by the screens.
import type { ReactNode } from 'react';

export function ViewHeader({ title, line, actions }: { title: string; line?: string; actions?: ReactNode }) {
  return (
    <header className="view-header">
      <div>
        <h1>{title}</h1>
        {line && <p className="muted">{line}</p>}
      </div>
      {actions && <div className="view-actions">{actions}</div>}
    </header>
  );
}

export function Empty({ title, line }: { title: string; line?: string }) {
  return (
    <div className="empty">
      <h3>{title}</h3>
      {line && <p className="muted">{line}</p>}
    </div>
  );
}

const UNITS = ['Bytes', 'KB', 'MB', 'GB', 'TB'];

/** Bytes in 1024 steps with two decimals; "0 Bytes" for zero. */
export function formatBytes(bytes: number): string {
  if (!bytes) return '0 Bytes';
  const i = Math.min(UNITS.length - 1, Math.floor(Math.log(bytes) / Math.log(1024)));
  return `${parseFloat((bytes / 1024 ** i).toFixed(2))} ${UNITS[i]}`;
}
