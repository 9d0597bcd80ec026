import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { describe, expect, it, vi } from 'vitest';
import '../i18n';
import { ConfirmDialog, type ConfirmRequest } from './ConfirmDialog';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe('confirmation dialog', () => {
  it('runs the action only from its confirm button, once; Escape and Cancel close it without the action', () => {
    const host = document.createElement('div');
    document.body.append(host);
    const root = createRoot(host);
    const onConfirm = vi.fn();
    let open = true;
    const request: ConfirmRequest = { title: 'Delete Backup', message: 'Sure?', confirmLabel: 'Delete', onConfirm };
    const render = () => act(() => root.render(<ConfirmDialog request={open ? request : null} onClose={() => ((open = false), render())} />));
    const button = (text: string) => [...host.querySelectorAll('button')].find((b) => b.textContent === text);

    render();
    expect(document.activeElement).toBe(button('Cancel'));
    act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    expect(host.querySelector('[role="dialog"]')).toBeNull();

    open = true;
    render();
    act(() => button('Cancel')?.click());
    expect(host.querySelector('[role="dialog"]')).toBeNull();
    expect(onConfirm).not.toHaveBeenCalled();

    open = true;
    render();
    expect(host.querySelector('[role="dialog"]')?.getAttribute('aria-labelledby')).toBeTruthy();
    act(() => button('Delete')?.click());
    expect(onConfirm).toHaveBeenCalledTimes(1);
    expect(host.querySelector('[role="dialog"]')).toBeNull();
  });
});
