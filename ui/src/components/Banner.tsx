import type { ReactNode } from 'react';
import { useI18n } from '../i18n/runtime';
import { IconCheck, IconWarning } from './icons';

export interface BannerProps {
  tone?: 'danger' | 'success' | 'muted';
  children?: ReactNode;
  onDismiss?: () => void;
}

export function Banner({ tone = 'danger', children, onDismiss }: BannerProps) {
  const { t } = useI18n();
  return (
    <div className={tone === 'muted' ? 'banner' : `banner ${tone}`} role={tone === 'danger' ? 'alert' : 'status'}>
      {tone === 'success' ? <IconCheck /> : <IconWarning />}
      <div>{children}</div>
      {onDismiss && (
        <button type="button" className="banner-dismiss" aria-label={t('about.banner.dismiss')} onClick={onDismiss}>
          ×
        </button>
      )}
    </div>
  );
}
