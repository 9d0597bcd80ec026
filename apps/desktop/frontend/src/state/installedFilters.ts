// The search, filters and sort of My Addons. Kept outside the screen so that
// they survive a visit to another view, and so that the detail panel can ask
// My Addons for the dependents of a library.
import { create } from 'zustand';
import { NO_FILTERS, type FilterOptions } from '../lib/addonFilter';

export interface InstalledFilterState extends FilterOptions {
  setFilters(patch: Partial<FilterOptions>): void;
  clearFilters(): void;
}

export const useInstalledFilters = create<InstalledFilterState>((set) => ({
  ...NO_FILTERS,
  setFilters: (patch) => set(patch),
  clearFilters: () => set(NO_FILTERS),
}));
