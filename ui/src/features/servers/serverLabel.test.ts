import { describe, expect, it } from 'vitest';
import { serverLabel } from './serverLabel';
import type { ServerEntry } from './types';

describe('serverLabel', () => {
  it.each([
    [
      { id: 'official', kind: 'official', name: 'x' },
      { primary: 'Quellmark: The Velmora', secondary: null },
    ],
    [
      { id: 'r', kind: 'velmora_realm', name: ' Home ', realmName: ' Ashen ' },
      { primary: 'Ashen', secondary: 'Home' },
    ],
    [
      { id: 'r', kind: 'velmora_realm', name: 'ashen', realmName: 'Ashen' },
      { primary: 'Ashen', secondary: null },
    ],
    [
      { id: 'r', kind: 'velmora_realm', name: ' Home ', realmName: '  ' },
      { primary: 'Home', secondary: null },
    ],
    [
      { id: 'l', kind: 'local', name: '  ' },
      { primary: '', secondary: null },
    ],
  ] as [ServerEntry, object][])('%j', (server, expected) => {
    expect(serverLabel(server)).toEqual(expected);
  });
});
