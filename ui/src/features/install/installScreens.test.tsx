// The install panel, the progress view and the game repair section with the native side and its
// events faked: choosing a folder, starting, live progress, pause, resume, verify, repair, errors.

import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLanguagePreference } from '../../i18n/runtime';
import type { GameInstallOverview, InstallOverview, InstallProgress } from '../../native/types';
import { installFakeShell, Rejection, type Answer, type FakeShell } from '../../testing/fakeShell';
import { GameInstallPanel } from './GameInstallPanel';
import { GameRepairSection } from './GameRepairSection';
import { InstallProgressView } from './InstallProgressView';
import { INSTALL_PROGRESS_EVENT, resetInstallJobCache } from './useInstallJob';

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

const FOLDER: InstallOverview = {
  gameDir: 'D:\\Games\\Quellmark',
  freeBytes: 120_000_000_000,
  requiredBytes: 17_595_371_247,
  enoughSpace: true,
  hasGame: false,
};
const OVERVIEW: GameInstallOverview = {
  installBytes: 16_521_629_423,
  downloadBytes: 15_985_792_608,
  defaultFolder: FOLDER,
  pending: null,
  job: null,
};

function job(fields: Partial<InstallProgress> = {}): InstallProgress {
  return {
    state: 'running',
    mode: 'install',
    gameDir: FOLDER.gameDir,
    phase: 'preparing',
    downloadDone: 0,
    downloadTotal: 0,
    hashDone: 0,
    hashTotal: 0,
    chunksDone: 0,
    chunksTotal: 0,
    speed: 0,
    etaSeconds: null,
    filesBad: 0,
    round: 0,
    cdn: 'cdn1.example.net',
    error: null,
    ...fields,
  };
}

const DOWNLOADING = job({
  phase: 'downloading',
  downloadDone: 4_000_000_000,
  downloadTotal: 16_000_000_000,
  speed: 12_500_000,
  etaSeconds: 3_700,
});

const settle = () => act(async () => vi.advanceTimersByTimeAsync(0));
const sent = (cmd: string) => shell!.calls.filter((c) => c.cmd === cmd);
const click = async (name: string | RegExp) => {
  fireEvent.click(screen.getByRole('button', { name }));
  await settle();
};
const emit = async (payload: InstallProgress) => {
  await act(async () => shell!.emit(INSTALL_PROGRESS_EVENT, payload));
  await settle();
};
const panel = (name: string) => screen.getByRole('region', { name });

async function mountPanel(answers: Record<string, Answer>, onInstalled = vi.fn()) {
  shell = installFakeShell({ game_install_overview: OVERVIEW, ...answers });
  render(<GameInstallPanel onInstalled={onInstalled} onLocate={vi.fn()} />);
  await settle();
  return onInstalled;
}

describe('InstallProgressView', () => {
  it.each([
    ['preparing', job(), 'Preparing…', null, []],
    [
      'checking',
      job({ phase: 'checking', hashDone: 500_000_000, hashTotal: 2_000_000_000 }),
      'Checking existing files…',
      25,
      ['500 MB of 2.00 GB checked'],
    ],
    ['allocating', job({ phase: 'allocating', downloadTotal: 10 }), 'Reserving disk space…', null, []],
    ['downloading', DOWNLOADING, 'Downloading…', 25, ['4.00 GB of 16.00 GB', '12.5 MB/s', '1 h 02 min left']],
    ['downloading, total unknown', job({ phase: 'downloading', speed: 2_000_000 }), 'Downloading…', null, ['2 MB/s']],
    [
      'downloading, no speed yet',
      job({ phase: 'downloading', downloadDone: 1, downloadTotal: 3_000 }),
      'Downloading…',
      0,
      ['0 KB of 3 KB'],
    ],
    [
      'verifying',
      job({ phase: 'verifying', hashDone: 1_000_000_000, hashTotal: 3_000_000_000, downloadDone: 5, downloadTotal: 5 }),
      'Verifying files…',
      33,
      ['1.00 GB of 3.00 GB checked'],
    ],
    [
      'pausing',
      { ...DOWNLOADING, state: 'pausing' as const, etaSeconds: null },
      'Pausing…',
      25,
      ['4.00 GB of 16.00 GB', '12.5 MB/s'],
    ],
    ['finishing', job({ phase: 'finishing', downloadDone: 9, downloadTotal: 9 }), 'Finishing…', null, []],
  ] as [string, InstallProgress, string, number | null, string[]][])('%s', (_name, snapshot, label, percent, meta) => {
    const { container } = render(<InstallProgressView job={snapshot} />);
    const bar = screen.getByRole('progressbar', { name: label });
    if (percent === null) {
      expect(bar).not.toHaveAttribute('aria-valuenow');
      expect(container.querySelector('.install-progress-pct')).toBeNull();
    } else {
      expect(bar).toHaveAttribute('aria-valuenow', String(percent));
    }
    const shown = [...container.querySelectorAll('.install-progress-meta span')].map((s) => s.textContent);
    expect(shown).toEqual(meta);
  });

  it('shows the repair round and a percentage with at most one decimal', () => {
    const { container } = render(
      <InstallProgressView job={job({ phase: 'downloading', downloadDone: 1, downloadTotal: 3, round: 2 })} />,
    );
    expect(container.querySelector('.install-progress-pct')).toHaveTextContent('33.3%');
    expect(screen.getByText('Downloading again the files that failed the check (round 2)')).toBeInTheDocument();
  });
});

