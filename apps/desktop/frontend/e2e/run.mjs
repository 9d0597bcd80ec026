// End-to-end tests of the page: the real `velkor` program in browser mode,
// the fake ESOUI site and registry, a temporary home, and Debian's chromium
// driven by playwright-core.
//
//   VELKOR_BIN=build/dev/apps/desktop/velkor \
//   VELKOR_FAKE_SERVICES=build/dev/tests/support/velkor-fake-services npm run e2e
//
// The Windows program under wine: VELKOR_BIN=<build>/apps/desktop/velkor.exe
// with VELKOR_WINE=<wine64> and WINEPREFIX=<a prefix of the run's own> (see
// scripts/test-windows-desktop). The temporary home then lies in the
// prefix's drive C, the program sees it as C:\..., and the scenarios of
// windows/scenarios.mjs run instead of the Linux set. There E2E_EDGE_RECORD
// names the record file of the stand-in msedge.exe the prefix's App Paths
// entry names (its scenario is skipped without it), and E2E_WINEDEBUG sets
// wine's WINEDEBUG for the program (default -all).
//
// Optional: VELKOR_ASSETS_DIR (serve this built page instead of the embedded
// one), E2E_OUT_DIR (screenshots; default: the build folder of VELKOR_BIN),
// CHROMIUM (the browser; default: chromium on PATH).
// Speed figures are printed as "speed:" lines; E2E_SPEED_GOALS=1 also fails a
// scenario whose figure misses its goal.
//
// A scenario that needs backend methods the program does not have yet is
// skipped with the names of those methods, one whose `skipUnless` names what
// it lacks with that. The last line is the summary.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync, readFileSync, readdirSync, existsSync, accessSync, copyFileSync, constants } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { scenarios as coreScenarios } from './scenarios.mjs';

// The shell's scenarios first, then every `scenarios-<area>.mjs` of this
// folder in name order; each file exports `scenarios` and starts from a
// finished setup (its first scenario has `needsSetup`).
async function loadScenarios() {
  const dir = path.dirname(fileURLToPath(import.meta.url));
  const only = process.env.E2E_ONLY ? new RegExp(process.env.E2E_ONLY, 'i') : null;
  // E2E_ONLY keeps the scenarios whose names match, plus the critical set-up ones.
  const pick = (all) => (only ? all.filter((s) => s.critical || only.test(s.name)) : all);
  if (process.env.VELKOR_WINE) return pick((await import(pathToFileURL(path.join(dir, 'windows', 'scenarios.mjs')).href)).scenarios);
  const files = readdirSync(dir).filter((f) => /^scenarios-[a-z0-9-]+\.mjs$/.test(f)).sort();
  const all = [...coreScenarios];
  for (const file of files) {
    const mod = await import(pathToFileURL(path.join(dir, file)).href);
    all.push(...mod.scenarios);
  }
  return pick(all);
}

const STEP_TIMEOUT_MS = 30000;

function fail(message) {
  console.error(`e2e: ${message}`);
  process.exit(2);
}

function findOnPath(names) {
  for (const dir of (process.env.PATH ?? '').split(path.delimiter)) {
    for (const name of names) {
      const candidate = path.join(dir, name);
      try {
        accessSync(candidate, constants.X_OK);
        return candidate;
      } catch {
        // not here
      }
    }
  }
  return null;
}

/** Starts a program and resolves with the first match of `pattern` in its output. */
function startAndWaitFor(file, args, env, pattern, label, timeoutMs = 30000) {
  return new Promise((resolve, reject) => {
    const child = spawn(file, args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
    let output = '';
    const timer = setTimeout(() => {
      reject(new Error(`${label} did not become ready within ${timeoutMs} ms; output:\n${output}`));
    }, timeoutMs);
    const onData = (chunk) => {
      output += chunk.toString();
      const match = pattern.exec(output);
      if (match) {
        clearTimeout(timer);
        resolve({ child, match, output: () => output });
      }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', (c) => {
      output += c.toString();
      if (process.env.E2E_VERBOSE) process.stderr.write(`[${label}] ${c}`);
    });
    child.on('error', (e) => {
      clearTimeout(timer);
      reject(e);
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`${label} exited with ${code} before it was ready; output:\n${output}`));
    });
  });
}

