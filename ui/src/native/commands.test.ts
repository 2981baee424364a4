// Holds the UI's command map against the core's command contract (testing/contract/commands.json,
// which the C++ side keeps equal to its dispatch table and whose recorded answers it replays):
// every command the UI calls must exist, every argument it passes must be one the core reads, with
// the same kind, no argument the core requires may be missing or optional on the UI side, and every
// recorded answer must have the shape the UI reads.

import { describe, expect, it } from 'vitest';
import contract from '../../../testing/contract/commands.json';
import { arg, commands, type ArgKind, type CommandResult, type CommandSpec } from './commands';
import { call, listen } from './index';
import { is, shapeProblems } from './shapes';
import type { NativeAccount } from './types';

interface ContractArg {
  key: string;
  kind: string;
  record?: string;
}
interface ContractCommand {
  name: string;
  args: ContractArg[];
}

// The core's kinds as the UI's: the family and whether the argument may be missing.
function uiKind(coreKind: string): { kind: ArgKind; optional: boolean } | null {
  const optional = coreKind.startsWith('optional_');
  const base = optional ? coreKind.slice('optional_'.length) : coreKind;
  if (base === 'string' || base === 'boolean' || base === 'record') return { kind: base, optional };
  if (/^(u|i)(8|16|32|64)$|^f(32|64)$|^number$/.test(base)) return { kind: 'number', optional };
  return null;
}

function contractProblems(map: Record<string, CommandSpec>, core: ContractCommand[]): string[] {
  const problems: string[] = [];
  const byName = new Map(core.map((command) => [command.name, command]));
  for (const [name, spec] of Object.entries(map)) {
    const coreCommand = byName.get(name);
    if (!coreCommand) {
      problems.push(`${name}: the core has no such command`);
      continue;
    }
    const coreArgs = new Map(coreCommand.args.map((a) => [a.key, a]));
    for (const [key, mine] of Object.entries(spec.args)) {
      const theirs = coreArgs.get(key);
      if (!theirs) {
        problems.push(`${name}.${key}: the core reads no such argument`);
        continue;
      }
      const expected = uiKind(theirs.kind);
      if (!expected) {
        problems.push(`${name}.${key}: the core's kind ${theirs.kind} has no UI kind`);
        continue;
      }
      if (expected.kind !== mine.kind) problems.push(`${name}.${key}: ${mine.kind} here, ${theirs.kind} in the core`);
      if (mine.optional && !expected.optional) problems.push(`${name}.${key}: optional here, required by the core`);
      if (mine.kind === 'record' && expected.kind === 'record' && mine.record !== theirs.record) {
        problems.push(`${name}.${key}: record ${mine.record} here, ${theirs.record} in the core`);
      }
    }
    for (const theirs of coreCommand.args) {
      if (!(theirs.key in spec.args) && !theirs.kind.startsWith('optional_')) {
        problems.push(`${name}.${theirs.key}: required by the core, missing here`);
      }
    }
  }
  return problems;
}

const core = (contract as { commands: ContractCommand[] }).commands;
const none = is.unknown;

interface ContractCase {
  command: string;
  args: Record<string, unknown>;
  answer?: unknown;
}
const answered = (contract as { cases: ContractCase[] }).cases.filter((c) => 'answer' in c);

describe('command map against the core contract', () => {
  it('the contract lists commands with typed arguments', () => {
    expect(core.length).toBeGreaterThan(0);
    for (const command of core) for (const a of command.args) expect(a).toMatchObject({ key: expect.any(String) });
  });

  it('every command, argument and kind of the UI is the core', () => {
    expect(contractProblems(commands, core)).toEqual([]);
  });

  it.each([
    [
      'an unknown command',
      { no_such_command: { args: {}, answer: none } },
      ['no_such_command: the core has no such command'],
    ],
    [
      'an unknown argument',
      { set_ui_locale: { args: { locale: arg.string, language: arg.string }, answer: none } },
      ['set_ui_locale.language: the core reads no such argument'],
    ],
    [
      'a missing required argument',
      { set_ui_locale: { args: {}, answer: none } },
      ['set_ui_locale.locale: required by the core, missing here'],
    ],
    [
      'a boolean for a string',
      { set_ui_locale: { args: { locale: arg.boolean }, answer: none } },
      ['set_ui_locale.locale: boolean here, string in the core'],
    ],
    [
      'a number for an optional string',
      { native_restore_session: { args: { serverId: arg.optional(arg.number) }, answer: none } },
      ['native_restore_session.serverId: number here, optional_string in the core'],
    ],
    [
      'an optional argument the core requires',
      { set_ui_locale: { args: { locale: arg.optional(arg.string) }, answer: none } },
      ['set_ui_locale.locale: optional here, required by the core'],
    ],
    [
      'a string for a number',
      { native_recent_sessions: { args: { accountId: arg.string, limit: arg.optional(arg.string) }, answer: none } },
      ['native_recent_sessions.limit: string here, optional_u32 in the core'],
    ],
    [
      'another record',
      { add_server: { args: { server: arg.record('Server') }, answer: none } },
      ['add_server.server: record Server here, NewServer in the core'],
    ],
    ['optional arguments left out', { native_recent_sessions: { args: { accountId: arg.string }, answer: none } }, []],
  ] as [string, Record<string, CommandSpec>, string[]][])('catches %s', (_name, map, problems) => {
    expect(contractProblems(map, core)).toEqual(problems);
  });
});