describe('GameInstallPanel', () => {
  it('before the overview arrives: no folder, a size of 0 KB and a disabled install button', async () => {
    await mountPanel({ game_install_overview: () => new Promise(() => {}) });
    const view = panel('Install Quellmark');
    expect(within(view).getByText('…')).toBeInTheDocument();
    expect(within(view).getByText(/Quellmark 1\.14\.7 \(0 KB\)/)).toBeInTheDocument();
    expect(within(view).getByRole('button', { name: 'Install game' })).toBeDisabled();
  });

  it.each([
    ['enough space', FOLDER, '120.00 GB free on this drive · needs 17.60 GB', null, false],
    ['free space unknown', { ...FOLDER, freeBytes: null }, 'Needs 17.60 GB free', null, false],
    [
      'too little space',
      { ...FOLDER, freeBytes: 10_000_000_000, enoughSpace: false },
      '10.00 GB free on this drive · needs 17.60 GB',
      'Not enough space on this drive. Free 7.60 GB or choose another folder.',
      true,
    ],
  ] as [string, InstallOverview, string, string | null, boolean][])(
    'setup view with %s',
    async (_name, folder, space, alert, disabled) => {
      await mountPanel({ game_install_overview: { ...OVERVIEW, defaultFolder: folder } });
      expect(screen.getByText(folder.gameDir)).toBeInTheDocument();
      expect(screen.getByText(space)).toBeInTheDocument();
      expect(screen.queryByRole('alert')?.textContent ?? null).toBe(alert);
      expect(screen.getByRole('button', { name: 'Install game' })).toHaveProperty('disabled', disabled);
    },
  );

  it('picks a folder with a localised dialog title and installs there', async () => {
    setLanguagePreference('de');
    const picked = { ...FOLDER, gameDir: 'E:\\Spiele\\Quellmark', hasGame: true };
    await mountPanel({ game_install_choose_folder: picked, game_install_start: job({ gameDir: picked.gameDir }) });
    await click('Ordner ändern');
    expect(sent('game_install_choose_folder')[0].args).toEqual({
      title: 'Wähle, wohin Quellmark installiert wird (darin wird ein Ordner Quellmark angelegt)',
    });
    expect(screen.getByText(picked.gameDir)).toBeInTheDocument();
    expect(screen.getByText(/enthält Quellmark bereits/)).toBeInTheDocument();
    await click('Spiel installieren');
    expect(sent('game_install_start')[0].args).toEqual({ gameDir: picked.gameDir });
    expect(panel('Quellmark wird installiert')).toBeInTheDocument();
  });

  it('a cancelled dialog keeps the folder', async () => {
    await mountPanel({ game_install_choose_folder: null });
    await click('Change folder');
    expect(screen.getByText(FOLDER.gameDir)).toBeInTheDocument();
  });

  // The folder rules refuse in English; the panel shows the refusal in the player's language and
  // reads the overview again.
  it.each([
    ['en', 'Choose a folder for the game, not a whole drive.', 'Choose a folder for the game, not a whole drive.'],
    [
      'de',
      'Choose a folder for the game, not a whole drive.',
      'Wähle einen Ordner für das Spiel, nicht ein ganzes Laufwerk.',
    ],
    [
      'fr',
      'The launcher cannot write to this folder. Choose another folder for the game.',
      'Le launcher ne peut pas écrire dans ce dossier. Choisissez un autre dossier pour le jeu.',
    ],
    [
      'ru',
      'Not enough free disk space: 2.5 GB more is needed on this drive (15.1 GB free, 17.6 GB required).',
      'Недостаточно свободного места: на этом диске нужно ещё 2.5 ГБ (свободно 15.1 ГБ, требуется 17.6 ГБ).',
    ],
    [
      'ja',
      'The game is already installed. Use Verify and repair in the Library instead.',
      'ゲームはすでにインストールされています。代わりにライブラリの「検証して修復」を使ってください。',
    ],
    ['it', 'The game installation is already running.', "L'installazione del gioco è già in corso."],
  ])('a refused start in %s: %s', async (locale, sentence, shown) => {
    setLanguagePreference(locale);
    await mountPanel({ game_install_start: new Rejection(sentence) });
    const before = sent('game_install_overview').length;
    fireEvent.click(screen.getAllByRole('button')[1]);
    await settle();
    expect(sent('game_install_start')).toHaveLength(1);
    expect(screen.getByRole('alert')).toHaveTextContent(shown);
    expect(sent('game_install_overview').length).toBe(before + 1);
  });

  it('follows a running install through its events, pauses and continues', async () => {
    let overview: GameInstallOverview = OVERVIEW;
    const onInstalled = await mountPanel({
      game_install_overview: () => overview,
      game_install_start: () => job(),
      game_install_pause: () => ({ ...DOWNLOADING, state: 'pausing' }),
    });
    await click('Install game');
    expect(panel('Installing Quellmark')).toBeInTheDocument();
    expect(screen.getByText(/Download server: cdn1\.example\.net/)).toBeInTheDocument();
    expect(screen.getByRole('progressbar', { name: 'Preparing…' })).toBeInTheDocument();

    await emit(DOWNLOADING);
    expect(screen.getByRole('progressbar', { name: 'Downloading…' })).toHaveAttribute('aria-valuenow', '25');
    expect(screen.getByText('1 h 02 min left')).toBeInTheDocument();
    expect(screen.getByText('12.5 MB/s')).toBeInTheDocument();

    await click('Pause');
    expect(sent('game_install_pause')).toHaveLength(1);
    expect(screen.getByRole('button', { name: 'Pausing…' })).toBeDisabled();

    overview = {
      ...OVERVIEW,
      pending: { gameDir: FOLDER.gameDir, mode: 'install', downloadDone: 4_000_000_000, downloadTotal: 16_000_000_000 },
      job: { ...DOWNLOADING, state: 'paused', etaSeconds: null },
    };
    await emit({ ...DOWNLOADING, state: 'paused', etaSeconds: null });
    expect(panel('Installation paused')).toBeInTheDocument();
    expect(screen.getByText('4.00 GB of 16.00 GB downloaded. Continue any time, even after closing the launcher.'));
    expect(screen.getByRole('progressbar', { name: 'Installation paused' })).toHaveAttribute('aria-valuenow', '25');
    expect(onInstalled).not.toHaveBeenCalled();

    await click('Continue');
    expect(sent('game_install_start').map((c) => c.args)).toEqual([
      { gameDir: FOLDER.gameDir },
      { gameDir: FOLDER.gameDir },
    ]);
    expect(panel('Installing Quellmark')).toBeInTheDocument();
  });

  it('a failed install offers to try again with the error in the player language', async () => {
    setLanguagePreference('es');
    const failed = {
      ...DOWNLOADING,
      state: 'failed' as const,
      error: 'The disk is full. Free some space and resume the installation.',
    };
    let overview = OVERVIEW;
    await mountPanel({ game_install_overview: () => overview, game_install_start: job() });
    await click('Instalar juego');
    // The overview read after the end event holds the failed job: the core keeps it in its slot.
    overview = { ...OVERVIEW, job: failed };
    await emit(failed);
    expect(panel('La instalación se detuvo')).toBeInTheDocument();
    expect(screen.getByRole('alert')).toHaveTextContent(
      'El disco está lleno. Libera espacio y reanuda la instalación.',
    );
    expect(screen.getByText(/Lo descargado se conserva/)).toBeInTheDocument();
    await click('Reintentar');
    expect(sent('game_install_start')).toHaveLength(2);
  });

  it('choosing another folder from the resume view goes back to the setup view', async () => {
    const pending = { gameDir: 'C:\\Old\\Quellmark', mode: 'install' as const, downloadDone: 1, downloadTotal: 2 };
    const other = { ...FOLDER, gameDir: 'F:\\New\\Quellmark' };
    await mountPanel({ game_install_overview: { ...OVERVIEW, pending }, game_install_choose_folder: other });
    expect(panel('Installation paused')).toBeInTheDocument();
    await click('Choose another folder');
    expect(panel('Install Quellmark')).toBeInTheDocument();
    expect(screen.getByText(other.gameDir)).toBeInTheDocument();
  });

  it.each([
    ['done, never seen running', 'done', false, 1],
    ['paused, never seen running', 'paused', false, 0],
    ['failed, never seen running', 'failed', false, 0],
    ['failed after running', 'failed', true, 0],
    ['done after running', 'done', true, 1],
  ] as const)(
    'an end event (%s) runs the installed action as due and reads the overview again',
    async (_n, state, seen, runs) => {
      const onInstalled = await mountPanel({});
      if (seen) await emit(DOWNLOADING);
      const before = sent('game_install_overview').length;
      await emit({ ...DOWNLOADING, state });
      expect(onInstalled).toHaveBeenCalledTimes(runs);
      expect(sent('game_install_overview').length).toBe(before + 1);
    },
  );

  it('stops listening when it goes away', async () => {
    shell = installFakeShell({ game_install_overview: OVERVIEW });
    const { unmount } = render(<GameInstallPanel />);
    await settle();
    expect(shell.listenerCount(INSTALL_PROGRESS_EVENT)).toBe(1);
    unmount();
    expect(shell.listenerCount(INSTALL_PROGRESS_EVENT)).toBe(0);
  });
});

