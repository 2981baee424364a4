import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setLanguagePreference, textIn } from '../../i18n/runtime';
import { installFakeShell, Rejection, type Answer, type FakeShell } from '../../testing/fakeShell';
import { LauncherUpdates } from './LauncherUpdates';
import { RuntimeSection, shortDigest, type RuntimeInstallView, type RuntimePolicy } from './RuntimeSection';
import type { LauncherUpdate, LauncherUpdater } from './launcherUpdater';

const HOLD_GAME = 'Installs after you close the game: installing restarts the launcher, which closes the game.';
const HOLD_DOWNLOAD =
  'Installs after the game download finishes: installing restarts the launcher, which pauses the download.';

let shell: FakeShell | undefined;
afterEach(() => {
  // Unmounted first: a language switch re-renders every mounted text.
  cleanup();
  shell?.remove();
  shell = undefined;
  setLanguagePreference('en');
  vi.useRealTimers();
});

const UPDATE: LauncherUpdate = { rid: 7, version: '1.4.0', body: '  Faster starts.  \nMore notes' };

// An updater that records its steps; `fail` names the step that rejects.
function fakeUpdater(found: (LauncherUpdate | null | Error)[], options: { windows?: boolean; fail?: string } = {}) {
  const steps: string[] = [];
  let checks = 0;
  const step = (name: string) => {
    steps.push(name);
    return name === options.fail ? Promise.reject(`${name} failed`) : Promise.resolve();
  };
  const updater: LauncherUpdater = {
    check: () => {
      const next = found[Math.min(checks++, found.length - 1)];
      return next instanceof Error ? Promise.reject(next.message) : Promise.resolve(next);
    },
    download: () => step('download'),
    install: () => step('install'),
    restart: () => step('restart'),
    windows: options.windows ?? false,
  };
  return { updater, steps, checks: () => checks };
}

// The shell's answers, with the hold reason taken from `holds` in turn (the last one repeats).
function shellWith(holds: (string | null | Rejection)[], extra: Record<string, Answer> = {}) {
  let asked = 0;
  const fake = installFakeShell({
    launcher_update_hold_reason: () => holds[Math.min(asked++, holds.length - 1)],
    prepare_launcher_handoff: null,
    cancel_launcher_handoff: null,
    ...extra,
  });
  shell = fake;
  return { fake, holdCalls: () => asked };
}

const settle = () => act(async () => vi.advanceTimersByTimeAsync(0));
const toastBody = () => screen.getByRole('status').querySelector('p')?.textContent;