function stop(child) {
  if (!child || child.exitCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      resolve();
    }, 3000);
    child.once('exit', () => {
      clearTimeout(timer);
      resolve();
    });
    child.stdin?.end();
    child.kill('SIGTERM');
  });
}

/**
 * Where the program's files are: on Linux the temporary home itself; under
 * wine the prefix's drive C holds the home (the program sees C:\...) and the
 * user's application-data folders.
 */
function programSystem() {
  const wine = process.env.VELKOR_WINE;
  if (!wine) {
    return { wine: null, homeParent: tmpdir(), native: (p) => p, linux: (p) => p, configHome: (home) => path.join(home, '.config') };
  }
  const prefix = process.env.WINEPREFIX;
  if (!prefix || !existsSync(path.join(prefix, 'drive_c'))) fail(`VELKOR_WINE needs WINEPREFIX to name a wine prefix (got ${prefix})`);
  const driveC = path.join(path.resolve(prefix), 'drive_c');
  const users = readdirSync(path.join(driveC, 'users')).filter((u) => u !== 'Public');
  if (users.length !== 1) fail(`expected one user folder in ${driveC}/users, found: ${users.join(', ')}`);
  return {
    wine,
    prefix: path.resolve(prefix),
    homeParent: driveC,
    native: (p) => `C:\\${path.relative(driveC, p).split(path.sep).join('\\')}`,
    linux: (p) => {
      const m = /^[Cc]:\\(.*)$/.exec(p);
      if (!m) throw new Error(`not a path on drive C: ${p}`);
      return path.join(driveC, ...m[1].split('\\').filter(Boolean));
    },
    configHome: () => path.join(driveC, 'users', users[0], 'AppData', 'Roaming'),
    localAppData: path.join(driveC, 'users', users[0], 'AppData', 'Local'),
  };
}

