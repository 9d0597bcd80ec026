// A search field with optional choice lists, shared by the filters of the
// diagnostics tabs.
import { Search } from 'lucide-react';

export interface FilterChoice {
  label: string;
  value: string;
  /** The first entry is the "everything" choice, with an empty value. */
  options: ReadonlyArray<[value: string, label: string]>;
  onChange(value: string): void;
}

export function FilterBar({
  query,
  onQuery,
  placeholder,
  choices = [],
  summary,
}: {
  query: string;
  onQuery(query: string): void;
  placeholder: string;
  choices?: FilterChoice[];
  summary?: string;
}) {
  return (
    <div className="toolbar filter-bar">
      <label className="search">
        <Search size={14} aria-hidden="true" />
        <input aria-label={placeholder} placeholder={placeholder} value={query} onChange={(e) => onQuery(e.target.value)} />
      </label>
      {choices.map((c) => (
        <select key={c.label} aria-label={c.label} value={c.value} onChange={(e) => c.onChange(e.target.value)}>
          {c.options.map(([value, label]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </select>
      ))}
      {summary && <span className="muted small filter-summary">{summary}</span>}
    </div>
  );
}
