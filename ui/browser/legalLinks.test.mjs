// The document links of the sign-in cards in the built UI in Chromium: the foot links of the
// sign-in card, and the document names inside the registration's agreement, in English and in
// German; each state is saved as a screenshot artefact.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { SIGNED_IN, SIGNED_OUT, artefactDir, closeBrowser, openUi, shoot } from './harness.mjs';

before(() => mkdirSync(artefactDir, { recursive: true }));
after(closeBrowser);

async function signedOut(language, steps, answers = SIGNED_OUT) {
  const { context, page } = await openUi({ answers, storage: { 'velmora.language.v1': language } });
  try {
    await page.locator('.auth-card').waitFor();
    await steps(page);
  } finally {
    await context.close();
  }
}

describe('legal links on the sign-in screens', () => {
  test('English: the sign-in card ends with both documents; the Privacy Policy opens over the form', () =>
    signedOut('en', async (page) => {
      const links = page.locator('.auth-card .legal-links');
      await links.getByRole('button', { name: 'Terms of Use' }).waitFor();
      await shoot(page, 'legal-links-signin');
      await links.getByRole('button', { name: 'Privacy Policy' }).click();
      const doc = page.getByRole('region', { name: 'Privacy Policy' });
      await doc.waitFor();
      assert.match(await doc.locator('h3').textContent(), /Privacy Policy/);
      await shoot(page, 'legal-links-signin-privacy');
      await page.getByRole('dialog').getByRole('button', { name: 'Close' }).click();
      await doc.waitFor({ state: 'detached' });
    }));

  test('German: the Terms of Use named in the agreement open in German without ticking the box', () =>
    signedOut('de', async (page) => {
      await page.getByRole('button', { name: 'Konto erstellen' }).click();
      const agree = page.getByLabel(/Ich stimme den/);
      await agree.waitFor();
      await shoot(page, 'legal-links-register-de');
      await page.locator('.legal-checks').getByRole('button', { name: 'Nutzungsbedingungen' }).click();
      const doc = page.locator('.legal-doc');
      await doc.waitFor();
      assert.equal(await doc.getAttribute('lang'), 'de');
      assert.equal(await agree.isChecked(), false);
      await shoot(page, 'legal-links-register-terms-de');
      await page.getByRole('button', { name: 'Englisches Original lesen' }).click();
      assert.equal(await doc.getAttribute('lang'), 'en');
    }));

  test('English: the consent card links to both documents; one opens over the consent dialog', () =>
    signedOut(
      'en',
      async (page) => {
        const consent = page.getByRole('dialog', { name: 'Read and accept to continue' });
        await consent.waitFor();
        assert.equal(await page.locator('.auth-card .legal-links button').count(), 2);
        await consent.locator('.legal-checks').getByRole('button', { name: 'Privacy Policy' }).click();
        await page.getByRole('region', { name: 'Privacy Policy' }).waitFor();
        assert.equal(await page.getByRole('dialog').count(), 2);
        await shoot(page, 'legal-links-consent-privacy');
        await page.keyboard.press('Escape');
        await page.getByRole('region', { name: 'Privacy Policy' }).waitFor({ state: 'detached' });
        assert.equal(await consent.isVisible(), true);
      },
      { ...SIGNED_IN, native_consent_status: { ...SIGNED_IN.native_consent_status, accepted: null, upToDate: false } },
    ));
});
