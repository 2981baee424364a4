// The launch card of the Play screen: what the game's state is, the main action and its progress,
// the error line and the realm join notice; while the game is not installed, the install panel.

import { Button } from '../../components/Button';
import { useI18n } from '../../i18n/runtime';
import { translateNativeMessage } from '../auth/nativeText';
import { GameInstallPanel } from '../install';
import { launchCard, showsInstallPanel } from './launchCard';
import type { PlayState } from './usePlay';

export function PlayCard({ play }: { play: PlayState }) {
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
        {play.task.kind === 'error' && (
          <p className="play-error" role="alert">
            {play.task.message}
          </p>
        )}
      </>
    );
  }
  const card = launchCard(play.status, play.task, startedAt || null);
  const text = (part: NonNullable<typeof card.description>) =>
    'key' in part ? t(part.key, part.params) : translateNativeMessage(part.text);
  const actions = { check: play.checkStatus, play: play.play, locate: play.locate };
  const action = card.button.action;
  return (
    <section className="glass card play-card" aria-label={t('home.button.play')} data-testid="play-card">
      <h2 className="play-title">{text(card.title)}</h2>
      {card.description && <p className="play-desc">{text(card.description)}</p>}
      {card.phase && (
        <div className="progress indeterminate" role="progressbar" aria-label={t(card.phase ?? 'home.working')} />
      )}
      {play.task.kind === 'error' && (
        <p className="play-error" role="alert">
          {play.task.message}
        </p>
      )}
      {play.joinNotice && play.task.kind !== 'error' && (
        <p className="play-notice" role="status">
          {play.joinNotice}
        </p>
      )}
      <Button
        variant="primary"
        size="lg"
        disabled={card.button.disabled}
        onClick={action ? () => void actions[action]() : undefined}
      >
        {t(card.button.key)}
      </Button>
    </section>
  );
}
