// Browse and the author dialog: install from a card with a dependency, the
// direct install panel, following an author, and on a generated catalogue of
// 5,000 addons the sorts, categories, paging by 30 and the time a search
// keystroke takes to reach the screen.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { settings, eventually, toast } from './helpers.mjs';

const LARGE_CATALOGUE = 5000;
const collator = new Intl.Collator(undefined, { sensitivity: 'base', numeric: true });
const addonCount = (n) => `${n} ${n === 1 ? 'addon' : 'addons'}`;

async function result(ctx, method, ...args) {
  const reply = await ctx.backend(method, ...args);
  assert.equal(reply.error, undefined, `${method} failed: ${reply.error}`);
  return reply.result;
}

const installedList = async (ctx) => (await result(ctx, 'ListInstalledAddons')) ?? [];
const folderOf = (a) => (a.installed_path ?? '').split(/[\\/]/).filter(Boolean).pop() ?? '';

/** Removes the addons with these ids (and folders) when installed, and waits until they are gone. */
async function uninstall(ctx, matches) {
  const victims = (await installedList(ctx)).filter(matches);
  if (victims.length === 0) return;
  await result(ctx, 'QueueRemove', victims.map((a) => a.metadata.id).filter(Boolean), false);
  await eventually(async () => !(await installedList(ctx)).some(matches), 'the earlier install to be removed');
}

async function openBrowse(page) {
  await page.locator('.sidebar [data-view="browse"]').click();
  await page.locator('main h1', { hasText: 'Browse Addons' }).waitFor();
}

async function chooseProvider(page, id) {
  const select = page.getByLabel('Provider', { exact: true });
  await eventually(async () => (await select.locator(`option[value="${id}"]`).count()) === 1, `provider ${id} in the selector`);
  if ((await select.inputValue()) !== id) await select.selectOption(id);
}

const searchBox = (page) => page.getByLabel('Search addons', { exact: true });
const grid = (page) => page.getByTestId('browse-grid');
const cardNamed = (page, name) =>
  page.getByTestId('addon-card').filter({ has: page.locator('.addon-name', { hasText: new RegExp(`^${name.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`) }) });
const shownNames = (page) => grid(page).locator('.addon-name').allTextContents();
const countLine = (page) => page.getByTestId('browse-count').textContent();

async function setTheme(ctx, theme) {
  const { page } = ctx;
  await page.evaluate(() => (window.location.hash = '#/settings/appearance'));
  await page.locator(`[data-theme-choice="${theme}"]`).click();
  await eventually(async () => (await settings(ctx)).theme === theme, `the ${theme} theme to be saved`);
}

/** An addon of the catalogues that declares dependencies, from the smallest catalogue first. */
async function addonWithDependencies(ctx) {
  const catalogues = [];
  for (const p of (await result(ctx, 'GetProviders')) ?? []) catalogues.push({ p, list: (await result(ctx, 'BrowseAddons', '', p)) ?? [] });
  catalogues.sort((a, b) => a.list.length - b.list.length);
  for (const { p, list } of catalogues) {
    for (const entry of list.slice(0, 40)) {
      const details = await result(ctx, 'GetAddonDetails', entry.id);
      if ((details?.dependencies ?? []).length > 0) return { provider: p, details };
    }
  }
  return null;
}

