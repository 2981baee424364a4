// The library page: the selected server's installation (game folder, executable hash, target
// build), the runtime files' check and repair, and the game repair section; the install panel when
// the game is not located yet.

import { useCallback, useEffect, useRef, useState, type CSSProperties } from 'react';
import { HOME_PICTURE_URL } from '../../components/ArtBackdrop';
import { Button } from '../../components/Button';
import { SubPage, revealStyle } from '../../components/SubPage';
import { useI18n, type TextKey } from '../../i18n/runtime';
import { call } from '../../native';
import { errorText } from '../../native/useCommand';
import type { InstallStatus, RuntimeUpdateStatus } from '../../native/types';
import { authErrorText, usePolicy } from '../auth';
import { translateNativeMessage } from '../../i18n/nativeText';
import { GameInstallPanel, GameRepairSection } from '../install';
import './library.css';

// Game versions of the build changelists this launcher knows.
const GAME_VERSIONS: Record<number, string> = { 647472: '1.14.7' };

export function targetText(changelist: number | null | undefined): string {
  if (changelist === null || changelist === undefined) return '—';
  const version = GAME_VERSIONS[changelist];
  return version ? `Quellmark ${version} · CL ${changelist}` : `CL ${changelist}`;
}

// A hash shown as its first and last 12 characters.
export function shortHash(hash: string): string {
  return hash.length > 25 ? `${hash.slice(0, 12)}…${hash.slice(-12)}` : hash;
}

type RuntimeCheck = { kind: 'checking' } | { kind: 'unreachable' } | { kind: 'known'; status: RuntimeUpdateStatus };
type Feedback = { tone: 'ok' | 'bad'; text: string } | null;

function policyChannel(policy: { channel?: unknown } | null): string | null {
  const channel = policy?.channel;
  return typeof channel === 'string' && channel !== '' ? channel : null;
}

function runtimeDescription(
  status: InstallStatus,
  check: RuntimeCheck | null,
  channel: string | null,
  t: (key: TextKey, params?: Record<string, string>) => string,
): string {
  if (status.runtimeManaged === false) return t('library.runtime.own');
  if (check?.kind === 'unreachable') return t('library.runtime.unreachable');
  if (check?.kind === 'known') {
    const version = check.status.version;
    if (version)
      return channel ? t('library.runtime.versionOn', { version, channel }) : t('library.runtime.version', { version });
    return channel ? t('library.runtime.noReleaseOn', { channel }) : t('library.runtime.noReleaseCurrent');
  }
  return t('library.runtime.checking');
}

function RuntimeChip({ check }: { check: RuntimeCheck | null }) {
  const { t } = useI18n();
  if (check?.kind !== 'known') return null;
  if (!check.status.version) return <span className="chip warn">{t('library.chip.notPublished')}</span>;
  return check.status.available ? (
    <span className="chip warn">{t('library.chip.updateAvailable')}</span>
  ) : (
    <span className="chip good">{t('library.chip.upToDate')}</span>
  );
}

