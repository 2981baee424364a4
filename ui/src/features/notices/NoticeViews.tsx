// The notices as the frame shows them: tags (sidebar brand, sign-in card), banners, and the dock.

import { useI18n } from '../../i18n/runtime';
import { IconInfoNotice, IconWarning } from '../../components/icons';
import { useServers } from '../servers';
import { useNotices } from './NoticesProvider';
import { noticeText, systemTimeZone } from './noticeTime';
import './notices.css';

const TAG_TONES: Record<string, string> = { info: 'accent', warning: 'warn', danger: 'bad', success: 'good' };

export function NoticeTags({ className }: { className?: string }) {
  const { t } = useI18n();
  const { tags } = useNotices();
  const { selected } = useServers();
  if (tags.length === 0 || selected?.kind === 'local') return null;
  return (
    <ul className={['notice-tags', className ?? ''].filter(Boolean).join(' ')} aria-label={t('about.notice.tags')}>
      {tags.map((tag, index) => (
        <li key={tag.id ?? index}>
          <span className={`chip notice-tag ${TAG_TONES[tag.tone ?? ''] ?? 'accent'}`}>{tag.text}</span>
        </li>
      ))}
    </ul>
  );
}

export function NoticeBanners({ className }: { className?: string }) {
  const { t, locale } = useI18n();
  const { announcements } = useNotices();
  const { selected } = useServers();
  if (announcements.length === 0 || selected?.kind === 'local') return null;
  return (
    <div className={['notice-stack', className ?? ''].filter(Boolean).join(' ')}>
      {announcements.map((item, index) => {
        const tone = item.tone === 'critical' || item.tone === 'warning' ? item.tone : 'info';
        return (
          <div
            key={item.id ?? index}
            className={`notice-banner notice-${tone}`}
            role={tone === 'critical' ? 'alert' : 'status'}
          >
            {tone === 'info' ? <IconInfoNotice /> : <IconWarning />}
            <span>
              {noticeText(item.text ?? '', item.eventAt, {
                now: new Date(),
                locale,
                timeZone: systemTimeZone(),
                localTimeLabel: t('about.notice.localTime'),
              })}
            </span>
          </div>
        );
      })}
    </div>
  );
}

export function NoticeDock() {
  const { announcements } = useNotices();
  if (announcements.length === 0) return null;
  return (
    <div className="notice-dock">
      <NoticeBanners />
    </div>
  );
}
