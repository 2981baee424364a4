// The library page with the native side faked: which view a status gives, locating the game with
// its refusals in the player's language, and the installation details.

import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLanguagePreference } from '../../i18n/runtime';
import type { InstallStatus } from '../../native/types';
import { installFakeShell, Rejection, type Answer, type FakeShell } from '../../testing/fakeShell';
import { PolicyProvider } from '../auth';
import { resetInstallJobCache } from '../install';
import { LibraryPage, shortHash, targetText } from './LibraryPage';

let shell: FakeShell | undefined;
beforeEach(() => {
  vi.useFakeTimers();
  resetInstallJobCache();
});
afterEach(() => {
  cleanup();
  shell?.remove();
  shell = undefined;
  setLanguagePreference('en');
  vi.useRealTimers();
});

const HASH = 'a'.repeat(12) + '0123456789abcdef'.repeat(2) + 'b'.repeat(20);
const LOCATED: InstallStatus = {
  located: true,
  exePath: 'D:\\Games\\Quellmark\\Tessel\\Binaries\\Win64\\Quellmark-Win64-Shipping.exe',
  exeSha256: HASH,
  runtimeRepairRequired: false,
  error: null,
  targetChangelist: 647472,
  serverId: 'official',
  serverKind: 'official',
  serverName: 'Official',
  playBlockedReason: null,
  runtimeManaged: true,
};
const NOT_LOCATED: InstallStatus = { ...LOCATED, located: false, exePath: null, exeSha256: null };
const OVERVIEW = {
  installBytes: 16_521_629_423,
  downloadBytes: 15_985_792_608,
  defaultFolder: {
    gameDir: 'C:\\Games\\Quellmark',
    freeBytes: null,
    requiredBytes: 17_595_371_247,
    enoughSpace: true,
    hasGame: false,
  },
  pending: null,
  job: null,
};

const settle = () => act(async () => vi.advanceTimersByTimeAsync(0));
const sent = (cmd: string) => shell!.calls.filter((c) => c.cmd === cmd);

async function mount(answers: Record<string, Answer>) {
  shell = installFakeShell({ game_install_overview: OVERVIEW, ...answers });
  render(
    <PolicyProvider value={{ policy: null, refreshPolicy: () => Promise.resolve(null) }}>
      <LibraryPage />
    </PolicyProvider>,
  );
  await settle();
  await settle();
}

