// Launcher notices of the official backend: announcements and tags, polled by the outermost
// provider and shown in the frame's notice dock, the sidebar brand and the sign-in card.

import { createContext, useCallback, useContext, useEffect, useRef, useState, type ReactNode } from 'react';
import { invoke } from '../native';
import { useI18n } from '../i18n/runtime';
import { IconInfoNotice, IconWarning } from '../components/icons';
import { useServers } from './servers';

export const NOTICES_POLL_MS = 300_000;

export interface Announcement {
  id?: string;
  tone?: string;
  text?: string;
  time?: string | number | null;
}

export interface NoticeTag {
  id?: string;
  tone?: string;
  text?: string;
}

export interface LauncherNotices {
  announcements: Announcement[];
  tags: NoticeTag[];
}

const EMPTY: LauncherNotices = { announcements: [], tags: [] };

const NoticesContext = createContext<LauncherNotices>(EMPTY);

function normalise(answer: unknown): LauncherNotices {
  if (typeof answer !== 'object' || answer === null) return EMPTY;
  const record = answer as Record<string, unknown>;
  return {
    announcements: Array.isArray(record.announcements) ? (record.announcements as Announcement[]) : [],
    tags: Array.isArray(record.tags) ? (record.tags as NoticeTag[]) : [],
  };
}

export function NoticesProvider({ children }: { children: ReactNode }) {
  const [notices, setNotices] = useState<LauncherNotices>(EMPTY);
  const inFlight = useRef(false);
  const lastText = useRef(JSON.stringify(EMPTY));

  const load = useCallback(() => {
    if (inFlight.current) return;
    inFlight.current = true;
    invoke('native_launcher_notices')
      .then((answer) => {
        const next = normalise(answer);
        const text = JSON.stringify(next);
        if (text !== lastText.current) {
          lastText.current = text;
          setNotices(next);
        }
      })
      .catch(() => {})
      .finally(() => {
        inFlight.current = false;
      });
  }, []);

  useEffect(() => {
    load();
    const timer = window.setInterval(load, NOTICES_POLL_MS);
    window.addEventListener('focus', load);
    return () => {
      window.clearInterval(timer);
      window.removeEventListener('focus', load);
    };
  }, [load]);

  return <NoticesContext.Provider value={notices}>{children}</NoticesContext.Provider>;
}

export function useNotices(): LauncherNotices {
  const notices = useContext(NoticesContext);
  const { officialNetwork } = useServers();
  return officialNetwork ? notices : EMPTY;
}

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
            <span>{item.text}</span>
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
