import { useI18n } from '../../i18n/runtime';
import { SubPage } from '../../components/SubPage';

export function AboutPage() {
  const { t } = useI18n();
  return <SubPage eyebrow={t('about.eyebrow')} title={t('about.title')} desc={t('about.desc')} />;
}
