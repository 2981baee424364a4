import { useState } from 'react';
import { useI18n } from '../../i18n/runtime';
import { revealStyle } from '../../components/SubPage';
import { ArtBackdrop } from '../../components/ArtBackdrop';
import { BrandMark } from '../../components/BrandMark';
import { IconLayers, IconShieldCheck, IconUser } from '../../components/icons';
import { deactivationText, useAccountRules, useAuth } from '../auth';
import { userFacingError } from '../../i18n/nativeText';
import { PlayCard, accountCard, buildCard, heroChips, runtimeCard, statusFields, usePlay } from '../play';
import { officialUnavailable, useRealmTrust, useServers } from '../servers';
import { formatClockTime, gameVersionForChangelist, useServiceHealth } from '../serviceHealth';
import { RecentSessions } from '../sessions';
import { errorText } from '../../native/useCommand';
import { Banners, Hero, ServerCard, StatTile } from './HomeCards';
import './home.css';

const OFFICIAL_MESSAGE_LIMIT = 300;

// The Play screen: the hero, the banners, the launch card with the server and statistics cards,
// and the recent sessions of this PC.
export function HomePage({
  onOpenAccount,
  onNavigate,
}: {
  onOpenAccount: () => void;
  onNavigate: (pageId: string) => void;
}) {
  const { t } = useI18n();
  const { account, accountCheckedAt, accountRefreshing, accountRefreshError } = useAuth();
  const { deactivatedUntil, deletionChecking, deletionBusy, restoreAccount, reloadDeletion } = useAccountRules();
  const { selected, officialPlay, openWarning } = useServers();
  const { ensureHost, trustNewHost, notice, dismissNotice } = useRealmTrust();
  const { health, supportedChangelist } = useServiceHealth();
  const [restoreError, setRestoreError] = useState<string | null>(null);
  const play = usePlay({
    userId: account?.userId ?? null,
    selected,
    realmName: selected?.kind === 'velmora_realm' ? (selected.realmName ?? selected.name) : null,
    ensureHost,
    trustNewHost,
    accountHeld: Boolean(deactivatedUntil) || deletionChecking,
    reloadDeletion: () => void reloadDeletion(),
    onOpenLibrary: () => onNavigate('library'),
  });
  const fields = statusFields(play.status);
  const running = play.task.kind === 'running';
  const official = fields.serverKind === 'official' && officialUnavailable(officialPlay);
  const officialMessage = officialPlay?.message?.trim().slice(0, OFFICIAL_MESSAGE_LIMIT);
  const blocks = {
    official: official ? officialMessage || t('error.servers.officialUnavailable') : null,
    account: deactivatedUntil
      ? deactivationText(deactivatedUntil)
      : deletionChecking
        ? t('home.checkingAccount')
        : null,
  };
  const restore = () => {
    setRestoreError(null);
    restoreAccount().catch((failure: unknown) => {
      const raw = errorText(failure).trim();
      setRestoreError(raw ? userFacingError(raw) : t('home.error.restore'));
    });
  };
  const accountShown = accountCard(
    account,
    accountRefreshing,
    Boolean(accountRefreshError),
    accountCheckedAt ? formatClockTime(accountCheckedAt) : null,
  );
  const accountNote = accountShown.note;

  const serverBlock = (
    <ServerCard
      kind={fields.serverKind}
      serverId={fields.serverId}
      selected={selected}
      statusName={play.status?.serverName ?? null}
      officialUnavailable={official}
      health={health}
      onOpenWarning={openWarning}
    />
  );

  return (
    <div className="home">
      <ArtBackdrop />
      <BrandMark title={null} size={440} className="watermark" />
      <div className="reveal" style={revealStyle(0)}>
        <Hero
          name={account?.displayName?.trim() || null}
          running={running}
          chips={heroChips(running, play.channel).map((key) => ({ key }))}
        />
      </div>
      <Banners
        deactivatedUntil={deactivatedUntil}
        restoring={deletionBusy}
        restoreError={restoreError}
        onRestore={restore}
        realmNotice={notice}
        onDismissRealmNotice={dismissNotice}
      />
      <div className="home-body">
        <div className="home-primary reveal" style={revealStyle(1)}>
          <PlayCard play={play} blocks={blocks} server={serverBlock} />
          <div className="stats">
            <StatTile
              testId="stat-build"
              icon={<IconLayers />}
              title={{ key: 'home.stat.build' }}
              card={buildCard(play.status?.targetChangelist, supportedChangelist, health, gameVersionForChangelist)}
            />
            <StatTile
              testId="stat-account"
              icon={<IconUser />}
              title={{ key: 'home.stat.account' }}
              card={{ value: accountShown.value, note: accountNote, tone: 'plain' }}
              noteSuffix={'suffix' in accountNote ? accountNote.suffix : ''}
              onOpen={onOpenAccount}
            />
            <StatTile
              testId="stat-runtime"
              icon={<IconShieldCheck />}
              title={{ key: 'home.stat.runtime' }}
              card={runtimeCard(fields.located, fields.managed, fields.repairRequired, play.runtime, play.channel)}
              onOpen={() => onNavigate('library')}
            />
          </div>
        </div>
        <div className="home-side reveal" style={revealStyle(2)}>
          <RecentSessions sessions={play.sessions} running={running} onOpenLogs={() => onNavigate('settings')} />
        </div>
      </div>
    </div>
  );
}
