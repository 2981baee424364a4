// The "{time}" placeholder of a launcher notice: the event's time in UTC and, outside UTC, in the
// player's own zone too; without a readable event time the phrase that would have held it goes.

export interface NoticeClock {
  now: Date;
  // The UI language (a BCP 47 tag).
  locale: string;
  // The system's time zone; undefined when the web view does not know it.
  timeZone: string | undefined;
  // "(local time)" in the UI language.
  localTimeLabel: string;
}

const PLACEHOLDER = '{time}';
// Zone names that are UTC itself.
const UTC_ZONES = new Set([
  'UTC',
  'Etc/UTC',
  'Etc/UCT',
  'UCT',
  'Etc/Universal',
  'Universal',
  'Etc/Zulu',
  'Zulu',
  'GMT',
  'Etc/GMT',
  'Etc/GMT0',
  'Etc/GMT+0',
  'Etc/GMT-0',
  'GMT0',
  'GMT+0',
  'GMT-0',
  'Etc/Greenwich',
  'Greenwich',
]);
// A short zone name that is only an offset ("GMT+2", "UTC−05:30").
const OFFSET_NAME = /^(?:GMT|UTC)[+\-\u2212]/;

// The system's time zone as the web view knows it.
export function systemTimeZone(): string | undefined {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || undefined;
  } catch {
    return undefined;
  }
}

function hourMinute(date: Date, timeZone: string): string {
  const parts = new Intl.DateTimeFormat('en-GB', {
    timeZone,
    hour: '2-digit',
    minute: '2-digit',
    hourCycle: 'h23',
  }).formatToParts(date);
  const part = (type: string) => parts.find((p) => p.type === type)?.value ?? '00';
  return `${part('hour')}:${part('minute')}`;
}

function calendarDay(date: Date, timeZone: string): string {
  return new Intl.DateTimeFormat('en-CA', { timeZone, year: 'numeric', month: '2-digit', day: '2-digit' }).format(date);
}

function dayPrefix(date: Date, locale: string, timeZone: string): string {
  return new Intl.DateTimeFormat(locale, { timeZone, weekday: 'short', day: 'numeric', month: 'short' }).format(date);
}

function zoneName(date: Date, locale: string, timeZone: string): string {
  return (
    new Intl.DateTimeFormat(locale, { timeZone, timeZoneName: 'short' })
      .formatToParts(date)
      .find((p) => p.type === 'timeZoneName')?.value ?? ''
  );
}

// The zone's short name in the UI language; an offset-only name gives way to the first of the
// en-IN and en-US names that is a real name.
function shortZoneName(date: Date, locale: string, timeZone: string): string {
  const own = zoneName(date, locale, timeZone);
  if (!OFFSET_NAME.test(own)) return own;
  for (const fallback of ['en-IN', 'en-US']) {
    const name = zoneName(date, fallback, timeZone);
    if (name && !OFFSET_NAME.test(name)) return name;
  }
  return own;
}

// The label that stands for "{time}"; null without a readable event time.
export function noticeTimeLabel(eventAt: string | undefined | null, clock: NoticeClock): string | null {
  if (typeof eventAt !== 'string' || eventAt.trim() === '') return null;
  const event = new Date(eventAt);
  if (Number.isNaN(event.getTime())) return null;
  const utc = `${hourMinute(event, 'UTC')} UTC`;
  const zone = clock.timeZone;
  if (!zone) return utc;
  try {
    if (UTC_ZONES.has(zone)) {
      if (calendarDay(event, 'UTC') === calendarDay(clock.now, 'UTC')) return utc;
      return `${dayPrefix(event, clock.locale, 'UTC')}, ${utc}`;
    }
    let local = `${hourMinute(event, zone)} ${shortZoneName(event, clock.locale, zone)}`;
    if (calendarDay(event, zone) !== calendarDay(clock.now, zone)) {
      local = `${dayPrefix(event, clock.locale, zone)}, ${local}`;
    }
    return `${utc} · ${local} ${clock.localTimeLabel}`;
  } catch {
    return utc;
  }
}

// A banner's text with "{time}" filled, or with the phrase around it removed when the event's time
// is unknown.
export function noticeText(text: string, eventAt: string | undefined | null, clock: NoticeClock): string {
  if (!text.includes(PLACEHOLDER)) return text;
  const label = noticeTimeLabel(eventAt, clock);
  if (label !== null) return text.split(PLACEHOLDER).join(label);
  return text
    .replace(/\s+(?:at|on|from|until|by)\s*\{time\}/gi, '')
    .split(PLACEHOLDER)
    .join('')
    .replace(/\s{2,}/g, ' ')
    .replace(/\s+([.,;:!?])/g, '$1')
    .trim();
}
