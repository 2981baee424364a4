// The consent gate and the account page with the native side faked: consent, linked providers
// with link and unlink, deletion and its restore.

import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AuthGate } from '../../app/AuthGate';
import { installFakeShell, Rejection, type Answer, type FakeShell } from '../../testing/fakeShell';
import { NoticesProvider } from '../notices';
import { ServersProvider, type ServersValue } from '../servers';
import { AccountPage, AccountRulesProvider, AuthProvider } from '.';

let shell: FakeShell | undefined;
beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  shell?.remove();
  shell = undefined;
  vi.useRealTimers();
});

const ACCOUNT = {
  userId: 'u1',
  displayName: 'Aldric',
  email: 'a@b.co',
  status: 'active',
  approvalStatus: 'approved',
  google: { linked: false },
  discord: { linked: true, username: 'aldric#1' },
};
const UP_TO_DATE = { supported: true, required: null, accepted: null, upToDate: true };
const NO_DELETION = { supported: true, holdDays: 14, request: null };
const BASE: Record<string, Answer> = {
  native_restore_session: ACCOUNT,
  native_launcher_notices: { announcements: [], tags: [] },
  native_get_server_status: { online: true },
  native_consent_status: UP_TO_DATE,
  native_deletion_status: NO_DELETION,
};

const settle = () => act(async () => vi.advanceTimersByTimeAsync(0));
const sent = (cmd: string) => shell!.calls.filter((c) => c.cmd === cmd);
const click = async (name: string | RegExp, within_: HTMLElement = document.body) => {
  fireEvent.click(within(within_).getByRole('button', { name }));
  await settle();
};

async function mount(answers: Record<string, Answer>, page: 'gate' | 'account', servers: Partial<ServersValue> = {}) {
  shell = installFakeShell({ ...BASE, ...answers });
  render(
    <NoticesProvider>
      <ServersProvider value={{ serverId: 'official', ...servers }}>
        <AuthProvider>
          <AccountRulesProvider>{page === 'gate' ? <AuthGate /> : <AccountPage />}</AccountRulesProvider>
        </AuthProvider>
      </ServersProvider>
    </NoticesProvider>,
  );
  await settle();
  await settle();
}

describe('consent gate', () => {
  it.each([
    ['up to date', UP_TO_DATE, 'navigation'],
    ['not asked by this server', { ...UP_TO_DATE, supported: false, upToDate: false }, 'navigation'],
    ['out of date', { ...UP_TO_DATE, upToDate: false }, 'Read and accept to continue'],
    ['unreadable', new Rejection("Couldn't reach the Velmora Games account server."), "Couldn't check your account"],
  ])('a consent status %s', async (_name, consent, expected) => {
    await mount({ native_consent_status: consent }, 'gate');
    if (expected === 'navigation') expect(screen.getByRole('navigation')).toBeInTheDocument();
    else expect(screen.getByRole('heading', { name: expected })).toBeInTheDocument();
  });

  it("accepting sends the build's versions and shows a refusal in the dialog", async () => {
    let answer: unknown = new Rejection('Update the launcher to accept the latest terms.');
    await mount(
      { native_consent_status: { ...UP_TO_DATE, upToDate: false }, native_accept_consent: () => answer },
      'gate',
    );
    const accept = screen.getByRole('button', { name: 'Accept and continue' });
    expect(accept).toBeDisabled();
    fireEvent.click(screen.getByLabelText('I am 16 or older'));
    fireEvent.click(screen.getByLabelText(/I agree to the/));
    await click('Accept and continue');
    expect(sent('native_accept_consent')[0].args).toEqual({
      serverId: 'official',
      termsVersion: '2026-10-25',
      privacyVersion: '2026-10-25',
      ageConfirmed: true,
    });
    expect(screen.getByRole('alert')).toHaveTextContent('Update the launcher to accept the latest terms.');
    answer = UP_TO_DATE;
    await click('Accept and continue');
    expect(screen.getByRole('navigation')).toBeInTheDocument();
  });

  it('the consent card links to both documents; the agreement opens one over the consent dialog', async () => {
    await mount({ native_consent_status: { ...UP_TO_DATE, upToDate: false } }, 'gate');
    const card = document.querySelector('.auth-card') as HTMLElement;
    await click('Privacy Policy', card.querySelector('.legal-links') as HTMLElement);
    expect(screen.getByRole('region', { name: 'Privacy Policy' })).toHaveTextContent('Version 2026-10-25');
    await click('Close', screen.getByRole('dialog', { name: 'Privacy Policy' }));

    const consent = screen.getByRole('dialog', { name: 'Read and accept to continue' });
    const sentence = within(consent)
      .getByLabelText(/I agree to the/)
      .closest('label') as HTMLElement;
    await click('Terms of Use', sentence);
    const terms = screen.getByRole('dialog', { name: 'Terms of Use' });
    expect(screen.getAllByRole('dialog').at(-1)).toBe(terms);
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(screen.queryByRole('dialog', { name: 'Terms of Use' })).toBeNull();
    expect(screen.getByRole('dialog', { name: 'Read and accept to continue' })).toBeInTheDocument();
    expect(within(consent).getByLabelText(/I agree to the/)).not.toBeChecked();
  });

  it('a local server never gates and is asked nothing about consent', async () => {
    await mount({}, 'gate', { serverId: 'lan', officialNetwork: false });
    expect(screen.getByRole('navigation')).toBeInTheDocument();
    expect(sent('native_consent_status')).toEqual([]);
    expect(sent('native_deletion_status')).toEqual([]);
  });
});

