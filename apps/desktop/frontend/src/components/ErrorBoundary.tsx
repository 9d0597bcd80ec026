// Catches rendering failures anywhere below it, logs them to the program and
// offers a reload.
import { Component, type ErrorInfo, type ReactNode } from 'react';
import { logLine } from '../bridge';
import i18n from '../i18n';

interface State {
  error: Error | null;
}

export const ERROR_LOG_PREFIX = 'Frontend rendering error: ';

export function errorLogLine(error: Error, componentStack: string | null | undefined): string {
  return `${ERROR_LOG_PREFIX}${error.message}\nStack: ${componentStack ?? ''}`;
}

export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: Error): State {
    return { error };
  }

  componentDidCatch(error: Error, info: ErrorInfo): void {
    logLine('error', errorLogLine(error, info.componentStack));
  }

  render() {
    if (!this.state.error) return this.props.children;
    return (
      <div className="fatal" role="alert">
        <div className="fatal-panel">
          <h1>{i18n.t('fatal.title')}</h1>
          <p>{i18n.t('fatal.line')}</p>
          <pre className="fatal-message">{this.state.error.message}</pre>
          <button className="btn btn-primary" onClick={() => window.location.reload()}>
            {i18n.t('fatal.reload')}
          </button>
        </div>
      </div>
    );
  }
}
