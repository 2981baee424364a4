// The sign-in state machine with the native side faked: restore and its retries, the flows, the
// sign-in events, and the account check.

import { act, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, Rejection, type Answer, type FakeShell } from '../../testing/fakeShell';
import { ServersProvider, useServers, type ServersValue } from '../servers';
import { AuthProvider, useAuth, type AuthValue } from '.';

let shell: FakeShell | undefined;
let auth: AuthValue;

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  shell?.remove();
  shell = undefined;
  vi.useRealTimers();
});

const ACCOUNT = { userId: 'u1', displayName: 'Aldric', email: 'a@b.co', status: 'active', approvalStatus: 'approved' };
const UNREACHABLE = new Rejection("Couldn't reach the Velmora Games account server.");

function Probe() {
  auth = useAuth();
  return null;
}

async function mount(answers: Record<string, Answer>, servers: Partial<ServersValue> = {}) {
  shell = installFakeShell(answers);
  const view = render(
    <ServersProvider value={{ serverId: 'official', ...servers }}>
      <AuthProvider>
        <Probe />
      </AuthProvider>
    </ServersProvider>,
  );
  await settle();
  return view;
}

const settle = () => act(async () => vi.advanceTimersByTimeAsync(0));
const commands = () => shell!.calls.map((c) => c.cmd);

// An answer held until the test releases it.
function held<T>() {
  let release!: (value: T) => void;
  const promise = new Promise<T>((resolve) => (release = resolve));
  return { answer: () => promise, release };
}

describe('session restore', () => {
  it('tries again after 750 ms and 1500 ms when the server cannot be reached', async () => {
    let calls = 0;
    await mount({ native_restore_session: () => (++calls < 3 ? UNREACHABLE : ACCOUNT) });
    expect(auth.status).toBe('checking');
    await act(async () => vi.advanceTimersByTimeAsync(749));
    expect(calls).toBe(1);
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(calls).toBe(2);
    await act(async () => vi.advanceTimersByTimeAsync(1500));
    expect(calls).toBe(3);
    expect(auth.status).toBe('signedIn');
    expect(auth.account?.displayName).toBe('Aldric');
  });

  it.each([
    ['an account', ACCOUNT, 'signedIn', null],
    ['an account that needs a username', { ...ACCOUNT, needsUsername: true }, 'awaitingUsername', null],
    ['nothing saved', null, 'signedOut', null],
    [
      'an expired session',
      new Rejection('Your session expired. Sign in again.'),
      'signedOut',
      'Your session expired. Sign in again.',
    ],
    ['an unreachable server, three times', UNREACHABLE, 'restoreFailed', UNREACHABLE.message],
    ['another failure', new Rejection('The launcher authentication task stopped unexpectedly.'), 'restoreFailed', null],
  ])('%s ends in %s', async (_name, answer, status, error) => {
    await mount({ native_restore_session: answer });
    await act(async () => vi.advanceTimersByTimeAsync(3000));
    expect(auth.status).toBe(status);
    if (error) expect(auth.authError).toBe(error);
  });

  it('waits for the server list and restores once per selected server', async () => {
    const official = { id: 'official', kind: 'official', name: 'Official', selected: true, acknowledged: true };
    const lan = { id: 'lan', kind: 'local', name: 'LAN', selected: false, acknowledged: true };
    const list = held<unknown[]>();
    shell = installFakeShell({
      list_servers: list.answer,
      native_official_play: { available: true, message: null },
      native_restore_session: ACCOUNT,
      select_server: [
        { ...official, selected: false },
        { ...lan, selected: true },
      ],
    });
    const restores = () => shell!.calls.filter((c) => c.cmd === 'native_restore_session').map((c) => c.args);
    let select!: (serverId: string) => Promise<void>;
    function Selector() {
      select = useServers().select;
      return null;
    }
    render(
      <ServersProvider>
        <AuthProvider>
          <Probe />
          <Selector />
        </AuthProvider>
      </ServersProvider>,
    );
    await act(async () => vi.advanceTimersByTimeAsync(5000));
    expect(restores()).toEqual([]);
    expect(auth.status).toBe('checking');

    await act(async () => list.release([official, lan]));
    await act(async () => vi.advanceTimersByTimeAsync(5000));
    expect(commands().filter((c) => c !== 'native_official_play')).toEqual(['list_servers', 'native_restore_session']);
    expect(restores()).toEqual([{ serverId: 'official' }]);
    expect(auth.status).toBe('signedIn');

    // Another server's saved session once it is selected, and again only when the selection changes.
    await act(async () => select('lan'));
    await act(async () => vi.advanceTimersByTimeAsync(5000));
    expect(restores()).toEqual([{ serverId: 'official' }, { serverId: 'lan' }]);
  });

  it('a local server whose warning is not accepted gets nothing until it is', async () => {
    const view = await mount(
      { native_restore_session: ACCOUNT },
      { serverId: 'lan', needsAck: true, officialNetwork: false },
    );
    expect(auth.status).toBe('needsServerConsent');
    expect(commands()).toEqual([]);
    view.rerender(
      <ServersProvider value={{ serverId: 'lan', needsAck: false, officialNetwork: false }}>
        <AuthProvider>
          <Probe />
        </AuthProvider>
      </ServersProvider>,
    );
    await settle();
    expect(shell!.calls).toEqual([{ cmd: 'native_restore_session', args: { serverId: 'lan' } }]);
  });
});

