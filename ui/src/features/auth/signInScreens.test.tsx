// The sign-in screens through the screen chooser, with the native side faked: what each screen
// shows, one action at a time, refusals inline in the player's language, and the resend waits.

import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AuthGate } from '../../app/AuthGate';
import { setLanguagePreference } from '../../i18n/runtime';
import { installFakeShell, Rejection, type Answer, type FakeShell } from '../../testing/fakeShell';
import { NoticesProvider } from '../notices';
import { ServersProvider, type ServersValue } from '../servers';
import { AccountRulesProvider, AuthProvider } from '.';
import { forgetSignInProvidersForTests } from './formParts';

let shell: FakeShell | undefined;

beforeEach(() => {
  vi.useFakeTimers();
  forgetSignInProvidersForTests();
});
afterEach(() => {
  shell?.remove();
  shell = undefined;
  vi.useRealTimers();
  act(() => {
    setLanguagePreference('auto');
  });
});

const ACCOUNT = { userId: 'u1', displayName: 'Aldric', email: 'a@b.co', status: 'active', approvalStatus: 'approved' };
const BASE: Record<string, Answer> = {
  native_restore_session: null,
  native_launcher_notices: { announcements: [], tags: [] },
  native_sign_in_providers: { discord: true, google: true },
  native_get_server_status: { online: true },
  native_consent_status: { supported: true, required: null, accepted: null, upToDate: true },
  native_deletion_status: { supported: true, holdDays: 30, request: null },
};

const settle = () => act(async () => vi.advanceTimersByTimeAsync(0));

async function mount(answers: Record<string, Answer> = {}, servers: Partial<ServersValue> = {}) {
  shell = installFakeShell({ ...BASE, ...answers });
  render(
    <NoticesProvider>
      <ServersProvider value={{ serverId: 'official', ...servers }}>
        <AuthProvider>
          <AccountRulesProvider>
            <AuthGate />
          </AccountRulesProvider>
        </AuthProvider>
      </ServersProvider>
    </NoticesProvider>,
  );
  await settle();
  await settle();
}

const sent = (cmd: string) => shell!.calls.filter((c) => c.cmd === cmd);
const type = (label: string | RegExp, value: string) =>
  fireEvent.change(screen.getByLabelText(label, { selector: 'input' }), { target: { value } });
const click = async (name: string | RegExp) => {
  fireEvent.click(screen.getByRole('button', { name }));
  await settle();
};
const passwordValues = () =>
  Array.from(document.querySelectorAll<HTMLInputElement>('input')).map((input) => input.value);

function held<T>() {
  let release!: (value: T) => void;
  let fail!: (reason: unknown) => void;
  const promise = new Promise<T>((resolve, reject) => ((release = resolve), (fail = reject)));
  return { answer: () => promise, release, fail };
}

