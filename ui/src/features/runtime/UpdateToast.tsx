// The launcher update toast: shown while an update is held. It asks every 5 s whether the update
// must wait (a running game download, game or hosted realm), and installs by itself once nothing
// holds it, unless an install runs or its error is shown.

import { useCallback, useEffect, useRef, useState } from 'react';
import { Button } from '../../components/Button';
import { IconSparkles } from '../../components/icons';
import { useI18n } from '../../i18n/runtime';
import { call } from '../../native';
import { authErrorText } from '../auth';
import { releaseNotesLine, type LauncherUpdate, type LauncherUpdater } from './launcherUpdater';
import './runtime.css';

export const HOLD_POLL_MS = 5_000;

export function UpdateToast({ update, updater }: { update: LauncherUpdate; updater: LauncherUpdater }) {
  const { t } = useI18n();
  const [reason, setReason] = useState<string | null>(null);
  const [installing, setInstalling] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // What the poll reads between renders.
  const now = useRef({
    reason: null as string | null,
    installing: false,
    error: null as string | null,
    answered: false,
  });
  now.current.reason = reason;
  now.current.installing = installing;
  now.current.error = error;

  const install = useCallback(async () => {
    if (now.current.installing) return;
    now.current.installing = true;
    setInstalling(true);
    setError(null);
    const held = await call('launcher_update_hold_reason').catch(() => null);
    if (held) {
      setReason(authErrorText(held));
      setInstalling(false);
      return;
    }
    try {
      await updater.download(update);
      await call('prepare_launcher_handoff');
      try {
        await updater.install(update);
      } catch (failure) {
        await call('cancel_launcher_handoff').catch(() => null);
        throw failure;
      }
      if (!updater.windows) await updater.restart();
    } catch (failure) {
      setError(authErrorText(failure));
      setInstalling(false);
    }
  }, [update, updater]);

  useEffect(() => {
    let live = true;
    const poll = () => {
      call('launcher_update_hold_reason').then(
        (answer) => {
          if (!live) return;
          const first = !now.current.answered;
          now.current.answered = true;
          if (answer) {
            setReason(authErrorText(answer));
            return;
          }
          const cleared = now.current.reason !== null;
          setReason(null);
          now.current.reason = null;
          if ((first || cleared) && !now.current.installing && now.current.error === null) void install();
        },
        () => {},
      );
    };
    poll();
    const timer = setInterval(poll, HOLD_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [install]);

  const body =
    error ??
    reason ??
    (installing ? t('auth.update.installingBody') : null) ??
    releaseNotesLine(update.body) ??
    t('auth.update.defaultNotes');
  return (
    <aside className="glass glass-strong toast" role="status" aria-live="polite">
      <span className="toast-icon" aria-hidden="true">
        <IconSparkles />
      </span>
      <div className="toast-copy">
        <strong className="toast-title">{t('auth.update.ready', { version: update.version })}</strong>
        <p className={error ? 'toast-body is-error' : 'toast-body'} title={body}>
          {body}
        </p>
      </div>
      <Button
        size="sm"
        disabled={reason !== null}
        loading={installing}
        loadingLabel={t('auth.update.installing')}
        onClick={() => void install()}
      >
        {reason !== null ? t('auth.update.waiting') : t('auth.update.now')}
      </Button>
    </aside>
  );
}
