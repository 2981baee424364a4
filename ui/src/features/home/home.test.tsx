// The Play screen inside the providers it reads, with the native side faked: the hero, the
// deactivation banner with its restore, the realm notice, the official server's block and the
// server card of a local server.

import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { InstallStatus, NativeOfficialPlay, ServerEntry } from '../../native/types';
import { installFakeShell, Rejection, type Answer, type FakeShell } from '../../testing/fakeShell';
import { AccountRulesProvider, AuthProvider } from '../auth';
import { forgetRuntimeCheck } from '../play';
import { RealmTrustProvider, ServersProvider } from '../servers';
import { HomePage } from './HomePage';

let shell: FakeShell | undefined;
afterEach(() => {
  cleanup();
  shell?.remove();
  shell = undefined;
  forgetRuntimeCheck();
});

const READY: InstallStatus = {
  located: true,
  exePath: 'C:\\Games\\Quellmark\\Tessel\\Binaries\\Win64\\Quellmark-Win64-Shipping.exe',
  exeSha256: 'a'.repeat(64),
  runtimeRepairRequired: false,
  error: null,
  targetChangelist: 647472,
  serverId: 'official',
  serverKind: 'official',
  serverName: 'Official',
  playBlockedReason: null,
  runtimeManaged: true,
};
const ACCOUNT = { userId: 'u-1', displayName: 'Aldric', status: 'active', approvalStatus: 'approved' };

async function mount(
  answers: Record<string, Answer> = {},
  servers: { selected?: ServerEntry | null; officialPlay?: NativeOfficialPlay | null; openWarning?: () => void } = {},
) {
  shell = installFakeShell({
    native_restore_session: ACCOUNT,
    native_consent_status: { supported: true, required: null, accepted: null, upToDate: true },
    native_deletion_status: { supported: true, holdDays: 30, request: null },
    get_install_status: READY,
    is_game_running: false,
    native_recent_sessions: [],
    native_get_policy: { channel: 'stable', roles: [] },
    check_runtime_update: { available: false, version: '2.0', currentSha256: null, latestSha256: null, size: null },
    ...answers,
  });
  const selected = servers.selected ?? null;
  render(
    <ServersProvider value={{ selected, serverId: selected?.id ?? null, ...servers }}>
      <RealmTrustProvider>
        <AuthProvider>
          <AccountRulesProvider>
            <HomePage onOpenAccount={() => {}} onNavigate={() => {}} />
          </AccountRulesProvider>
        </AuthProvider>
      </RealmTrustProvider>
    </ServersProvider>,
  );
  await screen.findByText('Aldric', { selector: 'h1' });
  await screen.findByRole('heading', { level: 2, name: /Ready to launch|Play isn't available yet/ });
  await act(async () => {});
}

describe('Play screen', () => {
  it('greets the player by name, shows the game folder and the runtime', async () => {
    await mount();
    const hero = screen.getByTestId('home-hero');
    expect(hero.textContent).toContain('Welcome back,');
    expect(hero.textContent).toContain('Aldric');
    expect(hero.textContent).toContain('The Sundered Reach await.');
    expect(within(hero).queryByText('Beta channel')).toBeNull();
    expect(screen.getByText('C:\\Games\\Quellmark')).toBeTruthy();
    expect(await within(screen.getByTestId('stat-runtime')).findByText('Runtime v2.0')).toBeTruthy();
  });

  it('blocks Play with the official server unavailable, with its message cut to 300 characters', async () => {
    await mount({}, { officialPlay: { available: false, message: `  ${'m'.repeat(320)}  ` } });
    const card = screen.getByTestId('play-card');
    expect(within(card).getByRole('heading').textContent).toBe("Play isn't available yet");
    expect(within(card).getByText('m'.repeat(300))).toBeTruthy();
    expect(within(card).getByRole('button', { name: 'Unavailable' })).toHaveProperty('disabled', true);
    expect(within(screen.getByTestId('server-card')).getByText('Unavailable')).toBeTruthy();
  });

  it('shows the deactivation banner, holds Play, and shows a failed restore in the banner', async () => {
    await mount({
      native_deletion_status: { supported: true, holdDays: 30, request: { scheduledFor: '2027-03-01T10:00:00Z' } },
      native_cancel_deletion: new Rejection(''),
    });
    expect(screen.getByRole('button', { name: 'Unavailable' })).toBeTruthy();
    const banner = screen.getAllByRole('alert').find((el) => el.classList.contains('deactivation'))!;
    await act(async () => fireEvent.click(within(banner).getByRole('button')));
    expect(await within(banner).findByText("Couldn't restore the account.")).toBeTruthy();
  });

  it('shows the last realm notice, muted for an offline host, until dismissed', async () => {
    await mount();
    await act(async () =>
      shell!.emit('realm-notice', { reason: 'HOST_OFFLINE', message: 'The realm host is offline.' }),
    );
    const notice = screen.getByRole('status', { name: '' });
    expect(notice.textContent).toContain('The realm host is offline.');
    expect(notice.classList.contains('danger')).toBe(false);
    await act(async () => fireEvent.click(within(notice).getByRole('button')));
    expect(screen.queryByText('The realm host is offline.')).toBeNull();
  });

  it('a local server offers its warning from the server card', async () => {
    const openWarning = vi.fn();
    const local: ServerEntry = { id: 'local-1', kind: 'local', name: 'Basement' };
    await mount(
      { get_install_status: { ...READY, serverId: 'local-1', serverKind: 'local', serverName: 'Basement' } },
      { selected: local, openWarning },
    );
    const card = screen.getByTestId('server-card');
    expect(within(card).getByText('Local server')).toBeTruthy();
    expect(within(card).getByText('Basement')).toBeTruthy();
    fireEvent.click(within(card).getByRole('button', { name: 'LOCAL SERVER WARNING' }));
    expect(openWarning).toHaveBeenCalledWith('local-1');
  });
});
