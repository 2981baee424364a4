// Pages of the signed-in frame whose features join later: each shows its title for now.

import { useI18n } from '../i18n/runtime';
import { formatDate } from '../i18n/runtime';
import { SubPage, revealStyle } from '../components/SubPage';
import { ArtBackdrop } from '../components/ArtBackdrop';
import type { CSSProperties, ComponentType } from 'react';

export function HomePage(_props: { onOpenAccount: () => void; onNavigate: (pageId: string) => void }) {
  const { t } = useI18n();
  return (
    <div className="home">
      <ArtBackdrop />
      <header className="home-head reveal" style={revealStyle(0)}>
        <h1 className="page-title">{t('shell.nav.home')}</h1>
      </header>
    </div>
  );
}

export function LibraryPage() {
  const { t } = useI18n();
  return <SubPage title={t('shell.nav.library')} />;
}

// Host panels registered at build time; the realm hosting panel joins with its feature.
export const hostPanels: ComponentType<{ style: CSSProperties }>[] = [() => null];

export function HostRealmPage() {
  const { t } = useI18n();
  return (
    <SubPage
      eyebrow={t('server.kind.realm')}
      title={t('about.host.title')}
      desc={t('about.host.desc', { servers: t('shell.nav.servers') })}
    >
      {hostPanels.map((Panel, index) => (
        <Panel key={index} style={revealStyle(1 + index)} />
      ))}
    </SubPage>
  );
}

export function AboutPage() {
  const { t } = useI18n();
  return <SubPage eyebrow={t('about.eyebrow')} title={t('about.title')} desc={t('about.desc')} />;
}

// The accepted game build's version name.
export function gameVersionForChangelist(changelist: number | null | undefined): string | null {
  return changelist === 647472 ? '1.14.7' : null;
}

export function formatClockTime(value: Date | number): string {
  return formatDate(value, { hour: 'numeric', minute: '2-digit' });
}
