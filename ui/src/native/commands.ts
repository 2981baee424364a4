// The native commands the UI calls, each with its arguments and the shape of its answer, and the
// events the core sends with the shape of their payloads, so a call or a subscription is typed end
// to end: `call('set_ui_locale', { locale })`, `listen('game-exited', ...)`. The descriptors exist
// at run time too: a test holds them against the core's command contract
// (testing/contract/commands.json), so a command or argument the core does not know, a missing
// required argument, a wrong kind or an answer the contract records in another shape fails the
// tests.
//
// To call a new command: add it here with its arguments (the contract names them) and the shape of
// its answer (./answers), then call it through `call` or the `useCommand`/`usePolled` hooks.

import {
  consentStatusView,
  deletionStatusView,
  gameInstallOverview,
  installOverview,
  installProgress,
  installStatus,
  launchSessionSummary,
  logPaths,
  nativeAccount,
  nativeOfficialPlay,
  p2pHostSettingsView,
  pendingRegistration,
  playPolicy,
  realmLookupView,
  runtimeUpdateStatus,
  runtimeVerification,
  serverList,
  serverStatusAnswer,
  signInProviders,
  unlinkStarted,
  usernameCheck,
  verificationAnswer,
} from './answers';
import type { NativeConsentInput, NewServer } from './types';
import { is, type Shape } from './shapes';

export type ArgKind = 'string' | 'boolean' | 'number' | 'record';

// One argument: its kind, whether the core accepts it missing, and (for records) the core's record
// name. `T` is the TypeScript type of the value and exists only for the compiler.
export interface ArgSpec<T, Optional extends boolean = boolean> {
  readonly kind: ArgKind;
  readonly optional: Optional;
  readonly record?: string;
  readonly __value?: T;
}

function spec<T>(kind: ArgKind, record?: string): ArgSpec<T, false> {
  return record === undefined ? { kind, optional: false } : { kind, optional: false, record };
}

export const arg = {
  string: spec<string>('string'),
  boolean: spec<boolean>('boolean'),
  number: spec<number>('number'),
  record: <T>(name: string) => spec<T>('record', name),
  optional: <T>(inner: ArgSpec<T, false>): ArgSpec<T, true> => ({ ...inner, optional: true }),
};

export interface CommandSpec {
  readonly args: Readonly<Record<string, ArgSpec<unknown>>>;
  readonly answer: Shape<unknown>;
}