describe('sign-in flows', () => {
  it.each([
    ['official network', true, 'awaitingEmailCode', undefined],
    ['local server', false, 'signedOut', 'AUTH_EMAIL_UNVERIFIED: Confirm your e-mail.'],
  ])('a sign-in refused for an unconfirmed e-mail on the %s', async (_name, officialNetwork, status, thrown) => {
    await mount(
      { native_restore_session: null, native_login: new Rejection('AUTH_EMAIL_UNVERIFIED: Confirm your e-mail.') },
      { officialNetwork },
    );
    let failure: unknown;
    await act(async () => auth.login('a@b.co', 'secret-pass').catch((e: unknown) => (failure = e)));
    expect(auth.status).toBe(status);
    expect(failure).toBe(thrown);
    expect(auth.codeEmail).toBe(officialNetwork ? 'a@b.co' : null);
  });

  it('the code step sends the kept credentials once and forgets them when the code is accepted', async () => {
    await mount({
      native_restore_session: null,
      native_register: { verificationRequired: true },
      native_verify_email: { approvalRequired: false, account: ACCOUNT },
    });
    await act(async () =>
      auth.register('a@b.co', 'secret-pass', { termsVersion: 'v', privacyVersion: 'v', ageConfirmed: true }),
    );
    expect(auth.status).toBe('awaitingEmailCode');
    // The password is in no value the provider offers.
    expect(JSON.stringify(auth)).not.toContain('secret-pass');
    await act(async () => auth.verifyEmailCode('123456'));
    expect(shell!.calls.at(-1)).toEqual({
      cmd: 'native_verify_email',
      args: { serverId: 'official', email: 'a@b.co', password: 'secret-pass', code: '123456' },
    });
    expect(auth.status).toBe('signedIn');
    // Afterwards there is nothing left to send.
    await act(async () => auth.verifyEmailCode('123456'));
    await act(async () => auth.resendEmailCode());
    expect(commands().filter((c) => c === 'native_verify_email' || c === 'native_resend_email_code')).toHaveLength(1);
  });

  it('going back to sign-in drops a late answer and forgets the credentials', async () => {
    const verify = held<unknown>();
    await mount({
      native_restore_session: null,
      native_login: new Rejection('AUTH_EMAIL_UNVERIFIED: x'),
      native_verify_email: verify.answer,
    });
    await act(async () => auth.login('a@b.co', 'secret-pass'));
    let done = false;
    act(() => void auth.verifyEmailCode('123456').then(() => (done = true)));
    act(() => auth.backToSignIn());
    await act(async () => verify.release({ approvalRequired: false, account: ACCOUNT }));
    await settle();
    expect(done).toBe(true);
    expect(auth.status).toBe('signedOut');
    expect(auth.account).toBeNull();
    expect(auth.codeEmail).toBeNull();
  });

  it('a registration that needs approval waits for it', async () => {
    await mount({ native_restore_session: null, native_register: { verificationRequired: false, account: ACCOUNT } });
    await act(async () => auth.register('a@b.co', 'secret-pass', undefined, 'Ember'));
    expect(shell!.calls.at(-1)!.args).toEqual({
      serverId: 'official',
      email: 'a@b.co',
      password: 'secret-pass',
      displayName: 'Ember',
    });
    expect(auth.status).toBe('pendingApproval');
  });

  it('sign-out falls back to forgetting the session and always ends signed out', async () => {
    await mount({
      native_restore_session: ACCOUNT,
      native_logout: new Rejection('x'),
      native_forget_session: new Rejection('y'),
    });
    await act(async () => auth.logout());
    expect(commands().slice(-2)).toEqual(['native_logout', 'native_forget_session']);
    expect(auth.status).toBe('signedOut');
    expect(auth.account).toBeNull();
  });
});

