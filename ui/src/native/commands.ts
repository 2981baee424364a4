// The native commands the UI calls, each with its arguments and its answer, so a call is typed end
// to end: `call('set_ui_locale', { locale })`. The argument descriptors exist at run time too: a test
// holds them against the core's command contract (testing/contract/commands.json), so a command or
// argument the core does not know, a missing required argument or a wrong kind fails the tests.
//
// To call a new command: add it here with its arguments (the contract names them) and the type of
// its answer, then call it through `call` or the `useCommand`/`usePolled` hooks.

import type {
  GameInstallOverview,
  InstallOverview,
  InstallProgress,
  InstallStatus,
  ConsentStatusView,
  DeletionStatusView,
  LaunchSessionSummary,
  LogPaths,
  PlayPolicy,
  NativeAccount,
  NativeConsentInput,
  NativeOfficialPlay,
  NewServer,
  PendingRegistration,
  RealmLookupView,
  RuntimeUpdateStatus,
  RuntimeVerification,
  ServerListRow,
  ServerStatusAnswer,
  SignInProviders,
  UnlinkStarted,
  UsernameCheck,
  VerificationAnswer,
} from './types';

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

// The answer's type; nothing at run time.
export interface AnswerSpec<R> {
  readonly __answer?: R;
}
const answer = <R>(): AnswerSpec<R> => ({});

export interface CommandSpec {
  readonly args: Readonly<Record<string, ArgSpec<unknown>>>;
  readonly answer: AnswerSpec<unknown>;
}

