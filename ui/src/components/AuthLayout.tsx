import type { ReactNode } from 'react';
import { gameTitle } from '../i18n/locales';
import { useI18n } from '../i18n/runtime';
import { NoticeBanners, NoticeTags } from '../features/notices';
import { ArtBackdrop } from './ArtBackdrop';
import { BrandMark } from './BrandMark';

export function AuthLayout({ children, banner }: { children?: ReactNode; banner?: ReactNode }) {
  const { t, locale } = useI18n();
  return (
    <div className="auth">
      <ArtBackdrop depth={14} />
      <div className="auth-brand">
        <div className="auth-brand-mark">
          <BrandMark title={null} size={52} />
        </div>
        <p className="auth-brand-name">{gameTitle(locale)}</p>
        <p className="auth-brand-tag">{t('about.authTagline')}</p>
      </div>
      <div className="auth-panel">
        {banner}
        {children}
      </div>
    </div>
  );
}

export function AuthCard({
  title,
  subtitle,
  icon,
  children,
  className,
}: {
  title: ReactNode;
  subtitle?: ReactNode;
  icon?: ReactNode;
  children?: ReactNode;
  className?: string;
}) {
  return (
    <div className={['glass glass-strong auth-card', className ?? ''].filter(Boolean).join(' ')}>
      <NoticeBanners className="auth-notices" />
      {icon}
      <header className="auth-head">
        <NoticeTags className="auth-tags" />
        <h1 className="auth-title">{title}</h1>
        {subtitle && <p className="auth-sub">{subtitle}</p>}
      </header>
      {children}
    </div>
  );
}
