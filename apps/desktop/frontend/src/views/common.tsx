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
