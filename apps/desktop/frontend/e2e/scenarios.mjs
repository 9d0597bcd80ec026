// The end-to-end scenarios, run in order on one page against one program.
// `needs` lists the backend methods a scenario cannot do without; `needsSetup`
// scenarios run on a finished setup (the runner writes one into the settings
// when the setup scenario could not finish it).
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { settings, eventually, toast, provider } from './helpers.mjs';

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
      // Before the setup the theme follows the system: the light picture of the wizard.
      await page.emulateMedia({ colorScheme: 'light' });
      await eventually(async () => (await page.getAttribute('html', 'data-theme')) === 'light', 'the light theme before setup', 3000)
        .then(() => shot('setup-wizard-light'))
        .catch(() => {});
      await page.emulateMedia({ colorScheme: 'dark' });
    },
  },
  {
    name: 'choosing the AddOns folder with a typed path (browser mode has no folder dialog)',
    needs: ['SelectAddonDir', 'GetShellInfo'],
    async run({ page, addonsDir, shot }) {
      await page.getByRole('button', { name: 'Browse' }).click();
      const prompt = page.getByTestId('path-prompt');
      await prompt.getByText('Select ESO AddOns Directory').waitFor();
      await prompt.locator('input').fill(addonsDir);
      await shot('path-prompt-dark');
      await prompt.getByRole('button', { name: 'OK' }).click();
      await eventually(async () => (await page.getByLabel('AddOns folder').inputValue()) === addonsDir, 'the typed folder in the row');
      assert.equal(await prompt.count(), 0);
    },
  },
  {
    name: 'the setup refuses a folder that does not exist, and offers to create one only in the game folder',
    needs: ['CheckAddonFolder', 'CreateAddonFolder'],
    async run({ page, addonsDir, shot }) {
      const gameRoot = path.dirname(path.dirname(addonsDir)); // .../Elder Scrolls Online
      const typo = path.join(path.dirname(gameRoot), 'Elder Scrols Onlin', 'live', 'AddOns');
      await page.getByLabel('AddOns folder').fill(typo);
      await page.getByRole('button', { name: 'Finish Setup' }).click();
      await toast(page, `Live: folder does not exist: ${typo}`);
      assert.equal(await page.locator('.sidebar').count(), 0, 'the setup must stay open');
      assert.equal(existsSync(path.dirname(path.dirname(typo))), false, 'nothing may be created for a mistyped path');

      // A missing AddOns folder inside the game's folder: the player is asked first.
      mkdirSync(path.join(gameRoot, 'pts'), { recursive: true });
      const pts = path.join(gameRoot, 'pts', 'AddOns');
      await page.getByLabel('AddOns folder').fill(pts);
      await page.getByRole('button', { name: 'Finish Setup' }).click();
      const dialog = page.getByTestId('confirm-dialog');
      await dialog.getByText(`folder does not exist: ${pts}`).waitFor();
      await shot('setup-create-folder-dark');
      await dialog.getByRole('button', { name: 'Cancel' }).click();
      assert.equal(existsSync(pts), false, 'cancelled: no folder');
      assert.equal(await page.locator('.sidebar').count(), 0, 'the setup must stay open');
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
      // The screens, not only the navigation, are German: "Meine Addons" heads a German page.
      await page.locator('.sidebar [data-view="installed"]').click();
      await page.locator('main h1', { hasText: 'Meine Addons' }).waitFor();
      await page.getByText('Verwalte deine installierten ESO-Addons.').waitFor();
      await shot('my-addons-de');
      await page.locator('.sidebar [data-view="browse"]').click();
      await page.locator('main h1', { hasText: 'Addons durchsuchen' }).waitFor();
      await page.getByRole('button', { name: 'Herunterladen und installieren' }).waitFor();
      await shot('browse-de');
      await page.evaluate(() => (window.location.hash = '#/settings/appearance'));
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
      // The first entries of each catalogue: the ESOUI one may be the large
      // fixture catalogue, ahead of the registry's few addons.
      let target = null;
      for (const p of providers) {
        const catalog = (await ctx.backend('BrowseAddons', '', p)).result ?? [];
        for (const entry of catalog.slice(0, 40)) {
          const details = (await ctx.backend('GetAddonDetails', entry.id)).result;
          if ((details?.dependencies ?? []).length > 0) {
            target = details;
            break;
          }
        }
        if (target) break;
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
      const installed = async () => (await ctx.backend('ListInstalledAddons')).result ?? [];
      const before = (await installed()).length;
      await dialog.getByRole('button', { name: 'Install with Dependencies' }).click();
      // The addon and its missing library both end up installed.
      await eventually(async () => {
        const now = await installed();
        return now.length >= before + 2 && now.some((a) => a.metadata?.id === target.id);
      }, 'the addon and its dependency to be installed', 20000);
      await shot('after-install-dark');
    },
  },
  {
    name: 'backup create, restore and delete with their confirmations',
    needsSetup: true,
    needs: ['GetBackups', 'QueueCreateBackup', 'QueueRestoreBackup', 'QueueDeleteBackup'],
    async run(ctx) {
      const { page, shot } = ctx;
      const count = async () => ((await ctx.backend('GetBackups')).result ?? []).length;
      const before = await count();
      await page.locator('.sidebar [data-view="backups"]').click();
      await page.locator('main h1', { hasText: 'Data Management' }).waitFor();
      await page.getByRole('button', { name: 'Open Folder' }).waitFor();
      await page.getByRole('button', { name: 'Create Backup' }).click();
      // The toast waits for the task: it tells that the backup exists.
      await toast(page, 'Backup created successfully!');
      await eventually(async () => (await count()) === before + 1, 'the new backup', 20000);
      const table = page.getByTestId('backups-table');
      await eventually(async () => (await table.locator('tbody tr').count()) === before + 1, 'the new row');
      const filename = (await table.locator('tbody tr').first().locator('td.filename').textContent()) ?? '';
      // The row of this backup, wherever later backups put it.
      const row = table.locator('tbody tr', { has: page.getByRole('button', { name: `Restore ${filename}` }) });
      assert.match((await row.locator('td').nth(2).textContent()) ?? '', /^(0 Bytes|[\d.]+ (Bytes|KB|MB|GB|TB))$/);
      await shot('view-backups-dark');

      // Escape closes the restore dialog without restoring.
      await row.getByRole('button', { name: `Restore ${filename}` }).click();
      const restoreDialog = page.getByTestId('restore-dialog');
      await restoreDialog.getByText('Warning: This will overwrite your current SavedVariables.', { exact: false }).waitFor();
      await restoreDialog.getByTestId('restore-summary').waitFor();
      await shot('backup-restore-confirm-dark');
      await page.keyboard.press('Escape');
      await eventually(async () => (await restoreDialog.count()) === 0, 'the dialog to close on Escape');
      // Nothing changed since the backup: nothing to restore.
      await row.getByRole('button', { name: `Restore ${filename}` }).click();
      await restoreDialog.getByText('there is nothing to restore', { exact: false }).waitFor();
      assert.equal(await restoreDialog.getByRole('button', { name: 'Restore', exact: true }).isDisabled(), true);
      await restoreDialog.getByRole('button', { name: 'Cancel' }).click();
      await eventually(async () => (await restoreDialog.count()) === 0, 'the dialog to close');

      // After a change the restore puts the file back, and keeps the folder it
      // replaced as an automatic backup.
      const svFile = path.join(path.dirname(ctx.addonsDir), 'SavedVariables', 'MapPins.lua');
      const original = readFileSync(svFile, 'utf8');
      writeFileSync(svFile, `${original}-- changed in game\n`);
      await row.getByRole('button', { name: `Restore ${filename}` }).click();
      await restoreDialog.locator('.restore-group[data-addon="MapPins"]').waitFor();
      await restoreDialog.getByRole('button', { name: 'Restore', exact: true }).click();
      await toast(page, `Restored ${filename}.`);
      await eventually(
        async () => (await page.locator('.task-row', { hasText: 'Restoring Backup' }).first().textContent())?.includes('Completed'),
        'the restore to complete',
      );
      await eventually(async () => readFileSync(svFile, 'utf8') === original, 'MapPins.lua restored');
      await eventually(async () => (await count()) === before + 2, 'the automatic backup made before the restore', 20000);

      await eventually(async () => !(await row.getByRole('button', { name: `Delete ${filename}` }).isDisabled()), 'the restore to finish', 20000);
      await row.getByRole('button', { name: `Delete ${filename}` }).click();
      const dialog = page.getByTestId('confirm-dialog');
      await dialog.getByText(`Are you sure you want to permanently delete the backup "${filename}"?`).waitFor();
      await dialog.getByRole('button', { name: 'Delete' }).click();
      await eventually(async () => (await count()) === before + 1, 'the backup to be deleted', 20000);
      const left = (await ctx.backend('GetBackups')).result ?? [];
      assert.equal(left.filter((b) => b.automatic).length >= 1, true, 'the automatic backup stays');
    },
  },
  {
    name: 'profile save, apply and delete',
    needsSetup: true,
    needs: ['ListProfiles', 'QueueSaveProfile', 'QueueApplyProfile', 'QueueDeleteProfile'],
    async run(ctx) {
      const { page, shot } = ctx;
      await page.locator('.sidebar [data-view="profiles"]').click();
      await page.locator('main h1', { hasText: 'Addon Profiles' }).waitFor();
      const save = page.getByRole('button', { name: 'Save Profile' });
      await page.getByLabel('Profile name').fill('   ');
      assert.equal(await save.isDisabled(), true, 'a name of spaces cannot be saved');
      await page.getByLabel('Profile name').fill('  Raid night ');
      await page.getByLabel('Profile name').press('Enter');
      await toast(page, 'Profile saved successfully!');
      const card = page.getByTestId('profile-card').filter({ hasText: 'Raid night' });
      await card.waitFor({ timeout: 20000 });
      assert.equal(((await ctx.backend('ListProfiles')).result ?? []).some((p) => p.name === 'Raid night'), true);
      await shot('view-profiles-dark');
      await eventually(async () => !(await card.getByRole('button', { name: 'Apply Loadout Raid night' }).isDisabled()), 'the save to finish', 20000);
      await card.getByRole('button', { name: 'Apply Loadout Raid night' }).click();
      const dialog = page.getByTestId('confirm-dialog');
      await dialog.getByText('This will overwrite your current AddOnSettings.txt file.', { exact: false }).waitFor();
      await dialog.getByRole('button', { name: 'Apply Loadout' }).click();
      await toast(page, 'Profile applied! Make sure to reload UI or restart the game.');
      await eventually(async () => !(await card.getByRole('button', { name: 'Delete Raid night' }).isDisabled()), 'the apply to finish', 20000);
      await card.getByRole('button', { name: 'Delete Raid night' }).click();
      await dialog.getByText('Are you sure you want to delete this profile? This cannot be undone.').waitFor();
      await dialog.getByRole('button', { name: 'Delete' }).click();
      await toast(page, 'Profile deleted');
      await page.getByText('No Profiles Found').waitFor({ timeout: 20000 });

      // A save that fails (no AddOnSettings.txt yet) is reported as a failure, never as a success.
      const settingsFile = path.join(path.dirname(ctx.addonsDir), 'AddOnSettings.txt');
      const kept = readFileSync(settingsFile);
      rmSync(settingsFile);
      try {
        await page.getByLabel('Profile name').fill('Without settings');
        await page.getByLabel('Profile name').press('Enter');
        await toast(page, 'Failed to save profile: AddOnSettings.txt not found');
        await shot('profile-save-failed-dark');
      } finally {
        writeFileSync(settingsFile, kept);
      }
    },
  },
  {
    name: 'task queue history and logs',
    needsSetup: true,
    async run({ page, shot }) {
      await page.locator('.sidebar [data-view="queue"]').click();
      await page.locator('main h1', { hasText: 'Task Queue' }).waitFor();
      const items = page.getByTestId('queue-item');
      if ((await items.count()) === 0) {
        await page.getByText('No tasks have been queued yet.').waitFor();
        return;
      }
      await page.getByText('Select a task to view its logs.').waitFor();
      await items.first().locator('.task-line').click();
      // Rows are ordered newest first and may move while tasks finish: look
      // for the selected row, not at the first one.
      await eventually(
        async () => (await page.locator('[data-testid="queue-item"] .task-line[aria-pressed="true"]').count()) === 1,
        'one selected task',
      );
      await eventually(async () => (await page.getByText('Select a task to view its logs.').count()) === 0, 'the log of the selected task');
      await shot('view-queue-logs-dark');
    },
  },
  {
    name: 'Backups, Profiles, Task Queue and About in the light theme',
    needsSetup: true,
    needs: ['SaveSettings', 'SetWindowTheme'],
    async run(ctx) {
      const { page, shot } = ctx;
      await page.evaluate(() => (window.location.hash = '#/settings/appearance'));
      await page.locator('[data-theme-choice="light"]').click();
      await eventually(async () => (await page.getAttribute('html', 'data-theme')) === 'light', 'the light theme');
      for (const [view, heading] of [
        ['backups', 'Data Management'],
        ['profiles', 'Addon Profiles'],
        ['queue', 'Task Queue'],
        ['about', 'Velkor'],
      ]) {
        await page.locator(`.sidebar [data-view="${view}"]`).click();
        await page.locator('main h1', { hasText: heading }).first().waitFor();
        await shot(`view-${view}-light`);
      }
      await page.evaluate(() => (window.location.hash = '#/settings/appearance'));
      await page.locator('[data-theme-choice="dark"]').click();
      await eventually(async () => (await settings(ctx)).theme === 'dark', 'dark to be saved');
    },
  },
];
