import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';
import { closedDependencyDialog, useAddons } from '../state/addons';
import { meta } from '../test/records';
import { DependencyDialog } from './DependencyDialog';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  act(() => useAddons.setState({ dependencyDialog: closedDependencyDialog }));
  document.body.innerHTML = '';
});

function show(variant: 'install' | 'single', addonName: string) {
  act(() =>
    useAddons.setState({
      dependencyDialog: {
        isOpen: true,
        addonName,
        dependencies: [{ status: 'available', metadata: meta({ id: '2184', name: 'LibHistoire', author: '|cFF6A00sirinsidiator|r' }) }],
        isUrlInstall: true,
        urlOrId: variant === 'single' ? '2184' : '99',
        hasParentAddon: variant === 'install',
        variant,
      },
    }),
  );
  const host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  act(() => root!.render(<DependencyDialog />));
  return document.querySelector('[data-testid=dependency-dialog]') as HTMLElement;
}

describe('the dependency dialog', () => {
  it('for one missing library names no parent: the library is not its own dependency', () => {
    const dialog = show('single', 'LibHistoire');
    expect(dialog.querySelector('h2')?.textContent).toBe('Install Missing Library');
    expect(dialog.textContent).not.toContain('LibHistoire depends on');
    expect(dialog.textContent).toContain('An installed addon needs LibHistoire');
    expect(dialog.textContent).toContain('by sirinsidiator');
  });

  it('for an addon lists its libraries under it', () => {
    const dialog = show('install', 'Harvest Map');
    expect(dialog.querySelector('h2')?.textContent).toBe('Dependencies Required');
    expect(dialog.textContent).toContain('Harvest Map depends on the following libraries.');
  });
});
