// The Play screen's parts around the launch card: the hero with its chips, the banners above the
// body, the server card and the Build, Account and Runtime cards.

import { Banner } from '../../components/Banner';
import { gameTitle } from '../../i18n/locales';
import { useI18n } from '../../i18n/runtime';
import { DeactivationBanner } from '../auth';
import { userFacingError } from '../auth/nativeText';
import type { RealmNotice, ServerEntry } from '../servers';
import { LocalServerBadge, serverLabel } from '../servers';
import type { Health } from '../serviceHealth';
import { serverKindKey, serverStatusChip, type StatCard, type Text } from '../play/homeCards';

type Shown = Text | { text: string };

function useShown() {
  const { t } = useI18n();
  return (part: Shown) => ('key' in part ? t(part.key, part.params) : part.text);
}

export function Hero({ name, running, chips }: { name: string | null; running: boolean; chips: Text[] }) {
  const { t } = useI18n();
  return (
    <header className="home-hero" data-testid="home-hero">
      <p className="eyebrow">{t('home.hero.welcome')}</p>
      <h1 className="page-title home-name">{name || t('home.hero.warden')}</h1>
      <div className="page-desc home-lines">
        {running ? (
          <p>{t('home.hero.running')}</p>
        ) : (
          <>
            <p>{t('home.hero.idle')}</p>
            <p>{t('home.hero.idleNext')}</p>
          </>
        )}
      </div>
      {chips.length > 0 && (
        <div className="home-chips">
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
    <div className="home-banners">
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
    <section className="glass card home-server" aria-label={t(serverKindKey(kind))} data-testid="server-card">
      <div className="section">
        <div className="home-server-head">
          <p className="eyebrow">{t(serverKindKey(kind))}</p>
          {chip && <span className={`chip ${chip.tone}`}>{t(chip.key)}</span>}
          {kind === 'local' && (
            <LocalServerBadge label={t('home.localWarning')} onOpen={() => onOpenWarning(serverId)} />
          )}
        </div>
        <p className="home-server-name">{name}</p>
        {kind === 'velmora_realm' && label?.secondary && <p className="section-desc">{label.secondary}</p>}
      </div>
    </section>
  );
}

export function StatTile({
  title,
  card,
  noteSuffix = '',
  onOpen,
  testId,
}: {
  title: Text;
  card: StatCard;
  noteSuffix?: string;
  onOpen?: () => void;
  testId: string;
}) {
  const { t } = useI18n();
  const shown = useShown();
  const body = (
    <>
      <span className="stat-title">{t(title.key)}</span>
      <span className="stat-value">{shown(card.value)}</span>
      {card.note && (
        <span className={`stat-note tone-${card.tone}`}>
          {shown(card.note)}
          {noteSuffix}
        </span>
      )}
    </>
  );
  return onOpen ? (
    <button type="button" className="glass card stat-card stat-button" data-testid={testId} onClick={onOpen}>
      {body}
    </button>
  ) : (
    <div className="glass card stat-card" data-testid={testId}>
      {body}
    </div>
  );
}