export const commands = {
  native_restore_session: {
    args: { serverId: arg.optional(arg.string) },
    answer: answer<NativeAccount | null>(),
  },
  native_login: {
    args: { serverId: arg.optional(arg.string), email: arg.string, password: arg.string },
    answer: answer<NativeAccount>(),
  },
  native_register: {
    args: {
      serverId: arg.optional(arg.string),
      email: arg.string,
      password: arg.string,
      consent: arg.optional(arg.record<NativeConsentInput>('NativeConsentInput')),
      displayName: arg.optional(arg.string),
    },
    answer: answer<PendingRegistration>(),
  },
  native_verify_email: {
    args: { serverId: arg.optional(arg.string), email: arg.string, password: arg.string, code: arg.string },
    answer: answer<VerificationAnswer>(),
  },
  native_resend_email_code: {
    args: { serverId: arg.optional(arg.string), email: arg.string },
    answer: answer<null>(),
  },
  native_forgot_password: {
    args: { serverId: arg.optional(arg.string), email: arg.string },
    answer: answer<null>(),
  },
  native_reset_password: {
    args: { serverId: arg.optional(arg.string), email: arg.string, code: arg.string, newPassword: arg.string },
    answer: answer<VerificationAnswer>(),
  },
  native_logout: {
    args: { serverId: arg.optional(arg.string) },
    answer: answer<null>(),
  },
  native_forget_session: {
    args: { serverId: arg.optional(arg.string) },
    answer: answer<null>(),
  },
  native_refresh_account: {
    args: { serverId: arg.optional(arg.string) },
    answer: answer<NativeAccount>(),
  },
  native_set_username: {
    args: { serverId: arg.optional(arg.string), username: arg.string },
    answer: answer<NativeAccount>(),
  },
  native_check_username: {
    args: { serverId: arg.optional(arg.string), name: arg.string },
    answer: answer<UsernameCheck>(),
  },
  native_sign_in_providers: {
    args: {},
    answer: answer<SignInProviders>(),
  },
  native_start_discord_login: { args: {}, answer: answer<null>() },
  native_discord_complete: {
    args: { code: arg.string },
    answer: answer<NativeAccount>(),
  },
  native_start_google_login: { args: {}, answer: answer<null>() },
  native_google_complete: {
    args: { code: arg.string, state: arg.string },
    answer: answer<NativeAccount>(),
  },
  native_cancel_google: { args: {}, answer: answer<null>() },
  native_start_discord_link: { args: {}, answer: answer<null>() },
  native_start_google_link: { args: {}, answer: answer<null>() },
  native_complete_google_link: {
    args: { code: arg.string, state: arg.string },
    answer: answer<NativeAccount>(),
  },
  native_start_discord_unlink: { args: {}, answer: answer<UnlinkStarted>() },
  native_start_google_unlink: { args: {}, answer: answer<UnlinkStarted>() },
  // Exactly one of the two is a text: the e-mailed code or the account password.
  native_confirm_discord_unlink: {
    args: { code: arg.optional(arg.string), password: arg.optional(arg.string) },
    answer: answer<NativeAccount>(),
  },
  native_confirm_google_unlink: {
    args: { code: arg.optional(arg.string), password: arg.optional(arg.string) },
    answer: answer<NativeAccount>(),
  },
  native_consent_status: {
    args: { serverId: arg.optional(arg.string) },
    answer: answer<ConsentStatusView>(),
  },
  native_accept_consent: {
    args: {
      serverId: arg.optional(arg.string),
      termsVersion: arg.string,
      privacyVersion: arg.string,
      ageConfirmed: arg.boolean,
    },
    answer: answer<ConsentStatusView>(),
  },
  native_deletion_status: {
    args: { serverId: arg.optional(arg.string) },
    answer: answer<DeletionStatusView>(),
  },
  native_request_deletion: {
    args: { serverId: arg.optional(arg.string), confirmUsername: arg.string },
    answer: answer<DeletionStatusView>(),
  },
  native_cancel_deletion: {
    args: { serverId: arg.optional(arg.string) },
    answer: answer<DeletionStatusView>(),
  },
  native_get_server_status: {
    args: { serverId: arg.optional(arg.string) },
    answer: answer<ServerStatusAnswer | null>(),
  },
  // The answer is checked field by field where it is read.
  native_launcher_notices: {
    args: {},
    answer: answer<unknown>(),
  },
  // Server list, local-server warning and realm host trust: every list command answers the whole list.
  list_servers: { args: {}, answer: answer<ServerListRow[]>() },
  add_server: {
    args: { server: arg.record<NewServer>('NewServer') },
    answer: answer<ServerListRow[]>(),
  },
  remove_server: { args: { serverId: arg.string }, answer: answer<ServerListRow[]>() },
  select_server: { args: { serverId: arg.string }, answer: answer<ServerListRow[]>() },
  use_official_install: { args: { serverId: arg.string }, answer: answer<ServerListRow[]>() },
  acknowledge_local_server: {
    args: { serverId: arg.string, remember: arg.boolean },
    answer: answer<ServerListRow[]>(),
  },
  realm_lookup: { args: { serverId: arg.string }, answer: answer<RealmLookupView>() },
  set_realm_host_key: {
    args: { serverId: arg.string, hostPublicKey: arg.string },
    answer: answer<ServerListRow[]>(),
  },
  native_official_play: { args: {}, answer: answer<NativeOfficialPlay>() },
  set_ui_locale: {
    args: { locale: arg.string },
    answer: answer<null>(),
  },
  // Launch-session history and logs.
  native_recent_sessions: {
    args: { accountId: arg.string, limit: arg.optional(arg.number) },
    answer: answer<LaunchSessionSummary[]>(),
  },
  // The number of files uploaded.
  native_upload_last_session: {
    args: {},
    answer: answer<number>(),
  },
  native_get_log_paths: {
    args: {},
    answer: answer<LogPaths>(),
  },
  // Game installation: the install job, its folder and the install status of a server.
  game_install_overview: { args: {}, answer: answer<GameInstallOverview>() },
  game_install_choose_folder: {
    args: { title: arg.optional(arg.string) },
    answer: answer<InstallOverview | null>(),
  },
  game_install_start: { args: { gameDir: arg.string }, answer: answer<InstallProgress>() },
  game_install_repair: { args: {}, answer: answer<InstallProgress>() },
  game_install_pause: { args: {}, answer: answer<InstallProgress | null>() },
  game_install_snapshot: { args: {}, answer: answer<InstallProgress | null>() },
  get_install_status: { args: { serverId: arg.optional(arg.string) }, answer: answer<InstallStatus>() },
  pick_install_path: {
    args: {
      serverId: arg.optional(arg.string),
      ownFolder: arg.optional(arg.boolean),
      title: arg.optional(arg.string),
    },
    answer: answer<InstallStatus>(),
  },
  check_runtime_update: { args: { channel: arg.string }, answer: answer<RuntimeUpdateStatus>() },
  install_runtime_update: { args: { channel: arg.string }, answer: answer<RuntimeUpdateStatus>() },
  verify_installed_runtime: { args: { channel: arg.string }, answer: answer<RuntimeVerification>() },
  launcher_update_hold_reason: { args: {}, answer: answer<string | null>() },
  prepare_launcher_handoff: { args: {}, answer: answer<null>() },
  cancel_launcher_handoff: { args: {}, answer: answer<null>() },
  // Play: the account policy's channel for the press, the secure launch, whether the game runs,
  // and the session log folder.
  native_get_policy: { args: { serverId: arg.optional(arg.string) }, answer: answer<PlayPolicy>() },
  secure_launch: { args: { expectedChannel: arg.string }, answer: answer<null>() },
  is_game_running: { args: {}, answer: answer<boolean>() },
  native_open_log_folder: { args: {}, answer: answer<null>() },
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
export type CommandResult<C extends CommandName> =
  (typeof commands)[C]['answer'] extends AnswerSpec<infer R> ? R : never;

// The argument list of `call`: commands without required arguments may leave the object out.
export type CommandArgList<C extends CommandName> = [RequiredKeys<(typeof commands)[C]['args']>] extends [never]
  ? [args?: CommandArgs<C>]
  : [args: CommandArgs<C>];
