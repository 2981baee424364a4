// Holds the UI's command map against the core's command contract (testing/contract/commands.json,
// which the C++ side keeps equal to its dispatch table): every command the UI calls must exist,
// every argument it passes must be one the core reads, with the same kind, and no argument the
// core requires may be missing or optional on the UI side.

import { describe, expect, it } from 'vitest';
import contract from '../../../testing/contract/commands.json';
import { arg, commands, type ArgKind, type CommandResult, type CommandSpec } from './commands';
import { call } from './index';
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
const none = { __answer: undefined };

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
      return [account, answer];
    };
    expect(typeof typed).toBe('function');
  });
});
