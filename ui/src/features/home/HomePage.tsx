import { useI18n } from '../../i18n/runtime';
import { revealStyle } from '../../components/SubPage';
import { ArtBackdrop } from '../../components/ArtBackdrop';
import { useAuth } from '../auth';
import { PlayCard, usePlay } from '../play';
import { useRealmTrust, useServers } from '../servers';
import { RecentSessions } from '../sessions';
import '../../styles/play.css';

// The home page: the launch card with Play and the recent sessions of this PC.
export function HomePage({ onNavigate }: { onOpenAccount: () => void; onNavigate: (pageId: string) => void }) {
  const { t } = useI18n();
  const { account } = useAuth();
  const { selected } = useServers();
  const { ensureHost, trustNewHost } = useRealmTrust();
  const play = usePlay({
    userId: account?.userId ?? null,
    selected,
    realmName: selected?.kind === 'velmora_realm' ? (selected.realmName ?? selected.name) : null,
    ensureHost,
    trustNewHost,
  });
  return (
    <div className="home">
      <ArtBackdrop />
      <header className="home-head reveal" style={revealStyle(0)}>
        <h1 className="page-title">{t('shell.nav.home')}</h1>
      </header>
      <div className="home-body reveal" style={revealStyle(1)}>
        <PlayCard play={play} />
        <RecentSessions
          sessions={play.sessions}
          running={play.task.kind === 'running'}
          onOpenLogs={() => onNavigate('settings')}
        />
      </div>
    </div>
  );
}
