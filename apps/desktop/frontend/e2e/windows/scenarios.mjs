// The Windows program (velkor.exe) under wine, driven by run.mjs with
// VELKOR_WINE set (scripts/test-windows-desktop): a focused set, in order on
// one page, over the same fake services as the Linux scenarios. The program
// sees the temporary home as C:\velkor-e2e-...; `ctx.sys.native` and
// `ctx.sys.linux` turn paths between the two sides.
//
// It runs `velkor.exe --browser` (browser mode's server; the address is
// printed because VELKOR_NO_BROWSER is set), so dialogs are the program's
// native ones, answered from the file VELKOR_DIALOG_ANSWERS names. The last
// scenarios start it without --browser, where it opens its window through
// the Edge that App Paths names: the stand-in msedge.exe of tests/windows,
// registered by the script, which records its arguments.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { eventually, settings, toast } from '../helpers.mjs';

async function result(ctx, method, ...args) {
  const reply = await ctx.backend(method, ...args);
  assert.equal(reply.error, undefined, `${method} failed: ${reply.error}`);
  return reply.result;
}

const installedList = async (ctx) => (await result(ctx, 'ListInstalledAddons')) ?? [];
const folderOf = (a) => (a.installed_path ?? '').split(/[\\/]/).filter(Boolean).pop() ?? '';
const settingsFile = (ctx) => path.join(path.dirname(ctx.addonsDir), 'AddOnSettings.txt');
const escape = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const cardNamed = (page, name) =>
  page.getByTestId('addon-card').filter({ has: page.locator('.addon-name', { hasText: new RegExp(`^${escape(name)}$`) }) });

async function openView(page, view, heading) {
  await page.locator(`.sidebar [data-view="${view}"]`).click();
  await page.locator('main h1', { hasText: heading }).first().waitFor();
}

async function setTheme(ctx, theme) {
  const { page } = ctx;
  await page.evaluate(() => (window.location.hash = '#/settings/appearance'));
  await page.locator(`[data-theme-choice="${theme}"]`).click();
  await eventually(async () => (await page.getAttribute('html', 'data-theme')) === theme, `the ${theme} theme`);
  await eventually(async () => (await settings(ctx)).theme === theme, `${theme} to be saved`);
}

/** An ESOUI catalogue entry without declared dependencies. */
async function plainEsouiAddon(ctx) {
  const providers = (await result(ctx, 'GetProviders')) ?? [];
  const esoui = providers.find((p) => p.id === 'esoui') ?? providers[0];
  for (const entry of ((await result(ctx, 'BrowseAddons', '', esoui)) ?? []).slice(0, 60)) {
    if (entry.id.startsWith('velkor:')) continue;
    const details = await result(ctx, 'GetAddonDetails', entry.id);
    if (details && (details.dependencies ?? []).length === 0) return { provider: esoui, details };
  }
  throw new Error('the fake catalogue needs an ESOUI addon without dependencies');
}

/** One request to the program's server with exactly these headers; resolves with the status. */
function rawRequest(port, { method = 'GET', pathAndQuery, headers = {}, body }) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: pathAndQuery, headers, setHost: false }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    });
    req.on('error', reject);
    req.setTimeout(10000, () => req.destroy(new Error(`no answer to ${method} ${pathAndQuery}`)));
    if (body) req.write(body);
    req.end();
  });
}

/** A value of the prefix's registry, through wine's reg.exe (null when absent). */
function registryValue(ctx, key, name) {
  const args = ['reg', 'query', key, ...(name ? ['/v', name] : ['/ve'])];
  const out = spawnSync(ctx.sys.wine, args, { env: ctx.env, encoding: 'utf8', timeout: 60000 });
  if (out.status !== 0) return null;
  const line = out.stdout.split(/\r?\n/).find((l) => /REG_SZ/.test(l));
  return line ? line.replace(/^\s*\S.*?\s+REG_SZ\s+/, '').trim() : null;
}

