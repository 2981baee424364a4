// The About page and a legal document of the built UI in Chromium, in English and in Japanese
// (whose glyphs come from the system's CJK font); each state is saved as a screenshot artefact.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { SIGNED_IN, artefactDir, closeBrowser, openUi } from './harness.mjs';

before(() => mkdirSync(artefactDir, { recursive: true }));
after(closeBrowser);

const ANSWERS = { ...SIGNED_IN, 'plugin:app|version': '0.1.79', 'plugin:opener|open_url': null };

async function shoot(page, name) {
  await page.waitForTimeout(1200);
  await page.screenshot({ path: join(artefactDir, `${name}-1120x700.png`), fullPage: true });
}

async function about(language, steps) {
  const { context, page } = await openUi({ answers: ANSWERS, storage: { 'velmora.language.v1': language } });
  try {
    await page.locator('.shell').waitFor();
    await page.locator('.nav-item[data-page="about"]').click();
    await page.locator('.about-hero').waitFor();
    await steps(page);
  } finally {
    await context.close();
  }
}

describe('about page', () => {
  test('English: the launcher version and the accepted game build', () =>
    about('en', async (page) => {
      await page.getByText('Launcher v0.1.79').waitFor();
      await page.getByText('Server build 1.14.7').waitFor();
      await shoot(page, 'about-en');
    }));

  test('Japanese: the page and the Terms of Use with the English original one click away', () =>
    about('ja', async (page) => {
      await page.locator('.about-chips .chip').nth(1).waitFor();
      assert.equal(await page.locator('.about-chips .chip').count(), 2);
      await shoot(page, 'about-ja');
      await page.locator('.about-rows button').first().click();
      const doc = page.locator('.legal-doc');
      await doc.waitFor();
      assert.equal(await doc.getAttribute('lang'), 'ja');
      assert.match(await doc.locator('h3').textContent(), /利用規約/);
      await shoot(page, 'legal-terms-ja');
      await page.locator('.modal-lead button.link').click();
      assert.equal(await doc.getAttribute('lang'), 'en');
    }));

  test('English: a legal document without lead', () =>
    about('en', async (page) => {
      await page.getByRole('button', { name: /Privacy Policy/ }).click();
      await page.locator('.legal-doc').waitFor();
      assert.equal(await page.locator('.modal-lead').count(), 0);
      assert.match(await page.locator('.legal-doc h3').textContent(), /Quellmark: The Velmora Privacy Policy/);
      await shoot(page, 'legal-privacy-en');
    }));
});