describe('launcher update toast', () => {
  it.each([
    { windows: false, steps: ['download', 'install', 'restart'] },
    { windows: true, steps: ['download', 'install'] },
  ])('installs without a click when the first hold answer is null (windows $windows)', async ({ windows, steps }) => {
    vi.useFakeTimers();
    const { fake } = shellWith([null]);
    const u = fakeUpdater([UPDATE], { windows });
    render(<LauncherUpdates updater={u.updater} />);
    await settle();
    await settle();
    expect(u.steps).toEqual(steps);
    expect(fake.calls.map((c) => c.cmd)).toContain('prepare_launcher_handoff');
    expect(screen.getByText('Launcher 1.4.0 is ready')).toBeInTheDocument();
    expect(toastBody()).toBe('Installing; the launcher restarts by itself.');
  });

  it('waits while a reason holds it, then installs once the reason clears', async () => {
    vi.useFakeTimers();
    const { holdCalls } = shellWith([HOLD_DOWNLOAD, HOLD_DOWNLOAD, null]);
    const u = fakeUpdater([UPDATE]);
    render(<LauncherUpdates updater={u.updater} />);
    await settle();
    expect(toastBody()).toBe(HOLD_DOWNLOAD);
    const button = screen.getByRole('button');
    expect(button).toHaveTextContent('Waiting');
    expect(button).toBeDisabled();
    await act(async () => vi.advanceTimersByTimeAsync(5_000));
    expect(u.steps).toEqual([]);
    await act(async () => vi.advanceTimersByTimeAsync(5_000));
    await settle();
    expect(holdCalls()).toBeGreaterThanOrEqual(3);
    expect(u.steps).toEqual(['download', 'install', 'restart']);
  });

  it('shows a hold reason in the player language', async () => {
    vi.useFakeTimers();
    setLanguagePreference('de');
    shellWith([HOLD_GAME]);
    render(<LauncherUpdates updater={fakeUpdater([UPDATE]).updater} />);
    await settle();
    expect(toastBody()).toBe(textIn('de', 'native.updates.holdGame'));
  });

  it('cancels the hand-off when the install fails, shows the error and does not retry by itself', async () => {
    vi.useFakeTimers();
    const { fake } = shellWith([null]);
    const u = fakeUpdater([UPDATE], { fail: 'install' });
    render(<LauncherUpdates updater={u.updater} />);
    await settle();
    await settle();
    expect(fake.calls.map((c) => c.cmd)).toEqual([
      'launcher_update_hold_reason',
      'launcher_update_hold_reason',
      'prepare_launcher_handoff',
      'cancel_launcher_handoff',
    ]);
    expect(toastBody()).toBe('install failed');
    await act(async () => vi.advanceTimersByTimeAsync(15_000));
    expect(u.steps).toEqual(['download', 'install']);
    fireEvent.click(screen.getByRole('button', { name: 'Update now' }));
    await settle();
    expect(u.steps).toEqual(['download', 'install', 'download', 'install']);
  });

  it.each([
    { what: 'release notes', body: '  Faster starts.  \nMore', shown: 'Faster starts.' },
    { what: 'long notes', body: 'x'.repeat(200), shown: 'x'.repeat(160) },
    { what: 'no notes', body: '', shown: 'Security and compatibility updates are ready to install.' },
  ])('shows $what when nothing else is to say', async ({ body, shown }) => {
    vi.useFakeTimers();
    shellWith([new Rejection('no answer')]);
    render(<LauncherUpdates updater={fakeUpdater([{ ...UPDATE, body }]).updater} />);
    await settle();
    expect(toastBody()).toBe(shown);
    expect(screen.getByRole('button')).toHaveTextContent('Update now');
  });

  it('checks every 30 minutes with a 15 s limit and keeps a held update through failed or empty checks', async () => {
    vi.useFakeTimers();
    shellWith([new Rejection('no answer')]);
    const u = fakeUpdater([null, UPDATE, new Error('offline'), null]);
    const limits: number[] = [];
    const check = u.updater.check;
    u.updater.check = (ms) => {
      limits.push(ms);
      return check(ms);
    };
    render(<LauncherUpdates updater={u.updater} />);
    await settle();
    expect(screen.queryByRole('status')).toBeNull();
    await act(async () => vi.advanceTimersByTimeAsync(1_800_000));
    expect(screen.getByText('Launcher 1.4.0 is ready')).toBeInTheDocument();
    await act(async () => vi.advanceTimersByTimeAsync(3_600_000));
    expect(u.checks()).toBe(4);
    expect(limits).toEqual([15_000, 15_000, 15_000, 15_000]);
    expect(screen.getByText('Launcher 1.4.0 is ready')).toBeInTheDocument();
  });
});

const MANAGED: RuntimeInstallView = { located: true, runtimeManaged: true, hasError: false };
const CURRENT = 'a'.repeat(30) + 'b'.repeat(34);
const LATEST = 'c'.repeat(64);

function status(overrides: Partial<Record<string, unknown>> = {}) {
  return {
    available: false,
    version: '2.0.0',
    currentSha256: CURRENT,
    latestSha256: CURRENT,
    size: 3,
    feedManaged: true,
    ...overrides,
  };
}

function renderSection(
  install: RuntimeInstallView,
  policy: RuntimePolicy | null,
  answers: Record<string, Answer>,
  onBusyChange?: (busy: boolean) => void,
) {
  shell = installFakeShell(answers);
  const readInstall = vi.fn(() => Promise.resolve(install));
  render(
    <RuntimeSection
      readInstall={readInstall}
      refreshPolicy={() => Promise.resolve(policy)}
      onBusyChange={onBusyChange}
    />,
  );
  return { readInstall };
}