describe('GameRepairSection', () => {
  async function mountRepair(answers: Record<string, Answer>) {
    shell = installFakeShell({ game_install_overview: OVERVIEW, ...answers });
    render(<GameRepairSection />);
    await settle();
  }
  const REPAIR = job({ mode: 'repair', phase: 'checking', hashDone: 1_000_000_000, hashTotal: 4_000_000_000 });

  it('verifies, shows the check, pauses and reports a finished repair', async () => {
    await mountRepair({ game_install_repair: REPAIR, game_install_pause: { ...REPAIR, state: 'pausing' } });
    expect(screen.getByRole('region', { name: 'Game files' })).toBeInTheDocument();
    await click('Verify and repair');
    expect(sent('game_install_repair')).toHaveLength(1);
    expect(screen.getByRole('region', { name: 'Repairing game files' })).toBeInTheDocument();
    expect(screen.getByText('1.00 GB of 4.00 GB checked')).toBeInTheDocument();
    await click('Pause');
    expect(screen.getByRole('button', { name: 'Pausing…' })).toBeDisabled();
    await emit({ ...REPAIR, state: 'done', phase: 'finishing' });
    expect(screen.getByRole('status')).toHaveTextContent('All game files are verified.');
  });

  it.each([
    [
      'a paused repair',
      { pending: { gameDir: 'x', mode: 'repair', downloadDone: 0, downloadTotal: 1 } },
      'Repair paused',
      'Continue',
      false,
    ],
    [
      'a failed repair',
      { job: { ...job({ mode: 'repair' }), state: 'failed', error: 'Close the game before repairing its files.' } },
      'The repair stopped',
      'Try again',
      false,
    ],
    ['a running install', { job: DOWNLOADING }, 'Game files', 'Verify and repair', true],
  ] as [string, Partial<GameInstallOverview>, string, string, boolean][])(
    '%s',
    async (_name, overview, title, button, disabled) => {
      await mountRepair({ game_install_overview: { ...OVERVIEW, ...overview } });
      expect(screen.getByRole('region', { name: title })).toBeInTheDocument();
      expect(screen.getByRole('button', { name: button })).toHaveProperty('disabled', disabled);
    },
  );

  it('a refused repair shows the refusal in the player language', async () => {
    setLanguagePreference('pt-BR');
    await mountRepair({ game_install_repair: new Rejection('Locate or install the game first.') });
    await click('Verificar e reparar');
    expect(screen.getByRole('alert')).toHaveTextContent('Localize ou instale o jogo primeiro.');
  });
});
