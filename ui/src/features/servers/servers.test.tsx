// The servers screens with the native side faked: the list with its kinds and the selected mark,
// the local-server warning, adding local servers and realms with the host confirmation, removing,
// selecting, refusals in the player's language and one action at a time.

import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { setLanguagePreference } from '../../i18n/runtime';
import { installFakeShell, Rejection, type Answer, type FakeShell } from '../../testing/fakeShell';
import { RealmTrustProvider, ServersPage, ServersProvider } from '.';
import type { RealmLookupView, ServerListRow } from './types';

let shell: FakeShell | undefined;
afterEach(() => {
  // Unmounted first: a language switch re-renders every mounted text.
  cleanup();
  shell?.remove();
  shell = undefined;
  setLanguagePreference('auto');
});

const EXE = 'D:\\QM\\Tessel\\Binaries\\Win64\\Quellmark-Win64-Shipping.exe';

function row(id: string, fields: Partial<ServerListRow> = {}): ServerListRow {
  const kind = fields.kind ?? 'local';
  return {
    id,
    kind,
    name: id,
    selected: false,
    removable: kind !== 'official',
    located: false,
    usesOfficialFeed: kind !== 'local',
    playBlockedReason: null,
    folderProblem: null,
    folderSource: kind === 'velmora_realm' ? 'official' : kind === 'local' ? 'none' : 'own',
    folder: null,
    acknowledged: true,
    warningRemembered: false,
    ...fields,
  };
}

const OFFICIAL = row('official', { kind: 'official', name: 'Official', folder: EXE, located: true });
const REALM = row('r1', {
  kind: 'velmora_realm',
  name: 'Our home',
  realmName: 'ember-hold',
  folder: EXE,
  located: true,
});
const LAN = row('lan', { name: 'LAN box', backendUrl: 'https://10.0.0.5:7443' });
const LIST = [{ ...OFFICIAL, selected: true }, REALM, LAN];

const LOOKUP: RealmLookupView = {
  name: 'ember-hold',
  hostName: 'Aldric',
  hostPublicKey: 'KEY',
  fingerprint: 'ab:cd:ef',
  online: true,
  serving: true,
  ownershipChanged: false,
};

// A reply that waits until the test lets it go.
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

const settle = () => act(async () => {});
const sent = (cmd: string) => shell!.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const listItem = (name: string) => screen.getByRole('listitem', { name });
const press = async (name: string | RegExp, scope: HTMLElement = document.body) => {
  fireEvent.click(within(scope).getByRole('button', { name }));
  await settle();
};

async function mount(answers: Record<string, Answer>, page = true) {
  shell = installFakeShell({ list_servers: LIST, native_official_play: { available: true }, ...answers });
  render(
    <ServersProvider>
      <RealmTrustProvider>{page && <ServersPage />}</RealmTrustProvider>
    </ServersProvider>,
  );
  await settle();
  await settle();
}

