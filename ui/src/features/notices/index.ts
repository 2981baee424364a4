// Launcher notices: the polled announcements and tags and the views that show them.
export { NOTICES_POLL_MS, NoticesProvider, useNotices } from './NoticesProvider';
export { NoticeBanners, NoticeDock, NoticeTags } from './NoticeViews';
export type { Announcement, LauncherNotices, NoticeTag } from './normalise';
