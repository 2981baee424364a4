import { useI18n } from '../../i18n/runtime';
import { revealStyle } from '../../components/SubPage';
import { ArtBackdrop } from '../../components/ArtBackdrop';

// The home page; the play card and news join with their features.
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
