// The end-to-end scenarios, run in order on one page against one program.
// `needs` lists the backend methods a scenario cannot do without; `needsSetup`
// scenarios run on a finished setup (the runner writes one into the settings
// when the setup scenario could not finish it).
import assert from 'node:assert/strict';

async function settings(ctx) {
  const reply = await ctx.backend('GetSettings');
  assert.equal(reply.error, undefined, `GetSettings failed: ${reply.error}`);
  return reply.result;
}

async function eventually(check, what, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      if (await check()) return;
    } catch (e) {
      last = e;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last}` : ''}`);
}

async function toast(page, text) {
  await page.locator('[data-sonner-toast]', { hasText: text }).first().waitFor();
}

async function provider(ctx) {
  const providers = (await ctx.backend('GetProviders')).result ?? [];
  return providers.find((p) => p.is_default) ?? providers[0] ?? { id: '', name: '' };
}

const VIEWS = [
  ['installed', 'My Addons'],
  ['browse', 'Browse Addons'],
  ['performance', 'Performance & Diagnostics'],
  ['backups', 'Data Management'],
  ['profiles', 'Addon Profiles'],
  ['queue', 'Task Queue'],
  ['settings', 'Settings'],
  ['about', 'Velkor'],
];

export const scenarios = [
  {
    name: 'start-up into the setup wizard',
    critical: true,
    needs: ['GetSettings'],
    async run({ page, shot }) {
      await page.getByText('Welcome to your new ESO Addon Manager').waitFor();
      assert.equal(await page.locator('.sidebar').count(), 0, 'the frame must not show before setup');
      assert.equal(await page.evaluate(() => window.location.hash), '#/installed');
      const csp = await page.locator('meta[http-equiv="Content-Security-Policy"]').getAttribute('content');
      assert.match(csp ?? '', /script-src 'self'/);
      // An inline script that found its way into the page does not run.
      const ran = await page.evaluate(async () => {
        const script = document.createElement('script');
        script.textContent = 'window.__inlineRan = true';
        document.head.append(script);
        await new Promise((r) => setTimeout(r, 50));
        return window.__inlineRan === true;
      });
      assert.equal(ran, false, 'the Content-Security-Policy must block inline scripts');
      await shot('setup-wizard-dark');
    },
  },
  {
    name: 'choosing the AddOns folder with a typed path (browser mode has no folder dialog)',
    needs: ['SelectAddonDir', 'GetShellInfo'],
    async run({ page, addonsDir, shot }) {
      await page.getByRole('button', { name: 'Browse' }).click();
      const prompt = page.getByTestId('path-prompt');
      await prompt.getByText('Select ESO AddOns Directory').waitFor();
      await prompt.getByLabel('Path').fill(addonsDir);
      await shot('path-prompt-dark');
      await prompt.getByRole('button', { name: 'OK' }).click();
      await eventually(async () => (await page.getByLabel('AddOns folder').inputValue()) === addonsDir, 'the typed folder in the row');
      assert.equal(await prompt.count(), 0);
    },
  },
  {
    name: 'finishing setup',
    needs: ['SaveSettings', 'SetActiveContext'],
    async run(ctx) {
      const { page, addonsDir } = ctx;
      await page.getByLabel('AddOns folder').fill(addonsDir);
      await page.getByRole('button', { name: 'Finish Setup' }).click();
      await page.locator('.sidebar').waitFor();
      await page.getByText('ESO Addon Manager').waitFor();
      const config = await settings(ctx);
      assert.equal(config.setup_complete, true);
      assert.equal(config.contexts?.Live?.addon_path, addonsDir);
      assert.equal(config.default_context, 'Live');
    },
  },
  {
    name: 'the update-consent dialog',
    needsSetup: true,
    needs: ['SaveSettings'],
    async run(ctx) {
      const { page, shot } = ctx;
      const dialog = page.getByTestId('update-consent');
      await dialog.waitFor();
      await dialog.getByText('Enable Automatic Updates?').waitFor();
      assert.equal(await dialog.locator('strong').allTextContents().then((t) => t.join('|')), 'ESOUI|Velkor CDN / GitLab');
      await shot('update-consent-dark');
      await dialog.getByRole('button', { name: 'No, Thanks' }).click();
      await toast(page, 'Automatic updates disabled.');
      await eventually(async () => {
        const c = await settings(ctx);
        return c.update_check_prompted === true && c.auto_check_updates === false;
      }, 'the consent answer to be saved');
      assert.equal(await dialog.count(), 0);
    },
  },
  {
    name: 'navigation to every view',
    needsSetup: true,
    async run({ page, shot }) {
      for (const [view, heading] of VIEWS) {
        await page.locator(`.sidebar [data-view="${view}"]`).click();
        await eventually(async () => (await page.evaluate(() => window.location.hash)).startsWith(`#/${view}`), `#/${view}`);
        await page.locator('main h1', { hasText: heading }).first().waitFor();
        assert.equal(await page.locator(`.sidebar [data-view="${view}"]`).getAttribute('aria-current'), 'page');
        await shot(`view-${view}-dark`);
      }
      // Unknown views show My Addons; settings sections are sub views.
      await page.evaluate(() => (window.location.hash = '#/nowhere'));
      await page.locator('main h1', { hasText: 'My Addons' }).waitFor();
      await page.evaluate(() => (window.location.hash = '#/settings/advanced'));
      await page.getByText('Queue Management & Rate Limiting').waitFor();
    },
  },
  {
    name: 'theme switch',
    needsSetup: true,
    needs: ['SaveSettings', 'SetWindowTheme'],
    async run(ctx) {
      const { page, shot } = ctx;
      await page.evaluate(() => (window.location.hash = '#/settings/appearance'));
      await page.locator('[data-theme-choice="light"]').click();
      await eventually(async () => (await page.getAttribute('html', 'data-theme')) === 'light', 'the light theme');
      const navy = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--color-navy').trim());
      assert.equal(navy, '#f3f4f6');
      await eventually(async () => (await settings(ctx)).theme === 'light', 'the theme to be saved');
      await shot('settings-appearance-light');
      await page.locator('.sidebar [data-view="installed"]').click();
      await page.locator('main h1', { hasText: 'My Addons' }).waitFor();
      await shot('view-installed-light');
      await page.locator('.sidebar [data-view="about"]').click();
      await shot('view-about-light');

      // "System" follows the preference while the page runs.
      await page.evaluate(() => (window.location.hash = '#/settings/appearance'));
      await page.locator('[data-theme-choice="system"]').click();
      await page.emulateMedia({ colorScheme: 'light' });
      await eventually(async () => (await page.getAttribute('html', 'data-theme')) === 'light', 'system -> light');
      await page.emulateMedia({ colorScheme: 'dark' });
      await eventually(async () => (await page.getAttribute('html', 'data-theme')) === 'dark', 'system -> dark');

      await page.locator('[data-theme-choice="midnight"]').click();
      await eventually(async () => (await page.getAttribute('html', 'data-theme')) === 'midnight', 'midnight');
      await page.locator('[data-theme-choice="dark"]').click();
      await eventually(async () => (await settings(ctx)).theme === 'dark', 'dark to be saved');
    },
  },
  {
    name: 'language switch to "de"',
    needsSetup: true,
    needs: ['SaveSettings'],
    async run(ctx) {
      const { page, shot } = ctx;
      await page.evaluate(() => (window.location.hash = '#/settings/appearance'));
      await page.getByLabel('Language', { exact: true }).selectOption('de');
      await page.locator('.sidebar [data-view="installed"]', { hasText: 'Meine Addons' }).waitFor();
      await page.locator('.sidebar', { hasText: 'Aufgabenwarteschlange' }).waitFor();
      await page.locator('main h1', { hasText: 'Einstellungen' }).waitFor();
      await page.getByText('Anzeigesprache').waitFor();
      assert.equal(await page.getAttribute('html', 'lang'), 'de');
      await eventually(async () => (await settings(ctx)).locale === 'de', 'the locale to be saved');
      await shot('settings-appearance-de');
      await page.getByLabel('Sprache', { exact: true }).selectOption('en');
      await page.locator('.sidebar [data-view="installed"]', { hasText: 'My Addons' }).waitFor();
    },
  },
  {
    name: 'a list share link arriving as "velkor-uri" opens the import wizard',
    needsSetup: true,
    needs: ['ParseShareLink', 'PreviewSharedAddons', 'BrowseAddons', 'GetProviders'],
    async run(ctx) {
      const { page, shot } = ctx;
      const catalog = (await ctx.backend('BrowseAddons', '', await provider(ctx))).result ?? [];
      assert.ok(catalog.length >= 2, 'the fake catalogue needs at least two addons');
      const ids = catalog.slice(0, 2).map((a) => a.id);
      await page.locator('.sidebar [data-view="browse"]').click();
      await ctx.sendLink(`velkor://import?ids=${encodeURIComponent(ids.join(','))}&v=1`);
      const wizard = page.getByTestId('import-wizard');
      await wizard.waitFor();
      assert.equal(await page.evaluate(() => window.location.hash), '#/installed');
      assert.equal(await wizard.locator('.import-row').count(), 2);
      await shot('import-wizard-dark');
      await wizard.getByRole('button', { name: 'Cancel' }).click();
    },
  },
  {
    name: 'an addon share link starts an install with the dependency dialog',
    needsSetup: true,
    needs: ['ParseShareLink', 'GetAddonDetails', 'SearchDependency', 'QueueDownload', 'ListInstalledAddons', 'BrowseAddons', 'GetProviders'],
    async run(ctx) {
      const { page, shot } = ctx;
      const providers = (await ctx.backend('GetProviders')).result ?? [];
      const catalog = [];
      for (const p of providers) catalog.push(...((await ctx.backend('BrowseAddons', '', p)).result ?? []));
      let target = null;
      for (const entry of catalog.slice(0, 40)) {
        const details = (await ctx.backend('GetAddonDetails', entry.id)).result;
        if ((details?.dependencies ?? []).length > 0) {
          target = details;
          break;
        }
      }
      assert.ok(target, 'the fake catalogue needs an addon that declares dependencies');
      await ctx.sendLink(`velkor://install/${target.id}`);
      await toast(page, 'Installing addon from share link...');
      const dialog = page.getByTestId('dependency-dialog');
      await dialog.waitFor();
      await dialog.getByText(`${target.name} depends on the following libraries.`).waitFor();
      await dialog.getByText('Missing Dependencies (Will be Installed)').waitFor();
      assert.equal(await page.evaluate(() => window.location.hash), '#/browse');
      await page.getByTestId('detail-panel').waitFor();
      await shot('dependency-dialog-dark');
      await dialog.getByRole('button', { name: 'Install with Dependencies' }).click();
      await eventually(async () => {
        const tasks = await page.evaluate(() => [...document.querySelectorAll('.task-row .task-name')].map((e) => e.textContent));
        return tasks.length >= 2;
      }, 'the downloads to be queued');
      await shot('after-install-dark');
    },
  },
];
