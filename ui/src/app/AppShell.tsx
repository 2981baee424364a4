// The signed-in frame: sidebar (brand, navigation, collapse toggle, account button, service status)
// and the content area with the notice dock and the page host.

import { useRef, useState, type CSSProperties } from 'react';
import { flushSync } from 'react-dom';
import { useI18n } from '../i18n/runtime';
import { BrandMark } from '../components/BrandMark';
import { IconChevronLeft } from '../components/icons';
import { AccountPage, useAuth } from '../features/auth';
import { ServiceHealthProvider } from '../features/serviceHealth';
import { NoticeDock, NoticeTags } from '../features/notices';
import { ServersPage } from '../features/servers';
import { HomePage } from '../features/home';
import { LibraryPage } from '../features/library';
import { HostRealmPage } from '../features/host';
import { AboutPage } from '../features/about';
import { SettingsPage } from './SettingsPage';
import { ServicesPopover } from './ServicesPopover';
import { navItems, type PageId } from './navItems';
import { useMediaQuery } from '../prefs/useMediaQuery';
import {
  prefersReducedMotion,
  setUiPreferences,
  useUiPreferences,
  viewTransitionsAvailable,
  withViewTransition,
} from '../prefs/uiPreferences';

export const COMPACT_QUERY = '(max-width: 1099px)';
export const FALLBACK_DISPLAY_NAME = 'Zozeru';

export function SignedInShell() {
  return (
    <ServiceHealthProvider>
      <AppShell />
    </ServiceHealthProvider>
  );
}

function Page({ id, navigate }: { id: PageId; navigate: (page: PageId) => void }) {
  switch (id) {
    case 'home':
      return <HomePage onOpenAccount={() => navigate('account')} onNavigate={(page) => navigate(page as PageId)} />;
    case 'library':
      return <LibraryPage />;
    case 'servers':
      return <ServersPage />;
    case 'host':
      return <HostRealmPage />;
    case 'account':
      return <AccountPage />;
    case 'settings':
      return <SettingsPage />;
    default:
      return <AboutPage />;
  }
}

export function AppShell() {
  const { t } = useI18n();
  const { account } = useAuth();
  const prefs = useUiPreferences();
  const narrow = useMediaQuery(COMPACT_QUERY);
  const compact = prefs.sidebar === 'compact' || (prefs.sidebar === 'auto' && narrow);
  const [page, setPage] = useState<PageId>('home');
  const mainRef = useRef<HTMLElement>(null);

  const navigate = (next: PageId) => {
    if (next === page) return;
    withViewTransition(() => flushSync(() => setPage(next)));
    mainRef.current?.scrollTo?.({ top: 0 });
  };

  const navIndex = navItems.findIndex((item) => item.id === page);
  const displayName = account?.displayName ?? FALLBACK_DISPLAY_NAME;
  const approved = account?.status === 'active' && account?.approvalStatus === 'approved';
  const animatedByTransition = viewTransitionsAvailable() && !prefersReducedMotion();

  return (
    <div className="shell" data-compact={compact ? 'true' : 'false'}>
      <aside className="sidebar">
        <div className="brand">
          <BrandMark title={null} className="brand-mark" />
          <p className="brand-name">{t('shell.brandName')}</p>
          <p className="brand-sub">{t('shell.brandSub')}</p>
          <NoticeTags className="brand-tags" />
        </div>
        <nav
          className="nav"
          aria-label={t('shell.nav.aria')}
          style={{ '--nav-index': Math.max(navIndex, 0) } as CSSProperties}
        >
          <span className="nav-indicator" aria-hidden="true" data-hidden={navIndex < 0 ? 'true' : 'false'} />
          {navItems.map((item) => {
            const Icon = item.icon;
            const label = t(item.label);
            return (
              <button
                key={item.id}
                type="button"
                className="nav-item"
                data-page={item.id}
                data-tip={label}
                aria-current={item.id === page ? 'page' : undefined}
                onClick={() => navigate(item.id)}
              >
                <Icon />
                <span className="nav-label">{label}</span>
              </button>
            );
          })}
        </nav>
        <div className="sidebar-foot">
          <button
            type="button"
            className="collapse-toggle"
            aria-label={t(compact ? 'shell.expand' : 'shell.collapse')}
            data-tip={t(compact ? 'shell.expand' : 'shell.collapse')}
            onClick={() => setUiPreferences({ sidebar: compact ? 'expanded' : 'compact' })}
          >
            <IconChevronLeft />
            <span className="collapse-label">{t('shell.collapse')}</span>
          </button>
          <button
            type="button"
            className="me"
            data-tip={displayName}
            aria-current={page === 'account' ? 'page' : undefined}
            onClick={() => navigate('account')}
          >
            <span className="avatar" aria-hidden="true">
              {displayName.charAt(0).toUpperCase()}
            </span>
            <span className="me-copy">
              <span className="me-name">{displayName}</span>
              <span className="me-sub">{t(approved ? 'shell.signedIn' : 'shell.checkAccount')}</span>
            </span>
          </button>
          <ServicesPopover />
        </div>
      </aside>
      <main className="main" ref={mainRef} aria-label={t('shell.content')}>
        <NoticeDock />
        <div key={page} className={animatedByTransition ? 'page-host' : 'page-host page-enter'} data-page={page}>
          <Page id={page} navigate={navigate} />
        </div>
      </main>
    </div>
  );
}
