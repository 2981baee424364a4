export interface Announcement {
  id?: string;
  tone?: string;
  text?: string;
  eventAt?: string;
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

export const EMPTY: LauncherNotices = { announcements: [], tags: [] };

// The notices of an answer; anything that is not a list of them reads as none.
export function normalise(answer: unknown): LauncherNotices {
  if (typeof answer !== 'object' || answer === null) return EMPTY;
  const record = answer as Record<string, unknown>;
  return {
    announcements: Array.isArray(record.announcements) ? (record.announcements as Announcement[]) : [],
    tags: Array.isArray(record.tags) ? (record.tags as NoticeTag[]) : [],
  };
}