export function LibraryPage() {
  const { t } = useI18n();
  const { policy } = usePolicy();
  const channel = policyChannel(policy);
  const [status, setStatus] = useState<InstallStatus | null>(null);
  const [locating, setLocating] = useState(false);
  const [locateError, setLocateError] = useState<string | null>(null);
  const [check, setCheck] = useState<RuntimeCheck | null>(null);
  const [repairing, setRepairing] = useState(false);
  const [feedback, setFeedback] = useState<Feedback>(null);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const loadStatus = useCallback(async () => {
    try {
      const answer = await call('get_install_status');
      if (mounted.current) setStatus(answer);
    } catch {
      // Without a status the page offers to locate the game.
    }
  }, []);

  useEffect(() => {
    void loadStatus();
  }, [loadStatus]);

  const runtimeWanted = status !== null && status.located && status.runtimeManaged !== false && channel !== null;
  const checkRuntime = useCallback(async (forChannel: string) => {
    setCheck({ kind: 'checking' });
    try {
      const answer = await call('check_runtime_update', { channel: forChannel });
      if (mounted.current) setCheck({ kind: 'known', status: answer });
    } catch {
      if (mounted.current) setCheck({ kind: 'unreachable' });
    }
  }, []);

  useEffect(() => {
    if (runtimeWanted && channel !== null) void checkRuntime(channel);
  }, [runtimeWanted, channel, checkRuntime, status]);

  const locate = async () => {
    setLocating(true);
    setLocateError(null);
    try {
      const answer = await call('pick_install_path', { title: t('native.install.pickFolderTitle') });
      if (mounted.current) setStatus(answer);
    } catch (failure) {
      const text = errorText(failure).trim();
      if (mounted.current && text) setLocateError(translateNativeMessage(text));
    } finally {
      if (mounted.current) setLocating(false);
    }
  };

  const repairRuntime = async () => {
    setFeedback(null);
    if (channel === null) {
      setFeedback({ tone: 'bad', text: t('error.library.verifyAccess') });
      return;
    }
    setRepairing(true);
    try {
      const answer = await call('install_runtime_update', { channel });
      const version = answer?.version;
      setFeedback({
        tone: 'ok',
        text: version ? t('library.repaired.version', { version }) : t('library.repaired'),
      });
    } catch (failure) {
      const text = errorText(failure).trim();
      setFeedback({ tone: 'bad', text: text ? authErrorText(text) : t('error.genericRetry') });
    } finally {
      setRepairing(false);
    }
    await loadStatus();
  };

  const locateLine = locateError && (
    <p className="feedback bad" role="alert">
      {locateError}
    </p>
  );

  let body;
  if (status?.located) {
    const managed = status.runtimeManaged !== false;
    const runtimeCheck = managed ? check : null;
    const current = runtimeCheck?.kind === 'known' ? runtimeCheck.status.currentSha256 : null;
    const latest = runtimeCheck?.kind === 'known' ? runtimeCheck.status.latestSha256 : null;
    body = (
      <>
        <section
          className="glass game-tile reveal"
          style={{ ...revealStyle(1), '--art': `url("${HOME_PICTURE_URL}")` } as CSSProperties}
          aria-label={t('library.gameTitle')}
        >
          <div className="game-tile-art" aria-hidden="true" />
          <div className="min-w-0">
            <p className="eyebrow">
              {status.serverKind === 'official'
                ? t('library.installed')
                : t('library.installedServer', { server: status.serverName })}
            </p>
            <h2 className="game-tile-title">{t('library.gameTitle')}</h2>
            <div className="game-tile-meta">
              <span className="chip">{targetText(status.targetChangelist)}</span>
              {status.error !== null ? (
                <span className="chip warn">{t('library.needsAttention')}</span>
              ) : (
                <span className="chip good">{t('library.gameFilesPresent')}</span>
              )}
              <RuntimeChip check={runtimeCheck} />
            </div>
          </div>
        </section>
        <section className="glass card reveal" style={revealStyle(2)} aria-label={t('library.installationDetails')}>
          <div className="section">
            <h3 className="section-title">{t('library.installationDetails')}</h3>
            <dl className="kv">
              <dt>{t('library.gameFolder')}</dt>
              <dd>
                <span className="mono install-path">{status.exePath}</span>{' '}
                <Button variant="secondary" size="sm" disabled={locating} onClick={() => void locate()}>
                  {locating ? t('library.opening') : t('library.changeFolder')}
                </Button>
              </dd>
              <dt>{t('library.exeSha')}</dt>
              <dd className={status.exeSha256 ? 'mono library-hash' : undefined}>
                {status.exeSha256 ? shortHash(status.exeSha256) : t('library.notAvailable')}
              </dd>
              <dt>{t('library.launcherTarget')}</dt>
              <dd>{targetText(status.targetChangelist)}</dd>
              {status.error !== null && (
                <>
                  <dt>{t('library.status')}</dt>
                  <dd className="status-bad">{translateNativeMessage(status.error)}</dd>
                </>
              )}
            </dl>
            {locateLine}
          </div>
          <div className="section">
            <div className="section-row">
              <div className="min-w-0">
                <h3 className="section-title">{t('library.runtimeTitle')}</h3>
                <p className="section-desc">{runtimeDescription(status, runtimeCheck, channel, t)}</p>
              </div>
              {managed && (
                <div className="section-actions">
                  <Button
                    variant={status.error !== null ? 'primary' : 'secondary'}
                    loading={repairing}
                    loadingLabel={t('library.verifying')}
                    onClick={() => void repairRuntime()}
                  >
                    {status.error !== null ? t('library.repairRuntime') : t('library.verifyRuntime')}
                  </Button>
                </div>
              )}
            </div>
            {managed && (
              <>
                <dl className="kv">
                  <dt>{t('library.installedDll')}</dt>
                  <dd className={current ? 'mono library-hash' : undefined}>
                    {current ? shortHash(current) : t('library.notAvailable')}
                  </dd>
                  {latest && latest !== current && (
                    <>
                      <dt>{t('library.latestRelease')}</dt>
                      <dd className="mono library-hash">{shortHash(latest)}</dd>
                    </>
                  )}
                </dl>
                {feedback && (
                  <p className={`feedback ${feedback.tone}`} role={feedback.tone === 'bad' ? 'alert' : 'status'}>
                    {feedback.text}
                  </p>
                )}
                <p className="note">{t('library.signedNote')}</p>
              </>
            )}
          </div>
          {managed && <GameRepairSection onRepaired={() => void loadStatus()} />}
        </section>
      </>
    );
  } else if (status !== null && status.serverKind !== 'local') {
    body = (
      <div className="reveal" style={revealStyle(1)}>
        <GameInstallPanel onInstalled={() => void loadStatus()} onLocate={() => void locate()} locating={locating} />
        {locateLine}
      </div>
    );
  } else {
    body = (
      <section className="glass card section reveal" style={revealStyle(1)} aria-labelledby="library-none-title">
        <h2 className="section-title" id="library-none-title">
          {t('library.none.title')}
        </h2>
        <p className="section-desc">{t('library.none.desc')}</p>
        <div className="game-install-actions">
          <Button disabled={locating} onClick={() => void locate()}>
            {locating ? t('library.none.opening') : t('library.none.locate')}
          </Button>
        </div>
        {locateLine}
      </section>
    );
  }

  return (
    <SubPage eyebrow={t('library.eyebrow')} title={t('library.title')} desc={t('library.desc')}>
      <div className="library">{body}</div>
    </SubPage>
  );
}