describe('library views', () => {
  it.each([
    ['the official server without a game', NOT_LOCATED, 'Install Quellmark'],
    [
      'a realm without a game',
      { ...NOT_LOCATED, serverKind: 'velmora_realm', serverName: 'Ashfall' },
      'Install Quellmark',
    ],
    [
      'a local server without a game',
      { ...NOT_LOCATED, serverKind: 'local', runtimeManaged: false },
      'No installation selected',
    ],
    ['a located game', LOCATED, 'Installation details'],
  ] as [string, InstallStatus, string][])('%s shows %s', async (_name, status, region) => {
    await mount({ get_install_status: status });
    expect(screen.getByRole('heading', { name: 'Library' })).toBeInTheDocument();
    expect(screen.getByRole('region', { name: region })).toBeInTheDocument();
  });

  it('a failed status read leaves the page without a status', async () => {
    await mount({ get_install_status: new Rejection('The installation check stopped unexpectedly.') });
    expect(screen.getByRole('region', { name: 'No installation selected' })).toBeInTheDocument();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('shows the installation details of a located game', async () => {
    await mount({ get_install_status: LOCATED });
    expect(screen.getByText(LOCATED.exePath!)).toBeInTheDocument();
    expect(screen.getByText(`aaaaaaaaaaaa…${HASH.slice(-12)}`)).toBeInTheDocument();
    expect(screen.getAllByText('Quellmark 1.14.7 · CL 647472')).toHaveLength(2);
    expect(screen.getByText('Game files present')).toBeInTheDocument();
    expect(screen.getByRole('region', { name: 'Game files' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Verify runtime' })).toBeInTheDocument();
  });

  it('a damaged installation needs attention, with the reason in the player language', async () => {
    setLanguagePreference('de');
    await mount({
      get_install_status: {
        ...LOCATED,
        exeSha256: null,
        runtimeRepairRequired: true,
        error: 'Runtime binaries are missing or corrupted. Repair your installation.',
      },
    });
    expect(screen.getByText('Braucht Aufmerksamkeit')).toBeInTheDocument();
    expect(
      screen.getByText('Laufzeitdateien fehlen oder sind beschädigt. Repariere deine Installation.'),
    ).toBeInTheDocument();
    expect(screen.getAllByText('Nicht verfügbar')).toHaveLength(2);
    expect(screen.getByRole('button', { name: 'Laufzeit reparieren' })).toBeInTheDocument();
  });

  it('a local server runs its own runtime files and has no runtime or repair controls', async () => {
    await mount({ get_install_status: { ...LOCATED, serverKind: 'local', serverName: 'LAN', runtimeManaged: false } });
    expect(screen.getByText('Installed · LAN')).toBeInTheDocument();
    expect(screen.getByText('This server uses its own runtime files. The launcher does not check or update them.'));
    expect(screen.queryByRole('button', { name: 'Verify runtime' })).toBeNull();
    expect(screen.queryByRole('region', { name: 'Game files' })).toBeNull();
  });

  it('without an account policy the runtime repair asks to check the connection', async () => {
    await mount({ get_install_status: LOCATED });
    fireEvent.click(screen.getByRole('button', { name: 'Verify runtime' }));
    await settle();
    expect(screen.getByRole('alert')).toHaveTextContent(
      "Couldn't verify your account access. Check your connection and try again.",
    );
    expect(sent('install_runtime_update')).toHaveLength(0);
  });
});

describe('locating the game', () => {
  const LOCAL = { ...NOT_LOCATED, serverKind: 'local' as const, runtimeManaged: false };

  it('sends the dialog title in the player language and shows the picked installation', async () => {
    setLanguagePreference('fr');
    await mount({
      get_install_status: LOCAL,
      pick_install_path: { ...LOCATED, serverKind: 'local', runtimeManaged: false },
    });
    fireEvent.click(screen.getByRole('button', { name: 'Localiser le jeu' }));
    await settle();
    expect(sent('pick_install_path')[0].args).toEqual({
      title: "Sélectionnez votre dossier d'installation de Quellmark",
    });
    expect(screen.getByText(LOCATED.exePath!)).toBeInTheDocument();
  });

  // The folder rules refuse in English; the page shows the refusal in the player's language.
  it.each([
    ['en', "That folder doesn't exist.", "That folder doesn't exist."],
    [
      'de',
      'Select the Quellmark installation folder, not a file.',
      'Wähle den Quellmark-Installationsordner, keine Datei.',
    ],
    [
      'ru',
      "Couldn't find Quellmark-Win64-Shipping.exe. Select the Quellmark or Tessel installation folder.",
      'Не удалось найти Quellmark-Win64-Shipping.exe. Выберите папку установки Quellmark или Tessel.',
    ],
    [
      'ja',
      'Select Quellmark-Win64-Shipping.exe, not a different file.',
      '別のファイルではなく Quellmark-Win64-Shipping.exe を選んでください。',
    ],
    ['es', 'That server is not in your list.', 'Ese servidor no está en tu lista.'],
  ])('a refusal in %s: %s', async (locale, sentence, shown) => {
    setLanguagePreference(locale);
    await mount({ get_install_status: LOCAL, pick_install_path: new Rejection(sentence) });
    fireEvent.click(screen.getAllByRole('button')[0]);
    await settle();
    expect(screen.getByRole('alert')).toHaveTextContent(shown);
  });

  it('the install panel locates through the page', async () => {
    await mount({ get_install_status: NOT_LOCATED, pick_install_path: new Rejection("That file doesn't exist.") });
    fireEvent.click(screen.getByRole('button', { name: 'Locate existing installation' }));
    await settle();
    expect(sent('pick_install_path')).toHaveLength(1);
    expect(screen.getByRole('alert')).toHaveTextContent("That file doesn't exist.");
  });

  it('a finished install reloads the status', async () => {
    let status = NOT_LOCATED;
    await mount({ get_install_status: () => status });
    status = LOCATED;
    await act(async () => shell!.emit('game-install-progress', { ...OVERVIEW, state: 'done', mode: 'install' }));
    await settle();
    await settle();
    expect(screen.getByRole('region', { name: 'Installation details' })).toBeInTheDocument();
  });
});

describe('library after a repair', () => {
  it('a finished repair reads the executable hash again', async () => {
    let status = LOCATED;
    await mount({ get_install_status: () => status });
    const repaired = 'f'.repeat(64);
    status = { ...LOCATED, exeSha256: repaired };
    await act(async () => shell!.emit('game-install-progress', { ...OVERVIEW, state: 'done', mode: 'repair' }));
    await settle();
    await settle();
    expect(screen.getByText(shortHash(repaired))).toBeInTheDocument();
  });
});

describe('library helpers', () => {
  it.each([
    [647472, 'Quellmark 1.14.7 · CL 647472'],
    [700000, 'CL 700000'],
    [null, '—'],
  ])('target of %s', (changelist, text) => expect(targetText(changelist)).toBe(text));

  it.each([
    [HASH, `${HASH.slice(0, 12)}…${HASH.slice(-12)}`],
    ['abc', 'abc'],
  ])('short hash of %s', (hash, text) => expect(shortHash(hash)).toBe(text));
});
