// The sign-in and account screens of the built UI in Chromium, with the native side faked: each
// screen is reached the way a player reaches it and saved as a screenshot artefact.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { SIGNED_IN, SIGNED_OUT, artefactDir, closeBrowser, screen, shoot } from './harness.mjs';

before(() => mkdirSync(artefactDir, { recursive: true }));
after(closeBrowser);

describe('sign-in screens', () => {
  test('a new player first sees the welcome form with the providers, never an error', () =>
    screen(SIGNED_OUT, async (page) => {
      await page.getByRole('heading', { name: 'Welcome back, Zozeru' }).waitFor();
      assert.equal(await page.getByRole('alert').count(), 0);
      assert.equal(await page.getByRole('button', { name: 'Continue with Google' }).count(), 1);
      assert.equal(await page.getByRole('button', { name: 'Continue with Discord' }).count(), 1);
      await shoot(page, 'signin-welcome');
    }));

  test('registration with the consent boxes', () =>
    screen(SIGNED_OUT, async (page) => {
      await page.getByRole('button', { name: 'Create an account' }).click();
      await page.getByRole('heading', { name: 'Become a Zozeru' }).waitFor();
      assert.equal(await page.getByRole('button', { name: 'Create account' }).isDisabled(), true);
      await page.getByLabel('Email').fill('new@example.com');
      await page.getByLabel('I am 16 or older').check();
      await shoot(page, 'signin-register');
    }));

  test('the e-mail code after a sign-in that needs it', () =>
    screen({ ...SIGNED_OUT, native_login: { reject: 'AUTH_EMAIL_UNVERIFIED: Confirm your e-mail.' } }, async (page) => {
      await page.getByLabel('Email').fill('new@example.com');
      await page.getByLabel('Password', { exact: true }).fill('secret-pass');
      await page.getByRole('button', { name: 'Sign in' }).click();
      await page.getByRole('heading', { name: 'Check your email' }).waitFor();
      assert.match(await page.locator('.auth-sub').textContent(), /new@example\.com/);
      assert.equal(await page.getByRole('button', { name: /Resend code in \d+ s/ }).isDisabled(), true);
      await page.getByLabel('6-digit code').fill('12 34');
      assert.equal(await page.getByLabel('6-digit code').inputValue(), '1234');
      await shoot(page, 'signin-code');
    }));

  test('password reset, both steps', () =>
    screen({ ...SIGNED_OUT, native_forgot_password: null }, async (page) => {
      await page.getByRole('button', { name: 'Forgot password?' }).click();
      await page.getByRole('heading', { name: 'Reset your password' }).waitFor();
      await page.getByLabel('Email').fill('aldric@example.com');
      await page.getByRole('button', { name: 'Send code' }).click();
      await page.getByRole('heading', { name: 'Set a new password' }).waitFor();
      await shoot(page, 'signin-reset');
    }));

  test('the username step', () =>
    screen(
      { ...SIGNED_IN, native_restore_session: { ...SIGNED_IN.native_restore_session, needsUsername: true } },
      async (page) => {
        await page.getByRole('heading', { name: 'Choose your username' }).waitFor();
        await shoot(page, 'signin-username');
      },
    ));

  test('an unreachable backend: the saved session waits with a retry, in words', () =>
    screen(
      { ...SIGNED_IN, native_restore_session: { reject: "Couldn't reach the Velmora Games account server." } },
      async (page) => {
        await page.getByRole('heading', { name: 'Your session is still saved' }).waitFor({ timeout: 5000 });
        assert.match(
          await page.locator('.auth-sub').textContent(),
          /Couldn't reach the Velmora Games account server\./,
        );
        assert.equal(await page.getByRole('button', { name: 'Retry' }).count(), 1);
        await shoot(page, 'signin-unreachable');
      },
    ));

  test('a refusal from the backend renders as text', () =>
    screen({ ...SIGNED_OUT, native_login: { reject: '<img src=x onerror="window.__hit=1">' } }, async (page) => {
      await page.getByLabel('Email').fill('a@example.com');
      await page.getByLabel('Password', { exact: true }).fill('secret-pass');
      await page.getByRole('button', { name: 'Sign in' }).click();
      await page.getByRole('alert').waitFor();
      assert.equal(await page.getByRole('alert').textContent(), '<img src=x onerror="window.__hit=1">');
      assert.equal(await page.locator('.auth-card img').count(), 0);
      assert.equal(await page.evaluate(() => window.__hit), undefined);
      assert.equal(await page.getByLabel('Password', { exact: true }).inputValue(), '');
    }));
});

describe('account screens', () => {
  test('the account page with the linked providers', () =>
    screen(SIGNED_IN, async (page) => {
      await page.locator('.me').click();
      await page.getByRole('heading', { name: 'Account', exact: true }).waitFor();
      await page.getByText('Linked as aldric.').waitFor();
      await page.getByText(/Accepted Terms of Use 2026-10-25/).waitFor();
      await shoot(page, 'account-providers');
    }));

  test('the deletion dialog', () =>
    screen(SIGNED_IN, async (page) => {
      await page.locator('.me').click();
      await page.getByRole('button', { name: 'Delete account…' }).click();
      const dialog = page.getByRole('dialog');
      await dialog.waitFor();
      await dialog.getByLabel('Type Aldric to confirm').fill('aldric');
      assert.equal(await dialog.getByRole('button', { name: 'Delete account' }).isEnabled(), true);
      await shoot(page, 'account-deletion');
    }));

  test('the deactivation banner of a pending deletion', () =>
    screen(
      {
        ...SIGNED_IN,
        native_deletion_status: { supported: true, holdDays: 30, request: { scheduledFor: '2026-03-05T10:00:00Z' } },
      },
      async (page) => {
        await page.locator('.me').click();
        const banner = page.getByRole('alert', { name: 'Account deactivated' });
        await banner.waitFor();
        assert.match(await banner.textContent(), /Your account is deactivated and will be deleted on 5 March 2026\./);
        await shoot(page, 'account-deactivated');
      },
    ));
});
