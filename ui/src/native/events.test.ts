// @vitest-environment node
// The events the UI subscribes to are the events the native side sends: each name of the event map
// stands as a string literal in code (not a comment) of the C++ sources, so a renamed or dropped
// event fails here instead of leaving a subscription that never fires.

import { execFileSync } from 'node:child_process';
import { describe, expect, it } from 'vitest';
import { events } from './commands';

const repo = new URL('../../../', import.meta.url).pathname;
const names = Object.keys(events);

function nativeCodeLines(): string[] {
  const patterns = names.flatMap((name) => ['-e', `"${name}"`]);
  const found = execFileSync('grep', ['-rhF', '--include=*.cpp', '--include=*.hpp', ...patterns, 'src'], {
    encoding: 'utf8',
    maxBuffer: 16 * 1024 * 1024,
    cwd: repo,
  });
  return found.split('\n').filter((line) => !/^\s*(\/\/|\*)/.test(line));
}

describe('event map against the native sources', () => {
  it('every event the UI listens to is sent by the native side', () => {
    const lines = nativeCodeLines();
    const unsent = names.filter((name) => !lines.some((line) => line.includes(`"${name}"`)));
    expect(unsent).toEqual([]);
  });
});
