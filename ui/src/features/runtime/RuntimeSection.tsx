// The runtime section of the library page: which signed runtime release the selected server's
// game has, whether an update is available, and one button that verifies (or repairs) the
// runtime files by installing the channel's release.

import { useCallback, useEffect, useRef, useState } from 'react';
import { Button } from '../../components/Button';
import { useI18n } from '../../i18n/runtime';
import { call, type CommandResult } from '../../native';
import { authErrorText } from '../auth';
import './runtime.css';

// What the section reads of the install status.
export interface RuntimeInstallView {
  located: boolean;
  // false: the server's runtime files are its own.
  runtimeManaged: boolean | null;
  // The install status carries an error: the button offers a repair.
  hasError: boolean;
}

// The account policy as the section needs it; null when there is none.
export interface RuntimePolicy {
  channel?: string | null;
}

export interface RuntimeSectionProps {
  readInstall: () => Promise<RuntimeInstallView>;
  refreshPolicy: () => Promise<RuntimePolicy | null>;
  // Told while the button works, so the page can disable its own folder button.
  onBusyChange?: (busy: boolean) => void;
}

type Status = CommandResult<'check_runtime_update'>;

interface Checked {
  answer: Status | null;
  channel: string | null;
  unreachable: boolean;
}

// The first 12 and last 12 characters of a digest.
export function shortDigest(digest: string): string {
  return `${digest.slice(0, 12)}…${digest.slice(-12)}`;
}

export function RuntimeSection({ readInstall, refreshPolicy, onBusyChange }: RuntimeSectionProps) {
  const { t } = useI18n();
  const [install, setInstall] = useState<RuntimeInstallView | null>(null);
  const [checked, setChecked] = useState<Checked>({ answer: null, channel: null, unreachable: false });
  const [busy, setBusy] = useState(false);
  const [feedback, setFeedback] = useState<{ ok: boolean; text: string } | null>(null);
  const live = useRef(true);

  const load = useCallback(async () => {
    const view = await readInstall().catch(() => null);
    if (!live.current || !view) return;
    setInstall(view);
    if (!view.located || view.runtimeManaged === false) return;
    const policy = await refreshPolicy().catch(() => null);
    if (!live.current || !policy) return;
    const channel = policy.channel || null;
    try {
      const answer = await call('check_runtime_update', { channel: channel ?? 'stable' });
      if (live.current) setChecked({ answer, channel, unreachable: false });
    } catch {
      if (live.current) setChecked((c) => ({ ...c, unreachable: true }));
    }
  }, [readInstall, refreshPolicy]);

  useEffect(() => {
    live.current = true;
    void load();
    return () => {
      live.current = false;
    };
  }, [load]);

  const managed = install !== null && install.runtimeManaged !== false;

  const repair = async () => {
    setBusy(true);
    onBusyChange?.(true);
    setFeedback(null);
    const policy = await refreshPolicy().catch(() => null);
    if (!policy) {
      setFeedback({ ok: false, text: t('error.library.verifyAccess') });
    } else {
      try {
        const answer = await call('install_runtime_update', { channel: policy.channel || 'stable' });
        setFeedback({
          ok: true,
          text: answer.version ? t('library.repaired.version', { version: answer.version }) : t('library.repaired'),
        });
      } catch (failure) {
        const text = typeof failure === 'string' && failure.trim() ? authErrorText(failure) : null;
        setFeedback({ ok: false, text: text ?? t('error.library.repairFailed') });
      }
    }
    if (!live.current) return;
    setBusy(false);
    onBusyChange?.(false);
    await load();
  };

  const { answer, channel, unreachable } = checked;
  let description: string;
  if (install?.runtimeManaged === false) description = t('library.runtime.own');
  else if (unreachable) description = t('library.runtime.unreachable');
  else if (answer?.version)
    description = channel
      ? t('library.runtime.versionOn', { version: answer.version, channel })
      : t('library.runtime.version', { version: answer.version });
  else if (answer)
    description = channel ? t('library.runtime.noReleaseOn', { channel }) : t('library.runtime.noReleaseCurrent');
  else description = t('library.runtime.checking');

  let chip: { text: string; tone: 'good' | 'warn' } | null = null;
  if (managed && answer) {
    if (!answer.version) chip = { text: t('library.chip.notPublished'), tone: 'warn' };
    else if (answer.available) chip = { text: t('library.chip.updateAvailable'), tone: 'warn' };
    else chip = { text: t('library.chip.upToDate'), tone: 'good' };
  }

  return (
    <section className="runtime-section card" aria-label="runtime">
      <p data-testid="runtime-description">{description}</p>
      {chip && <span className={`chip ${chip.tone}`}>{chip.text}</span>}
      {answer?.currentSha256 && (
        <p>
          {t('library.installedDll')}: <code>{shortDigest(answer.currentSha256)}</code>
        </p>
      )}
      {answer?.latestSha256 && answer.latestSha256 !== answer.currentSha256 && (
        <p>
          {t('library.latestRelease')}: <code>{shortDigest(answer.latestSha256)}</code>
        </p>
      )}
      {managed && (
        <Button
          variant={install.hasError ? 'primary' : 'secondary'}
          disabled={busy}
          loading={busy}
          loadingLabel={t('library.verifying')}
          onClick={() => void repair()}
        >
          {install.hasError ? t('library.repairRuntime') : t('library.verifyRuntime')}
        </Button>
      )}
      {feedback && (
        <p className={`feedback ${feedback.ok ? 'ok' : 'bad'}`} role={feedback.ok ? 'status' : 'alert'}>
          {feedback.text}
        </p>
      )}
      {managed && <p className="muted">{t('library.signedNote')}</p>}
    </section>
  );
}
