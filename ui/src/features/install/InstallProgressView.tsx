// One install job's progress: its phase, a bar, the bytes done, the speed and the time left.

import { formatNumber, hasText, useI18n, type TextKey } from '../../i18n/runtime';
import type { InstallProgress } from '../../native/types';
import { formatBytes, formatTimeLeft } from './format';

const INDETERMINATE_PHASES = new Set(['preparing', 'allocating', 'finishing']);

export function phaseLabel(job: InstallProgress, t: (key: TextKey) => string): string {
  const phase = job.state === 'pausing' ? 'pausing' : job.phase;
  const key = `gameInstall.phase.${phase}`;
  return hasText(key) ? t(key as TextKey) : phase;
}

// The part done: hashed bytes while files are checked, downloaded bytes otherwise.
export function progressCounts(job: InstallProgress): { done: number; total: number; hashing: boolean } {
  const hashing = job.phase === 'checking' || job.phase === 'verifying';
  return hashing
    ? { done: job.hashDone, total: job.hashTotal, hashing }
    : { done: job.downloadDone, total: job.downloadTotal, hashing };
}

export function fractionOf(done: number, total: number): number {
  return total > 0 ? Math.min(1, Math.max(0, done / total)) : 0;
}

export function InstallProgressView({ job }: { job: InstallProgress }) {
  const { t } = useI18n();
  const label = phaseLabel(job, t);
  const { done, total, hashing } = progressCounts(job);
  const fraction = fractionOf(done, total);
  const indeterminate = total === 0 || INDETERMINATE_PHASES.has(job.phase);
  const downloading = job.phase === 'downloading';
  const percent = fraction * 100;
  return (
    <div className="install-progress">
      <div className="install-progress-head">
        <span className="install-progress-phase">{label}</span>
        {!indeterminate && (
          <span className="install-progress-pct">{`${formatNumber(percent, undefined, { maximumFractionDigits: 1 })}%`}</span>
        )}
      </div>
      {indeterminate ? (
        <div className="loader-bar install-loader" role="progressbar" aria-label={label} />
      ) : (
        <div
          className="install-bar"
          role="progressbar"
          aria-label={label}
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={Math.round(percent)}
        >
          <span style={{ width: `${percent}%` }} />
        </div>
      )}
      {(!indeterminate || downloading) && (
        <div className="install-progress-meta">
          {!indeterminate && (
            <span>
              {t(hashing ? 'gameInstall.checked' : 'gameInstall.bytes', {
                done: formatBytes(done),
                total: formatBytes(total),
              })}
            </span>
          )}
          {downloading && job.speed > 0 && <span>{`${formatBytes(job.speed)}/s`}</span>}
          {downloading && job.etaSeconds !== null && (
            <span>{t('gameInstall.eta', { time: formatTimeLeft(job.etaSeconds) })}</span>
          )}
        </div>
      )}
      {downloading && job.round > 0 && <p className="note">{t('gameInstall.round', { round: job.round })}</p>}
    </div>
  );
}
