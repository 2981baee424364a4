import { describe, expect, it } from 'vitest';
import { isPrintableKey, placeSelectMenu, typeahead, type TypeaheadState } from './selectLogic';

describe('placeSelectMenu', () => {
  const trigger = (top: number, left = 100, width = 200, height = 36) => ({ top, bottom: top + height, left, width });

  it.each([
    ['room below', trigger(100), 200, 800, 1200, { up: false, top: 142, maxHeight: 320 }],
    ['little room below, more above', trigger(700), 200, 800, 1200, { up: true, bottom: 106, maxHeight: 320 }],
    ['short list fits below', trigger(700), 40, 800, 1200, { up: false, top: 742, maxHeight: 48 }],
    ['little room either way, less above', trigger(60), 400, 300, 1200, { up: false, top: 102, maxHeight: 188 }],
    ['no room at all', trigger(0, 100, 200, 300), 100, 300, 1200, { up: false, top: 306, maxHeight: 0 }],
    ['tall room above is capped', trigger(760), 900, 800, 1200, { up: true, bottom: 46, maxHeight: 320 }],
  ])('%s', (_name, rect, contentHeight, vh, vw, expected) => {
    expect(placeSelectMenu(rect, contentHeight, vh, vw)).toMatchObject(expected);
  });

  it.each([
    [{ top: 10, bottom: 40, left: 0, width: 1000 }, 600, { left: 10, width: 580 }],
    [{ top: 10, bottom: 40, left: 5, width: 100 }, 600, { left: 10, width: 100 }],
    [{ top: 10, bottom: 40, left: 560, width: 100 }, 600, { left: 490, width: 100 }],
  ])('clamps %j into a window %d wide', (rect, vw, expected) => {
    expect(placeSelectMenu(rect, 100, 800, vw)).toMatchObject(expected);
  });
});

describe('typeahead', () => {
  const rows = ['Alpha', 'Bravo', 'Brick', 'Charlie', 'Broom'].map((label) => ({ label, action: false }));
  const withAction = [...rows, { label: 'Browse…', action: true }];

  // Each step: typed character, time, start index, expected row.
  it.each([
    [
      'steps through options that begin with a repeated letter',
      [
        ['b', 0, 1, 2],
        ['b', 100, 2, 4],
        ['b', 200, 4, 1],
      ],
    ],
    [
      'keeps the current row while a longer prefix matches',
      [
        ['b', 0, 0, 1],
        ['r', 100, 1, 1],
        ['i', 200, 1, 2],
      ],
    ],
    [
      'starts afresh after a pause longer than 600 ms',
      [
        ['b', 0, 0, 1],
        ['c', 601, 1, 3],
      ],
    ],
    [
      'continues the buffer within 600 ms',
      [
        ['b', 0, 0, 1],
        ['c', 600, 1, -1],
      ],
    ],
    ['finds nothing for a letter no label begins with', [['z', 0, 0, -1]]],
    ['wraps from the last row to the first', [['a', 0, 4, 0]]],
    ['starts after a missing selection at the first row', [['a', 0, -1, 0]]],
  ])('%s', (_name, steps) => {
    const state: TypeaheadState = { buffer: '', at: -Infinity };
    for (const [char, at, start, expected] of steps as [string, number, number, number][]) {
      expect(typeahead(state, char, at, rows, start)).toBe(expected);
    }
  });

  it('never lands on an action row', () => {
    const state: TypeaheadState = { buffer: '', at: -Infinity };
    expect(typeahead(state, 'B', 0, withAction, 4)).toBe(1);
    expect(typeahead({ buffer: '', at: -Infinity }, 'b', 0, [{ label: 'Browse', action: true }], -1)).toBe(-1);
  });

  it.each([
    [{ key: 'a', ctrlKey: false, metaKey: false, altKey: false }, true],
    [{ key: 'Ä', ctrlKey: false, metaKey: false, altKey: false }, true],
    [{ key: ' ', ctrlKey: false, metaKey: false, altKey: false }, false],
    [{ key: 'a', ctrlKey: true, metaKey: false, altKey: false }, false],
    [{ key: 'a', ctrlKey: false, metaKey: false, altKey: true }, false],
    [{ key: 'Enter', ctrlKey: false, metaKey: false, altKey: false }, false],
  ])('isPrintableKey(%j) is %s', (event, expected) => {
    expect(isPrintableKey(event)).toBe(expected);
  });
});
