// The game download and installation panel: choose a folder, install, pause, continue, try again.

import { useId, useState, type ReactNode } from 'react';
import { Button } from '../../components/Button';
import { useI18n } from '../../i18n/runtime';
import { call } from '../../native';
import type { GameInstallOverview, InstallOverview, InstallProgress } from '../../native/types';
import { authErrorText } from '../auth';
import { formatBytes } from './format';
import { InstallProgressView, fractionOf } from './InstallProgressView';
import { isActiveJob, useInstallJob } from './useInstallJob';
import './install.css';

export interface GameInstallPanelProps {
  // Runs when an install job reaches "done".
  onInstalled?: () => void;
  // The page's action that points the launcher at an existing installation.
  onLocate?: () => void;
  locating?: boolean;
  className?: string;
}

// What the resume view shows: a pending install (read from disk) or an install that failed in
// this run of the launcher.
export function resumeTarget(overview: GameInstallOverview | null, job: InstallProgress | null) {
  const failed = job?.state === 'failed' && job.mode === 'install' ? job : null;
  const pending = overview?.pending?.mode === 'install' ? overview.pending : null;
  if (!failed && !pending) return null;
  return {
    failed,
    folder: failed?.gameDir ?? pending?.gameDir ?? '',
    done: pending?.downloadDone ?? failed?.downloadDone ?? 0,
    total: pending?.downloadTotal ?? failed?.downloadTotal ?? overview?.downloadBytes ?? 0,
  };
}

function Panel({ title, className, children }: { title: string; className?: string; children: ReactNode }) {
  const titleId = useId();
  return (
    <section className={['glass card game-install', className].filter(Boolean).join(' ')} aria-labelledby={titleId}>
      <h2 className="game-install-title" id={titleId}>
        {title}
      </h2>
      <div className="game-install-body">{children}</div>
    </section>
  );
}

export function GameInstallPanel({ onInstalled, onLocate, locating = false, className }: GameInstallPanelProps) {
  const { t } = useI18n();
  const { overview, job, refresh, track } = useInstallJob((ended) => {
    if (ended.mode === 'install' && ended.state === 'done') onInstalled?.();
  });
  const [chosen, setChosen] = useState<InstallOverview | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [otherFolderChosen, setOtherFolderChosen] = useState(false);

  const start = async (folder: string) => {
    setBusy(true);
    setError(null);
    try {
      track(await call('game_install_start', { gameDir: folder }));
      setOtherFolderChosen(false);
    } catch (failure) {
      setError(authErrorText(failure));
      void refresh();
    } finally {
      setBusy(false);
    }
  };

  const pause = async () => {
    try {
      track(await call('game_install_pause'));
    } catch (failure) {
      setError(authErrorText(failure));
    }
  };

  const choose = async (): Promise<boolean> => {
    setError(null);
    setBusy(true);
    try {
      const picked = await call('game_install_choose_folder', { title: t('gameInstall.pickTitle') });
      if (picked) setChosen(picked);
      return picked !== null;
    } catch (failure) {
      setError(authErrorText(failure));
      return false;
    } finally {
      setBusy(false);
    }
  };

  const errorLine = error && (
    <p className="feedback bad" role="alert">
      {error}
    </p>
  );

  if (isActiveJob(job) && job.mode === 'install') {
    const pausing = job.state === 'pausing';
    return (
      <Panel title={t('gameInstall.title.running')} className={className}>
        <p className="install-path mono">{job.gameDir}</p>
        <InstallProgressView job={job} />
        <p className="note">{`${t('gameInstall.keepOpen')} ${t('gameInstall.source', { cdn: job.cdn })}`}</p>
        <div className="game-install-actions">
          <Button variant="secondary" disabled={pausing} onClick={() => void pause()}>
            {pausing ? t('gameInstall.phase.pausing') : t('gameInstall.pause')}
          </Button>
        </div>
        {errorLine}
      </Panel>
    );
  }

  const resume = otherFolderChosen ? null : resumeTarget(overview, job);
  if (resume) {
    return (
      <Panel title={t(resume.failed ? 'gameInstall.title.failed' : 'gameInstall.title.paused')} className={className}>
        <p className="install-path mono">{resume.folder}</p>
        <div
          className="install-bar is-paused"
          role="progressbar"
          aria-label={t('gameInstall.title.paused')}
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={Math.round(fractionOf(resume.done, resume.total) * 100)}
        >
          <span style={{ width: `${fractionOf(resume.done, resume.total) * 100}%` }} />
        </div>
        <p className="install-folder-space">
          {t('gameInstall.pausedDesc', { done: formatBytes(resume.done), total: formatBytes(resume.total) })}
        </p>
        {resume.failed && (
          <>
            {resume.failed.error && (
              <p className="feedback bad" role="alert">
                {authErrorText(resume.failed.error)}
              </p>
            )}
            <p className="note">{t('gameInstall.failedDesc')}</p>
          </>
        )}
        <div className="game-install-actions">
          <Button disabled={busy} onClick={() => void start(resume.folder)}>
            {t(resume.failed ? 'gameInstall.retry' : 'gameInstall.resume')}
          </Button>
          <Button
            variant="secondary"
            size="sm"
            disabled={busy}
            onClick={() => void choose().then((picked) => picked && setOtherFolderChosen(true))}
          >
            {t('gameInstall.otherFolder')}
          </Button>
        </div>
        {errorLine}
      </Panel>
    );
  }

  const folder = chosen ?? overview?.defaultFolder ?? null;
  const short = folder !== null && !folder.enoughSpace;
  return (
    <Panel title={t('gameInstall.title.setup')} className={className}>
      <p className="section-desc">{t('gameInstall.desc.setup', { size: formatBytes(overview?.downloadBytes ?? 0) })}</p>
      <div className="install-folder">
        <div className="min-w-0 install-folder-text">
          <p className="install-folder-label">{t('gameInstall.folder')}</p>
          <p className="install-path mono">{folder?.gameDir ?? '…'}</p>
          {folder && (
            <p className={short ? 'install-folder-space is-short' : 'install-folder-space'}>
              {folder.freeBytes !== null
                ? t('gameInstall.space', {
                    free: formatBytes(folder.freeBytes),
                    required: formatBytes(folder.requiredBytes),
                  })
                : t('gameInstall.spaceUnknown', { required: formatBytes(folder.requiredBytes) })}
            </p>
          )}
        </div>
        <Button variant="secondary" size="sm" disabled={busy} onClick={() => void choose()}>
          {t('gameInstall.changeFolder')}
        </Button>
      </div>
      {short && folder.freeBytes !== null && (
        <p className="feedback bad" role="alert">
          {t('gameInstall.notEnough', { missing: formatBytes(folder.requiredBytes - folder.freeBytes) })}
        </p>
      )}
      {folder?.hasGame && <p className="note">{t('gameInstall.hasGame')}</p>}
      <div className="game-install-actions">
        <Button
          loading={busy}
          loadingLabel={t('gameInstall.install')}
          disabled={folder === null || short}
          onClick={() => folder && void start(folder.gameDir)}
        >
          {t('gameInstall.install')}
        </Button>
        <Button variant="secondary" size="sm" disabled={busy || locating} onClick={onLocate}>
          {locating ? t('gameInstall.locating') : t('gameInstall.locate')}
        </Button>
      </div>
      {errorLine}
    </Panel>
  );
}
