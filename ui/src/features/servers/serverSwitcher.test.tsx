// The server switcher with the native side faked: its options and tags, switching with a refusal,
// and adding a server without selecting it.

import { act, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it } from 'vitest';
import { installFakeShell, Rejection, type Answer, type FakeShell } from '../../testing/fakeShell';
import { RealmTrustProvider, ServerSwitcher, ServersProvider, serverSwitchFocusPending, useServers } from '.';
import type { ServerListRow } from './types';

let shell: FakeShell | undefined;
afterEach(() => {
  shell?.remove();
  shell = undefined;
});

const base = {
  selected: false,
  removable: true,
  located: false,
  usesOfficialFeed: true,
  playBlockedReason: null,
  folderProblem: null,
  folderSource: 'official',
  folder: null,
  acknowledged: true,
  warningRemembered: false,
} as const;
const OFFICIAL: ServerListRow = {
  ...base,
  id: 'official',
  kind: 'official',
  name: 'o',
  removable: false,
  folderSource: 'own',
};
const REALM: ServerListRow = { ...base, id: 'r1', kind: 'velmora_realm', name: 'Home', realmName: 'ember-hold' };
const LAN: ServerListRow = {
  ...base,
  id: 'lan',
  kind: 'local',
  name: 'LAN box',
  backendUrl: 'https://10.0.0.5:7443',
  usesOfficialFeed: false,
  folderSource: 'none',
};

async function mount(answers: Record<string, Answer>) {
  shell = installFakeShell({ native_official_play: { available: true }, ...answers });
  render(
    <ServersProvider>
      <RealmTrustProvider>
        <ServerSwitcher />
      </RealmTrustProvider>
    </ServersProvider>,
  );
  await act(async () => {});
  await act(async () => {});
}

describe('server switcher', () => {
  it('shows nothing while no server is selected', async () => {
    await mount({ list_servers: new Rejection("Couldn't read the launcher's server list.") });
    expect(screen.queryByRole('combobox')).toBeNull();
  });

  it.each([
    [{ available: true }, ['Official', 'Realm', 'Local']],
    [{ available: false, message: 'Closed' }, ['Unavailable', 'Realm', 'Local']],
    [new Rejection('offline'), ['Official', 'Realm', 'Local']],
  ])('tags the options (official play %j)', async (officialPlay, tags) => {
    await mount({ list_servers: [{ ...OFFICIAL, selected: true }, REALM, LAN], native_official_play: officialPlay });
    await userEvent.click(screen.getByRole('combobox', { name: 'Server' }));
    const options = screen.getAllByRole('option');
    expect(options.slice(0, 3).map((o) => o.querySelector('.dropdown-tag')?.textContent)).toEqual(tags);
    expect(options[1]).toHaveTextContent('ember-hold');
    expect(options[1]).toHaveTextContent('Home');
    expect(options[3]).toHaveTextContent('Add a server...');
  });

  it('switches to a local server and shows its badge and address; a wordless refusal shows the fallback', async () => {
    let answer: unknown = new Rejection('');
    await mount({
      list_servers: [{ ...OFFICIAL, selected: true }, REALM, LAN],
      select_server: () => answer,
    });
    await userEvent.click(screen.getByRole('combobox', { name: 'Server' }));
    await userEvent.click(screen.getByRole('option', { name: /LAN box/ }));
    expect(screen.getByRole('alert')).toHaveTextContent("Couldn't switch servers.");
    answer = [OFFICIAL, REALM, { ...LAN, selected: true }];
    await userEvent.click(screen.getByRole('combobox', { name: 'Server' }));
    await userEvent.click(screen.getByRole('option', { name: /LAN box/ }));
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByRole('combobox')).toHaveTextContent('LAN box');
    expect(screen.getByRole('combobox')).toHaveFocus();
    expect(screen.getByRole('button', { name: 'LOCAL SERVER WARNING' })).toBeInTheDocument();
    expect(screen.getByTitle('https://10.0.0.5:7443')).toHaveTextContent('https://10.0.0.5:7443');
  });

  it('keeps the focus when the switch builds the screen around it anew', async () => {
    // A screen rebuilt for each server, with a field of its own that wants the focus on arrival.
    function Screen() {
      const { selected } = useServers();
      return (
        <div key={selected?.id ?? 'none'}>
          <ServerSwitcher />
          <input aria-label="E-mail" autoFocus={!serverSwitchFocusPending()} />
        </div>
      );
    }
    shell = installFakeShell({
      native_official_play: { available: true },
      list_servers: [{ ...OFFICIAL, selected: true }, REALM, LAN],
      select_server: [OFFICIAL, REALM, { ...LAN, selected: true }],
    });
    render(
      <ServersProvider>
        <RealmTrustProvider>
          <Screen />
        </RealmTrustProvider>
      </ServersProvider>,
    );
    await act(async () => {});
    await act(async () => {});
    expect(screen.getByLabelText('E-mail')).toHaveFocus();
    await userEvent.click(screen.getByRole('combobox', { name: 'Server' }));
    await userEvent.click(screen.getByRole('option', { name: /LAN box/ }));
    await act(async () => {});
    expect(screen.getByRole('combobox')).toHaveTextContent('LAN box');
    expect(screen.getByRole('combobox')).toHaveFocus();
  });

  it('adds a server from the compact form without selecting it', async () => {
    await mount({
      list_servers: [{ ...OFFICIAL, selected: true }],
      add_server: [
        { ...OFFICIAL, selected: true },
        { ...REALM, hostPublicKey: 'KEY' },
      ],
    });
    await userEvent.click(screen.getByRole('combobox', { name: 'Server' }));
    await userEvent.click(screen.getByRole('option', { name: /Add a server/ }));
    const form = screen.getByRole('button', { name: 'Add server' }).closest('form')!;
    await userEvent.type(within(form).getByLabelText('Realm name'), 'ember-hold');
    await userEvent.click(within(form).getByRole('button', { name: 'Add server' }));
    expect(screen.queryByRole('button', { name: 'Add server' })).toBeNull();
    expect(screen.getByText('Added ember-hold. Choose it in Server to use it.')).toBeInTheDocument();
    expect(screen.getByRole('combobox')).toHaveTextContent('Quellmark: The Velmora');
    expect(shell!.calls.map((c) => c.cmd)).not.toContain('select_server');
  });
});
