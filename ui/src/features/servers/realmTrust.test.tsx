// Realm host trust with the native side faked: when a dialog is needed, what each mode shows and
// pins, and how a second request or a refusal ends the first.

import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { installFakeShell, Rejection, type Answer, type FakeShell } from '../../testing/fakeShell';
import { RealmTrustProvider, ServersProvider, useRealmTrust, type RealmTrustValue } from '.';
import type { RealmLookupView, ServerEntry } from './types';

let shell: FakeShell | undefined;
afterEach(() => {
  shell?.remove();
  shell = undefined;
});

const REALM: ServerEntry = { id: 'r1', kind: 'velmora_realm', name: '', realmName: 'ember-hold' };
const OTHER: ServerEntry = { id: 'r2', kind: 'velmora_realm', name: '', realmName: 'ash-vale' };
const LOOKUP: RealmLookupView = {
  name: 'ember-hold',
  hostName: 'Mira',
  hostPublicKey: 'NEWKEY',
  fingerprint: '12:34',
  online: true,
  serving: true,
  ownershipChanged: true,
};

let trust: RealmTrustValue;
function Grab() {
  trust = useRealmTrust();
  return null;
}

async function mount(answers: Record<string, Answer>) {
  shell = installFakeShell({ list_servers: [], native_official_play: { available: true }, ...answers });
  render(
    <ServersProvider>
      <RealmTrustProvider>
        <Grab />
      </RealmTrustProvider>
    </ServersProvider>,
  );
  await act(async () => {});
}

const outcome = (promise: Promise<boolean>) => {
  const seen: { value?: boolean; error?: string } = {};
  promise.then(
    (value) => (seen.value = value),
    (error: unknown) => (seen.error = error instanceof Error ? error.message : String(error)),
  );
  return seen;
};

describe('realm host trust', () => {
  it.each([
    ['a local server', { id: 'l', kind: 'local', name: 'x' } as ServerEntry],
    ['a realm with a pinned key', { ...REALM, hostPublicKey: 'K' }],
  ])('needs no dialog for %s', async (_name, row) => {
    await mount({});
    await expect(trust.ensureHost(row)).resolves.toBe(true);
    expect(shell!.calls.map((c) => c.cmd)).not.toContain('realm_lookup');
  });

  it('the new-host dialog pins the new key in the danger tone', async () => {
    await mount({ realm_lookup: LOOKUP, set_realm_host_key: [] });
    let seen: ReturnType<typeof outcome> = {};
    await act(async () => {
      seen = outcome(trust.trustNewHost(REALM));
    });
    const dialog = screen.getByRole('dialog', { name: 'This realm has a new host' });
    expect(dialog).toHaveAttribute('data-tone', 'danger');
    expect(dialog).toHaveTextContent('The realm ember-hold now belongs to a different host, Mira.');
    expect(dialog).toHaveTextContent('New host key 12:34.');
    await act(async () => fireEvent.click(within(dialog).getByRole('button', { name: 'Trust the new host' })));
    expect(shell!.calls.find((c) => c.cmd === 'set_realm_host_key')?.args).toEqual({
      serverId: 'r1',
      hostPublicKey: 'NEWKEY',
    });
    expect(seen).toEqual({ value: true });
  });

  it('an unchanged host throws the player sentence and opens nothing', async () => {
    await mount({ realm_lookup: { ...LOOKUP, ownershipChanged: false } });
    await expect(trust.trustNewHost(REALM)).rejects.toThrow("The realm's host did not change. Press Play again.");
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('a second request ends the first with false; a refused pin keeps the dialog open', async () => {
    await mount({
      realm_lookup: (args: Record<string, unknown>) => ({
        ...LOOKUP,
        name: args.serverId === 'r1' ? 'ember-hold' : 'ash-vale',
      }),
      set_realm_host_key: new Rejection('That server is not in your list.'),
    });
    let first: ReturnType<typeof outcome> = {};
    let second: ReturnType<typeof outcome> = {};
    await act(async () => {
      first = outcome(trust.trustNewHost(REALM));
    });
    await act(async () => {
      second = outcome(trust.ensureHost(OTHER));
    });
    expect(first).toEqual({ value: false });
    const dialog = screen.getByRole('dialog', { name: 'Join this realm?' });
    expect(dialog).toHaveTextContent('Join realm ash-vale hosted by Mira?');
    await act(async () => fireEvent.click(within(dialog).getByRole('button', { name: 'Join realm' })));
    expect(within(dialog).getByRole('alert')).toHaveTextContent('That server is not in your list.');
    await act(async () => fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' })));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(second).toEqual({ value: false });
  });

  it('passes a realm notice on with the selected realm name until dismissed', async () => {
    await mount({ list_servers: [{ ...REALM, selected: true }] });
    expect(trust.notice).toBeNull();
    act(() => shell!.emit('realm-notice', { reason: 'HOST_OFFLINE', message: 'The host went offline.' }));
    expect(trust.notice).toEqual({ reason: 'HOST_OFFLINE', message: 'The host went offline.', realm: 'ember-hold' });
    act(() => trust.dismissNotice());
    expect(trust.notice).toBeNull();
  });
});
