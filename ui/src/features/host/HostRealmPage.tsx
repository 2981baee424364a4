import type { CSSProperties, ComponentType } from 'react';
import { useI18n } from '../../i18n/runtime';
import { SubPage, revealStyle } from '../../components/SubPage';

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
