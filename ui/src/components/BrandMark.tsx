import { gameTitle } from '../i18n/locales';
import { useI18n } from '../i18n/runtime';

export interface BrandMarkProps {
  size?: number;
  className?: string;
  title?: string | null;
}

// The emblem: an irregular eight-pointed star with a darker inner star.
export function BrandMark({ size = 64, className, title }: BrandMarkProps) {
  const { locale } = useI18n();
  const name = title === undefined ? gameTitle(locale) : title;
  const a11y = name === null ? { 'aria-hidden': true as const } : { role: 'img', 'aria-label': name };
  return (
    <svg width={size} height={size} viewBox="0 0 64 64" fill="currentColor" className={className} {...a11y}>
      <path d="M32 2 36.6 22.4 52.6 8.9 42.4 27 62 32 42.1 37.4 53.4 55.1 36.3 42.4 32 62 27.5 42.1 10.4 54.6 21.8 36.9 2 32 21.6 27.3 11.7 9.6 27.7 22.1Z" />
      <path
        d="M32 17 34.6 28.3 45.4 32 34.6 35.7 32 47 29.4 35.7 18.6 32 29.4 28.3Z"
        fill="#091321"
        fillOpacity={0.82}
      />
    </svg>
  );
}