async function main() {
  const bin = process.env.VELKOR_BIN;
  const fakes = process.env.VELKOR_FAKE_SERVICES;
  if (!bin || !fakes) fail('VELKOR_BIN and VELKOR_FAKE_SERVICES must name the programs');
  if (!existsSync(bin)) fail(`no program at VELKOR_BIN=${bin}`);
  if (!existsSync(fakes)) fail(`no program at VELKOR_FAKE_SERVICES=${fakes}`);
  const browserPath = process.env.CHROMIUM || findOnPath(['chromium', 'chromium-browser', 'google-chrome']);
  if (!browserPath) fail('chromium was not found on PATH (Debian: apt-get install chromium)');
  const outDir = path.resolve(process.env.E2E_OUT_DIR || path.join(path.dirname(path.resolve(bin)), '..', '..', 'frontend-e2e'));
  mkdirSync(outDir, { recursive: true });
  // Pictures of failures belong to one run only.
  for (const name of readdirSync(outDir)) if (/^FAILED-.*\.png$/.test(name)) rmSync(path.join(outDir, name));

  const sys = programSystem();
  const home = mkdtempSync(path.join(sys.homeParent, 'velkor-e2e-'));
  const configHome = sys.configHome(home);
  // Under wine the configuration folder is the prefix's: start it afresh.
  if (sys.wine) rmSync(path.join(configHome, 'Velkor'), { recursive: true, force: true });
  const addonsDir = path.join(home, 'Documents', 'Elder Scrolls Online', 'live', 'AddOns');
  mkdirSync(addonsDir, { recursive: true });
  // One SavedVariables file, so a backup holds something to restore.
  const savedVariablesDir = path.join(path.dirname(addonsDir), 'SavedVariables');
  mkdirSync(savedVariablesDir, { recursive: true });
  writeFileSync(path.join(savedVariablesDir, 'MapPins.lua'), 'MapPins_SavedVariables =\n{\n    ["Default"] = {},\n}\n');
  mkdirSync(path.join(home, 'Documents', 'Elder Scrolls Online', 'live', 'SavedVariables'), { recursive: true });
  writeFileSync(path.join(home, 'Documents', 'Elder Scrolls Online', 'live', 'AddOnSettings.txt'), '');
  mkdirSync(path.join(home, 'tmp'), { recursive: true });

  // Only what the programs need; no display, so `velkor` runs in browser mode,
  // and a browser opener that does nothing.
  const baseEnv = {
    PATH: process.env.PATH ?? '/usr/bin:/bin',
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local', 'share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    TMPDIR: path.join(home, 'tmp'),
    LANG: 'C.UTF-8',
    BROWSER: 'true',
    VELKOR_NO_BROWSER: '1',
  };
  if (sys.wine) {
    Object.assign(baseEnv, {
      WINEPREFIX: sys.prefix,
      WINEDEBUG: process.env.E2E_WINEDEBUG || '-all',
      LC_ALL: 'C.UTF-8',
      // No .NET or Gecko installers, no menu entries, never the host's browser.
      WINEDLLOVERRIDES: 'mscoree,mshtml=;winebrowser.exe,winemenubuilder.exe=d',
      // Dialogs are answered from this file, one line per dialog (written
      // before the program starts, see windows/scenarios.mjs).
      VELKOR_DIALOG_ANSWERS: sys.native(path.join(home, 'dialog-answers.txt')),
    });
    writeFileSync(path.join(home, 'dialog-answers.txt'), `${sys.native(addonsDir)}\n`);
  }
  // Sanitizer builds and libraries outside the default path keep working.
  for (const name of ['LD_LIBRARY_PATH', 'ASAN_OPTIONS', 'UBSAN_OPTIONS', 'TSAN_OPTIONS', 'LSAN_OPTIONS']) {
    if (process.env[name]) baseEnv[name] = process.env[name];
  }
  const logPath = path.join(home, 'velkor.log');
  const velkorArgs = ['--browser', '--log-path', sys.native(logPath)];
  // The command that starts the program with `args`.
  const command = (args) => (sys.wine ? [sys.wine, [bin, ...args]] : [bin, args]);

  let fakeServices;
  let velkor;
  let browser;
  const results = [];
  try {
    // The fakes print the environment that keeps the programs on them.
    const startFakes = async (extraEnv = {}) => {
      fakeServices = await startAndWaitFor(fakes, [], { ...baseEnv, ...extraEnv }, /^READY$/m, 'velkor-fake-services');
      const fakeEnv = {};
      for (const line of fakeServices.output().split('\n')) {
        const m = /^([A-Z][A-Z0-9_]*)=(.*)$/.exec(line.trim());
        if (m) fakeEnv[m[1]] = m[2];
      }
      return fakeEnv;
    };
    const env = { ...baseEnv, ...(await startFakes()) };
    if (process.env.VELKOR_ASSETS_DIR) env.VELKOR_ASSETS_DIR = path.resolve(process.env.VELKOR_ASSETS_DIR);

    const startVelkor = async () => {
      velkor = await startAndWaitFor(
        ...command(velkorArgs),
        env,
        /http:\/\/(?:127\.0\.0\.1|localhost):(\d+)\/\?token=([A-Za-z0-9_-]+)/,
        'velkor',
      );
      return velkor.match[0];
    };
    let url = await startVelkor();

    browser = await chromium.launch({
      executablePath: browserPath,
      headless: true,
      args: [
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
      ],
    });
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, colorScheme: 'dark' });
    const page = await context.newPage();
    page.setDefaultTimeout(STEP_TIMEOUT_MS);
    const pageErrors = [];
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    page.on('console', (m) => {
      if (m.type() === 'error' && process.env.E2E_VERBOSE) console.error(`[page] ${m.text()}`);
    });
    await page.goto(url);

    // Writes settings straight into the program's configuration file and starts
    // it again: how the later scenarios get a finished setup while the program
    // cannot save settings yet.
    const configFile = path.join(configHome, 'Velkor', 'config.json');
    const seedSettings = async (patch) => {
      await stop(velkor?.child);
      let current = {};
      try {
        current = JSON.parse(readFileSync(configFile, 'utf8'));
      } catch {
        // no file yet: the program's defaults
      }
      mkdirSync(path.dirname(configFile), { recursive: true });
      writeFileSync(configFile, JSON.stringify({ ...current, ...patch }, null, 2));
      url = await startVelkor();
      await page.goto(url);
    };

    const ctx = {
      page,
      get url() {
        return url;
      },
      home,
      addonsDir,
      outDir,
      env,
      bin,
      sys,
      configFile,
      logPath,
      /** The running program's process (wine's, under wine). */
      get child() {
        return velkor?.child;
      },
      /** Stops the program; `startVelkor` starts it again. */
      stopVelkor: () => stop(velkor?.child),
      startVelkor: async (args = velkorArgs, extraEnv = {}, pattern) => {
        velkor = await startAndWaitFor(
          ...command(args),
          { ...env, ...extraEnv },
          pattern ?? /http:\/\/(?:127\.0\.0\.1|localhost):(\d+)\/\?token=([A-Za-z0-9_-]+)/,
          'velkor',
        );
        if (!pattern) url = velkor.match[0];
        return velkor;
      },
      /** Makes `u` the page's address (after a start the caller found it by other means). */
      setURL(u) {
        url = u;
      },
      async shot(name) {
        await page.screenshot({ path: path.join(outDir, `${name}.png`) });
      },
      /** Calls a backend method from inside the page (with its cookie). */
      async backend(method, ...args) {
        return page.evaluate(
          async ([m, a]) => {
            const r = await fetch('/api/call', {
              method: 'POST',
              credentials: 'same-origin',
              headers: { 'Content-Type': 'application/json' },
              body: JSON.stringify({ id: 'e2e', method: m, args: a }),
            });
            return r.json();
          },
          [method, args],
        );
      },
      /** Methods of `names` the program does not know. Probed with too many arguments, so nothing runs. */
      async missing(names) {
        const out = [];
        for (const name of names) {
          const reply = await ctx.backend(name, ...Array(9).fill(null));
          if (typeof reply.error === 'string' && reply.error.startsWith('unknown method')) out.push(name);
        }
        return out;
      },
      /** Stops the program, starts it again on the same home and loads the page afresh. */
      async restart() {
        await stop(velkor?.child);
        url = await startVelkor();
        await page.goto(url);
      },
      /**
       * Starts the fake services again with `extraEnv` added to their
       * environment (e.g. VELKOR_FAKE_ESOUI_ADDONS), and the program on them;
       * called with nothing it brings back the usual fakes.
       */
      async restartServices(extraEnv = {}) {
        await stop(velkor?.child);
        await stop(fakeServices?.child);
        // What the program cached from the old fakes (ESOUI lists and details) goes with them.
        rmSync(path.join(configHome, 'Velkor', 'providers', 'esoui', 'cache'), { recursive: true, force: true });
        Object.assign(env, await startFakes(extraEnv));
        url = await startVelkor();
        await page.goto(url);
        await page.locator('.sidebar').waitFor();
      },
      /**
       * Starts a second `velkor` with a link; the running one receives it as
       * "velkor-uri". Resolves with the second process's exit status (null
       * when it had to be killed).
       */
      async sendLink(link, args = velkorArgs) {
        const child = spawn(...command([...args, link]), { env, stdio: 'ignore' });
        return new Promise((resolve) => {
          const timer = setTimeout(() => {
            child.kill('SIGKILL');
            resolve(null);
          }, 20000);
          child.on('exit', (code) => {
            clearTimeout(timer);
            resolve(code);
          });
        });
      },
    };

    const scenarios = await loadScenarios();
    const attempt = async (scenario) => {
      if (scenario.needsSetup) {
        const reply = await ctx.backend('GetSettings');
        if (reply.result && reply.result.setup_complete !== true) {
          await seedSettings({
            setup_complete: true,
            contexts: { Live: { name: 'Live', addon_path: sys.native(addonsDir), saved_variables_path: '' } },
            default_context: 'Live',
            // The consent dialog waits for an answer the program cannot save yet.
            update_check_prompted: true,
          });
          await page.locator('.sidebar').waitFor();
        }
      }
      pageErrors.length = 0;
      await scenario.run(ctx);
      if (pageErrors.length) throw new Error(`errors in the page: ${pageErrors.join('; ')}`);
    };
    for (const scenario of scenarios) {
      const started = Date.now();
      const missing = await ctx.missing(scenario.needs ?? []).catch(() => []);
      if (missing.length > 0) {
        results.push({ name: scenario.name, status: 'skipped', note: `waits for ${missing.join(', ')}` });
        continue;
      }
      // A scenario may name what it lacks (shared fixtures that are not there).
      const lacking = scenario.skipUnless?.();
      if (lacking) {
        results.push({ name: scenario.name, status: 'skipped', note: lacking });
        continue;
      }
      try {
        await attempt(scenario);
        results.push({ name: scenario.name, status: 'passed', note: `${Date.now() - started} ms` });
      } catch (e) {
        const first = String(e?.stack ?? e);
        await ctx.shot(`FAILED-${scenario.name.replace(/[^a-z0-9]+/gi, '-')}`).catch(() => {});
        if (scenario.critical || scenario.retry === false) {
          results.push({ name: scenario.name, status: 'failed', note: first });
          if (scenario.critical) break;
          continue;
        }
        // One more try on a freshly loaded page: on a loaded machine a step can
        // miss its time limit. The first failure is still printed, so a
        // scenario that only passes the second time stays visible.
        try {
          await page.goto(ctx.url);
          await page.locator('.sidebar, [data-testid=setup-wizard]').first().waitFor().catch(() => {});
          await attempt(scenario);
          results.push({
            name: scenario.name,
            status: 'passed',
            note: `${Date.now() - started} ms, second try; the first failed with:\n${first}`,
            retried: true,
          });
        } catch (e2) {
          results.push({ name: scenario.name, status: 'failed', note: `${String(e2?.stack ?? e2)}\nfirst try:\n${first}` });
          await ctx.shot(`FAILED-${scenario.name.replace(/[^a-z0-9]+/gi, '-')}-2`).catch(() => {});
        }
      }
    }
  } catch (e) {
    results.push({ name: 'start-up of the programs', status: 'failed', note: String(e?.stack ?? e) });
  } finally {
    await browser?.close().catch(() => {});
    await stop(velkor?.child);
    await stop(fakeServices?.child);
    // The program's log stays beside the screenshots for a look after a failure.
    if (existsSync(logPath)) copyFileSync(logPath, path.join(outDir, 'velkor.log'));
    rmSync(home, { recursive: true, force: true });
  }

  for (const r of results) {
    const mark = r.status === 'passed' ? 'PASS' : r.status === 'failed' ? 'FAIL' : 'SKIP';
    if (r.retried) {
      const [head, ...rest] = r.note.split('\n');
      console.log(`${mark} ${r.name} (${head})`);
      console.log(rest.join('\n').replace(/^/gm, '    '));
    } else {
      console.log(`${mark} ${r.name}${r.note ? ` (${r.status === 'failed' ? '' : r.note})` : ''}`);
      if (r.status === 'failed') console.log(r.note.replace(/^/gm, '    '));
    }
  }
  const count = (s) => results.filter((r) => r.status === s).length;
  console.log(`screenshots: ${outDir}`);
  const retried = results.filter((r) => r.retried).length;
  console.log(`e2e: ${count('passed')} passed${retried ? ` (${retried} on the second try)` : ''}, ${count('failed')} failed, ${count('skipped')} skipped`);
  process.exit(count('failed') > 0 ? 1 : 0);
}

main().catch((e) => fail(String(e?.stack ?? e)));
