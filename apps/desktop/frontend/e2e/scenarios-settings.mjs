// The Settings screen: section search, the number limits, the cloud prefix
// defaults, contexts, orphan clean-up and settings that outlive a restart.
// Every scenario puts back the settings it changed, for the files after this one.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { settings, eventually, toast } from './helpers.mjs';

const SECTIONS = [
  ['general', 'General'],
  ['appearance', 'Appearance'],
  ['directories', 'Game Directories'],
  ['backups', 'Backups & Cloud'],
  ['advanced', 'Advanced'],
];

/** The settings file as the program wrote it. */
function configFile(ctx) {
  return path.join(ctx.env.XDG_CONFIG_HOME, 'Velkor', 'config.json');
}

function readConfig(ctx) {
  return JSON.parse(readFileSync(configFile(ctx), 'utf8'));
}

/** Waits until the file on disk satisfies `check`. */
async function fileHolds(ctx, check, what) {
  await eventually(async () => check(readConfig(ctx)), what);
}

async function openSection(page, id) {
  await page.evaluate((s) => (window.location.hash = `#/settings/${s}`), id);
  const heading = SECTIONS.find(([s]) => s === id)[1];
  await page.locator('.settings-body h2', { hasText: heading }).first().waitFor();
}

/** Loads the page afresh and waits for the frame with its images (the pictures show the whole frame). */
async function reload(ctx) {
  await ctx.page.goto(ctx.url);
  await ctx.page.locator('.sidebar').waitFor();
  await eventually(() => ctx.page.evaluate(() => [...document.images].every((i) => i.complete)), 'the images of the page');
}

/**
 * Puts `keys` back to their values in `original` (the record read when the
 * scenario began), through the program, and reloads the page so that it shows them.
 */
async function restore(ctx, original, keys) {
  const current = await settings(ctx);
  const patch = Object.fromEntries(keys.map((k) => [k, original[k]]));
  const reply = await ctx.backend('SaveSettings', { ...current, ...patch });
  assert.equal(reply.error, undefined, `restoring the settings failed: ${reply.error}`);
  await reload(ctx);
}

/** A field of the Settings screen by its label. */
const field = (page, label) => page.locator('.settings-body').getByLabel(label, { exact: true });

async function setField(page, label, value) {
  const input = field(page, label);
  await input.fill(value);
  await input.press('Tab');
}

const ADVANCED_KEYS = ['queue_concurrent_downloads', 'queue_concurrent_update_checks', 'queue_concurrent_auto_links', 'queue_update_check_delay_ms'];
const BACKUP_KEYS = ['cloud_provider', 'cloud_backup_prefix', 's3_config', 'gdrive_token', 'backup_path'];
const RESTART_KEYS = ['enable_notifications', 'theme', 'queue_concurrent_auto_links', 'queue_update_check_delay_ms', 'cloud_provider', 'cloud_backup_prefix'];

/** A scenario body that gets the settings as they were and puts `keys` back afterwards, however it ends. */
function restoring(keys, body) {
  return async (ctx) => {
    const original = await settings(ctx);
    try {
      await body(ctx, original);
    } finally {
      await restore(ctx, original, keys);
    }
  };
}

