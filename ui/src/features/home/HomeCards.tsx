// The Play screen's parts around the launch card: the hero with its chips, the banners above the
// body, the server card and the Build, Account and Runtime cards.

import type { ReactNode } from 'react';
import { Banner } from '../../components/Banner';
import { gameTitle } from '../../i18n/locales';
import { useI18n } from '../../i18n/runtime';
import { DeactivationBanner } from '../auth';
import { userFacingError } from '../../i18n/nativeText';
import type { RealmNotice, ServerEntry } from '../servers';
import { LocalServerBadge, serverLabel } from '../servers';
import type { Health } from '../serviceHealth';
import { serverKindKey, serverStatusChip, type StatCard, type Text } from '../play';

type Shown = Text | { text: string };

function useShown() {
  const { t } = useI18n();
  return (part: Shown) => ('key' in part ? t(part.key, part.params) : part.text);
}

export function Hero({ name, running, chips }: { name: string | null; running: boolean; chips: Text[] }) {
  const { t } = useI18n();
  return (
    <header className="hero" data-testid="home-hero">
      <p className="eyebrow">{t('home.hero.welcome')}</p>
      <h1 className="hero-name">{name || t('home.hero.warden')}</h1>
      <div className="hero-rule" aria-hidden="true" />
      <p className="hero-copy">
        {running ? t('home.hero.running') : `${t('home.hero.idle')}\n${t('home.hero.idleNext')}`}
      </p>
      {chips.length > 0 && (
        <div className="hero-chips">
          {chips.map((chip) => (
            <span key={chip.key} className={`chip ${chip.key === 'home.hero.playing' ? 'live' : 'accent'}`}>
              {chip.key === 'home.hero.playing' && <span className="dot pulse" aria-hidden="true" />}
              {t(chip.key)}
            </span>
          ))}
        </div>
      )}
    </header>
  );
}

export function Banners({
  deactivatedUntil,
  restoring,
  restoreError,
  onRestore,
  realmNotice,
  onDismissRealmNotice,
}: {
  deactivatedUntil: string | null;
  restoring: boolean;
  restoreError: string | null;
  onRestore: () => void;
  realmNotice: RealmNotice | null;
  onDismissRealmNotice: () => void;
}) {
  if (!deactivatedUntil && !realmNotice) return null;
  return (
    <div className="home-notice">
      {deactivatedUntil && (
        <DeactivationBanner
          scheduledFor={deactivatedUntil}
          busy={restoring}
          error={restoreError}
          onRestore={onRestore}
        />
      )}
      {realmNotice && (
        <Banner tone={realmNotice.reason === 'HOST_OFFLINE' ? 'muted' : 'danger'} onDismiss={onDismissRealmNotice}>
          {realmNotice.realm ? `${realmNotice.realm}: ` : ''}
          {userFacingError(realmNotice.message)}
        </Banner>
      )}
    </div>
  );
}

export function ServerCard({
  kind,
  serverId,
  selected,
  statusName,
  officialUnavailable,
  health,
  onOpenWarning,
}: {
  kind: string;
  serverId: string;
  selected: ServerEntry | null;
  statusName: string | null;
  officialUnavailable: boolean;
  health: Health;
  onOpenWarning: (serverId: string) => void;
}) {
  const { t, locale } = useI18n();
  const chip = serverStatusChip(kind, officialUnavailable, health);
  const label = selected && kind !== 'official' ? serverLabel(selected) : null;
  const name = kind === 'official' ? gameTitle(locale) : label?.primary || statusName || '';
  return (
    <div className="play-server" aria-label={t(serverKindKey(kind))} role="group" data-testid="server-card">
      <div className="play-server-head">
        <span className="play-server-kind">{t(serverKindKey(kind))}</span>
        {chip && <span className={`chip chip-compact ${chip.tone}`}>{t(chip.key)}</span>}
        {kind === 'local' && <LocalServerBadge label={t('home.localWarning')} onOpen={() => onOpenWarning(serverId)} />}
      </div>
      <p className="play-server-name" title={name}>
        {name}
      </p>
      {kind === 'velmora_realm' && label?.secondary && <p className="play-server-detail">{label.secondary}</p>}
    </div>
  );
}

export function StatTile({
  title,
  icon,
  card,
  noteSuffix = '',
  onOpen,
  testId,
}: {
  title: Text;
  icon: ReactNode;
  card: StatCard;
  noteSuffix?: string;
  onOpen?: () => void;
  testId: string;
}) {
  const { t } = useI18n();
  const shown = useShown();
  const iconTone = card.tone === 'good' || card.tone === 'warn' || card.tone === 'busy' ? ` ${card.tone}` : '';
  const body = (
    <>
      <span className={`stat-icon${iconTone}`} aria-hidden="true">
        {icon}
      </span>
      <span className="stat-copy">
        <span className="stat-label">{t(title.key)}</span>
        <span className="stat-value">{shown(card.value)}</span>
        {card.note && (
          <span className={`stat-note tone-${card.tone}`}>
            <span className="truncate">
              {shown(card.note)}
              {noteSuffix}
            </span>
          </span>
        )}
      </span>
    </>
  );
  return onOpen ? (
    <button type="button" className="stat" data-testid={testId} onClick={onOpen}>
      {body}
    </button>
  ) : (
    <div className="stat" data-testid={testId}>
      {body}
    </div>
  );
}