describe('sign-in events', () => {
  it('a Discord sign-in finished before anything was pressed is accepted, a second one is ignored', async () => {
    await mount({ native_restore_session: null, native_discord_complete: ACCOUNT });
    await act(async () => shell!.emit('discord-auth-complete', 'code-1'));
    await settle();
    expect(auth.status).toBe('signedIn');
    await act(async () => shell!.emit('discord-auth-complete', 'code-2'));
    expect(shell!.calls.filter((c) => c.cmd === 'native_discord_complete')).toEqual([
      { cmd: 'native_discord_complete', args: { code: 'code-1' } },
    ]);
  });

  it.each([
    ['discord-auth-complete', 'stray-code'],
    ['discord-auth-error', 'AUTH_DISCORD_CANCELLED'],
    ['google-auth-callback', { code: 'c', state: 's' }],
    ['google-auth-error', 'AUTH_GOOGLE_CANCELLED'],
  ])('a stray %s never signs a signed-in player out', async (event, payload) => {
    await mount({ native_restore_session: ACCOUNT, native_discord_complete: new Rejection('AUTH_UNAUTHORIZED: x') });
    const before = commands().length;
    await act(async () => shell!.emit(event, payload));
    await settle();
    expect(auth.status).toBe('signedIn');
    expect(auth.account?.userId).toBe('u1');
    expect(commands().length).toBe(before);
  });

  it('a Google error ends the wait with its text', async () => {
    await mount({ native_restore_session: null, native_start_google_login: null });
    await act(async () => auth.startGoogleLogin());
    expect(auth.status).toBe('awaitingGoogle');
    await act(async () => shell!.emit('google-auth-error', 'AUTH_GOOGLE_CANCELLED'));
    expect(auth.status).toBe('signedOut');
    expect(auth.authError).toBe("Google sign-in didn't complete. Please try again.");
  });

  it('sign-in events are ignored on a local server', async () => {
    await mount({ native_restore_session: null, native_discord_complete: ACCOUNT }, { officialNetwork: false });
    await act(async () => shell!.emit('discord-auth-complete', 'code'));
    expect(commands()).not.toContain('native_discord_complete');
    expect(auth.status).toBe('signedOut');
  });

  it('link events set the notices', async () => {
    await mount({
      native_restore_session: ACCOUNT,
      native_refresh_account: { ...ACCOUNT, discord: { linked: true, username: 'al' } },
    });
    await act(async () => shell!.emit('discord-link-error', 'AUTH_DISCORD_ALREADY_LINKED'));
    expect(auth.discordLinkNotice).toEqual({
      tone: 'error',
      text: 'That Discord account is already linked to another Velmora Games account.',
    });
    await act(async () => shell!.emit('discord-link-done', null));
    await settle();
    expect(auth.discordLinkNotice).toEqual({ tone: 'ok', text: 'Discord linked.' });
    expect(auth.account?.discord).toEqual({ linked: true, username: 'al' });
  });
});

describe('account check', () => {
  it.each([
    ['an unreachable server keeps the player signed in', UNREACHABLE, 'signedIn', UNREACHABLE.message],
    ['an expired session signs out', new Rejection('Your session expired. Sign in again.'), 'signedOut', null],
  ])('%s', async (_name, answer, status, refreshError) => {
    await mount({ native_restore_session: ACCOUNT, native_refresh_account: answer });
    // Nothing is due within 45 s of the last check.
    await act(async () => window.dispatchEvent(new Event('focus')));
    expect(commands()).not.toContain('native_refresh_account');
    await act(async () => vi.advanceTimersByTimeAsync(120_000));
    expect(commands().filter((c) => c === 'native_refresh_account')).toHaveLength(1);
    expect(auth.status).toBe(status);
    expect(auth.accountRefreshError).toBe(refreshError);
  });
});