describe('servers page list', () => {
  it('shows every kind with its chips, detail line and the selected mark', async () => {
    await mount({ native_official_play: { available: false, message: 'Closed' } });
    const list = screen.getByRole('list', { name: 'Your servers' });
    expect(
      within(list)
        .getAllByRole('listitem')
        .map((li) => li.getAttribute('aria-label')),
    ).toEqual(['Quellmark: The Velmora', 'ember-hold', 'LAN box']);
    const official = listItem('Quellmark: The Velmora');
    for (const text of ['Official', 'Currently unavailable', 'In use', 'Built-in Quellmark: The Velmora servers'])
      expect(within(official).getByText(text)).toBeInTheDocument();
    expect(within(official).queryByRole('button', { name: 'Use this server' })).toBeNull();
    expect(within(official).queryByRole('button', { name: 'Remove' })).toBeNull();

    const realm = listItem('ember-hold');
    for (const text of ['Velmora realm', 'Our home', 'Realm ember-hold', 'Shared with the official install: D:\\QM'])
      expect(within(realm).getByText((_, el) => el?.textContent === text && el.children.length <= 1)).toBeTruthy();
    expect(within(realm).queryByText('In use')).toBeNull();
    expect(within(realm).getByRole('button', { name: 'Use a separate folder' })).toBeInTheDocument();

    const lan = listItem('LAN box');
    expect(within(lan).getByRole('button', { name: 'LOCAL SERVER WARNING' })).toHaveAttribute(
      'title',
      'Read the local server warning',
    );
    expect(within(lan).getByText('https://10.0.0.5:7443')).toBeInTheDocument();
    expect(within(lan).getByText('Not selected yet')).toBeInTheDocument();
    expect(within(lan).getByRole('button', { name: 'Choose folder' })).toBeInTheDocument();
  });

  it.each([
    [
      'a realm on an official install that is not located',
      row('x', { kind: 'velmora_realm', realmName: 'x-realm', folder: null }),
      'The official install is not located yet (locate it from Home).',
      [],
    ],
    [
      'a local server whose game file is missing',
      row('x', { folderSource: 'own', folder: 'E:\\Other\\Quellmark-Win64-Shipping.exe' }),
      'E:\\Other (the game file is missing)',
      [],
    ],
    [
      'a local server with a folder problem',
      row('x', {
        folderSource: 'own',
        folder: 'E:\\Other\\game.exe',
        folderProblem: 'The saved file is <b>wrong</b>.',
      }),
      'E:\\Other\\game.exe',
      ['The saved file is <b>wrong</b>.'],
    ],
    [
      'a realm with its own folder',
      row('x', { kind: 'velmora_realm', realmName: 'x-realm', folderSource: 'own', folder: EXE, located: true }),
      'D:\\QM',
      [],
    ],
  ])('install folder of %s', async (_name, server, folderLine, problems) => {
    await mount({ list_servers: [{ ...OFFICIAL, selected: true }, server] });
    const item = screen.getAllByRole('listitem')[1];
    const terms = within(item)
      .getAllByRole('term')
      .map((dt) => dt.textContent);
    const values = within(item)
      .getAllByRole('definition')
      .map((dd) => dd.textContent);
    expect(values[terms.indexOf('Install folder')]).toBe(folderLine);
    expect(terms.includes('Folder') ? [values[terms.indexOf('Folder')]] : []).toEqual(problems);
    expect(item.querySelector('b')).toBeNull();
  });

  it('shows a refused first list above the rows', async () => {
    await mount({ list_servers: new Rejection("Couldn't read the launcher's server list.") });
    expect(screen.getByRole('alert')).toHaveTextContent("Couldn't read the launcher's server list.");
    expect(screen.getByRole('list', { name: 'Your servers' })).toBeEmptyDOMElement();
  });
});

