import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { describe, expect, it, vi } from 'vitest';
import { backend } from '../test/fakeBridge';
import { ErrorBoundary } from './ErrorBoundary';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function Broken(): JSX.Element {
  throw new Error('addon list is not an array');
}

describe('error boundary', () => {
  it('shows the failure panel and logs the message with the component stack', () => {
    backend.reset();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const host = document.createElement('div');
    act(() =>
      createRoot(host).render(
        <ErrorBoundary>
          <Broken />
        </ErrorBoundary>,
      ),
    );
    expect(host.querySelector('h1')?.textContent).toBe('Something went wrong');
    expect(host.textContent).toContain('The application encountered an unexpected error. This issue has been logged.');
    expect(host.textContent).toContain('addon list is not an array');
    expect(host.querySelector('button')?.textContent).toBe('Reload Application');
    expect(backend.logs).toHaveLength(1);
    expect(backend.logs[0]?.level).toBe('error');
    expect(backend.logs[0]?.message).toMatch(/^Frontend rendering error: addon list is not an array\nStack: .*Broken/s);
  });
});