export const scenarios = [
  {
    name: 'browse: install from a card with its missing dependency',
    needsSetup: true,
    needs: ['GetProviders', 'BrowseAddons', 'SearchAddons', 'GetAddonDetails', 'SearchDependency', 'QueueDownload', 'QueueRemove'],
    async run(ctx) {
      const { page, shot } = ctx;
      const found = await addonWithDependencies(ctx);
      assert.ok(found, 'the fake catalogues need an addon that declares dependencies');
      const { provider, details: target } = found;
      const depNames = target.dependencies.map((d) => d.toLowerCase());
      // A second run (or an earlier file's scenario) may have installed them already.
      await uninstall(
        ctx,
        (a) => a.metadata?.id === target.id || depNames.includes(folderOf(a).toLowerCase()) || depNames.includes((a.metadata?.name ?? '').toLowerCase()),
      );

      await openBrowse(page);
      await chooseProvider(page, provider.id);
      await searchBox(page).fill(target.name);
      const card = cardNamed(page, target.name);
      await card.waitFor();
      await card.getByRole('button', { name: 'Install' }).click();
      const dialog = page.getByTestId('dependency-dialog');
      await dialog.getByText(`${target.name} depends on the following libraries.`).waitFor();
      await dialog.getByText('Missing Dependencies (Will be Installed)').waitFor();
      await shot('browse-dependency-dialog-dark');
      await dialog.getByRole('button', { name: 'Install with Dependencies' }).click();

      // Both folders land in the AddOns folder.
      let addon;
      let libraries;
      await eventually(
        async () => {
          const now = await installedList(ctx);
          addon = now.find((a) => a.metadata?.id === target.id);
          libraries = now.filter((a) => depNames.includes(folderOf(a).toLowerCase()));
          return addon && libraries.length === depNames.length;
        },
        'the addon and its dependency to be installed',
        30000,
      );
      for (const a of [addon, ...libraries]) {
        assert.ok(existsSync(a.installed_path), `no folder at ${a.installed_path}`);
        assert.ok(path.resolve(a.installed_path).startsWith(path.resolve(ctx.addonsDir) + path.sep), `${a.installed_path} is outside the AddOns folder`);
      }
      // The card follows: "Installed" (not "Not Installed"), and no install button any more.
      await card.locator('.badge', { hasText: /^Installed$/ }).waitFor();
      await eventually(async () => (await card.getByRole('button', { name: 'Install' }).count()) === 0, 'an installed addon to offer no install');
      await searchBox(page).fill('');
    },
  },
  {
    name: 'browse: direct install by ESOUI address empties the field once queued',
    needsSetup: true,
    needs: ['GetProviders', 'BrowseAddons', 'GetAddonDetails', 'QueueDownload', 'QueueRemove'],
    async run(ctx) {
      const { page, shot } = ctx;
      const esoui = ((await result(ctx, 'GetProviders')) ?? []).find((p) => p.id === 'esoui');
      assert.ok(esoui, 'the ESOUI provider');
      // The last entries of the catalogue: not what the other scenarios install.
      const catalogue = (await result(ctx, 'BrowseAddons', '', esoui)) ?? [];
      let target = null;
      for (const entry of catalogue.slice(-10).reverse()) {
        const details = await result(ctx, 'GetAddonDetails', entry.id);
        if ((details?.dependencies ?? []).length === 0) {
          target = details;
          break;
        }
      }
      assert.ok(target, 'an ESOUI addon without dependencies');
      await uninstall(ctx, (a) => a.metadata?.id === target.id);

      await openBrowse(page);
      const field = page.getByLabel('ESOUI URL or addon ID');
      const address = `https://www.esoui.com/downloads/info${target.id}-${target.name.replace(/[^A-Za-z0-9]+/g, '')}.html`;
      await field.fill(address);
      await shot('browse-direct-install-dark');
      await page.getByRole('button', { name: 'Download & Install' }).click();
      await eventually(async () => (await field.inputValue()) === '', 'the field to be emptied once the install is queued');
      await toast(page, 'Download queued.');
      await eventually(async () => (await installedList(ctx)).some((a) => a.metadata?.id === target.id), 'the addon to be installed', 30000);
      const addon = (await installedList(ctx)).find((a) => a.metadata?.id === target.id);
      assert.ok(existsSync(addon.installed_path));

      // Nothing recognisable, or another site's address: refused on the page, the text stays for correcting.
      for (const text of ['not an addon', `https://evil.example/downloads/info${target.id}-Name.html`]) {
        await field.fill(text);
        await page.getByRole('button', { name: 'Download & Install' }).click();
        await page.locator('.direct-install [role=alert]', { hasText: 'Enter an ESOUI addon address' }).waitFor();
        assert.equal(await field.inputValue(), text);
      }
      await shot('browse-direct-install-refused-dark');
      // The installed addon asks before it is installed again.
      await field.fill(target.id);
      await page.getByRole('button', { name: 'Download & Install' }).click();
      const ask = page.getByTestId('confirm-dialog');
      await ask.getByRole('heading', { name: 'Reinstall?' }).waitFor();
      await ask.getByRole('button', { name: 'Cancel' }).click();
      await field.fill('');
    },
  },
  {
    name: 'browse: following an author in the author dialog, then "following:true" alone',
    needsSetup: true,
    needs: ['GetProviders', 'BrowseAddons', 'GetAuthorAddons', 'FollowAuthor', 'UnfollowAuthor', 'GetFollowedAuthors'],
    async run(ctx) {
      const { page, shot } = ctx;
      const esoui = ((await result(ctx, 'GetProviders')) ?? []).find((p) => p.id === 'esoui');
      const catalogue = (await result(ctx, 'BrowseAddons', '', esoui)) ?? [];
      const entry = catalogue.find((a) => a.author);
      assert.ok(entry, 'an ESOUI addon with an author');
      const author = entry.author;
      const same = (a) => (a ?? '').toLowerCase() === author.toLowerCase();
      const theirs = catalogue.filter((a) => same(a.author));
      // Start unfollowed, also on a second run.
      for (const f of (await result(ctx, 'GetFollowedAuthors')) ?? []) await result(ctx, 'UnfollowAuthor', f.provider, f.name);
      const isFollowed = async () => ((await result(ctx, 'GetFollowedAuthors')) ?? []).some((f) => same(f.name) && f.provider === 'esoui');

      const panel = page.getByTestId('detail-panel');
      const dialog = page.getByTestId('author-dialog');
      // From a card to its details, and from the author's name there to the dialog.
      const openAuthorDialog = async () => {
        await openBrowse(page);
        await chooseProvider(page, 'esoui');
        await searchBox(page).fill(entry.name);
        await cardNamed(page, entry.name).first().locator('.addon-name').click();
        await panel.getByRole('button', { name: author }).click();
        await dialog.waitFor();
      };
      await openAuthorDialog();
      await dialog.getByText(author, { exact: true }).first().waitFor();
      await eventually(async () => (await dialog.getByTestId('addon-card').count()) >= theirs.length, 'the author\'s addons in the dialog');
      await dialog.getByRole('button', { name: 'Follow Creator' }).click();
      await dialog.getByRole('button', { name: 'Unfollow' }).waitFor();
      await eventually(isFollowed, 'the author to be followed');
      await shot('author-dialog-dark');
      await page.keyboard.press('Escape');
      await eventually(async () => (await dialog.count()) === 0, 'the dialog to close on Escape');
      if (await panel.count()) await panel.getByRole('button', { name: 'Close' }).click();
      await setTheme(ctx, 'light');
      await openAuthorDialog();
      await dialog.getByRole('button', { name: 'Unfollow' }).waitFor();
      await dialog.getByTestId('addon-card').first().waitFor();
      await shot('author-dialog-light');
      await dialog.getByRole('button', { name: 'Close' }).click();
      if (await panel.count()) await panel.getByRole('button', { name: 'Close' }).click();
      await setTheme(ctx, 'dark');

      // "following:true" with no other words: every addon of the followed author, and only those.
      await openBrowse(page);
      await searchBox(page).fill('following:true');
      await eventually(async () => (await countLine(page)) === addonCount(theirs.length), `${addonCount(theirs.length)} of ${author}`);
      const authors = await grid(page).locator('.addon-meta').allTextContents();
      assert.ok(authors.length > 0 && authors.every((t) => t.toLowerCase().includes(author.toLowerCase())), `only ${author}: ${authors}`);
      await shot('browse-following-dark');
      // The switch filters the same way without the query.
      await searchBox(page).fill('');
      const toggle = page.getByRole('button', { name: 'Following' });
      await toggle.click();
      await eventually(async () => (await countLine(page)) === addonCount(theirs.length), 'the Following switch');
      await toggle.click();
      assert.equal(await toggle.getAttribute('aria-pressed'), 'false');

      // Unfollowing from the dialog.
      await openAuthorDialog();
      await dialog.getByRole('button', { name: 'Unfollow' }).click();
      await dialog.getByRole('button', { name: 'Follow Creator' }).waitFor();
      await eventually(async () => !(await isFollowed()), 'the author to be unfollowed');
      await dialog.getByRole('button', { name: 'Close' }).click();
      if (await panel.count()) await panel.getByRole('button', { name: 'Close' }).click();
    },
  },
  {
    name: `browse: ${LARGE_CATALOGUE} addons: sorts, categories, pages of 30 and the search keystroke time`,
    needsSetup: true,
    needs: ['GetProviders', 'BrowseAddons', 'SearchAddons', 'GetCategories'],
    async run(ctx) {
      const { page, shot } = ctx;
      await ctx.restartServices({ VELKOR_FAKE_ESOUI_ADDONS: String(LARGE_CATALOGUE) });
      try {
        const esoui = ((await result(ctx, 'GetProviders')) ?? []).find((p) => p.id === 'esoui');
        const catalogue = (await result(ctx, 'BrowseAddons', '', esoui)) ?? [];
        assert.equal(catalogue.length, LARGE_CATALOGUE);
        // The first show of Browse: from opening the screen to the count of the whole catalogue.
        const firstStarted = Date.now();
        await openBrowse(page);
        await chooseProvider(page, 'esoui');
        await eventually(async () => (await countLine(page)) === addonCount(LARGE_CATALOGUE), 'the whole catalogue', 30000);
        const firstShowMs = Date.now() - firstStarted;
        console.log(`    speed: Browse first show with ${LARGE_CATALOGUE} addons: ${firstShowMs} ms (goal: under 300 ms)`);
        if (process.env.E2E_SPEED_GOALS === '1') assert.ok(firstShowMs < 300, `the first show took ${firstShowMs} ms`);

        // Pages of 30, and only the cards near the visible part are in the page.
        assert.equal(await grid(page).getAttribute('data-shown'), '30');
        for (const expected of ['60', '90']) {
          await page.getByText('Loading more addons...').scrollIntoViewIfNeeded();
          await eventually(async () => (await grid(page).getAttribute('data-shown')) === expected, `${expected} cards`);
        }
        const inPage = await grid(page).getByTestId('addon-card').count();
        assert.ok(inPage > 0 && inPage < 90, `${inPage} of 90 cards are in the page`);
        // Searching from far down the list: the few results show, not empty space.
        const last = catalogue[catalogue.length - 1];
        await searchBox(page).fill(last.name);
        await cardNamed(page, last.name).first().waitFor();
        await searchBox(page).fill('');
        await page.locator('main').evaluate((m) => m.scrollTo(0, 0));

        // The five sorts, "Recently Updated" first.
        const sort = page.getByLabel('Sort', { exact: true });
        assert.equal(await sort.inputValue(), 'updated-desc');
        assert.deepEqual(
          (await sort.locator('option').allTextContents()),
          ['Recently Updated', 'Name (A-Z)', 'Name (Z-A)', 'Author (A-Z)', 'Author (Z-A)'],
        );
        const newest = [...catalogue].sort((a, b) => (b.last_updated ?? 0) - (a.last_updated ?? 0))[0];
        await eventually(async () => (await shownNames(page))[0] === newest.name, 'the most recently updated addon first');
        await shot('view-browse-dark');
        const ordered = async (key, sign) => {
          const cards = await grid(page).locator('.addon-card').evaluateAll((els) =>
            els.slice(0, 9).map((e) => ({
              name: e.querySelector('.addon-name')?.textContent ?? '',
              author: (e.querySelector('.addon-meta span')?.textContent ?? '').replace(/^by /, '').trim(),
            })),
          );
          return cards.length > 1 && cards.every((c, i) => i === 0 || sign * collator.compare(cards[i - 1][key], c[key]) <= 0);
        };
        for (const [value, key, sign] of [
          ['name-asc', 'name', 1],
          ['name-desc', 'name', -1],
          ['author-asc', 'author', 1],
          ['author-desc', 'author', -1],
        ]) {
          await sort.selectOption(value);
          await eventually(() => ordered(key, sign), `the cards in ${value} order`);
        }
        await sort.selectOption('updated-desc');

        // A category shows its addons; with a query, addons of other categories that the search finds join them.
        const categories = (await result(ctx, 'GetCategories', esoui)) ?? [];
        const libraries = categories.find((c) => c.name === 'Libraries');
        assert.ok(libraries, 'a "Libraries" category');
        const inLibraries = catalogue.filter((a) => a.category === 'Libraries');
        // Every category can be reached: what does not fit in one row opens with "More", and no chip is clipped then.
        const chips = page.locator('.category-chips .category-chip');
        assert.equal(await chips.count(), categories.length + 1, 'a chip per category and "All Categories"');
        const more = page.getByRole('button', { name: /^More \(\d+\)$/ });
        if (await more.count()) {
          await more.click();
          await page.getByRole('button', { name: 'Fewer' }).waitFor();
        }
        const clipped = await page.evaluate(() => {
          const box = document.querySelector('.category-chips').getBoundingClientRect();
          return [...document.querySelectorAll('.category-chips .category-chip')]
            .filter((c) => {
              const r = c.getBoundingClientRect();
              return r.height === 0 || r.bottom > box.bottom + 1 || r.right > box.right + 1;
            })
            .map((c) => c.textContent);
        });
        assert.deepEqual(clipped, [], 'every category chip is shown in full');
        await shot('browse-categories-open-dark');
        await page.getByRole('button', { name: 'Libraries', exact: true }).click();
        await eventually(async () => (await countLine(page)) === addonCount(inLibraries.length), 'the Libraries addons');
        const outside = catalogue.find((a) => a.category !== 'Libraries' && a.name.split(' ').length >= 2);
        await searchBox(page).fill(outside.name);
        await cardNamed(page, outside.name).first().waitFor();
        await searchBox(page).fill('');
        const allStarted = Date.now();
        await page.getByRole('button', { name: 'All Categories' }).click();
        await eventually(async () => (await countLine(page)) === addonCount(LARGE_CATALOGUE), 'all categories again');
        const allMs = Date.now() - allStarted;
        console.log(`    speed: Browse "All Categories" again with ${LARGE_CATALOGUE} addons: ${allMs} ms (goal: under 300 ms)`);
        if (process.env.E2E_SPEED_GOALS === '1') assert.ok(allMs < 300, `"All Categories" took ${allMs} ms`);

        // From a keystroke to the next paint, for each letter of a query.
        const times = await searchBox(page).evaluate(async (input, text) => {
          const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
          const nextPaint = () =>
            new Promise((resolve) => requestAnimationFrame(() => { const c = new MessageChannel(); c.port1.onmessage = resolve; c.port2.postMessage(0); }));
          input.focus();
          const out = [];
          for (let i = 1; i <= text.length; i++) {
            await nextPaint();
            const start = performance.now();
            setValue.call(input, text.slice(0, i));
            input.dispatchEvent(new Event('input', { bubbles: true }));
            await nextPaint();
            out.push(performance.now() - start);
          }
          return out;
        }, 'dungeon timer');
        const sorted = [...times].sort((a, b) => a - b);
        const median = sorted[Math.floor(sorted.length / 2)];
        const worst = sorted[sorted.length - 1];
        console.log(
          `    speed: Browse search keystroke to next paint with ${LARGE_CATALOGUE} addons: median ${median.toFixed(1)} ms, worst ${worst.toFixed(1)} ms over ${times.length} keystrokes (goal: under 50 ms)`,
        );
        if (process.env.E2E_SPEED_GOALS === '1') assert.ok(worst < 50, `a search keystroke took ${worst.toFixed(1)} ms`);
        await eventually(async () => (await countLine(page)) !== addonCount(LARGE_CATALOGUE), 'the filtered list');
        await searchBox(page).fill('');

        await setTheme(ctx, 'light');
        await openBrowse(page);
        await eventually(async () => (await countLine(page)) === addonCount(LARGE_CATALOGUE), 'the whole catalogue');
        await shot('view-browse-light');
        await setTheme(ctx, 'dark');
      } finally {
        // The other files' scenarios expect the usual catalogue.
        await ctx.restartServices();
      }
    },
  },
];