describe('local-server warning', () => {
  const pending = { ...LAN, selected: true, acknowledged: false };
  const withPending = (extra: Partial<ServerListRow> = {}) => [OFFICIAL, REALM, { ...pending, ...extra }];

  it('opens by itself once, stays closed after Cancel and a new list, and the badge opens it again', async () => {
    await mount({ list_servers: withPending(), select_server: withPending() });
    const dialog = screen.getByRole('dialog', { name: 'Local server warning' });
    expect(screen.getAllByRole('dialog')).toHaveLength(1);
    expect(dialog).toHaveTextContent('LAN box is a local server, not in the Velmora Games directory.');
    expect(dialog).toHaveTextContent('You are about to connect to https://10.0.0.5:7443.');
    expect(within(dialog).getByText('LAN box').tagName).toBe('STRONG');
    await press('Cancel', dialog);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(sent('acknowledge_local_server')).toEqual([]);

    // A command answers the same rows again: the warning was shown once already.
    await press('Use this server', listItem('ember-hold'));
    expect(sent('select_server')).toHaveLength(1);
    expect(screen.queryByRole('dialog')).toBeNull();
    await press('LOCAL SERVER WARNING', listItem('LAN box'));
    expect(screen.getByRole('dialog', { name: 'Local server warning' })).toBeInTheDocument();
  });

  it.each([
    ['a first agreement with the box ticked', false, true, true],
    ['a remembered choice that is cleared', true, true, false],
    ['a remembered choice that is kept', true, false, true],
  ])('%s sends remember as the box shows it', async (_name, remembered, toggle, remember) => {
    await mount({
      list_servers: withPending({ warningRemembered: remembered }),
      acknowledge_local_server: withPending({ acknowledged: true, warningRemembered: remember }),
    });
    const dialog = screen.getByRole('dialog');
    const box = within(dialog).getByRole('checkbox', { name: "Don't show again for this server" });
    expect(box).toHaveProperty('checked', remembered);
    if (toggle) fireEvent.click(box);
    await press('I agree', dialog);
    expect(sent('acknowledge_local_server')).toEqual([{ serverId: 'lan', remember }]);
    expect(screen.queryByRole('dialog')).toBeNull();
    // Accepted: the badge still opens the dialog on demand, and nothing opens by itself.
    await press('LOCAL SERVER WARNING', listItem('LAN box'));
    expect(screen.getByRole('dialog', { name: 'Local server warning' })).toBeInTheDocument();
  });

  it('keeps the dialog open with the refusal while nothing can close it during the save', async () => {
    const reply = deferred<ServerListRow[]>();
    await mount({ list_servers: withPending(), acknowledge_local_server: () => reply.promise }, false);
    const dialog = screen.getByRole('dialog');
    await press('I agree', dialog);
    expect(within(dialog).getByRole('button', { name: 'Saving…' })).toBeDisabled();
    expect(within(dialog).getByRole('button', { name: 'Cancel' })).toBeDisabled();
    expect(within(dialog).getByRole('checkbox')).toBeDisabled();
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    await act(async () => reply.reject("Couldn't save your server warning choice."));
    expect(within(dialog).getByRole('alert')).toHaveTextContent("Couldn't save your server warning choice.");
    expect(within(dialog).getByRole('button', { name: 'I agree' })).toBeEnabled();
  });
});

