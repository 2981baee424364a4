import { useI18n } from '../../i18n/runtime';
import { SubPage } from '../../components/SubPage';

export function ServersPage() {
  const { t } = useI18n();
  return <SubPage title={t('shell.nav.servers')} />;
}
