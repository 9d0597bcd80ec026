// Small waits and lookups shared by the scenario files.
import assert from 'node:assert/strict';

/** The program's settings record, read over the bridge. */
export async function settings(ctx) {
  const reply = await ctx.backend('GetSettings');
  assert.equal(reply.error, undefined, `GetSettings failed: ${reply.error}`);
  return reply.result;
}

/**
 * Polls `check` until it answers true. The default wait is generous: the
 * suite also runs on loaded two-core machines, where a queued task or a saved
 * file can take seconds.
 */
export async function eventually(check, what, timeoutMs = 20000) {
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

/** Waits for a toast holding `text`. */
export async function toast(page, text) {
  await page.locator('[data-sonner-toast]', { hasText: text }).first().waitFor();
}

/** The default catalogue provider ({id, name}). */
export async function provider(ctx) {
  const providers = (await ctx.backend('GetProviders')).result ?? [];
  return providers.find((p) => p.is_default) ?? providers[0] ?? { id: '', name: '' };
}