describe('add-server form', () => {
  const addForm = () => screen.getByRole('region', { name: 'Add a server' });

  it('adds a local server by its address, clears the fields and leaves the selection alone', async () => {
    const added = [...LIST, row('new', { name: 'Den', backendUrl: 'https://den.example:7443', acknowledged: false })];
    await mount({ add_server: added });
    const form = addForm();
    await press('Local server', form);
    fireEvent.change(within(form).getByLabelText('Name'), { target: { value: ' Den ' } });
    fireEvent.change(within(form).getByLabelText('Server address'), { target: { value: 'https://den.example:7443' } });
    await press('Add server', form);
    expect(sent('add_server')).toEqual([
      { server: { kind: 'local', name: ' Den ', backendUrl: 'https://den.example:7443' } },
    ]);
    expect(within(form).getByLabelText('Name')).toHaveValue('');
    expect(within(form).getByLabelText('Server address')).toHaveValue('');
    expect(listItem('Den')).toBeInTheDocument();
    expect(within(listItem('Quellmark: The Velmora')).getByText('In use')).toBeInTheDocument();
    expect(sent('select_server')).toEqual([]);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('keeps the typed fields of both kinds on a refusal and shows it', async () => {
    await mount({ add_server: new Rejection('That server address is already in your list.') });
    const form = addForm();
    fireEvent.change(within(form).getByLabelText('Realm name'), { target: { value: 'Ember-Hold' } });
    expect(within(form).getByLabelText('Realm name')).toHaveValue('ember-hold');
    expect(within(form).getByLabelText('Realm name')).toHaveAttribute('maxLength', '24');
    expect(within(form).getByLabelText('Name (optional)')).toHaveAttribute('maxLength', '40');
    await press('Local server', form);
    fireEvent.change(within(form).getByLabelText('Server address'), { target: { value: 'https://dup' } });
    await press('Add server', form);
    expect(within(form).getByRole('alert')).toHaveTextContent('That server address is already in your list.');
    expect(within(form).getByLabelText('Server address')).toHaveValue('https://dup');
    await press('Velmora realm', form);
    expect(within(form).queryByRole('alert')).toBeNull();
    expect(within(form).getByLabelText('Realm name')).toHaveValue('ember-hold');
  });

  it('ignores a second submit while the first runs', async () => {
    const reply = deferred<ServerListRow[]>();
    await mount({ add_server: () => reply.promise });
    const form = addForm();
    fireEvent.change(within(form).getByLabelText('Realm name'), { target: { value: 'ash' } });
    fireEvent.submit(within(form).getByRole('button', { name: 'Add server' }).closest('form')!);
    fireEvent.submit(within(form).getByRole('button', { name: 'Adding…' }).closest('form')!);
    await settle();
    expect(sent('add_server')).toHaveLength(1);
    await act(async () => reply.resolve(LIST));
  });

  it.each([
    ['a host with a name', LOOKUP, 'Join realm ember-hold hosted by Aldric?'],
    ['a host without a name', { ...LOOKUP, hostName: null }, 'Join realm ember-hold? Its host has not given a name.'],
  ])('confirms the host of a new realm: %s', async (_name, lookup, lead) => {
    const fresh = row('r2', { kind: 'velmora_realm', name: '', realmName: 'ember-hold' });
    const pinned = [OFFICIAL, { ...fresh, hostPublicKey: 'KEY' }];
    await mount({
      list_servers: [{ ...OFFICIAL, selected: true }],
      add_server: [{ ...OFFICIAL, selected: true }, fresh],
      realm_lookup: lookup,
      set_realm_host_key: pinned,
    });
    const form = addForm();
    fireEvent.change(within(form).getByLabelText('Realm name'), { target: { value: 'EMBER-hold' } });
    await press('Add server', form);
    expect(sent('add_server')).toEqual([{ server: { kind: 'velmora_realm', name: '', realmName: 'ember-hold' } }]);
    expect(sent('realm_lookup')).toEqual([{ serverId: 'r2' }]);
    const dialog = screen.getByRole('dialog', { name: 'Join this realm?' });
    expect(dialog).toHaveTextContent(lead);
    expect(dialog).toHaveTextContent('Host key ab:cd:ef.');
    await press('Join realm', dialog);
    expect(sent('set_realm_host_key')).toEqual([{ serverId: 'r2', hostPublicKey: 'KEY' }]);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('tells the player the host is confirmed later when the lookup is refused', async () => {
    await mount({
      add_server: [...LIST, row('r2', { kind: 'velmora_realm', name: '', realmName: 'ash' })],
      realm_lookup: new Rejection("Couldn't reach the Velmora Games server."),
    });
    const form = addForm();
    fireEvent.change(within(form).getByLabelText('Realm name'), { target: { value: 'ash' } });
    await press('Add server', form);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(form).toHaveTextContent('Added ash. You will be asked to confirm its host the first time you play.');
  });
});

describe('row actions', () => {
  it('arms a removal on the first click, disarms it with another action, removes on the second', async () => {
    await mount({ select_server: LIST, remove_server: [LIST[0], LIST[1]] });
    await press('Remove', listItem('ember-hold'));
    expect(sent('remove_server')).toEqual([]);
    expect(within(listItem('ember-hold')).getByRole('button', { name: 'Keep' })).toBeInTheDocument();
    await press('Use this server', listItem('LAN box'));
    expect(within(listItem('ember-hold')).getByRole('button', { name: 'Remove' })).toBeInTheDocument();
    await press('Remove', listItem('ember-hold'));
    await press('Remove', listItem('LAN box'));
    expect(within(listItem('ember-hold')).getByRole('button', { name: 'Remove' })).toBeInTheDocument();
    await press('Click again to remove', listItem('LAN box'));
    expect(sent('remove_server')).toEqual([{ serverId: 'lan' }]);
    expect(screen.queryByRole('listitem', { name: 'LAN box' })).toBeNull();
  });

  it('runs one action at a time and marks the newly selected server', async () => {
    const reply = deferred<ServerListRow[]>();
    await mount({ select_server: () => reply.promise });
    await press('Use this server', listItem('ember-hold'));
    const buttons = screen.getAllByRole('listitem').flatMap((li) => within(li).getAllByRole('button'));
    const enabled = buttons.filter(
      (b) => !(b as HTMLButtonElement).disabled && b.textContent !== 'LOCAL SERVER WARNING',
    );
    expect(enabled).toEqual([]);
    expect(within(listItem('ember-hold')).getByRole('button', { name: 'Switching…' })).toBeInTheDocument();
    fireEvent.click(within(listItem('LAN box')).getByRole('button', { name: 'Use this server' }));
    await settle();
    expect(sent('select_server')).toEqual([{ serverId: 'r1' }]);
    await act(async () => reply.resolve([OFFICIAL, { ...REALM, selected: true }, LAN]));
    expect(within(listItem('ember-hold')).getByText('In use')).toBeInTheDocument();
    expect(within(listItem('Quellmark: The Velmora')).getByRole('button', { name: 'Use this server' })).toBeEnabled();
  });

  it('picks a folder with the dialog title, then shows the list read afterwards', async () => {
    let list = LIST;
    await mount({
      list_servers: () => list,
      pick_install_path: () => {
        list = [LIST[0], LIST[1], { ...LAN, folderSource: 'own', folder: 'E:\\Den\\Quellmark-Win64-Shipping.exe' }];
        return null;
      },
    });
    await press('Choose folder', listItem('LAN box'));
    expect(sent('pick_install_path')).toEqual([
      { serverId: 'lan', ownFolder: true, title: expect.any(String) as string },
    ]);
    expect(within(listItem('LAN box')).getByRole('button', { name: 'Change folder' })).toBeInTheDocument();
  });

  it.each([
    ['en', 'A launch is being prepared. Please wait a moment.'],
    ['de', 'Ein Start wird vorbereitet. Bitte warte einen Moment.'],
    ['ja', '起動の準備中です。しばらくお待ちください。'],
  ])('shows a refusal under its row in the player language (%s)', async (locale, expected) => {
    setLanguagePreference(locale);
    await mount({ select_server: new Rejection('A launch is being prepared. Please wait a moment.') });
    const realm = screen.getAllByRole('listitem')[1];
    fireEvent.click(within(realm).getAllByRole('button')[0]);
    await settle();
    expect(within(realm).getByRole('alert')).toHaveTextContent(expected);
    expect(within(screen.getAllByRole('listitem')[2]).queryByRole('alert')).toBeNull();
  });
});

describe('texts from outside render as text', () => {
  const MARKUP = '<img src=x onerror="window.__hit=1"><b>bold</b>';

  it('a realm lookup, a server name and a refusal never become markup', async () => {
    await mount({
      list_servers: [
        { ...OFFICIAL, selected: true },
        { ...REALM, realmName: MARKUP, hostPublicKey: null },
        { ...LAN, name: MARKUP },
      ],
      realm_lookup: { ...LOOKUP, name: MARKUP, hostName: MARKUP, fingerprint: MARKUP },
      select_server: new Rejection(MARKUP),
      add_server: [{ ...OFFICIAL, selected: true }, row('r9', { kind: 'velmora_realm', realmName: 'ash' })],
    });
    fireEvent.click(within(screen.getAllByRole('listitem')[1]).getAllByRole('button')[0]);
    await settle();
    expect(screen.getAllByRole('alert')[0]).toHaveTextContent(MARKUP);
    const form = screen.getByRole('region', { name: 'Add a server' });
    fireEvent.change(within(form).getByLabelText('Realm name'), { target: { value: 'ash' } });
    await press('Add server', form);
    const dialog = screen.getByRole('dialog');
    expect(dialog).toHaveTextContent(`Join realm ${MARKUP} hosted by ${MARKUP}?`);
    expect(document.querySelectorAll('img, b')).toHaveLength(0);
  });
});
