// The recent sessions panel: one row a session, newest first, with its exit label, start day and
// time and duration; the newest is live while the game runs.

import { Button } from '../../components/Button';
import { IconHistory } from '../../components/icons';
import { useI18n } from '../../i18n/runtime';
import type { LaunchSessionSummary } from '../../native/types';
import { exitLabel, sessionDuration, startDayTime } from './sessionText';
import './sessions.css';

export function RecentSessions({
  sessions,
  running,
  onOpenLogs,
  now = () => new Date(),
}: {
  sessions: LaunchSessionSummary[] | null;
  running: boolean;
  onOpenLogs: () => void;
  now?: () => Date;
}) {
  const { t } = useI18n();
  const at = now();
  return (
    <section className="glass panel" aria-label={t('home.sessions')}>
      <header className="panel-head">
        <h2 className="panel-title">
          <IconHistory aria-hidden="true" />
          {t('home.sessions')}
        </h2>
        <Button variant="ghost" size="sm" onClick={onOpenLogs}>
          {t('home.sessions.logs')}
        </Button>
      </header>
      {sessions === null ? (
        <div className="loader-bar" role="progressbar" aria-label={t('common.loading')} />
      ) : sessions.length === 0 ? (
        <p className="panel-empty">{t('home.sessions.empty')}</p>
      ) : (
        <ul className="session-list">
          {sessions.map((session, index) => {
            const live = running && index === 0;
            const label = exitLabel(session, live);
            const duration =
              session.exitedAt !== null || label.tone === 'live'
                ? sessionDuration(session.startedAt, session.exitedAt, at.getTime())
                : null;
            const channel = session.channel !== 'stable' ? ` · ${session.channel}` : '';
            return (
              <li key={session.id} className="session-row" data-tone={label.tone}>
                <span className={`session-dot tone-${label.tone}`} aria-hidden="true" />
                <span className="session-copy">
                  <span className="session-when">{startDayTime(session.startedAt, at)}</span>
                  <span className="session-meta">
                    {label.text}
                    {channel}
                  </span>
                </span>
                {duration && <span className="session-meta session-duration">{duration}</span>}
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