export const commands = {
  native_restore_session: {
    args: { serverId: arg.optional(arg.string) },
    answer: is.nullable(nativeAccount),
  },
  native_login: {
    args: { serverId: arg.optional(arg.string), email: arg.string, password: arg.string },
    answer: nativeAccount,
  },
  native_register: {
    args: {
      serverId: arg.optional(arg.string),
      email: arg.string,
      password: arg.string,
      consent: arg.optional(arg.record<NativeConsentInput>('NativeConsentInput')),
      displayName: arg.optional(arg.string),
    },
    answer: pendingRegistration,
  },
  native_verify_email: {
    args: { serverId: arg.optional(arg.string), email: arg.string, password: arg.string, code: arg.string },
    answer: verificationAnswer,
  },
  native_resend_email_code: {
    args: { serverId: arg.optional(arg.string), email: arg.string },
    answer: is.null,
  },
  native_forgot_password: {
    args: { serverId: arg.optional(arg.string), email: arg.string },
    answer: is.null,
  },
  native_reset_password: {
    args: { serverId: arg.optional(arg.string), email: arg.string, code: arg.string, newPassword: arg.string },
    answer: verificationAnswer,
  },
  native_logout: {
    args: { serverId: arg.optional(arg.string) },
    answer: is.null,
  },
  native_forget_session: {
    args: { serverId: arg.optional(arg.string) },
    answer: is.null,
  },
  native_refresh_account: {
    args: { serverId: arg.optional(arg.string) },
    answer: nativeAccount,
  },
  native_set_username: {
    args: { serverId: arg.optional(arg.string), username: arg.string },
    answer: nativeAccount,
  },
  native_check_username: {
    args: { serverId: arg.optional(arg.string), name: arg.string },
    answer: usernameCheck,
  },
  native_sign_in_providers: {
    args: {},
    answer: signInProviders,
  },
  native_start_discord_login: { args: {}, answer: is.null },
  native_discord_complete: {
    args: { code: arg.string },
    answer: nativeAccount,
  },
  native_start_google_login: { args: {}, answer: is.null },
  native_google_complete: {
    args: { code: arg.string, state: arg.string },
    answer: nativeAccount,
  },
  native_cancel_google: { args: {}, answer: is.null },
  native_start_discord_link: { args: {}, answer: is.null },
  native_start_google_link: { args: {}, answer: is.null },
  native_complete_google_link: {
    args: { code: arg.string, state: arg.string },
    answer: nativeAccount,
  },
  native_start_discord_unlink: { args: {}, answer: unlinkStarted },
  native_start_google_unlink: { args: {}, answer: unlinkStarted },
  // Exactly one of the two is a text: the e-mailed code or the account password.
  native_confirm_discord_unlink: {
    args: { code: arg.optional(arg.string), password: arg.optional(arg.string) },
    answer: nativeAccount,
  },
  native_confirm_google_unlink: {
    args: { code: arg.optional(arg.string), password: arg.optional(arg.string) },
    answer: nativeAccount,
  },
  native_consent_status: {
    args: { serverId: arg.optional(arg.string) },
    answer: consentStatusView,
  },
  native_accept_consent: {
    args: {
      serverId: arg.optional(arg.string),
      termsVersion: arg.string,
      privacyVersion: arg.string,
      ageConfirmed: arg.boolean,
    },
    answer: consentStatusView,
  },
  native_deletion_status: {
    args: { serverId: arg.optional(arg.string) },
    answer: deletionStatusView,
  },
  native_request_deletion: {
    args: { serverId: arg.optional(arg.string), confirmUsername: arg.string },
    answer: deletionStatusView,
  },
  native_cancel_deletion: {
    args: { serverId: arg.optional(arg.string) },
    answer: deletionStatusView,
  },
  native_get_server_status: {
    args: { serverId: arg.optional(arg.string) },
    answer: is.nullable(serverStatusAnswer),
  },
  // The answer is checked field by field where it is read.
  native_launcher_notices: {
    args: {},
    answer: is.unknown,
  },
  // Server list, local-server warning and realm host trust: every list command answers the whole list.
  list_servers: { args: {}, answer: serverList },
  add_server: {
    args: { server: arg.record<NewServer>('NewServer') },
    answer: serverList,
  },
  remove_server: { args: { serverId: arg.string }, answer: serverList },
  select_server: { args: { serverId: arg.string }, answer: serverList },
  use_official_install: { args: { serverId: arg.string }, answer: serverList },
  acknowledge_local_server: {
    args: { serverId: arg.string, remember: arg.boolean },
    answer: serverList,
  },
  realm_lookup: { args: { serverId: arg.string }, answer: realmLookupView },
  set_realm_host_key: {
    args: { serverId: arg.string, hostPublicKey: arg.string },
    answer: serverList,
  },
  native_official_play: { args: {}, answer: nativeOfficialPlay },
  set_ui_locale: {
    args: { locale: arg.string },
    answer: is.null,
  },
  // Launch-session history and logs.
  native_recent_sessions: {
    args: { accountId: arg.string, limit: arg.optional(arg.number) },
    answer: is.list(launchSessionSummary),
  },
  // The number of files uploaded.
  native_upload_last_session: {
    args: {},
    answer: is.number,
  },
  native_get_log_paths: {
    args: {},
    answer: logPaths,
  },
  // Game installation: the install job, its folder and the install status of a server.
  game_install_overview: { args: {}, answer: gameInstallOverview },
  game_install_choose_folder: {
    args: { title: arg.optional(arg.string) },
    answer: is.nullable(installOverview),
  },
  game_install_start: { args: { gameDir: arg.string }, answer: installProgress },
  game_install_repair: { args: {}, answer: installProgress },
  game_install_pause: { args: {}, answer: is.nullable(installProgress) },
  game_install_snapshot: { args: {}, answer: is.nullable(installProgress) },
  get_install_status: { args: { serverId: arg.optional(arg.string) }, answer: installStatus },
  pick_install_path: {
    args: {
      serverId: arg.optional(arg.string),
      ownFolder: arg.optional(arg.boolean),
      title: arg.optional(arg.string),
    },
    answer: installStatus,
  },
  check_runtime_update: { args: { channel: arg.string }, answer: runtimeUpdateStatus },
  install_runtime_update: { args: { channel: arg.string }, answer: runtimeUpdateStatus },
  verify_installed_runtime: { args: { channel: arg.string }, answer: runtimeVerification },
  launcher_update_hold_reason: { args: {}, answer: is.nullable(is.string) },
  prepare_launcher_handoff: { args: {}, answer: is.null },
  cancel_launcher_handoff: { args: {}, answer: is.null },
  // Play: the account policy's channel for the press, the secure launch, whether the game runs,
  // and the session log folder.
  native_get_policy: { args: { serverId: arg.optional(arg.string) }, answer: playPolicy },
  secure_launch: { args: { expectedChannel: arg.string }, answer: is.null },
  is_game_running: { args: {}, answer: is.boolean },
  native_open_log_folder: { args: {}, answer: is.null },
  // Co-op: whether this PC takes part, for the settings page's co-op card.
  native_get_p2p_host_settings: { args: {}, answer: p2pHostSettingsView },
} satisfies Record<string, CommandSpec>;

