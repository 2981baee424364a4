// The game repair section of the library: verify and repair the game files, pause, continue.

import { useId, useState } from 'react';
import { Button } from '../../components/Button';
import { useI18n } from '../../i18n/runtime';
import { call } from '../../native';
import { authErrorText } from '../auth';
import { InstallProgressView } from './InstallProgressView';
import { isActiveJob, useInstallJob } from './useInstallJob';
import './install.css';

type Message = { tone: 'ok' | 'bad'; text: string } | null;

// `onRepaired`: a repair has ended done (the files, and so their details, may have changed).
export function GameRepairSection({ onRepaired }: { onRepaired?: () => void } = {}) {
  const { t } = useI18n();
  const titleId = useId();
  const [message, setMessage] = useState<Message>(null);
  const [calling, setCalling] = useState(false);
  const { overview, job, track } = useInstallJob((ended) => {
    if (ended.mode === 'repair' && ended.state === 'done') {
      setMessage({ tone: 'ok', text: t('gameInstall.repair.done') });
      onRepaired?.();
    }
  });

  const repairing = isActiveJob(job) && job.mode === 'repair';
  const failed = job?.state === 'failed' && job.mode === 'repair';
  const repairPaused = !repairing && overview?.pending?.mode === 'repair';
  const installing = isActiveJob(job) && job.mode === 'install';
  const pausing = repairing && job.state === 'pausing';

  const run = async (command: 'game_install_repair' | 'game_install_pause', clear: boolean) => {
    if (clear) setMessage(null);
    setCalling(true);
    try {
      track(await call(command));
    } catch (failure) {
      setMessage({ tone: 'bad', text: authErrorText(failure) });
    } finally {
      setCalling(false);
    }
  };

  const title = repairing
    ? t('gameInstall.title.repairing')
    : repairPaused
      ? t('gameInstall.title.repairPaused')
      : failed
        ? t('gameInstall.title.repairFailed')
        : t('gameInstall.repair.title');
  const startLabel = repairPaused
    ? t('gameInstall.resume')
    : failed
      ? t('gameInstall.retry')
      : t('gameInstall.repair.button');

  return (
    <section className="game-repair" aria-labelledby={titleId}>
      <div className="section-row">
        <div className="min-w-0">
          <h3 className="section-title" id={titleId}>
            {title}
          </h3>
          <p className="section-desc">{t('gameInstall.repair.desc')}</p>
        </div>
        <div className="section-actions">
          {repairing ? (
            <Button
              variant="secondary"
              disabled={pausing || calling}
              onClick={() => void run('game_install_pause', false)}
            >
              {pausing ? t('gameInstall.phase.pausing') : t('gameInstall.pause')}
            </Button>
          ) : (
            <Button
              variant="secondary"
              disabled={installing || calling}
              onClick={() => void run('game_install_repair', true)}
            >
              {startLabel}
            </Button>
          )}
        </div>
      </div>
      {repairing && (
        <div className="game-repair-progress">
          <InstallProgressView job={job} />
        </div>
      )}
      {failed && !repairing && job.error && (
        <p className="feedback bad" role="alert">
          {authErrorText(job.error)}
        </p>
      )}
      {message && (
        <p className={`feedback ${message.tone}`} role={message.tone === 'bad' ? 'alert' : 'status'}>
          {message.text}
        </p>
      )}
    </section>
  );
}
