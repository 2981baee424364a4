import { useI18n } from '../../i18n/runtime';
import { SubPage } from '../../components/SubPage';
import { useAuth } from './AuthProvider';

export function AccountPage() {
  const { account } = useAuth();
  const { t } = useI18n();
  return <SubPage eyebrow={t('shell.signedIn')} title={account?.displayName || 'Zozeru'} />;
}