export type CommandName = keyof typeof commands;

type SpecValue<S> = S extends ArgSpec<infer T, boolean> ? T : never;
type RequiredKeys<A> = { [K in keyof A]: A[K] extends ArgSpec<unknown, false> ? K : never }[keyof A];
type OptionalKeys<A> = Exclude<keyof A, RequiredKeys<A>>;
type Flatten<T> = { [K in keyof T]: T[K] };

type ArgsFromSpecs<A> = Flatten<
  { [K in RequiredKeys<A>]: SpecValue<A[K]> } & { [K in OptionalKeys<A>]?: SpecValue<A[K]> }
>;

// The argument object of a command and the type of its answer.
export type CommandArgs<C extends CommandName> = ArgsFromSpecs<(typeof commands)[C]['args']>;
export type CommandResult<C extends CommandName> = (typeof commands)[C]['answer'] extends Shape<infer R> ? R : never;

// The argument list of `call`: commands without required arguments may leave the object out.
export type CommandArgList<C extends CommandName> = [RequiredKeys<(typeof commands)[C]['args']>] extends [never]
  ? [args?: CommandArgs<C>]
  : [args: CommandArgs<C>];

// The events the core and the shell send to the page, each with the shape of its payload.
const providerCallback = is.record<{ code: string; state: string }>({ code: is.string, state: is.string });

export const events = {
  // Sign-in and account linking through the system browser: a code, or the failure's code.
  'discord-auth-complete': is.string,
  'discord-auth-error': is.string,
  'discord-link-done': is.null,
  'discord-link-error': is.string,
  'google-auth-callback': providerCallback,
  'google-auth-error': is.string,
  'google-link-callback': providerCallback,
  'google-link-error': is.string,
  // A realm host's notice to a player: its code and its sentence.
  'realm-notice': is.record<{ reason: string; message: string }>({ reason: is.string, message: is.string }),
  // The game's exit code.
  'game-exited': is.number,
  // The install job's snapshot on every change.
  'game-install-progress': installProgress,
  // The main window was resized, maximised or restored.
  'window://resize': is.record<{ maximized: boolean }>({ maximized: is.boolean }),
} satisfies Record<string, Shape<unknown>>;

export type EventName = keyof typeof events;
export type EventPayload<E extends EventName> = (typeof events)[E] extends Shape<infer P> ? P : never;
