// The launch card of the Play screen: what the game's state is, the verified badge, the game folder,
// the launcher's version, the main action and its progress, the error line (with the repair of
// unofficial files) and the realm join notice; while the game is not installed, the install panel.

import { Button } from '../../components/Button';
import { useI18n } from '../../i18n/runtime';
import { translateNativeMessage, userFacingError } from '../auth/nativeText';
import { GameInstallPanel } from '../install';
import { gameFolder } from './homeCards';
import { launchCard, showsInstallPanel, type Blocks } from './launchCard';
import type { PlayState } from './usePlay';

function ErrorLine({ play }: { play: PlayState }) {
  const { t } = useI18n();
  if (play.task.kind !== 'error') return null;
  return (
    <div className="play-error-line">
      <p className="play-error" role="alert">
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

export function PlayCard({ play, blocks }: { play: PlayState; blocks?: Blocks }) {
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
  return (
    <section className="glass card play-card" aria-label={t('home.button.play')} data-testid="play-card">
      <div className="section play-main">
        <div className="play-heading">
          <h2 className="play-title">{text(card.title)}</h2>
          {card.verified && <span className="chip good">{t('home.verified')}</span>}
        </div>
        {card.description && <p className="play-desc">{text(card.description)}</p>}
        {folder && (
          <p className="play-path mono" title={folder}>
            {folder}
          </p>
        )}
        {card.phase && (
          <div className="progress indeterminate" role="progressbar" aria-label={t(card.phase ?? 'home.working')} />
        )}
        <ErrorLine play={play} />
        {play.joinNotice && play.task.kind !== 'error' && (
          <p className="play-notice" role="status">
            {play.joinNotice}
          </p>
        )}
      </div>
      <div className="section play-actions">
        <Button
          variant="primary"
          size="lg"
          disabled={card.button.disabled}
          onClick={action ? () => void actions[action]() : undefined}
        >
          {t(card.button.key)}
        </Button>
        {card.secondaryRepair && (
          <Button variant="secondary" onClick={() => void play.repair()}>
            {t('home.button.repair')}
          </Button>
        )}
        {play.launcherVersion && (
          <span className="chip play-version">{t('home.launcherVersion', { version: play.launcherVersion })}</span>
        )}
      </div>
    </section>
  );
}
