// Sizes and times of the install screens, with numbers in the player's language.

import { formatNumber } from '../../i18n/runtime';

export function formatBytes(bytes: number): string {
  const n = Number.isFinite(bytes) ? bytes : 0;
  if (n >= 1e9) return `${formatNumber(n / 1e9, undefined, { minimumFractionDigits: 2, maximumFractionDigits: 2 })} GB`;
  if (n >= 1e6) return `${formatNumber(n / 1e6, undefined, { maximumFractionDigits: 1 })} MB`;
  return `${formatNumber(Math.max(n, 0) / 1e3, undefined, { maximumFractionDigits: 0 })} KB`;
}

// The time left. The total is rounded to whole seconds, then to whole minutes, and only then split
// into hours and minutes, so a rounding never shows "60 s", "60 min" or "1 h 60 min": 7,170 s
// reads "2 h 00 min", where rounding the remaining minutes alone would give "1 h 60 min".
export function formatTimeLeft(seconds: number): string {
  const s = Math.max(1, Math.round(Number.isFinite(seconds) ? seconds : 0));
  if (s < 60) return `${s} s`;
  const minutes = Math.round(s / 60);
  if (minutes < 60) return `${minutes} min`;
  const hours = Math.floor(minutes / 60);
  return `${hours} h ${String(minutes % 60).padStart(2, '0')} min`;
}