const section = (title: string) => screen.getByRole('heading', { name: title }).closest('.section') as HTMLElement;

describe('account page', () => {
  it('shows profile, providers, terms and deletion on the official network', async () => {
    await mount({}, 'account');
    expect(screen.getByText('a@b.co')).toBeInTheDocument();
    expect(screen.getByRole('heading', { name: 'Access approved' })).toBeInTheDocument();
    expect(within(section('Google')).getByText('Not linked. Link Google to sign in with it.')).toBeInTheDocument();
    expect(within(section('Discord')).getByText('Linked as aldric#1.')).toBeInTheDocument();
    expect(within(section('Delete account')).getByText(/after 14 days/)).toBeInTheDocument();
  });

  it.each(['Terms of Use', 'Privacy Policy'])('the terms section opens the %s', async (title) => {
    await mount({}, 'account');
    const section = screen.getByRole('heading', { name: 'Terms of Use and Privacy Policy' }).closest('.section');
    await click(title, section as HTMLElement);
    expect(screen.getByRole('region', { name: title })).toHaveTextContent('Version 2026-10-25');
  });

  it('a local server shows its own section instead of providers, terms and deletion', async () => {
    await mount({}, 'account', {
      serverId: 'lan',
      officialNetwork: false,
      selected: { id: 'lan', kind: 'local', name: 'Bea’s PC' } as never,
    });
    expect(screen.getByRole('heading', { name: 'An account on Bea’s PC' })).toBeInTheDocument();
    expect(screen.queryByRole('heading', { name: /Google|Discord|Delete account/ })).toBeNull();
  });

  it('linking waits for the browser and shows the notice of the link event', async () => {
    await mount(
      {
        native_start_google_link: null,
        native_complete_google_link: { ...ACCOUNT, google: { linked: true, email: 'g@b.co' } },
      },
      'account',
    );
    await click('Link Google', section('Google'));
    expect(within(section('Google')).getByText(/Finish linking Google/)).toBeInTheDocument();
    await act(async () => shell!.emit('google-link-callback', { code: 'c', state: 's' }));
    await settle();
    expect(within(section('Google')).getByRole('status')).toHaveTextContent('Google linked.');
    expect(within(section('Google')).getByText('Linked as g@b.co.')).toBeInTheDocument();
  });

  it('unlinking with the password: one request at a time, refusal inline, password cleared', async () => {
    let confirmations = 0;
    await mount(
      {
        native_start_discord_unlink: { method: 'password', email: null },
        native_confirm_discord_unlink: () =>
          ++confirmations === 1
            ? new Rejection('AUTH_UNLINK_PASSWORD_INVALID: wrong')
            : { ...ACCOUNT, discord: { linked: false } },
      },
      'account',
    );
    const discord = section('Discord');
    await click('Unlink', discord);
    await click('Confirm unlink', discord);
    expect(within(discord).getByRole('alert')).toHaveTextContent('Enter your password.');
    expect(sent('native_confirm_discord_unlink')).toEqual([]);
    fireEvent.change(within(discord).getByLabelText('Password', { selector: 'input' }), {
      target: { value: 'secret-pass' },
    });
    await click('Confirm unlink', discord);
    expect(sent('native_confirm_discord_unlink')[0].args).toEqual({ password: 'secret-pass' });
    expect(within(discord).getByRole('alert')).toHaveTextContent('That password is incorrect.');
    expect(within(discord).getByLabelText('Password', { selector: 'input' })).toHaveValue('');
    fireEvent.change(within(discord).getByLabelText('Password', { selector: 'input' }), {
      target: { value: 'right-pass' },
    });
    await click('Confirm unlink', discord);
    expect(within(section('Discord')).getByRole('status')).toHaveTextContent('Discord unlinked.');
    expect(within(section('Discord')).getByText(/Not linked/)).toBeInTheDocument();
  });

  it('unlinking with an e-mailed code waits 60 s before another code', async () => {
    await mount(
      {
        native_start_discord_unlink: { method: 'email', email: 'a@b.co' },
        native_confirm_discord_unlink: { ...ACCOUNT, discord: { linked: false } },
      },
      'account',
    );
    const discord = section('Discord');
    await click('Unlink', discord);
    expect(
      within(discord).getByText('Enter the 6-digit code we sent to a@b.co to unlink Discord.'),
    ).toBeInTheDocument();
    expect(within(discord).getByRole('button', { name: 'Resend code in 60 s' })).toBeDisabled();
    await act(async () => vi.advanceTimersByTimeAsync(60_000));
    await click('Resend code', discord);
    expect(sent('native_start_discord_unlink')).toHaveLength(2);
    expect(within(discord).getByRole('status')).toHaveTextContent('A new code was sent to a@b.co.');
    fireEvent.change(within(discord).getByLabelText('6-digit code'), { target: { value: '654321' } });
    await click('Confirm unlink', discord);
    expect(sent('native_confirm_discord_unlink')[0].args).toEqual({ code: '654321' });
  });

  it('deleting needs the name typed (any case, blanks around), sends it as typed and shows the banner', async () => {
    await mount(
      {
        native_request_deletion: {
          supported: true,
          holdDays: 14,
          request: { scheduledFor: '2026-03-01T01:30:00+02:00' },
        },
        native_cancel_deletion: NO_DELETION,
      },
      'account',
    );
    await click('Delete account…');
    const dialog = screen.getByRole('dialog');
    const confirm = within(dialog).getByRole('button', { name: 'Delete account' });
    expect(confirm).toBeDisabled();
    fireEvent.change(within(dialog).getByLabelText('Type Aldric to confirm'), { target: { value: '  aLDRIC ' } });
    expect(confirm).toBeEnabled();
    await click('Delete account', dialog);
    expect(sent('native_request_deletion')[0].args).toEqual({ serverId: 'official', confirmUsername: 'aLDRIC' });
    expect(screen.queryByRole('dialog')).toBeNull();
    const banner = screen.getByRole('alert', { name: 'Account deactivated' });
    expect(banner).toHaveTextContent('Your account is deactivated and will be deleted on 28 February 2026.');
    await click('Restore account', banner);
    expect(sent('native_cancel_deletion')).toHaveLength(1);
    expect(screen.queryByRole('alert', { name: 'Account deactivated' })).toBeNull();
  });

  it.each([
    ['an unreadable day', 'soon', 'Your account is deactivated and scheduled for deletion.'],
    ['a day in UTC', '2026-02-28T23:30:00-02:00', 'Your account is deactivated and will be deleted on 1 March 2026.'],
  ])('a pending deletion with %s', async (_name, scheduledFor, text) => {
    await mount({ native_deletion_status: { supported: true, holdDays: 30, request: { scheduledFor } } }, 'account');
    expect(screen.getByRole('alert', { name: 'Account deactivated' })).toHaveTextContent(text);
  });

  it('a refused deletion shows the refusal and lets the player try again', async () => {
    await mount(
      { native_request_deletion: new Rejection('The account server returned an invalid response.') },
      'account',
    );
    await click('Delete account…');
    const dialog = screen.getByRole('dialog');
    fireEvent.change(within(dialog).getByLabelText('Type Aldric to confirm'), { target: { value: 'Aldric' } });
    await click('Delete account', dialog);
    expect(within(dialog).getByRole('alert')).toHaveTextContent('The account server returned an invalid response.');
    expect(within(dialog).getByRole('button', { name: 'Delete account' })).toBeEnabled();
  });
});
