import { afterEach, describe, expect, it } from 'vitest';
import { setLanguagePreference } from '../../i18n/runtime';
import {
  LauncherApiError,
  authErrorCode,
  authErrorText,
  discordLinkErrorText,
  englishErrorText,
  googleLinkErrorText,
  unlinkErrorText,
} from './errorTexts';
import {
  EMAIL_PATTERN,
  cleanCodeInput,
  isCompleteCode,
  passwordProblem,
  validateUsername,
  visibleSignInProviders,
} from './formRules';
import { translateNativeMessage } from '../../i18n/nativeText';

afterEach(() => setLanguagePreference('auto'));

describe('sign-in failure texts', () => {
  it.each([
    // [failure, English text shown, German text shown]
    [
      'AUTH_EMAIL_UNVERIFIED: Confirm your e-mail first.',
      'Enter the 6-digit code we sent to your email.',
      'Gib den 6-stelligen Code ein',
    ],
    [
      'AUTH_INVALID_CREDENTIALS: The email or password is incorrect.',
      'The email or password is incorrect.',
      'E-Mail-Adresse oder Passwort ist falsch.',
    ],
    [
      "Couldn't reach the Velmora Games account server.",
      "Couldn't reach the Velmora Games account server.",
      'Der Kontoserver von Velmora Games war nicht erreichbar.',
    ],
    [
      new LauncherApiError('AUTH_DISCORD_CANCELLED', 'x'),
      'Discord sign-in was cancelled.',
      'Die Anmeldung mit Discord wurde abgebrochen.',
    ],
    [
      // An unknown code: the message, a native sentence, is translated.
      new LauncherApiError('AUTH_SOMETHING_NEW', "Couldn't reach this server."),
      "Couldn't reach this server.",
      'Dieser Server war nicht erreichbar.',
    ],
    [
      new Error('Your session expired. Sign in again.'),
      'Your session expired. Sign in again.',
      'Deine Sitzung ist abgelaufen. Melde dich erneut an.',
    ],
    [{ unexpected: true }, 'Something went wrong.', ''],
    ['   ', 'Something went wrong.', ''],
  ])('%j', (failure, english, germanStart) => {
    setLanguagePreference('en');
    expect(authErrorText(failure)).toBe(english);
    expect(authErrorText(failure)).not.toMatch(/^AUTH_/);
    setLanguagePreference('de');
    const german = authErrorText(failure);
    expect(german).not.toMatch(/^AUTH_/);
    if (germanStart) expect(german.startsWith(germanStart)).toBe(true);
  });

  it.each([
    ['AUTH_CODE_INVALID: x', 'AUTH_CODE_INVALID'],
    [new Error('AUTH_RATE_LIMITED: slow down'), 'AUTH_RATE_LIMITED'],
    ['auth_code_invalid: x', null],
    ['AUTH_CODE_INVALID:x', null],
    ['Not AUTH_CODE_INVALID: x', null],
  ])('the code of %j is %j', (failure, code) => expect(authErrorCode(failure)).toBe(code));

  it('the English text of an event error comes from its code', () => {
    expect(englishErrorText(new LauncherApiError('SERVER_UNAVAILABLE', 'x'))).toContain("Can't reach");
    expect(englishErrorText('AUTH_EMAIL_TAKEN: That email is already registered.')).toBe(
      'That email is already registered.',
    );
  });

  it.each([
    ['AUTH_UNLINK_PASSWORD_INVALID: no', 'discord', 'That password is incorrect.'],
    [
      'AUTH_EMAIL_UNAVAILABLE: no',
      'discord',
      "Email isn't available on this server right now, so Discord can't be unlinked.",
    ],
    [
      'AUTH_EMAIL_UNAVAILABLE: no',
      'google',
      "Email isn't available on this server right now, so Google can't be unlinked.",
    ],
    ['AUTH_RATE_LIMITED: no', 'google', 'Too many tries. Wait a minute and try again.'],
    ['The account server returned an invalid response.', 'google', 'The account server returned an invalid response.'],
  ] as const)('unlink failure %j (%s)', (failure, provider, text) => {
    setLanguagePreference('en');
    expect(unlinkErrorText(failure, provider)).toBe(text);
  });

  it('link failures name the case or fall back', () => {
    setLanguagePreference('en');
    expect(discordLinkErrorText('AUTH_DISCORD_ACCOUNT_HAS_LINK')).toBe(
      'This account already has a Discord account linked.',
    );
    expect(discordLinkErrorText('UNKNOWN')).toBe("Discord linking didn't complete. Please try again.");
    expect(googleLinkErrorText('UNKNOWN', 'Fallback.')).toBe('Fallback.');
    expect(googleLinkErrorText('UNKNOWN')).toBe("Google linking didn't complete. Please try again.");
  });
});

describe('native sentences in the player language', () => {
  it.each([
    [
      "Couldn't reach the Velmora Games account server.",
      'Не удалось связаться с сервером учётных записей Velmora Games.',
    ],
    // The variable part is carried over into the translation.
    [
      'Your account is deactivated and will be deleted on 5 March 2026.',
      'Ваша учётная запись деактивирована и будет удалена 5 March 2026.',
    ],
    ['A sentence no table knows.', 'A sentence no table knows.'],
  ])('%j', (sentence, start) => {
    setLanguagePreference('ru');
    expect(translateNativeMessage(`  ${sentence} `).startsWith(start)).toBe(true);
  });
});

describe('form rules', () => {
  it.each([
    ['12 34-56', '123456'],
    ['abc', ''],
    ['1234567', '123456'],
  ])('a typed code %j keeps %j', (typed, kept) => {
    expect(cleanCodeInput(typed)).toBe(kept);
    expect(isCompleteCode(cleanCodeInput(typed))).toBe(kept.length === 6);
  });

  it.each([
    ['a@b.co', true],
    ['a b@c.de', false],
    ['a@b', false],
    ['@b.co', false],
    [' a@b.co', false],
  ])('e-mail %j valid: %s', (email, valid) => expect(EMAIL_PATTERN.test(email)).toBe(valid));

  it.each([
    ['short', 'short', 'error.auth.passwordShort'],
    ['longenough', 'different1', 'error.auth.passwordMismatch'],
    ['longenough', 'longenough', null],
  ])('password %j / %j', (password, confirmation, problem) =>
    expect(passwordProblem(password, confirmation)).toBe(problem),
  );

  it.each([
    ['ab', 'auth.username.length'],
    ['a'.repeat(17), 'auth.username.length'],
    ['Ember Scout', 'auth.username.chars'],
    ['Ember-Scout', 'auth.username.chars'],
    ['  EmberScout7  ', null],
    ['abc', null],
  ])('username %j', (name, problem) => expect(validateUsername(name)).toBe(problem));

  it.each([
    [true, { discord: true, google: true }, { discord: true, google: true }],
    [true, { discord: 'yes' as unknown as boolean }, { discord: false, google: false }],
    [true, null, { discord: false, google: false }],
    [false, { discord: true, google: true }, { discord: false, google: false }],
  ])('providers on the official network %s', (official, known, shown) =>
    expect(visibleSignInProviders(official, known)).toEqual(shown),
  );
});
