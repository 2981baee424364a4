import { formatDate } from '../../i18n/runtime';

// The accepted game build's version name.
export function gameVersionForChangelist(changelist: number | null | undefined): string | null {
  return changelist === 647472 ? '1.14.7' : null;
}

export function formatClockTime(value: Date | number): string {
  return formatDate(value, { hour: 'numeric', minute: '2-digit' });
}
