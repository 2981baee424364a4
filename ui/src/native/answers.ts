// The shapes of the core's answers, one beside each type of ./types (see ./shapes).

import { is, type Shape } from './shapes';
import type {
  ConsentStatusView,
  DeletionStatusView,
  GameInstallOverview,
  InstallOverview,
  InstallProgress,
  InstallStatus,
  LaunchSessionSummary,
  LogPaths,
  P2PHostSettingsView,
  NativeAccount,
  NativeDiscordLink,
  NativeGoogleLink,
  NativeOfficialPlay,
  PendingProgress,
  PendingRegistration,
  PlayPolicy,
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

const text = is.string;
const count = is.number;
const maybeText = is.nullable(is.string);
const maybeCount = is.nullable(is.number);
const serverKind = is.oneOf('official', 'velmora_realm', 'local');

const googleLink = is.record<NativeGoogleLink>({ linked: is.boolean, email: is.optional(maybeText) });
const discordLink = is.record<NativeDiscordLink>({ linked: is.boolean, username: is.optional(maybeText) });

// An account: the fields the UI reads; the core sends more.
export const nativeAccount = is.record<NativeAccount>({
  id: is.optional(text),
  userId: is.optional(text),
  email: is.optional(maybeText),
  displayName: is.optional(maybeText),
  status: is.optional(text),
  approvalStatus: is.optional(text),
  needsUsername: is.optional(is.boolean),
  google: is.optional(is.nullable(googleLink)),
  discord: is.optional(is.nullable(discordLink)),
});

export const serverStatusAnswer = is.record<ServerStatusAnswer>({
  online: is.optional(is.boolean),
  supportedBuildChangelist: is.optional(maybeCount),
});

export const pendingRegistration = is.record<PendingRegistration>({
  verificationRequired: is.boolean,
  email: is.optional(text),
  account: is.optional(is.nullable(nativeAccount)),
});

export const verificationAnswer = is.record<VerificationAnswer>({
  approvalRequired: is.boolean,
  account: nativeAccount,
});

export const signInProviders = is.record<SignInProviders>({
  discord: is.optional(is.boolean),
  google: is.optional(is.boolean),
});

export const usernameCheck = is.record<UsernameCheck>({ available: is.boolean, reason: is.optional(maybeText) });

export const unlinkStarted = is.record<UnlinkStarted>({ method: text, email: is.optional(maybeText) });

export const consentStatusView = is.record<ConsentStatusView>({
  supported: is.boolean,
  required: is.nullable(
    is.record<NonNullable<ConsentStatusView['required']>>({
      termsVersion: is.optional(maybeText),
      privacyVersion: is.optional(maybeText),
      minimumAge: is.optional(maybeCount),
    }),
  ),
  accepted: is.nullable(
    is.record<NonNullable<ConsentStatusView['accepted']>>({
      termsVersion: text,
      privacyVersion: text,
      ageConfirmed: is.boolean,
      acceptedAt: is.optional(maybeText),
    }),
  ),
  upToDate: is.boolean,
});

export const deletionStatusView = is.record<DeletionStatusView>({
  supported: is.boolean,
  holdDays: is.optional(maybeCount),
  request: is.nullable(
    is.record<NonNullable<DeletionStatusView['request']>>({
      requestedAt: is.optional(maybeText),
      scheduledFor: is.optional(maybeText),
    }),
  ),
});

export const launchSessionSummary = is.record<LaunchSessionSummary>({
  id: text,
  startedAt: text,
  exitedAt: maybeText,
  exitCode: maybeCount,
  channel: text,
});

export const playPolicy = is.record<PlayPolicy>({ channel: text, roles: is.list(text) });

export const logPaths = is.record<LogPaths>({ sessionsRoot: text, latestSessionDir: maybeText });

export const p2pHostSettingsView = is.record<P2PHostSettingsView>({
  available: is.boolean,
  memoryNotice: text,
  transportReady: is.boolean,
  transportStatus: is.oneOf('READY', 'DETECTING', 'UNAVAILABLE'),
  transportStatusDetail: text,
  transportCheckedAt: maybeText,
});

const installMode = is.oneOf('install', 'repair');

export const installProgress = is.record<InstallProgress>({
  state: is.oneOf('running', 'pausing', 'paused', 'failed', 'done'),
  mode: installMode,
  gameDir: text,
  phase: is.oneOf('preparing', 'checking', 'allocating', 'downloading', 'verifying', 'finishing'),
  downloadDone: count,
  downloadTotal: count,
  hashDone: count,
  hashTotal: count,
  chunksDone: count,
  chunksTotal: count,
  speed: count,
  etaSeconds: maybeCount,
  filesBad: count,
  round: count,
  cdn: text,
  error: maybeText,
});

export const installOverview = is.record<InstallOverview>({
  gameDir: text,
  freeBytes: maybeCount,
  requiredBytes: count,
  enoughSpace: is.boolean,
  hasGame: is.boolean,
});

const pendingProgress = is.record<PendingProgress>({
  gameDir: text,
  mode: installMode,
  downloadDone: count,
  downloadTotal: count,
});

export const gameInstallOverview = is.record<GameInstallOverview>({
  installBytes: count,
  downloadBytes: count,
  defaultFolder: installOverview,
  pending: is.nullable(pendingProgress),
  job: is.nullable(installProgress),
});

export const installStatus = is.record<InstallStatus>({
  located: is.boolean,
  exePath: maybeText,
  exeSha256: maybeText,
  runtimeRepairRequired: is.boolean,
  error: maybeText,
  targetChangelist: count,
  serverId: text,
  serverKind,
  serverName: text,
  playBlockedReason: maybeText,
  runtimeManaged: is.boolean,
});

export const serverList: Shape<ServerListRow[]> = is.list(
  is.record<ServerListRow>({
    id: text,
    kind: serverKind,
    name: text,
    backendUrl: is.optional(maybeText),
    realmName: is.optional(maybeText),
    gameExePath: is.optional(maybeText),
    hostPublicKey: is.optional(maybeText),
    selected: is.boolean,
    removable: is.boolean,
    located: is.boolean,
    usesOfficialFeed: is.boolean,
    playBlockedReason: maybeText,
    folderProblem: maybeText,
    folderSource: is.oneOf('own', 'official', 'none'),
    folder: maybeText,
    acknowledged: is.boolean,
    warningRemembered: is.boolean,
  }),
);

export const realmLookupView = is.record<RealmLookupView>({
  name: text,
  hostName: maybeText,
  hostPublicKey: text,
  fingerprint: text,
  online: is.boolean,
  serving: is.boolean,
  ownershipChanged: is.boolean,
});

export const nativeOfficialPlay = is.record<NativeOfficialPlay>({
  available: is.boolean,
  message: is.optional(maybeText),
});

export const runtimeUpdateStatus = is.record<RuntimeUpdateStatus>({
  available: is.boolean,
  version: maybeText,
  currentSha256: maybeText,
  latestSha256: maybeText,
  size: maybeCount,
  feedManaged: is.boolean,
});

export const runtimeVerification = is.record<RuntimeVerification>({
  verified: is.boolean,
  reason: maybeText,
  version: maybeText,
});
