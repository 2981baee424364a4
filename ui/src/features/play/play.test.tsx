// The Play screen with the native side faked: what the launch card shows for each state, Play with
// its refusals, realm host checks and join notice, Check status, and the game's exit.

import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type {
  GameInstallOverview,
  InstallProgress,
  InstallStatus,
  LaunchSessionSummary,
  ServerEntry,
} from '../../native/types';
import { installFakeShell, Rejection, type Answer, type FakeShell } from '../../testing/fakeShell';
import { RecentSessions } from '../sessions';
import { PlayCard } from './PlayCard';
import { launchCard } from './launchCard';
import { forgetRuntimeCheck } from './runtimeCheck';
import { UNOFFICIAL_FILES, usePlay, type PlayDeps } from './usePlay';

let shell: FakeShell | undefined;
beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  shell?.remove();
  shell = undefined;
  vi.useRealTimers();
});

const READY: InstallStatus = {
  located: true,
  exePath: '/games/Quellmark/Tessel/Binaries/Win64/Quellmark-Win64-Shipping.exe',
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
const NOT_INSTALLED: InstallStatus = { ...READY, located: false, exePath: null, exeSha256: null };
const REALM: ServerEntry = { id: 'realm-1', kind: 'velmora_realm', name: 'Emberfall', realmName: 'Emberfall' };
const SESSION: LaunchSessionSummary = {
  id: 's-1',
  startedAt: new Date(Date.now() - 5 * 60_000).toISOString(),
  exitedAt: null,
  exitCode: null,
  channel: 'stable',
};

const settle = () => act(async () => vi.advanceTimersByTimeAsync(0));
const sent = (cmd: string) => shell!.calls.filter((c) => c.cmd === cmd);
const button = () => screen.getByRole('button', { name: /Play|Check status|Locate game|Unavailable|Please wait|…/ });

function Harness(deps: PlayDeps) {
  const play = usePlay(deps);
  return (
    <>
      <PlayCard play={play} />
      <RecentSessions sessions={play.sessions} running={play.task.kind === 'running'} onOpenLogs={() => {}} />
    </>
  );
}

async function mount(answers: Record<string, Answer>, deps: Partial<PlayDeps> = {}) {
  shell = installFakeShell({
    get_install_status: READY,
    is_game_running: false,
    native_recent_sessions: [],
    native_get_policy: { channel: 'beta', roles: [] },
    secure_launch: null,
    ...answers,
  });
  render(
    <Harness
      userId="user-1"
      selected={null}
      realmName={null}
      ensureHost={async () => true}
      trustNewHost={async () => false}
      {...deps}
    />,
  );
  await settle();
}

describe('launch card on opening', () => {
  it.each([
    ['ready', {}, 'Ready to launch', 'Play'],
    ['game already running', { is_game_running: true }, 'Quellmark is running', 'Check status'],
    [
      'a local server not located',
      { get_install_status: { ...NOT_INSTALLED, serverKind: 'local' } },
      'Select your game folder',
      'Locate game',
    ],
    [
      'blocked by the server',
      { get_install_status: { ...READY, playBlockedReason: 'Your build is too old.' } },
      "Play isn't available yet",
      'Unavailable',
    ],
    [
      'located with an error',
      {
        get_install_status: { ...READY, error: 'Runtime binaries are missing or corrupted. Repair your installation.' },
      },
      'Installation needs attention',
      'Locate game',
    ],
    ['status unreadable', { get_install_status: new Rejection('boom') }, 'Ready to launch', 'Locate game'],
  ] as [string, Record<string, Answer>, string, string][])('%s', async (_name, answers, title, label) => {
    await mount(answers);
    if (answers.get_install_status instanceof Rejection) {
      expect(screen.getByRole('alert').textContent).toBe("Couldn't check your installation.");
      expect(screen.getByRole('heading', { level: 2, name: 'Select your game folder' })).toBeTruthy();
    } else {
      expect(screen.getByRole('heading', { level: 2, name: title })).toBeTruthy();
    }
    expect(button().textContent).toBe(label);
    expect(sent('native_recent_sessions')[0].args).toEqual({ accountId: 'user-1', limit: 4 });
  });
});

describe('the game not installed', () => {
  const overview: GameInstallOverview = {
    installBytes: 16_000_000,
    downloadBytes: 9_000_000,
    defaultFolder: {
      gameDir: '/home/player/Games/Quellmark',
      freeBytes: 100_000_000_000,
      requiredBytes: 1_090_000_000,
      enoughSpace: true,
      hasGame: false,
    },
    pending: null,
    job: null,
  };
  const done: InstallProgress = {
    state: 'done',
    mode: 'install',
    gameDir: overview.defaultFolder.gameDir,
    phase: 'finishing',
    downloadDone: 9_000_000,
    downloadTotal: 9_000_000,
    hashDone: 16_000_000,
    hashTotal: 16_000_000,
    chunksDone: 16,
    chunksTotal: 16,
    speed: 0,
    etaSeconds: null,
    filesBad: 0,
    round: 0,
    cdn: '127.0.0.1:4000',
    error: null,
  };

  it.each(['official', 'velmora_realm'] as const)(
    'on a %s server the install panel stands in for the launch card, and a finished install leads to Play',
    async (serverKind) => {
      let installedYet = false;
      await mount({
        get_install_status: () => (installedYet ? READY : { ...NOT_INSTALLED, serverKind }),
        game_install_overview: overview,
        install_runtime_update: { state: 'current' },
      });
      expect(screen.getByRole('heading', { level: 2, name: 'Install Quellmark' })).toBeTruthy();
      expect(screen.getByText(overview.defaultFolder.gameDir)).toBeTruthy();
      expect(screen.queryByRole('button', { name: 'Locate game' })).toBeNull();

      installedYet = true;
      await act(async () => shell!.emit('game-install-progress', done));
      await settle();
      expect(sent('install_runtime_update').map((c) => c.args)).toEqual([{ channel: 'beta' }]);
      expect(screen.getByRole('heading', { level: 2, name: 'Ready to launch' })).toBeTruthy();
      expect(button().textContent).toBe('Play');
    },
  );
});

describe('Play', () => {
  it.each([
    ['a started game', null, 'Quellmark is running', null],
    [
      'a realm without host key',
      new Rejection('REALM_HOST_KEY_REQUIRED'),
      null,
      "Confirm this realm's host before you play.",
    ],
    ['a running game', new Rejection('Quellmark is already running.'), null, 'Quellmark is already running.'],
    ['an empty refusal', new Rejection('  '), null, "Couldn't launch Quellmark."],
  ] as [string, Answer, string | null, string | null][])('%s', async (_name, answer, title, alert) => {
    await mount({ secure_launch: answer });
    fireEvent.click(button());
    await settle();
    expect(sent('secure_launch').map((c) => c.args)).toEqual([{ expectedChannel: 'beta' }]);
    if (title) expect(screen.getByRole('heading', { level: 2, name: title })).toBeTruthy();
    if (alert) expect(screen.getByRole('alert').textContent).toBe(alert);
    else expect(screen.queryByRole('alert')).toBeNull();
    // The session list is read again after a started game only.
    expect(sent('native_recent_sessions')).toHaveLength(title ? 2 : 1);
  });

  it('stops before the launch without a policy', async () => {
    await mount({ native_get_policy: new Rejection('offline') });
    fireEvent.click(button());
    await settle();
    expect(sent('secure_launch')).toHaveLength(0);
    expect(screen.getByRole('alert').textContent).toBe(
      "Couldn't verify your account access. Check your connection and try again.",
    );
  });

  it.each([
    ['host refused', { ensureHost: async () => false }, new Rejection('REALM_OWNER_CHANGED'), 0, 'Ready to launch'],
    [
      'owner changed, new host trusted',
      { trustNewHost: async () => true },
      (() => {
        let n = 0;
        return () => (n++ === 0 ? new Rejection('REALM_OWNER_CHANGED') : null);
      })(),
      2,
      'Quellmark is running',
    ],
    ['owner changed, new host declined', {}, new Rejection('REALM_OWNER_CHANGED'), 1, 'Ready to launch'],
  ] as [string, Partial<PlayDeps>, Answer, number, string][])(
    'on a realm: %s',
    async (_name, deps, answer, launches, title) => {
      await mount({ secure_launch: answer }, { selected: REALM, realmName: 'Emberfall', ...deps });
      fireEvent.click(button());
      await settle();
      expect(sent('secure_launch')).toHaveLength(launches);
      expect(screen.getByRole('heading', { level: 2, name: title })).toBeTruthy();
      expect(screen.queryByRole('alert')).toBeNull();
    },
  );

  it('shows the join notice when the realm asks its host', async () => {
    await mount({ secure_launch: new Rejection('REALM_JOIN_REQUESTED') }, { selected: REALM, realmName: 'Emberfall' });
    fireEvent.click(button());
    await settle();
    expect(screen.getByRole('status').textContent).toBe(
      'Request sent to Emberfall. Wait for the host to approve it, then press Play again.',
    );
    expect(button().textContent).toBe('Play');
  });
});

describe('the running game', () => {
  it('shows the live session and returns to Play on game-exited', async () => {
    await mount({ is_game_running: true, native_recent_sessions: [SESSION] });
    expect(screen.getByText('Playing now')).toBeTruthy();
    expect(screen.getByText('5 min')).toBeTruthy();
    await act(async () => shell!.emit('game-exited', 7));
    await settle();
    expect(screen.getByRole('heading', { level: 2, name: 'Ready to launch' })).toBeTruthy();
    expect(sent('native_recent_sessions')).toHaveLength(2);
    expect(sent('get_install_status')).toHaveLength(2);
    expect(screen.getByText('No exit recorded')).toBeTruthy();
  });

  it.each([
    ['still running', true, 'Quellmark is running', 1],
    ['gone', false, 'Ready to launch', 2],
    ['unknown', new Rejection('scan failed'), 'Quellmark is running', 1],
  ] as [string, Answer, string, number][])('Check status finds the game %s', async (_name, answer, title, lists) => {
    let first = true;
    await mount({
      is_game_running: () => {
        if (first) {
          first = false;
          return true;
        }
        return typeof answer === 'function' ? (answer as () => unknown)() : answer;
      },
    });
    fireEvent.click(button());
    await settle();
    expect(screen.getByRole('heading', { level: 2, name: title })).toBeTruthy();
    expect(sent('native_recent_sessions')).toHaveLength(lists);
  });
});

describe('runtime check, repair and the refusal for unofficial files', () => {
  afterEach(() => forgetRuntimeCheck());
  const RUNTIME = {
    available: false,
    version: '2.0',
    currentSha256: null,
    latestSha256: null,
    size: null,
    feedManaged: true,
  };

  function RuntimeProbe(deps: PlayDeps) {
    const play = usePlay(deps);
    return (
      <>
        <PlayCard play={play} />
        <output data-testid="runtime">{play.runtime.kind}</output>
      </>
    );
  }
  const deps: PlayDeps = {
    userId: 'user-1',
    selected: null,
    realmName: null,
    ensureHost: async () => true,
    trustNewHost: async () => false,
  };

  it('reuses the answer for two minutes across visits of the screen, then asks again', async () => {
    shell = installFakeShell({
      get_install_status: READY,
      is_game_running: false,
      native_recent_sessions: [],
      native_get_policy: { channel: 'beta', roles: [] },
      check_runtime_update: RUNTIME,
    });
    const first = render(<RuntimeProbe {...deps} />);
    await settle();
    expect(screen.getByTestId('runtime').textContent).toBe('known');
    first.unmount();
    await act(async () => vi.advanceTimersByTimeAsync(60_000));
    const second = render(<RuntimeProbe {...deps} />);
    await settle();
    expect(screen.getByTestId('runtime').textContent).toBe('known');
    expect(sent('check_runtime_update')).toEqual([{ cmd: 'check_runtime_update', args: { channel: 'beta' } }]);
    second.unmount();
    await act(async () => vi.advanceTimersByTimeAsync(61_000));
    render(<RuntimeProbe {...deps} />);
    await settle();
    expect(sent('check_runtime_update')).toHaveLength(2);
  });

  it('asks again after Play, which invalidates the kept answer', async () => {
    await mount({ check_runtime_update: RUNTIME });
    expect(sent('check_runtime_update')).toHaveLength(1);
    await act(async () => fireEvent.click(button()));
    await settle();
    expect(sent('secure_launch')).toHaveLength(1);
    expect(sent('check_runtime_update')).toHaveLength(2);
  });

  it('offers Play with a secondary Repair when the runtime needs repair; Repair installs and re-reads', async () => {
    const repairing = { ...READY, runtimeRepairRequired: true, error: 'Runtime files are damaged.' };
    let status: InstallStatus = repairing;
    await mount({
      get_install_status: () => status,
      install_runtime_update: () => {
        status = READY;
        return RUNTIME;
      },
      check_runtime_update: RUNTIME,
    });
    expect(screen.getByRole('heading', { level: 2, name: /Runtime|Ready|Select/ }).textContent).toBe(
      'Runtime will be repaired',
    );
    expect(screen.getByRole('button', { name: 'Play' })).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Repair' })));
    await settle();
    expect(sent('install_runtime_update')).toEqual([{ cmd: 'install_runtime_update', args: { channel: 'beta' } }]);
    expect(screen.getByRole('heading', { level: 2, name: /Runtime|Ready|Select/ }).textContent).toBe('Ready to launch');
    expect(screen.queryByRole('button', { name: 'Repair' })).toBeNull();
  });

  it('a refusal for unofficial game files offers Verify and repair, which repairs and opens the library', async () => {
    const onOpenLibrary = vi.fn();
    await mount(
      {
        secure_launch: new Rejection(`${UNOFFICIAL_FILES}Tessel/Content/Paks/extra.pak`),
        game_install_repair: { phase: 'verifying' },
      },
      { onOpenLibrary },
    );
    await act(async () => fireEvent.click(button()));
    await settle();
    expect(screen.getByRole('alert').textContent).toContain('Co-op is blocked');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Verify and repair' })));
    await settle();
    expect(sent('game_install_repair')).toHaveLength(1);
    expect(onOpenLibrary).toHaveBeenCalledTimes(1);
  });

  it('a local server without a located game shows the launch card with Locate, not the install panel', async () => {
    await mount({ get_install_status: { ...NOT_INSTALLED, serverKind: 'local', serverId: 'local-1' } });
    expect(screen.getByTestId('play-card')).toBeTruthy();
    expect(screen.getByRole('heading', { level: 2, name: /Runtime|Ready|Select/ }).textContent).toBe(
      'Select your game folder',
    );
    expect(button().textContent).toBe('Locate game');
  });

  it('does nothing on Play while the account is held', async () => {
    await mount({}, { accountHeld: true });
    await act(async () => fireEvent.click(button()));
    await settle();
    expect(sent('secure_launch')).toHaveLength(0);
  });
});

describe('launch card blocks from outside the installation', () => {
  it.each([
    [{ account: 'Checking your account…', official: null }, 'Checking your account…'],
    [{ account: null, official: 'Maintenance until 18:00.' }, 'Maintenance until 18:00.'],
    [{ account: 'Your account is deactivated.', official: 'Maintenance.' }, 'Maintenance.'],
  ])('%o', (blocks, description) => {
    const card = launchCard(READY, { kind: 'idle' }, null, blocks);
    expect(card.title).toEqual({ key: 'home.title.blocked' });
    expect(card.description).toEqual({ text: description });
    expect(card.button).toEqual({ key: 'home.button.unavailable', action: null, disabled: true });
    expect(card.verified).toBe(false);
  });
  it('shows the verified badge only when ready, settled and unblocked', () => {
    expect(launchCard(READY, { kind: 'idle' }, null).verified).toBe(true);
    expect(launchCard(READY, { kind: 'running' }, null).verified).toBe(false);
    expect(launchCard(READY, { kind: 'verifying' }, null).verified).toBe(false);
    expect(launchCard({ ...READY, runtimeRepairRequired: true }, { kind: 'idle' }, null).verified).toBe(false);
  });
});