/** Waits for the program's process to end; its exit status. */
function exitOf(child, timeoutMs) {
  if (child.exitCode !== null) return Promise.resolve(child.exitCode);
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the program did not end within ${timeoutMs} ms`)), timeoutMs);
    child.once('exit', (code) => {
      clearTimeout(timer);
      resolve(code);
    });
  });
}

export const scenarios = [
  {
    name: 'windows: velkor.exe serves the page and starts into the setup wizard',
    critical: true,
    needs: ['GetSettings', 'GetShellInfo'],
    async run(ctx) {
      const { page, shot } = ctx;
      await page.getByText('Welcome to your new ESO Addon Manager').waitFor();
      // The Windows program's shell: a window with the system's dialogs.
      const info = await result(ctx, 'GetShellInfo');
      assert.equal(info.nativeDialogs, true, `shell info: ${JSON.stringify(info)}`);
      await shot('windows-setup-wizard-dark');
      await page.emulateMedia({ colorScheme: 'light' });
      await eventually(async () => (await page.getAttribute('html', 'data-theme')) === 'light', 'the light theme before setup', 5000);
      await shot('windows-setup-wizard-light');
      await page.emulateMedia({ colorScheme: 'dark' });
      // Registered at start: the link scheme points at this velkor.exe.
      const command = registryValue(ctx, 'HKCU\\Software\\Classes\\velkor\\shell\\open\\command');
      assert.match(command ?? '', /^"[A-Za-z]:\\.*velkor\.exe" "%1"$/, `registered command: ${command}`);
      assert.equal(registryValue(ctx, 'HKCU\\Software\\Classes\\velkor', 'URL Protocol'), '');
    },
  },
  {
    name: 'windows: the folder dialog chooses the AddOns folder and the setup finishes',
    critical: true,
    needs: ['SelectAddonDir', 'SaveSettings', 'SetActiveContext'],
    async run(ctx) {
      const { page } = ctx;
      const native = ctx.sys.native(ctx.addonsDir);
      // No typed-path prompt: the dialog answers with the first line of the answers file.
      await page.getByRole('button', { name: 'Browse' }).click();
      await eventually(async () => (await page.getByLabel('AddOns folder').inputValue()) === native, `${native} in the row`);
      assert.equal(await page.getByTestId('path-prompt').count(), 0, 'a native dialog needs no typed path');
      await page.getByRole('button', { name: 'Finish Setup' }).click();
      await page.locator('.sidebar').waitFor();
      const config = await settings(ctx);
      assert.equal(config.setup_complete, true);
      assert.equal(config.contexts?.Live?.addon_path, native);
      // The settings file is the roaming application-data folder's.
      assert.ok(existsSync(ctx.configFile), `no settings at ${ctx.configFile}`);
      const consent = page.getByTestId('update-consent');
      await consent.getByRole('button', { name: 'No, Thanks' }).click();
      await eventually(async () => (await settings(ctx)).update_check_prompted === true, 'the consent answer to be saved');
    },
  },
  {
    name: 'windows: install from the ESOUI catalogue into the AddOns folder',
    needsSetup: true,
    needs: ['GetProviders', 'BrowseAddons', 'GetAddonDetails', 'QueueDownload', 'ListInstalledAddons'],
    async run(ctx) {
      const { page, shot } = ctx;
      const { provider, details: target } = await plainEsouiAddon(ctx);
      await openView(page, 'browse', 'Browse Addons');
      const select = page.getByLabel('Provider', { exact: true });
      await eventually(async () => (await select.locator(`option[value="${provider.id}"]`).count()) === 1, 'the provider');
      if ((await select.inputValue()) !== provider.id) await select.selectOption(provider.id);
      await page.getByLabel('Search addons', { exact: true }).fill(target.name);
      const card = cardNamed(page, target.name);
      await card.getByRole('button', { name: 'Install' }).click();
      let addon;
      await eventually(async () => {
        addon = (await installedList(ctx)).find((a) => a.metadata?.id === target.id);
        return !!addon;
      }, 'the addon to be installed', 30000);
      // A Windows path inside the AddOns folder, with the addon's files and its metadata file.
      const native = ctx.sys.native(ctx.addonsDir);
      assert.ok(addon.installed_path.toLowerCase().startsWith(`${native.toLowerCase()}\\`), `installed at ${addon.installed_path}`);
      const folder = ctx.sys.linux(addon.installed_path);
      assert.ok(existsSync(path.join(folder, 'velkor.json')), `no velkor.json in ${folder}`);
      assert.equal(JSON.parse(readFileSync(path.join(folder, 'velkor.json'), 'utf8')).id, target.id);
      await card.locator('.badge', { hasText: /^Installed$/ }).waitFor();
      await shot('windows-browse-installed-dark');
      await page.getByLabel('Search addons', { exact: true }).fill('');
    },
  },
  {
    name: 'windows: the enable switch writes AddOnSettings.txt in the prefix',
    needsSetup: true,
    needs: ['SetAddonEnabled', 'ListInstalledAddons'],
    async run(ctx) {
      const { page, shot } = ctx;
      const addon = (await installedList(ctx)).find((a) => a.metadata?.id);
      assert.ok(addon, 'the install scenario leaves an installed addon');
      const folder = folderOf(addon);
      await openView(page, 'queue', 'Task Queue');
      await openView(page, 'installed', 'My Addons');
      const c = page.locator(`[data-testid=addon-card][data-folder="${folder}"]`);
      await c.waitFor();
      await shot('windows-my-addons-dark');
      const line = (on) => new RegExp(`^${escape(folder)} ${on ? 1 : 0}\\r?$`, 'm');
      if ((await c.getByRole('switch').getAttribute('aria-checked')) === 'true') {
        await c.getByRole('switch', { name: 'Disable Addon' }).click();
        await toast(page, `Disabled ${addon.metadata.name}. Type /reloadui in-game to apply.`);
      }
      await eventually(() => line(false).test(readFileSync(settingsFile(ctx), 'utf8')), `"${folder} 0" in AddOnSettings.txt`);
      await c.getByRole('switch', { name: 'Enable Addon' }).click();
      await toast(page, `Enabled ${addon.metadata.name}. Type /reloadui in-game to apply.`);
      await eventually(() => line(true).test(readFileSync(settingsFile(ctx), 'utf8')), `"${folder} 1" in AddOnSettings.txt`);
    },
  },
  {
    name: 'windows: backup create and restore',
    needsSetup: true,
    needs: ['GetBackups', 'QueueCreateBackup', 'QueueRestoreBackup'],
    async run(ctx) {
      const { page, shot } = ctx;
      const count = async () => ((await result(ctx, 'GetBackups')) ?? []).length;
      const before = await count();
      await openView(page, 'backups', 'Data Management');
      await page.getByRole('button', { name: 'Create Backup' }).click();
      await toast(page, 'Backup created successfully!');
      await eventually(async () => (await count()) === before + 1, 'the new backup', 30000);
      const table = page.getByTestId('backups-table');
      await eventually(async () => (await table.locator('tbody tr').count()) === before + 1, 'the new row');
      const filename = (await table.locator('tbody tr').first().locator('td.filename').textContent()) ?? '';
      const backup = ((await result(ctx, 'GetBackups')) ?? []).find((b) => (b.filename ?? b.name) === filename || JSON.stringify(b).includes(filename));
      assert.ok(backup, `GetBackups lists ${filename}`);
      await shot('windows-backups-dark');

      const svFile = path.join(path.dirname(ctx.addonsDir), 'SavedVariables', 'MapPins.lua');
      const original = readFileSync(svFile, 'utf8');
      writeFileSync(svFile, `${original}-- changed in game\n`);
      const row = table.locator('tbody tr', { has: page.getByRole('button', { name: `Restore ${filename}` }) });
      await row.getByRole('button', { name: `Restore ${filename}` }).click();
      const restoreDialog = page.getByTestId('restore-dialog');
      await restoreDialog.locator('.restore-group[data-addon="MapPins"]').waitFor();
      await restoreDialog.getByRole('button', { name: 'Restore', exact: true }).click();
      await toast(page, `Restored ${filename}.`);
      await eventually(async () => readFileSync(svFile, 'utf8') === original, 'MapPins.lua restored', 30000);
      // The folder it replaced is kept as an automatic backup.
      await eventually(async () => (await count()) === before + 2, 'the automatic backup made before the restore', 30000);
    },
  },
  {
    name: 'windows: a share link from a second velkor.exe start reaches the page through the pipe',
    needsSetup: true,
    needs: ['ParseShareLink', 'PreviewSharedAddons', 'BrowseAddons', 'GetProviders'],
    async run(ctx) {
      const { page, shot } = ctx;
      const providers = (await result(ctx, 'GetProviders')) ?? [];
      const esoui = providers.find((p) => p.id === 'esoui') ?? providers[0];
      const ids = ((await result(ctx, 'BrowseAddons', '', esoui)) ?? []).slice(0, 2).map((a) => a.id);
      assert.equal(ids.length, 2, 'the fake catalogue needs two addons');
      await openView(page, 'browse', 'Browse Addons');
      const link = `velkor://import?ids=${encodeURIComponent(ids.join(','))}&v=1`;
      // A plain flag and a capitalised look-alike come first: the first real link is taken.
      const status = await ctx.sendLink(link, ['--browser', 'VELKOR://ignored', 'velkor:/']);
      assert.equal(status, 0, 'the second start hands its link over and exits 0');
      const wizard = page.getByTestId('import-wizard');
      await wizard.waitFor();
      assert.equal(await wizard.locator('.import-row').count(), 2);
      await shot('windows-import-wizard-dark');
      await wizard.getByRole('button', { name: 'Cancel' }).click();
      // The running program is still the one serving the page.
      assert.equal(ctx.child.exitCode, null);
    },
  },
  {
    name: 'windows: requests without the token, or with a foreign Host or Origin, get 403',
    needsSetup: true,
    async run(ctx) {
      const u = new URL(ctx.url);
      const port = Number(u.port);
      const token = u.searchParams.get('token');
      const host = `127.0.0.1:${port}`;
      const call = JSON.stringify({ id: 'x', method: 'GetSettings', args: [] });
      const post = { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(call) };
      const cases = [
        ['page without a token', { pathAndQuery: '/', headers: { Host: host } }, 403],
        ['page with a wrong token', { pathAndQuery: `/?token=${'0'.repeat(token.length)}`, headers: { Host: host } }, 403],
        ['page with the token, foreign Host', { pathAndQuery: `/?token=${token}`, headers: { Host: `evil.example:${port}` } }, 403],
        ['call with the token from a foreign Origin', { method: 'POST', pathAndQuery: '/api/call', headers: { Host: host, Origin: 'http://evil.example', 'X-Velkor-Token': token, ...post }, body: call }, 403],
        ['call with the token to a foreign Host', { method: 'POST', pathAndQuery: '/api/call', headers: { Host: `evil.example:${port}`, 'X-Velkor-Token': token, ...post }, body: call }, 403],
        ['call with the token from the page\'s Origin', { method: 'POST', pathAndQuery: '/api/call', headers: { Host: host, Origin: `http://${host}`, 'X-Velkor-Token': token, ...post }, body: call }, 200],
        ['call without a token or cookie', { method: 'POST', pathAndQuery: '/api/call', headers: { Host: host, ...post }, body: call }, 403],
        ['events without a token', { pathAndQuery: '/api/events', headers: { Host: host } }, 403],
        // The token's page sets the cookie and sends the browser on to the address without it.
        ['page with the token', { pathAndQuery: `/?token=${token}`, headers: { Host: host } }, 302],
      ];
      for (const [what, request, expected] of cases) {
        assert.equal(await rawRequest(port, request), expected, what);
      }
    },
  },
  {
    name: 'windows: the page in the light and the dark theme',
    needsSetup: true,
    needs: ['SaveSettings', 'SetWindowTheme'],
    async run(ctx) {
      const { page, shot } = ctx;
      for (const theme of ['light', 'dark']) {
        await setTheme(ctx, theme);
        await openView(page, 'installed', 'My Addons');
        await page.getByTestId('addon-card').first().waitFor();
        await shot(`windows-my-addons-${theme}`);
        await openView(page, 'backups', 'Data Management');
        await page.getByTestId('backups-table').waitFor();
        await shot(`windows-backups-${theme}`);
      }
    },
  },
  {
    name: 'windows: without --browser the window is Edge in app mode, and closing the page ends the program',
    needsSetup: true,
    skipUnless: () => (process.env.E2E_EDGE_RECORD ? null : 'E2E_EDGE_RECORD does not name the stand-in Edge\'s record file'),
    async run(ctx) {
      const { page } = ctx;
      const record = process.env.E2E_EDGE_RECORD;
      rmSync(record, { force: true });
      await ctx.stopVelkor();
      // No --browser, no VELKOR_NO_BROWSER, no --log-path: the default log file.
      const defaultLog = path.join(path.dirname(ctx.configFile), 'velkor.log');
      rmSync(defaultLog, { force: true });
      // The window's size from the settings goes to Edge.
      const config = JSON.parse(readFileSync(ctx.configFile, 'utf8'));
      writeFileSync(ctx.configFile, JSON.stringify({ ...config, window_width: 1111, window_height: 777 }, null, 2));
      const running = await ctx.startVelkor([], { VELKOR_NO_BROWSER: '', VELKOR_FAKE_EDGE_RECORD: ctx.sys.native(record) }, /Starting Queue background worker/);
      await eventually(() => existsSync(record) && /^fetched /m.test(readFileSync(record, 'utf8')), 'the stand-in Edge to be started', 30000);
      const lines = readFileSync(record, 'utf8').split(/\r?\n/);
      const app = lines.find((l) => l.startsWith('--app='));
      assert.match(app ?? '', /^--app=http:\/\/127\.0\.0\.1:\d+\/\?token=[A-Za-z0-9_-]+$/, `arguments: ${lines.join(' | ')}`);
      const profile = lines.find((l) => l.startsWith('--user-data-dir='))?.slice('--user-data-dir='.length) ?? '';
      assert.equal(profile.toLowerCase(), `${ctx.sys.native(path.join(ctx.sys.localAppData, 'Velkor', 'Edge'))}`.toLowerCase());
      assert.ok(lines.includes('--no-first-run'), 'a profile of its own never shows first-run pages');
      assert.ok(lines.includes('--window-size=1111,777'), `the saved size: ${lines.join(' | ')}`);
      assert.match(lines.find((l) => l.startsWith('fetched ')) ?? '', /^fetched 200 /, 'the stand-in loads the page');
      // The page Edge would show works in a browser too.
      const address = app.slice('--app='.length);
      ctx.setURL(address);
      await page.goto(address);
      await page.locator('.sidebar').waitFor();
      // The log of the Windows program lands in roaming application data, Velkor\velkor.log.
      await eventually(() => existsSync(defaultLog) && readFileSync(defaultLog, 'utf8').includes('Opened the window in Microsoft Edge'), 'the default log file');
      // The page goes away: the program ends by itself, with status 0.
      await page.goto('about:blank');
      assert.equal(await exitOf(running.child, 30000), 0);
      assert.match(readFileSync(defaultLog, 'utf8'), /The page was closed/);
      assert.match(readFileSync(defaultLog, 'utf8'), /Application shutting down\.\.\./);
      // Back to browser mode for whatever comes next.
      await ctx.startVelkor();
      await page.goto(ctx.url);
      await page.locator('.sidebar').waitFor();
    },
  },
];
