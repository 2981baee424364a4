// The settings page's co-op connection card of the built UI in Chromium with the native side
// faked: laid out inside its box between the interface card and the logs card, in English and in
// Japanese; each state is saved as a screenshot artefact.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { SIGNED_IN, artefactDir, closeBrowser, openUi } from './harness.mjs';

before(() => mkdirSync(artefactDir, { recursive: true }));
after(closeBrowser);

const COOP_VIEW = {
  available: true,
  memoryNotice:
    'Hosting starts an additional headless Quellmark server on this PC. Expect several GB of RAM, CPU, and upstream bandwidth while a hunt is active.',
  transportReady: true,
  transportStatus: 'READY',
  transportStatusDetail: 'The co-op connection is checked automatically.',
  transportCheckedAt: '2026-12-18T09:05:00.000Z',
};
const ANSWERS = {
  ...SIGNED_IN,
  native_get_p2p_host_settings: COOP_VIEW,
  native_get_log_paths: { sessionsRoot: '/home/aldric/.local/share/Velmora/Logs/Sessions', latestSessionDir: null },
  native_get_policy: { channel: 'stable', roles: ['player'] },
};

async function coopCard(language, title, steps) {
  const { context, page } = await openUi({ answers: ANSWERS, storage: { 'velmora.language.v1': language } });
  try {
    await page.locator('.shell').waitFor();
    await page.locator('.nav-item[data-page="settings"]').click();
    const card = page.locator('section.coop-card');
    await card.getByRole('heading', { name: title }).waitFor();
    await card.scrollIntoViewIfNeeded();
    await page.waitForTimeout(1200);
    await steps(page, card);
  } finally {
    await context.close();
  }
}

// What breaks the card's layout: text closer than 12 px to its edges (or beyond them).
const layoutFaults = (card) =>
  card.evaluate((root) => {
    const box = root.getBoundingClientRect();
    const faults = [];
    for (const e of root.querySelectorAll('h2, p, dt, dd')) {
      const r = e.getBoundingClientRect();
      const inset = Math.min(r.left - box.left, box.right - r.right, r.top - box.top, box.bottom - r.bottom);
      if (inset < 12) faults.push(`${e.tagName} "${e.textContent}" ${inset}px from the edge`);
      if (e.scrollWidth > e.clientWidth + 1) faults.push(`${e.tagName} "${e.textContent}" overflows`);
    }
    return faults;
  });

describe('co-op connection card', () => {
  test('English: between the interface and the logs cards, ready, with its terms', () =>
    coopCard('en', 'Co-op connection', async (page, card) => {
      const cards = await page
        .locator('section.card')
        .evaluateAll((all) => all.map((c) => c.getAttribute('aria-label')));
      assert.deepEqual(cards, ['Interface', 'Co-op', 'Diagnostics and logs']);
      assert.equal(await card.locator('.section-icon').getAttribute('data-state'), 'good');
      assert.deepEqual(await card.locator('dt').allTextContents(), ['Status updated', 'Hosting']);
      assert.deepEqual(await layoutFaults(card), []);
      await card.screenshot({ path: join(artefactDir, 'settings-coop-card-en.png') });
      await page.screenshot({ path: join(artefactDir, 'settings-coop-1120x700.png') });
    }));

  test('Japanese: the card and the native sentences in the player language', () =>
    coopCard('ja', '協力プレイの接続', async (page, card) => {
      await card.getByText('協力プレイの接続は自動で確認されます。').waitFor();
      assert.deepEqual(await layoutFaults(card), []);
      await card.screenshot({ path: join(artefactDir, 'settings-coop-card-ja.png') });
    }));
});