describe('sign-in screen', () => {
  it('the first screen of a new player is the welcome form with both providers', async () => {
    await mount();
    expect(screen.getByRole('heading', { name: 'Welcome back, Zozeru' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: /Continue with Google/ })).toBeEnabled();
    expect(screen.getByRole('button', { name: /Continue with Discord/ })).toBeEnabled();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it.each([
    ['', 'pw'],
    ['a@b.co', ''],
  ])('e-mail %j and password %j are refused before any command', async (email, password) => {
    await mount();
    type('Email', email);
    type('Password', password);
    await click('Sign in');
    expect(screen.getByRole('alert')).toHaveTextContent('Enter your email and password.');
    expect(sent('native_login')).toEqual([]);
  });

  it('one action at a time; a refusal shows inline in the player language and the password is gone', async () => {
    act(() => {
      setLanguagePreference('de');
    });
    const login = held<unknown>();
    await mount({ native_login: login.answer });
    type('E-Mail', 'a@b.co');
    type('Passwort', 'secret-pass');
    await click('Anmelden');
    expect(sent('native_login')[0].args).toEqual({ serverId: 'official', email: 'a@b.co', password: 'secret-pass' });
    // While the request runs every action of the form is disabled, and the field is empty.
    expect(screen.getByRole('button', { name: 'Anmeldung läuft…' })).toBeDisabled();
    expect(screen.getByRole('button', { name: /Google/ })).toBeDisabled();
    expect(screen.getByRole('button', { name: /Discord/ })).toBeDisabled();
    expect(passwordValues()).not.toContain('secret-pass');
    await act(async () => login.fail('AUTH_INVALID_CREDENTIALS: The email or password is incorrect.'));
    await settle();
    expect(screen.getByRole('alert')).toHaveTextContent('E-Mail-Adresse oder Passwort ist falsch.');
    expect(screen.getByLabelText('E-Mail', { selector: 'input' })).toHaveValue('a@b.co');
    expect(passwordValues()).not.toContain('secret-pass');
    expect(document.body.innerHTML).not.toContain('secret-pass');
  });

  it('an unreachable backend is said in the player language, and the form stays ready to try again', async () => {
    act(() => {
      setLanguagePreference('fr');
    });
    await mount({ native_login: new Rejection("Couldn't reach the Velmora Games account server.") });
    type('E-mail', 'a@b.co');
    type('Mot de passe', 'secret-pass');
    await click('Se connecter');
    expect(screen.getByRole('alert')).toHaveTextContent('Impossible de joindre le serveur de comptes Velmora Games.');
    expect(screen.getByRole('button', { name: 'Se connecter' })).toBeEnabled();
  });

  it('a text from the backend is shown as text, never as markup', async () => {
    const hostile = '<img src=x onerror="window.__hit=1"><b>bold</b>';
    await mount({ native_login: new Rejection(hostile) });
    type('Email', 'a@b.co');
    type('Password', 'secret-pass');
    await click('Sign in');
    expect(screen.getByRole('alert')).toHaveTextContent(hostile);
    expect(document.querySelector('img, b')).toBeNull();
  });

  it('a saved session that cannot be reached offers a retry with the reason in the player language', async () => {
    act(() => {
      setLanguagePreference('de');
    });
    let calls = 0;
    await mount({
      native_restore_session: () =>
        ++calls <= 3 ? new Rejection("Couldn't reach the Velmora Games account server.") : ACCOUNT,
    });
    await act(async () => vi.advanceTimersByTimeAsync(3000));
    expect(screen.getByRole('heading', { name: 'Deine Sitzung ist noch gespeichert' })).toBeInTheDocument();
    expect(screen.getByText('Der Kontoserver von Velmora Games war nicht erreichbar.')).toBeInTheDocument();
    expect(document.body.textContent).not.toContain('Etwas ist schiefgelaufen');
    await click('Erneut versuchen');
    await settle();
    expect(calls).toBe(4);
    expect(screen.getByRole('navigation')).toBeInTheDocument();
  });

  it.each([
    ['Google', 'native_start_google_login', 'Waiting for Google'],
    ['Discord', 'native_start_discord_login', 'Waiting for Discord'],
  ])('%s starts its command and waits for the browser; a failure comes back inline', async (name, cmd, title) => {
    await mount({ [cmd]: null });
    await click(new RegExp(`Continue with ${name}`));
    expect(sent(cmd)).toHaveLength(1);
    expect(screen.getByRole('heading', { name: title })).toBeInTheDocument();
  });

  it('a provider that fails to start shows its refusal on the sign-in screen', async () => {
    await mount({
      native_start_discord_login: new Rejection(
        "AUTH_DISCORD_NOT_CONFIGURED: Discord sign-in isn't available right now.",
      ),
    });
    await click(/Continue with Discord/);
    expect(screen.getByRole('heading', { name: 'Welcome back, Zozeru' })).toBeInTheDocument();
    expect(screen.getByRole('alert')).toHaveTextContent("Discord sign-in isn't available right now.");
  });

  it('a local server shows its own title, the server switcher, no providers and no password reset', async () => {
    const lan = { id: 'lan', kind: 'local', name: 'Bea’s PC', selected: true, backendUrl: 'https://localhost:7443' };
    await mount({}, { serverId: 'lan', officialNetwork: false, selected: lan as never, servers: [lan] as never });
    expect(screen.getByRole('heading', { name: 'Sign in to Bea’s PC' })).toBeInTheDocument();
    expect(screen.getByText('Server')).toBeInTheDocument();
    expect(screen.getByText('https://localhost:7443')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: /Google|Discord/ })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Forgot password?' })).toBeNull();
    // Registration offers the same switch of server.
    await click('Create an account');
    expect(screen.getByRole('heading', { name: 'Join Bea’s PC' })).toBeInTheDocument();
    expect(screen.getByText('Server')).toBeInTheDocument();
  });
});

describe('local server card', () => {
  it.each([
    ["Couldn't save the server list: disk full (os error 28)", "Couldn't save the server list: disk full"],
    ['', "Couldn't switch servers."],
  ])('a refused switch to the official server shows %j as %j', async (refusal, shown) => {
    const lan = { id: 'lan', kind: 'local', name: 'Bea’s PC', selected: true, acknowledged: false };
    await mount(
      {},
      {
        serverId: 'lan',
        needsAck: true,
        officialNetwork: false,
        selected: lan as never,
        servers: [lan] as never,
        select: () => Promise.reject(refusal),
      },
    );
    expect(screen.getByRole('heading', { name: 'Local server' })).toBeInTheDocument();
    await click('Use the official server');
    expect(screen.getByRole('alert')).toHaveTextContent(shown);
  });
});

describe('registration with consent', () => {
  async function openRegistration(answers: Record<string, Answer> = {}) {
    await mount(answers);
    await click('Create an account');
  }

  it('the submit waits for both consent boxes', async () => {
    await openRegistration();
    const submit = screen.getByRole('button', { name: 'Create account' });
    expect(submit).toBeDisabled();
    fireEvent.click(screen.getByLabelText('I am 16 or older'));
    expect(submit).toBeDisabled();
    fireEvent.click(screen.getByLabelText(/I agree to the/));
    expect(submit).toBeEnabled();
  });

  it.each([
    ['a@b', 'longenough', 'longenough', 'Enter a valid email address.'],
    ['a@b.co', 'short', 'short', 'Password must be at least 8 characters.'],
    ['a@b.co', 'longenough', 'different', "Passwords don't match."],
  ])('%j / %j / %j is refused before any command', async (email, password, confirmation, text) => {
    await openRegistration();
    type('Email', email);
    type('Password', password);
    type('Confirm password', confirmation);
    fireEvent.click(screen.getByLabelText('I am 16 or older'));
    fireEvent.click(screen.getByLabelText(/I agree to the/));
    await click('Create account');
    expect(screen.getByRole('alert')).toHaveTextContent(text);
    expect(sent('native_register')).toEqual([]);
  });

  it('sends the consent record, then asks for the e-mail code', async () => {
    await openRegistration({ native_register: { verificationRequired: true } });
    type('Email', 'a@b.co');
    type('Password', 'secret-pass');
    type('Confirm password', 'secret-pass');
    fireEvent.click(screen.getByLabelText('I am 16 or older'));
    fireEvent.click(screen.getByLabelText(/I agree to the/));
    await click('Create account');
    expect(sent('native_register')[0].args).toEqual({
      serverId: 'official',
      email: 'a@b.co',
      password: 'secret-pass',
      consent: { termsVersion: '2026-10-25', privacyVersion: '2026-10-25', ageConfirmed: true },
    });
    expect(screen.getByRole('heading', { name: 'Check your email' })).toBeInTheDocument();
    expect(screen.getByText('Enter the 6-digit code we sent to a@b.co.')).toBeInTheDocument();
    expect(passwordValues()).not.toContain('secret-pass');
  });
});

describe('e-mail code', () => {
  async function openCode(answers: Record<string, Answer> = {}) {
    await mount({ native_login: new Rejection('AUTH_EMAIL_UNVERIFIED: confirm'), ...answers });
    type('Email', 'a@b.co');
    type('Password', 'secret-pass');
    await click('Sign in');
  }

  it('keeps only six digits and refuses an incomplete code', async () => {
    await openCode();
    type('6-digit code', '12 3-4');
    expect(screen.getByLabelText('6-digit code')).toHaveValue('1234');
    await click('Verify');
    expect(screen.getByRole('alert')).toHaveTextContent('Enter the 6-digit code we sent.');
    type('6-digit code', '12a34567');
    expect(screen.getByLabelText('6-digit code')).toHaveValue('123456');
  });

  it('resend waits 60 s, then sends and waits again', async () => {
    await openCode({ native_resend_email_code: null });
    expect(screen.getByRole('button', { name: 'Resend code in 60 s' })).toBeDisabled();
    await act(async () => vi.advanceTimersByTimeAsync(59_000));
    expect(screen.getByRole('button', { name: 'Resend code in 1 s' })).toBeDisabled();
    await act(async () => vi.advanceTimersByTimeAsync(1_000));
    await click('Resend code');
    expect(sent('native_resend_email_code')[0].args).toEqual({ serverId: 'official', email: 'a@b.co' });
    expect(screen.getByRole('status')).toHaveTextContent('A new code was sent to a@b.co.');
    expect(screen.getByRole('button', { name: 'Resend code in 60 s' })).toBeDisabled();
  });

  it('a wrong code shows inline; a right one signs in', async () => {
    let tries = 0;
    await openCode({
      native_verify_email: () =>
        ++tries === 1 ? new Rejection('AUTH_CODE_INVALID: wrong') : { approvalRequired: false, account: ACCOUNT },
    });
    type('6-digit code', '111111');
    await click('Verify');
    expect(screen.getByRole('alert')).toHaveTextContent('That code is wrong or has expired.');
    await click('Verify');
    await settle();
    expect(screen.getByRole('navigation')).toBeInTheDocument();
  });
});

describe('password reset', () => {
  it('sends a code to the trimmed address, then sets the new password', async () => {
    await mount({
      native_forgot_password: null,
      native_reset_password: { approvalRequired: false, account: ACCOUNT },
    });
    await click('Forgot password?');
    type('Email', '  nope ');
    await click('Send code');
    expect(screen.getByRole('alert')).toHaveTextContent('Enter a valid email address.');
    type('Email', ' a@b.co ');
    await click('Send code');
    expect(sent('native_forgot_password')[0].args).toEqual({ serverId: 'official', email: 'a@b.co' });
    expect(screen.getByRole('heading', { name: 'Set a new password' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Send a new code in 60 s' })).toBeDisabled();
    type('6-digit code', '123456');
    type('New password', 'new-secret');
    type('Confirm new password', 'new-secre');
    await click('Set password');
    expect(screen.getByRole('alert')).toHaveTextContent("Passwords don't match.");
    type('New password', 'new-secret');
    type('Confirm new password', 'new-secret');
    await click('Set password');
    expect(sent('native_reset_password')[0].args).toEqual({
      serverId: 'official',
      email: 'a@b.co',
      code: '123456',
      newPassword: 'new-secret',
    });
    await settle();
    expect(screen.getByRole('navigation')).toBeInTheDocument();
  });
});

describe('username', () => {
  it.each([
    ['ab', 'Username must be 3–16 characters.'],
    ['Ember Scout', 'Only letters and numbers — no spaces or symbols.'],
  ])('%j is refused before any command', async (name, text) => {
    await mount({ native_restore_session: { ...ACCOUNT, needsUsername: true } });
    type('Username', name);
    await click('Save username');
    expect(screen.getByRole('alert')).toHaveTextContent(text);
    expect(sent('native_set_username')).toEqual([]);
  });

  it('arrives in the field, and a refusal shown before leaves once the name is changed', async () => {
    await mount({
      native_restore_session: { ...ACCOUNT, needsUsername: true },
      native_check_username: { available: true },
    });
    expect(screen.getByLabelText('Username')).toHaveFocus();
    type('Username', 'ab');
    await click('Save username');
    expect(screen.getByRole('alert')).toHaveTextContent('Username must be 3–16 characters.');
    type('Username', 'Ember7');
    fireEvent.blur(screen.getByLabelText('Username'));
    await settle();
    expect(screen.getByText('✓ Available')).toBeInTheDocument();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('checks availability on leaving the field and saves the trimmed name', async () => {
    await mount({
      native_restore_session: { ...ACCOUNT, needsUsername: true },
      native_check_username: (args: Record<string, unknown>) =>
        args.name === 'Taken' ? { available: false, reason: null } : { available: true },
      native_set_username: ACCOUNT,
    });
    type('Username', ' Taken ');
    fireEvent.blur(screen.getByLabelText('Username'));
    await settle();
    expect(screen.getByRole('alert')).toHaveTextContent('That username is taken.');
    type('Username', '  Ember7  ');
    fireEvent.blur(screen.getByLabelText('Username'));
    await settle();
    expect(screen.getByText('✓ Available')).toBeInTheDocument();
    await click('Save username');
    expect(sent('native_set_username')[0].args).toEqual({ serverId: 'official', username: 'Ember7' });
    await settle();
    expect(screen.getByRole('navigation')).toBeInTheDocument();
  });
});

describe('legal documents from the sign-in screens', () => {
  const documentRegion = () => screen.queryByRole('region');
  const footLinks = () => document.querySelector('.auth-card .legal-links') as HTMLElement;

  it.each([
    ['sign-in', 'Terms of Use', 'Version 2026-10-25'],
    ['sign-in', 'Privacy Policy', 'Version 2026-10-25'],
    ['registration', 'Terms of Use', 'Version 2026-10-25'],
    ['registration', 'Privacy Policy', 'Version 2026-10-25'],
  ])('the %s card links to the %s, shown in a dialog over the form', async (form, title, line) => {
    await mount();
    if (form === 'registration') await click('Create an account');
    fireEvent.click(within(footLinks()).getByRole('button', { name: title }));
    const dialog = screen.getByRole('dialog', { name: title });
    expect(within(dialog).getByRole('region', { name: title })).toHaveTextContent(line);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Close' }));
    expect(documentRegion()).toBeNull();
  });

  it('the names in the agreement open their documents without ticking the box', async () => {
    await mount();
    await click('Create an account');
    const agree = screen.getByLabelText(/I agree to the/) as HTMLInputElement;
    const sentence = agree.closest('label') as HTMLElement;
    fireEvent.click(within(sentence).getByRole('button', { name: 'Privacy Policy' }));
    expect(screen.getByRole('dialog', { name: 'Privacy Policy' })).toBeInTheDocument();
    expect(agree.checked).toBe(false);
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    fireEvent.click(within(sentence).getByRole('button', { name: 'Terms of Use' }));
    expect(screen.getByRole('dialog', { name: 'Terms of Use' })).toBeInTheDocument();
    expect(agree.checked).toBe(false);
    expect(screen.getByRole('button', { name: 'Create account' })).toBeDisabled();
  });

  it('in German the document opens in German, with the English original one click away', async () => {
    act(() => {
      setLanguagePreference('de');
    });
    await mount();
    fireEvent.click(within(footLinks()).getByRole('button', { name: 'Nutzungsbedingungen' }));
    const dialog = screen.getByRole('dialog', { name: 'Nutzungsbedingungen' });
    expect(within(dialog).getByRole('region')).toHaveAttribute('lang', 'de');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Englisches Original lesen' }));
    expect(within(dialog).getByRole('region')).toHaveAttribute('lang', 'en');
    expect(dialog).toHaveTextContent('Dies ist das englische Original');
    expect(within(dialog).getByRole('button', { name: 'Auf Deutsch lesen' })).toBeInTheDocument();
  });

  it('a local server has the document links but no consent boxes', async () => {
    await mount(
      {},
      { serverId: 'lan', officialNetwork: false, selected: { id: 'lan', kind: 'local', name: 'Bea’s PC' } as never },
    );
    expect(within(footLinks()).getByRole('button', { name: 'Terms of Use' })).toBeInTheDocument();
    await click('Create an account');
    expect(screen.queryByLabelText(/I agree to the/)).toBeNull();
    fireEvent.click(within(footLinks()).getByRole('button', { name: 'Privacy Policy' }));
    expect(screen.getByRole('dialog', { name: 'Privacy Policy' })).toBeInTheDocument();
  });
});
