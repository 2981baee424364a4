// The account policy shared by the pages: one request per key, answers of an older key dropped,
// cleared when the player is not signed in.

import { act, cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { PlayPolicy } from '../../native/types';
import { installFakeShell, type FakeShell } from '../../testing/fakeShell';
import { PolicyProvider, usePolicy, type PolicyValue } from './PolicyProvider';

const auth = vi.hoisted(() => ({
  value: { status: 'signedIn', serverId: 'official', account: { userId: 'u-1' } } as {
    status: string;
    serverId: string | null;
    account: { userId: string } | null;
  },
}));
vi.mock('./AuthProvider', () => ({ useAuth: () => auth.value }));

const STABLE: PlayPolicy = { channel: 'stable', roles: ['player'] };
const BETA: PlayPolicy = { channel: 'beta', roles: ['tester'] };

let shell: FakeShell | undefined;
let seen: PolicyValue | null = null;
function Probe() {
  seen = usePolicy();
  return null;
}
const settle = () => act(async () => {});
const tree = () => (
  <PolicyProvider>
    <Probe />
  </PolicyProvider>
);

// Answers native_get_policy in the order asked, each when the test resolves it.
function deferredPolicies() {
  const waiting: ((policy: PlayPolicy) => void)[] = [];
  shell = installFakeShell({
    native_get_policy: () => new Promise<PlayPolicy>((resolve) => waiting.push(resolve)),
  });
  return waiting;
}

afterEach(() => {
  cleanup();
  shell?.remove();
  shell = undefined;
  seen = null;
  vi.restoreAllMocks();
  auth.value = { status: 'signedIn', serverId: 'official', account: { userId: 'u-1' } };
});

describe('PolicyProvider', () => {
  it('reads the policy once when signed in and shares one request while it runs', async () => {
    const waiting = deferredPolicies();
    render(tree());
    await settle();
    const again = seen!.refreshPolicy();
    expect(shell!.calls.filter((c) => c.cmd === 'native_get_policy')).toEqual([
      { cmd: 'native_get_policy', args: { serverId: 'official' } },
    ]);
    await act(async () => waiting[0](STABLE));
    expect(await again).toEqual(STABLE);
    expect(seen!.policy).toEqual(STABLE);
  });

  it('drops the answer that belongs to the previous account and reads the new one', async () => {
    const waiting = deferredPolicies();
    const view = render(tree());
    await settle();
    auth.value = { status: 'signedIn', serverId: 'home-lan', account: { userId: 'u-2' } };
    view.rerender(tree());
    await settle();
    await act(async () => waiting[0](STABLE));
    expect(seen!.policy).toBeNull();
    expect(shell!.calls.at(-1)).toEqual({ cmd: 'native_get_policy', args: { serverId: 'home-lan' } });
    await act(async () => waiting[1](BETA));
    expect(seen!.policy).toEqual(BETA);
  });

  it.each([
    ['signed out', { status: 'signedOut', serverId: 'official', account: null }],
    ['an account without a user id', { status: 'signedIn', serverId: 'official', account: null }],
  ])('%s: no policy and no request', async (_case, value) => {
    shell = installFakeShell({ native_get_policy: STABLE });
    auth.value = value as typeof auth.value;
    render(tree());
    await settle();
    expect(await seen!.refreshPolicy()).toBeNull();
    expect(seen!.policy).toBeNull();
    expect(shell.calls).toEqual([]);
  });

  it('clears the policy at sign-out, and a failed read changes nothing', async () => {
    let fail = false;
    shell = installFakeShell({
      native_get_policy: () => (fail ? Promise.reject('offline') : STABLE),
    });
    const view = render(tree());
    await settle();
    expect(seen!.policy).toEqual(STABLE);
    fail = true;
    expect(await act(() => seen!.refreshPolicy())).toBeNull();
    expect(seen!.policy).toEqual(STABLE);
    auth.value = { status: 'signedOut', serverId: 'official', account: null };
    view.rerender(tree());
    await settle();
    expect(seen!.policy).toBeNull();
  });

  it('fails outside its provider', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => render(<Probe />)).toThrow('usePolicy must be used within PolicyProvider');
  });
});