describe('runtime section', () => {
  it.each([
    {
      what: 'own runtime files',
      install: { ...MANAGED, runtimeManaged: false },
      answer: status(),
      text: 'This server uses its own runtime files. The launcher does not check or update them.',
      chip: null,
    },
    {
      what: 'unreachable',
      install: MANAGED,
      answer: new Rejection("Can't reach the update server. Check your connection."),
      text: "Couldn't reach the update server. Play verifies the runtime anyway.",
      chip: null,
    },
    {
      what: 'up to date',
      install: MANAGED,
      answer: status(),
      text: 'Version 2.0.0 on the beta channel',
      chip: 'Runtime up to date',
    },
    {
      what: 'update available',
      install: MANAGED,
      answer: status({ available: true, latestSha256: LATEST }),
      text: 'Version 2.0.0 on the beta channel',
      chip: 'Update available',
    },
    {
      what: 'nothing published',
      install: MANAGED,
      answer: status({ version: null, currentSha256: null, latestSha256: null, size: null }),
      text: 'No release is published on the beta channel.',
      chip: 'Not published',
    },
  ])('describes $what', async ({ install, answer, text, chip }) => {
    renderSection(install, { channel: 'beta' }, { check_runtime_update: answer });
    await act(async () => {});
    expect(screen.getByTestId('runtime-description')).toHaveTextContent(text);
    if (chip) expect(screen.getByText(chip)).toHaveClass('chip', chip === 'Runtime up to date' ? 'good' : 'warn');
    else expect(document.querySelector('.chip')).toBeNull();
    if (install.runtimeManaged === false) expect(shell!.calls).toEqual([]);
  });

  it('asks with the policy channel, or stable without one, and shows the digests shortened', async () => {
    renderSection(MANAGED, {}, { check_runtime_update: status({ available: true, latestSha256: LATEST }) });
    await act(async () => {});
    expect(shell!.calls).toEqual([{ cmd: 'check_runtime_update', args: { channel: 'stable' } }]);
    expect(screen.getByTestId('runtime-description')).toHaveTextContent(/^Version 2.0.0$/);
    expect(shortDigest(CURRENT)).toBe(`${'a'.repeat(12)}…${'b'.repeat(12)}`);
    expect(screen.getByText(shortDigest(CURRENT))).toBeInTheDocument();
    expect(screen.getByText(shortDigest(LATEST))).toBeInTheDocument();
  });

  it('makes no check without an account policy and keeps checking', async () => {
    renderSection(MANAGED, null, {});
    await act(async () => {});
    expect(shell!.calls).toEqual([]);
    expect(screen.getByTestId('runtime-description')).toHaveTextContent('Checking the signed manifest…');
  });

  it.each([
    { what: 'repaired with a version', install: status(), feedback: 'Runtime v2.0.0 is installed and verified.' },
    {
      what: 'repaired without one',
      install: status({ version: null }),
      feedback: 'Runtime files are installed and verified.',
    },
    {
      what: 'refused',
      install: new Rejection('Close Quellmark and its dedicated server before updating the runtime.'),
      feedback: 'Close Quellmark and its dedicated server before updating the runtime.',
    },
    { what: 'failed without a text', install: new Rejection(' '), feedback: "Couldn't repair the runtime." },
  ])('verify button: $what, then reads the status again', async ({ install, feedback }) => {
    const busy: boolean[] = [];
    const { readInstall } = renderSection(
      { ...MANAGED, hasError: true },
      { channel: 'beta' },
      { check_runtime_update: status(), install_runtime_update: install },
      (b) => busy.push(b),
    );
    await act(async () => {});
    fireEvent.click(screen.getByRole('button', { name: 'Repair runtime' }));
    await act(async () => {});
    expect(screen.getByText(feedback)).toBeInTheDocument();
    expect(shell!.calls.filter((c) => c.cmd === 'install_runtime_update')).toEqual([
      { cmd: 'install_runtime_update', args: { channel: 'beta' } },
    ]);
    expect(busy).toEqual([true, false]);
    expect(readInstall).toHaveBeenCalledTimes(2);
    expect(shell!.calls.filter((c) => c.cmd === 'check_runtime_update')).toHaveLength(2);
  });

  it("shows the install's refusal in the player language", async () => {
    setLanguagePreference('fr');
    renderSection(
      MANAGED,
      { channel: 'beta' },
      {
        check_runtime_update: status(),
        install_runtime_update: new Rejection('Close Quellmark and its dedicated server before updating the runtime.'),
      },
    );
    await act(async () => {});
    fireEvent.click(screen.getByRole('button', { name: textIn('fr', 'library.verifyRuntime') }));
    await act(async () => {});
    expect(screen.getByRole('alert')).toHaveTextContent(textIn('fr', 'native.updates.closeBeforeUpdate'));
  });
});
