// The session log section with the native side faked: the path line, the folder buttons and the
// upload offered to tester accounts.

import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, Rejection, type Answer, type FakeShell } from '../../testing/fakeShell';
import { SessionLogSection } from './SessionLogSection';

let shell: FakeShell | undefined;
beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  shell?.remove();
  shell = undefined;
  vi.useRealTimers();
});

const PATHS = { sessionsRoot: '/home/ada/.local/share/Velmora/Logs/Sessions', latestSessionDir: '/x/s-1' };
const settle = () => act(async () => vi.advanceTimersByTimeAsync(0));
const sent = (cmd: string) => shell!.calls.filter((c) => c.cmd === cmd);

async function mount(answers: Record<string, Answer>) {
  shell = installFakeShell({
    native_get_log_paths: PATHS,
    native_get_policy: { channel: 'stable', roles: ['player', 'tester'] },
    native_open_log_folder: null,
    native_upload_last_session: 3,
    ...answers,
  });
  render(<SessionLogSection />);
  await settle();
}

describe('session log section', () => {
  it.each([
    ['a tester with a last session', {}, 'A recorded Play attempt is ready to send to the team.', 'enabled'],
    [
      'a tester without a session',
      { native_get_log_paths: { ...PATHS, latestSessionDir: null } },
      'No Play attempts recorded yet.',
      'disabled',
    ],
    [
      'a player without the tester role',
      { native_get_policy: { channel: 'stable', roles: ['player'] } },
      'A recorded Play attempt is ready to send to the team.',
      'note',
    ],
  ] as [string, Record<string, Answer>, string, string][])('%s', async (_name, answers, last, upload) => {
    await mount(answers);
    expect(screen.getByText(last)).toBeTruthy();
    const button = screen.queryByRole('button', { name: 'Upload last session' }) as HTMLButtonElement | null;
    if (upload === 'note') {
      expect(button).toBeNull();
      expect(screen.getByText('Log upload is available to tester accounts.')).toBeTruthy();
    } else {
      expect(button?.disabled).toBe(upload === 'disabled');
    }
  });

  it.each([
    [3, 'Uploaded 3 files.'],
    [1, 'Uploaded 1 file.'],
  ])('reports an upload of %i', async (count, text) => {
    await mount({ native_upload_last_session: count });
    fireEvent.click(screen.getByRole('button', { name: 'Upload last session' }));
    await settle();
    expect(screen.getByRole('status').textContent).toBe(text);
    expect(sent('native_get_log_paths')).toHaveLength(2);
  });

  it('shows each failure where it happened', async () => {
    await mount({
      native_open_log_folder: new Rejection("Couldn't open the log folder."),
      native_upload_last_session: new Rejection('Sign in with your Velmora Games account to upload logs.'),
    });
    expect(screen.getByText(PATHS.sessionsRoot)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Open folder' }));
    await settle();
    expect(screen.getByRole('status').textContent).toBe("Couldn't open the log folder.");
    fireEvent.click(screen.getByRole('button', { name: 'Upload last session' }));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('Sign in with your Velmora Games account to upload logs.');
    expect((screen.getByRole('button', { name: 'Upload last session' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('cleans raw system text before showing it', async () => {
    await mount({
      native_open_log_folder: new Rejection('error: connection refused (os error 111)'),
      native_upload_last_session: new Rejection(''),
    });
    fireEvent.click(screen.getByRole('button', { name: 'Open folder' }));
    await settle();
    expect(screen.getByRole('status').textContent).toBe('a connection issue');
    fireEvent.click(screen.getByRole('button', { name: 'Upload last session' }));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('Something went wrong. Please try again.');
  });

  it('puts the path error in place of the path', async () => {
    await mount({ native_get_log_paths: new Rejection("Couldn't locate the log directory: unknown path") });
    expect(screen.getByRole('alert').textContent).toBe("Couldn't locate the log directory: unknown path");
    expect((screen.getByRole('button', { name: 'Copy path' }) as HTMLButtonElement).disabled).toBe(true);
  });
});
