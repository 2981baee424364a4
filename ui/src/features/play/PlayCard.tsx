// The launch card of the Play screen: what the game's state is, the verified badge, the game folder,
// the launcher's version, the main action and its progress, the error line (with the repair of
// unofficial files) and the realm join notice, with the selected server above the Play button;
// while the game is not installed, the install panel.

import type { ReactNode } from 'react';
import { BrandMark } from '../../components/BrandMark';
import { Button } from '../../components/Button';
import { IconCheck, IconPlay } from '../../components/icons';
import { useI18n } from '../../i18n/runtime';
import { translateNativeMessage, userFacingError } from '../../i18n/nativeText';
import { GameInstallPanel } from '../install';
import { gameFolder } from './homeCards';
import { launchCard, playButtonState, showsInstallPanel, type Blocks } from './launchCard';
import type { PlayState } from './usePlay';
import './play.css';

function ErrorLine({ play }: { play: PlayState }) {
  const { t } = useI18n();
  if (play.task.kind !== 'error') return null;
  return (
    <div className="launch-error-line">
      <p className="launch-error" role="alert">
        {play.task.message}
      </p>
      {play.task.repair && (
        <Button variant="secondary" size="sm" onClick={() => void play.repairFiles()}>
          {t('gameInstall.repair.button')}
        </Button>
      )}
    </div>
  );
}

export function PlayCard({ play, blocks, server }: { play: PlayState; blocks?: Blocks; server?: ReactNode }) {
  const { t, formatDate } = useI18n();
  const newest = play.sessions?.[0];
  const startedAt =
    newest && newest.exitedAt === null ? formatDate(newest.startedAt, { hour: 'numeric', minute: '2-digit' }) : null;
  if (showsInstallPanel(play.status)) {
    return (
      <>
        <GameInstallPanel
          onInstalled={() => void play.installed()}
          onLocate={() => void play.locate()}
          locating={play.task.kind === 'locating'}
        />
        <ErrorLine play={play} />
      </>
    );
  }
  const card = launchCard(play.status, play.task, startedAt || null, blocks);
  const folder = play.status?.located && play.status.exePath ? gameFolder(play.status.exePath) : null;
  const text = (part: NonNullable<typeof card.description>) =>
    'key' in part
      ? t(part.key, part.params)
      : 'error' in part
        ? userFacingError(part.error)
        : translateNativeMessage(part.text);
  const actions = { check: play.checkStatus, play: play.play, repair: play.repair, locate: play.locate };
  const action = card.button.action;
  const state = playButtonState(card);
  const label = t(card.button.key);
  return (
    <section className="glass launch" aria-label={t('home.button.play')} data-testid="play-card">
      <div className="launch-emblem" aria-hidden="true">
        <BrandMark title={null} size={38} />
      </div>
      <div className="launch-copy">
        <div className="launch-title">
          <h2>{text(card.title)}</h2>
          {card.verified && (
            <span className="badge-ok" title={t('home.verified')}>
              <IconCheck aria-hidden="true" />
              <span className="sr-only">{t('home.verified')}</span>
            </span>
          )}
        </div>
        {card.description && <p className="launch-desc">{text(card.description)}</p>}
        {(folder || play.launcherVersion) && (
          <div className="launch-meta">
            {folder && (
              <p className="launch-path mono" title={folder}>
                {folder}
              </p>
            )}
            {play.launcherVersion && (
              <span className="chip chip-compact">{t('home.launcherVersion', { version: play.launcherVersion })}</span>
            )}
          </div>
        )}
        {card.phase && <div className="loader-bar" role="progressbar" aria-label={t(card.phase ?? 'home.working')} />}
        <ErrorLine play={play} />
        {play.joinNotice && play.task.kind !== 'error' && (
          <p className="launch-notice" role="status">
            {play.joinNotice}
          </p>
        )}
      </div>
      <div className="launch-actions">
        {server}
        <div className={state === 'is-ready' ? 'play-wrap is-ready' : 'play-wrap'}>
          <button
            type="button"
            className={state ? `play ${state}` : 'play'}
            disabled={card.button.disabled}
            data-state={state ?? 'primary'}
            onClick={action ? () => void actions[action]() : undefined}
          >
            {state === 'is-running' ? <span className="dot" aria-hidden="true" /> : <IconPlay aria-hidden="true" />}
            <span>{label}</span>
          </button>
        </div>
        {card.secondaryRepair && (
          <div className="launch-secondary">
            <Button variant="ghost" size="sm" onClick={() => void play.repair()}>
              {t('home.button.repair')}
            </Button>
          </div>
        )}
      </div>
    </section>
  );
}
