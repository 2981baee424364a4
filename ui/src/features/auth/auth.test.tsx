import { act, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, type FakeShell } from '../../testing/fakeShell';
import { ServersProvider } from '../servers';
import { AuthProvider, useAuth } from '.';

let shell: FakeShell | undefined;
afterEach(() => {
  shell?.remove();
  shell = undefined;
  vi.useRealTimers();
});

function Probe() {
  const { status, account } = useAuth();
  return <p data-testid="auth">{`${status}/${account?.displayName ?? '-'}`}</p>;
}

describe('session restore', () => {
  // Server "a" answers after 300 ms, "b" after 100 ms; "bad" rejects after 100 ms.
  const DELAY: Record<string, number> = { a: 300, b: 100, bad: 100 };

  it.each([
    ['b', 'signedIn/b'],
    ['bad', 'restoreFailed/-'],
  ])('a server change drops the late answer of the earlier server (then %s)', async (next, expected) => {
    vi.useFakeTimers();
    shell = installFakeShell({
      native_restore_session: (args: Record<string, unknown>) => {
        const id = String(args.serverId);
        return new Promise((resolve, reject) =>
          setTimeout(() => (id === 'bad' ? reject('x') : resolve({ displayName: id })), DELAY[id]),
        );
      },
    });
    const tree = (serverId: string) => (
      <ServersProvider value={{ serverId }}>
        <AuthProvider>
          <Probe />
        </AuthProvider>
      </ServersProvider>
    );
    const view = render(tree('a'));
    expect(screen.getByTestId('auth')).toHaveTextContent('checking/-');
    view.rerender(tree(next));
    await act(async () => vi.advanceTimersByTimeAsync(500));
    expect(screen.getByTestId('auth')).toHaveTextContent(expected);
    expect(shell.calls.map((c) => c.args.serverId)).toEqual(['a', next]);
  });
});