export const scenarios = [
  {
    name: 'settings: the section search and the section links',
    needsSetup: true,
    needs: ['GetSettings'],
    async run(ctx) {
      const { page } = ctx;
      await openSection(page, 'general');
      const search = page.getByRole('searchbox', { name: 'Search settings...' });
      const shown = () => page.locator('.settings-nav .nav-item').allTextContents();
      const cases = [
        ['drive', ['Backups & Cloud']], // the keyword "google drive"
        ['THEME', ['Appearance']],
        ['game dir', ['Game Directories']], // the label
        ['savedvariables', ['Game Directories']],
        ['destructive', ['Advanced']],
        ['e', SECTIONS.map(([, label]) => label)],
      ];
      for (const [text, labels] of cases) {
        await search.fill(text);
        await eventually(async () => JSON.stringify(await shown()) === JSON.stringify(labels), `"${text}" to show ${labels.join(', ')}`);
        // The body shows the first match when the search hides the routed section.
        await page.locator('.settings-body h2', { hasText: labels[0] }).first().waitFor();
      }
      await search.fill('nothing like this');
      await page.getByText('No settings found.').waitFor();
      assert.equal((await shown()).length, 0);
      await search.press('Escape');
      await eventually(async () => (await shown()).length === SECTIONS.length, 'Escape to clear the search');

      // The sections are links of the fragment, reachable with the keyboard.
      await search.focus();
      for (const [id, label] of SECTIONS) {
        await page.keyboard.press('Tab');
        const focused = await page.evaluate(() => `${document.activeElement?.tagName} ${document.activeElement?.textContent}`);
        assert.equal(focused, `BUTTON ${label}`);
        await page.keyboard.press('Enter');
        await eventually(async () => (await page.evaluate(() => window.location.hash)) === `#/settings/${id}`, `#/settings/${id}`);
        await page.locator('.settings-nav [aria-current="page"]', { hasText: label }).waitFor();
      }
    },
  },
  {
    name: 'settings: the concurrency limits and the update check delay',
    needsSetup: true,
    needs: ['GetSettings', 'SaveSettings'],
    run: restoring(ADVANCED_KEYS, async (ctx, original) => {
      const { page } = ctx;
      await openSection(page, 'advanced');
      // [field, typed, shown and saved]: 1 to 10 for the pools, a field left
      // empty saves 3; 0 to 5000 in steps of 100 for the delay, empty saves 1000.
      const cases = [
        ['Concurrent Downloads', '15', 10, 'queue_concurrent_downloads'],
        ['Concurrent Downloads', '0', 1, 'queue_concurrent_downloads'],
        ['Concurrent Update Checks', '7', 7, 'queue_concurrent_update_checks'],
        ['Concurrent Update Checks', '', 3, 'queue_concurrent_update_checks'],
        ['Concurrent Auto-Links', '2', 2, 'queue_concurrent_auto_links'],
        ['Update Check Delay (ms)', '1549', 1500, 'queue_update_check_delay_ms'],
        ['Update Check Delay (ms)', '9000', 5000, 'queue_update_check_delay_ms'],
        ['Update Check Delay (ms)', '', 1000, 'queue_update_check_delay_ms'],
      ];
      for (const [label, typed, expected, key] of cases) {
        await setField(page, label, typed);
        await eventually(async () => (await field(page, label).inputValue()) === String(expected), `${label} to show ${expected}`);
        await fileHolds(ctx, (c) => c[key] === expected, `${key} = ${expected} in config.json`);
      }
      const input = field(page, 'Concurrent Downloads');
      assert.deepEqual(
        [await input.getAttribute('min'), await input.getAttribute('max'), await field(page, 'Update Check Delay (ms)').getAttribute('step')],
        ['1', '10', '100'],
      );
      await ctx.shot('settings-advanced-limits-dark');
    }),
  },
  {
    name: 'settings: the cloud prefix defaults for S3 and Google Drive, and the S3 secret',
    needsSetup: true,
    needs: ['GetSettings', 'SaveSettings'],
    run: restoring(BACKUP_KEYS, async (ctx, original) => {
      const { page } = ctx;
      await openSection(page, 'backups');
      await page.getByText('Auto-detect (~/.velkor/backups)').waitFor();
      const provider = field(page, 'Provider');
      const prefix = () => field(page, 'Cloud Folder / Prefix');
      const expectPrefix = async (value) => {
        await eventually(async () => (await prefix().inputValue()) === value, `the field to show "${value}"`);
        await fileHolds(ctx, (c) => c.cloud_backup_prefix === value, `cloud_backup_prefix "${value}" in config.json`);
      };

      await provider.selectOption('local');
      await fileHolds(ctx, (c) => c.cloud_provider === 'local', 'the local provider');
      assert.equal(await prefix().count(), 0, 'no prefix for local backups');

      // [provider, typed prefix (null: none typed), stored prefix]
      const cases = [
        ['s3', null, 'VelkorBackups/'],
        ['s3', 'team-a/', 'team-a/'],
        ['s3', '', 'VelkorBackups/'],
        ['gdrive', null, 'VelkorBackups'],
        ['gdrive', 'Saves', 'Saves'],
        ['gdrive', '   ', 'VelkorBackups'],
      ];
      for (const [p, typed, stored] of cases) {
        if ((await provider.inputValue()) !== p) await provider.selectOption(p);
        if (typed !== null) await setField(page, 'Cloud Folder / Prefix', typed);
        await expectPrefix(stored);
      }
      await page.getByRole('button', { name: 'Log In with Google' }).waitFor();
      await ctx.shot('settings-backups-gdrive-dark');

      // The secret goes into the program, never back into the page's field,
      // and is not readable in the file.
      await provider.selectOption('s3');
      await setField(page, 'Bucket Name', ' e2e-bucket ');
      await setField(page, 'Region', 'eu-central-1');
      const secret = field(page, 'Secret Key');
      assert.equal(await secret.getAttribute('type'), 'password');
      await setField(page, 'Secret Key', 'e2e-secret-value-1');
      await eventually(async () => (await settings(ctx)).s3_config?.secret_key === 'e2e-secret-value-1', 'the secret to be saved');
      await fileHolds(ctx, (c) => c.s3_config?.bucket === 'e2e-bucket' && c.s3_config?.region === 'eu-central-1', 'the S3 fields in config.json');
      assert.ok(!readFileSync(configFile(ctx), 'utf8').includes('e2e-secret-value-1'), 'the secret must not be stored in clear');
      assert.equal(await secret.inputValue(), '');
      await reload(ctx);
      await openSection(page, 'backups');
      assert.equal(await field(page, 'Secret Key').inputValue(), '');
      assert.equal(await field(page, 'Secret Key').getAttribute('placeholder'), 'Stored (type to replace)');
      await ctx.shot('settings-backups-s3-dark');
      await page.getByRole('button', { name: 'Clear Secret Key' }).click();
      await eventually(async () => (await settings(ctx)).s3_config?.secret_key === '', 'the secret to be cleared');

      // A stored Google token: "Re-Authenticate".
      const current = await settings(ctx);
      await ctx.backend('SaveSettings', { ...current, cloud_provider: 'gdrive', gdrive_token: '{"access_token":"e2e"}' });
      await reload(ctx);
      await openSection(page, 'backups');
      await page.getByText('Authenticated with Google Drive').waitFor();
      await page.getByRole('button', { name: 'Re-Authenticate' }).waitFor();
    }),
  },
  {
    name: 'settings: contexts with a refused name, folders and auto-detection',
    needsSetup: true,
    needs: ['GetSettings', 'SaveSettings', 'SelectAddonDir', 'SelectSavedVariablesDir', 'AutoDetectContexts', 'GetAvailableDrives'],
    run: restoring(['contexts', 'default_context'], async (ctx, original) => {
      const { page, home } = ctx;
      const games = path.join(home, 'Documents', 'Elder Scrolls Online');
      const euAddOns = path.join(games, 'eu', 'AddOns');
      const ptsAddOns = path.join(games, 'pts', 'AddOns');
      try {
        // A second try starts from the contexts this one found.
        if (original.contexts?.EU || original.contexts?.PTS) {
          const contexts = { ...original.contexts };
          delete contexts.EU;
          delete contexts.PTS;
          await ctx.backend('SaveSettings', { ...original, contexts });
          await reload(ctx);
        }
        mkdirSync(euAddOns, { recursive: true });
        await openSection(page, 'directories');
        const name = field(page, 'New Context Name');
        const add = page.getByRole('button', { name: 'Add Context' });
        for (const [typed, message] of [
          ['live', 'A context named "live" already exists.'],
          ['../elsewhere', 'A context name cannot contain'],
          ['   ', 'Enter a name for the context.'],
        ]) {
          await name.fill(typed);
          await add.click();
          await page.getByRole('alert').filter({ hasText: message }).waitFor();
          assert.equal(await page.getByTestId('path-prompt').count(), 0, 'a refused name asks for no folder');
        }
        await ctx.shot('settings-directories-refused-dark');

        // An accepted name asks for its AddOns folder (typed in browser mode).
        const prompt = page.getByTestId('path-prompt');
        await name.fill('EU');
        await name.press('Enter');
        await prompt.getByText('Select ESO AddOns Directory').waitFor();
        await prompt.locator('input').fill(euAddOns);
        await prompt.getByRole('button', { name: 'OK' }).click();
        const eu = page.getByRole('group', { name: 'EU', exact: true });
        await eu.waitFor();
        await fileHolds(ctx, (c) => c.contexts?.EU?.addon_path === euAddOns, 'the EU context in config.json');

        // Its SavedVariables folder: chosen, then cleared.
        const sv = eu.getByRole('group', { name: 'SavedVariables Folder' });
        await sv.getByRole('button', { name: 'Browse...' }).click();
        await prompt.getByText('Select ESO SavedVariables Directory').waitFor();
        await prompt.locator('input').fill(path.join(games, 'eu', 'SavedVariables'));
        await prompt.getByRole('button', { name: 'OK' }).click();
        await fileHolds(ctx, (c) => c.contexts?.EU?.saved_variables_path === path.join(games, 'eu', 'SavedVariables'), 'the SavedVariables folder');
        await sv.getByRole('button', { name: 'Clear' }).click();
        await fileHolds(ctx, (c) => c.contexts?.EU?.saved_variables_path === '', 'the SavedVariables folder to be cleared');
        await eu.getByRole('button', { name: 'Remove' }).click();
        await fileHolds(ctx, (c) => !c.contexts?.EU && c.contexts?.Live, 'EU to be removed');

        // Auto-detection finds the PTS folder once; the second scan finds nothing new.
        mkdirSync(ptsAddOns, { recursive: true });
        await page.getByRole('button', { name: 'Auto-Detect' }).click();
        await toast(page, 'Auto-detect found and updated 1 environment(s)!');
        await fileHolds(ctx, (c) => c.contexts?.PTS?.addon_path === ptsAddOns && c.contexts?.Live?.addon_path === original.contexts.Live.addon_path, 'PTS in config.json');
        await page.getByRole('group', { name: 'PTS', exact: true }).waitFor();
        await ctx.shot('settings-directories-detected-dark');
        await page.getByRole('button', { name: 'Auto-Detect' }).click();
        await toast(page, 'Scan complete. No new environments found.');
        await page.getByRole('group', { name: 'PTS', exact: true }).getByRole('button', { name: 'Remove' }).click();
        await fileHolds(ctx, (c) => !c.contexts?.PTS, 'PTS to be removed');
      } finally {
        rmSync(path.join(games, 'eu'), { recursive: true, force: true });
        rmSync(path.join(games, 'pts'), { recursive: true, force: true });
      }
    }),
  },
  {
    name: 'settings: Clean Up Orphans removes a library that nothing uses',
    needsSetup: true,
    needs: ['GetDependencyGraph', 'QueueRemove'],
    async run(ctx) {
      const { page, addonsDir } = ctx;
      const lib = path.join(addonsDir, 'LibOrphanE2E');
      mkdirSync(lib, { recursive: true });
      writeFileSync(path.join(lib, 'LibOrphanE2E.txt'), '## Title: LibOrphanE2E\n## Version: 1.0\n## IsLibrary: true\n');
      writeFileSync(path.join(lib, 'LibOrphanE2E.lua'), 'LibOrphanE2E = {}\n');
      await openSection(page, 'advanced');
      const graph = (await ctx.backend('GetDependencyGraph')).result;
      const count = (graph?.orphans ?? []).length;
      assert.ok(count >= 1, 'the new library must be an orphan');

      // Resetting the links asks first; Escape keeps them (later files use the managed addons).
      const dialog = page.getByTestId('confirm-dialog');
      await page.getByRole('button', { name: 'Reset All Addon Links' }).click();
      await dialog.getByRole('button', { name: 'Reset Links' }).waitFor();
      await page.keyboard.press('Escape');
      await eventually(async () => (await dialog.count()) === 0, 'Escape to close the confirmation');

      await page.getByRole('button', { name: 'Clean Up Orphans' }).click();
      await dialog.getByText(`${count} orphaned`, { exact: false }).waitFor();
      await dialog.getByText('LibOrphanE2E', { exact: false }).waitFor();
      await ctx.shot('settings-advanced-orphans-dark');
      // Cancel leaves it on disk.
      await dialog.getByRole('button', { name: 'Cancel' }).click();
      assert.equal(await dialog.count(), 0);
      assert.ok(existsSync(lib));

      await page.getByRole('button', { name: 'Clean Up Orphans' }).click();
      await dialog.getByRole('button', { name: 'Remove' }).click();
      await toast(page, `Successfully removed ${count} orphaned libraries.`);
      await eventually(async () => !existsSync(lib), 'the library folder to be removed from disk');
    },
  },
  {
    name: 'settings: edits survive a restart of the program',
    needsSetup: true,
    needs: ['GetSettings', 'SaveSettings'],
    run: restoring(RESTART_KEYS, async (ctx, original) => {
      const { page } = ctx;
      const notifications = !original.enable_notifications;
      // The edits follow each other without waiting for the saves in between.
      await openSection(page, 'general');
      await page.getByRole('switch', { name: 'Enable Desktop Notifications' }).click();
      await openSection(page, 'appearance');
      await page.locator('[data-theme-choice="midnight"]').click();
      await openSection(page, 'advanced');
      await setField(page, 'Concurrent Auto-Links', '6');
      await setField(page, 'Update Check Delay (ms)', '2500');
      await openSection(page, 'backups');
      await field(page, 'Provider').selectOption('gdrive');
      await setField(page, 'Cloud Folder / Prefix', 'RestartCheck');

      const holds = (c) =>
        c.enable_notifications === notifications &&
        c.theme === 'midnight' &&
        c.queue_concurrent_auto_links === 6 &&
        c.queue_update_check_delay_ms === 2500 &&
        c.cloud_provider === 'gdrive' &&
        c.cloud_backup_prefix === 'RestartCheck';
      await fileHolds(ctx, holds, 'every edit in config.json');

      await ctx.restart();
      await page.locator('.sidebar').waitFor();
      assert.ok(holds(readConfig(ctx)), 'the restart must keep the file');
      await eventually(async () => (await page.getAttribute('html', 'data-theme')) === 'midnight', 'the midnight theme after the restart');
      await openSection(page, 'general');
      assert.equal(await page.getByRole('switch', { name: 'Enable Desktop Notifications' }).isChecked(), notifications);
      await openSection(page, 'advanced');
      assert.equal(await field(page, 'Concurrent Auto-Links').inputValue(), '6');
      assert.equal(await field(page, 'Update Check Delay (ms)').inputValue(), '2500');
      await openSection(page, 'backups');
      assert.equal(await field(page, 'Provider').inputValue(), 'gdrive');
      assert.equal(await field(page, 'Cloud Folder / Prefix').inputValue(), 'RestartCheck');
    }),
  },
  {
    name: 'settings: every section in the dark and the light theme',
    needsSetup: true,
    needs: ['GetSettings', 'SaveSettings'],
    run: restoring(['theme', ...BACKUP_KEYS], async (ctx, original) => {
      const { page } = ctx;
      // S3 shows the most fields of the Backups section.
      await ctx.backend('SaveSettings', {
        ...original,
        cloud_provider: 's3',
        cloud_backup_prefix: 'VelkorBackups/',
        s3_config: { endpoint: 'http://127.0.0.1:9000', region: 'us-east-1', bucket: 'saves', access_key: 'AKIAEXAMPLE', secret_key: 'x' },
      });
      for (const theme of ['dark', 'light']) {
        const current = await settings(ctx);
        await ctx.backend('SaveSettings', { ...current, theme });
        await reload(ctx);
        await eventually(async () => (await page.getAttribute('html', 'data-theme')) === theme, `the ${theme} theme`);
        for (const [id] of SECTIONS) {
          await openSection(page, id);
          await ctx.shot(`settings-${id}-${theme}`);
        }
      }
    }),
  },
];