describe('answer shapes against the answers the contract records', () => {
  it('every recorded answer of a command the UI calls has the shape the UI reads', () => {
    const checked = answered.filter((c) => c.command in commands);
    // The records include a whole server list, not only empty answers.
    expect(checked.map((c) => c.command)).toContain('list_servers');
    for (const c of checked) {
      const shape = commands[c.command as keyof typeof commands].answer;
      expect({ command: c.command, problems: shapeProblems(shape, c.answer) }).toEqual({
        command: c.command,
        problems: [],
      });
    }
  });

  const row = is.record<{ id: string; kind: 'a' | 'b'; note?: string | null; tags: string[] }>({
    id: is.string,
    kind: is.oneOf('a', 'b'),
    note: is.optional(is.nullable(is.string)),
    tags: is.list(is.string),
  });
  it.each([
    ['a matching row', { id: 'x', kind: 'a', tags: ['t'] }, []],
    ['an optional field null', { id: 'x', kind: 'b', note: null, tags: [] }, []],
    ['fields the UI does not read', { id: 'x', kind: 'a', tags: [], extra: 1 }, []],
    ['a missing required field', { kind: 'a', tags: [] }, ['answer.id: missing']],
    ['a value outside a set', { id: 'x', kind: 'c', tags: [] }, ['answer.kind: string "c", expected one of a, b']],
    ['a wrong kind in a list', { id: 'x', kind: 'a', tags: ['t', 2] }, ['answer.tags[1]: number 2, expected a string']],
    ['null for a record', null, ['answer: null, expected a record']],
    ['a list for a record', [], ['answer: a list, expected a record']],
    ['a wrong optional field', { id: 'x', kind: 'a', tags: [], note: 5 }, ['answer.note: number 5, expected a string']],
  ])('finds %s', (_name, value, problems) => {
    expect(shapeProblems(row, value)).toEqual(problems);
  });
});

describe('typed calls', () => {
  it('the compiler holds calls to the map (checked by tsc, not at run time)', () => {
    const typed = () => {
      void call('set_ui_locale', { locale: 'de' });
      void call('native_launcher_notices');
      void call('native_restore_session');
      const account: Promise<NativeAccount | null> = call('native_restore_session', { serverId: 'a' });
      const answer: CommandResult<'native_get_server_status'> = null;
      // @ts-expect-error a command the map does not declare
      void call('no_such_command');
      // @ts-expect-error a required argument left out
      void call('set_ui_locale', {});
      // @ts-expect-error the arguments left out although one is required
      void call('set_ui_locale');
      // @ts-expect-error a number for a string
      void call('set_ui_locale', { locale: 1 });
      // @ts-expect-error an argument the command does not take
      void call('set_ui_locale', { locale: 'de', language: 'de' });
      // Events carry their payload's type.
      listen('game-exited', (code) => code.toFixed());
      listen('game-install-progress', (progress) => progress.state);
      // @ts-expect-error an event the core does not send
      listen('no-such-event', () => {});
      // @ts-expect-error the exit code is a number
      listen('game-exited', (code: string) => code);
      // A record shape names a shape for every required field, of the field's type.
      // @ts-expect-error a required field without a shape
      is.record<{ id: string; name: string }>({ id: is.string });
      // @ts-expect-error a shape of another type
      is.record<{ id: string }>({ id: is.number });
      // @ts-expect-error an optional field's shape must say that it may be missing
      is.record<{ id?: string }>({ id: is.string });
      return [account, answer];
    };
    expect(typeof typed).toBe('function');
  });
});
