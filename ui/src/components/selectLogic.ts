// The select control's pure parts: popup placement and type-ahead search.

export const SELECT_MENU_MAX_HEIGHT = 320;
export const SELECT_MENU_GAP = 6;
export const SELECT_VIEWPORT_MARGIN = 10;
export const TYPEAHEAD_RESET_MS = 600;

export interface Rect {
  top: number;
  bottom: number;
  left: number;
  width: number;
}

export interface MenuPlacement {
  left: number;
  width: number;
  top?: number;
  bottom?: number;
  maxHeight: number;
  up: boolean;
}

export function placeSelectMenu(
  trigger: Rect,
  contentHeight: number,
  viewportHeight: number,
  viewportWidth: number,
): MenuPlacement {
  const roomBelow = viewportHeight - trigger.bottom - SELECT_MENU_GAP - SELECT_VIEWPORT_MARGIN;
  const roomAbove = trigger.top - SELECT_MENU_GAP - SELECT_VIEWPORT_MARGIN;
  const wanted = Math.min(contentHeight, SELECT_MENU_MAX_HEIGHT);
  const up = wanted > roomBelow && roomAbove > roomBelow;
  const maxHeight = Math.min(SELECT_MENU_MAX_HEIGHT, Math.max(0, up ? roomAbove : roomBelow));
  const width = Math.min(trigger.width, viewportWidth - 2 * SELECT_VIEWPORT_MARGIN);
  const left = Math.min(Math.max(trigger.left, SELECT_VIEWPORT_MARGIN), viewportWidth - SELECT_VIEWPORT_MARGIN - width);
  return up
    ? { left, width, bottom: viewportHeight - trigger.top + SELECT_MENU_GAP, maxHeight, up }
    : { left, width, top: trigger.bottom + SELECT_MENU_GAP, maxHeight, up };
}

export function isPrintableKey(event: { key: string; ctrlKey: boolean; metaKey: boolean; altKey: boolean }): boolean {
  return [...event.key].length === 1 && event.key !== ' ' && !event.ctrlKey && !event.metaKey && !event.altKey;
}

export interface TypeaheadState {
  buffer: string;
  at: number;
}

export interface TypeaheadRow {
  label: string;
  action: boolean;
}

// Appends a typed character and finds the option whose label begins with the buffer, walking once
// over the rows from the start index with wrap-around. Answers the row index or -1.
export function typeahead(
  state: TypeaheadState,
  char: string,
  now: number,
  rows: readonly TypeaheadRow[],
  start: number,
): number {
  if (now - state.at > TYPEAHEAD_RESET_MS) state.buffer = '';
  state.buffer += char.toLowerCase();
  state.at = now;
  const chars = [...state.buffer];
  if (chars.length > 1 && chars.every((c) => c === chars[0])) state.buffer = chars[0];
  if (rows.length === 0) return -1;
  const from = [...state.buffer].length > 1 ? Math.max(start, 0) : start + 1;
  for (let step = 0; step < rows.length; step++) {
    const index = (((from + step) % rows.length) + rows.length) % rows.length;
    const row = rows[index];
    if (!row.action && row.label.toLowerCase().startsWith(state.buffer)) return index;
  }
  return -1;
}
