// Impact Analysis: load impact of the installed addons.
import { useEffect, useState } from 'react';
import { api, errorMessage, type LoadMetrics } from '../api';
import { ViewHeader } from './common';

export function PerformanceView() {
  const [metrics, setMetrics] = useState<Record<string, LoadMetrics> | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [running, setRunning] = useState(false);
  const analyze = async () => {
    setRunning(true);
    setError(null);
    try {
      setMetrics((await api.AnalyzeLoadImpact()) ?? {});
    } catch (e) {
      setError(errorMessage(e));
    } finally {
      setRunning(false);
    }
  };
  useEffect(() => {
    void analyze();
  }, []);
  const rows = Object.entries(metrics ?? {}).sort((a, b) => b[1].impact_score - a[1].impact_score);
  return (
    <div className="view">
      <ViewHeader title="Performance & Diagnostics" />
      <div className="tabs" role="tablist">
        <button className="tab active" role="tab" aria-selected="true">
          Load Impact
        </button>
      </div>
      {running ? (
        <p className="muted">Analyzing SavedVariables and Lua files...</p>
      ) : error ? (
        <div className="card">
          <h3>Analysis Failed</h3>
          <p className="error-text">{error}</p>
          <button className="btn" onClick={() => void analyze()}>
            Retry Analysis
          </button>
        </div>
      ) : (
        <table className="table">
          <thead>
            <tr>
              <th>Addon</th>
              <th>Impact Score</th>
              <th>SavedVars</th>
              <th>Lua Files</th>
              <th>Measured Load</th>
            </tr>
          </thead>
          <tbody>
            {rows.map(([folder, m]) => (
              <tr key={folder}>
                <td>{folder}</td>
                <td>
                  {m.impact_level} ({m.impact_score})
                </td>
                <td>{(m.sv_size_bytes / 1024).toFixed(1)} KB</td>
                <td>{m.lua_file_count}</td>
                <td>{m.measured_load_ms ? `${m.measured_load_ms} ms` : 'N/A'}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}
