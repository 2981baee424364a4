// The core's answers as the UI reads them. Fields the UI does not read yet stay open.

export interface NativeGoogleLink {
  linked: boolean;
  email?: string | null;
}

export interface NativeDiscordLink {
  linked: boolean;
  username?: string | null;
}

export interface NativeAccount {
  id?: string;
  userId?: string;
  email?: string | null;
  displayName?: string | null;
  status?: string;
  approvalStatus?: string;
  needsUsername?: boolean;
  google?: NativeGoogleLink | null;
  discord?: NativeDiscordLink | null;
  [field: string]: unknown;
}

export interface ServerStatusAnswer {
  online?: boolean;
  supportedBuildChangelist?: number | null;
}

// Consent to the legal documents as a registration or an acceptance sends it.
export interface NativeConsentInput {
  termsVersion: string;
  privacyVersion: string;
  ageConfirmed: boolean;
}

// A registration's answer: an e-mail code to confirm, or an account waiting for approval.
export interface PendingRegistration {
  verificationRequired: boolean;
  email?: string;
  account?: NativeAccount | null;
}

// The answer of a verified e-mail code or a completed password reset.
export interface VerificationAnswer {
  approvalRequired: boolean;
  account: NativeAccount;
}

export interface SignInProviders {
  discord?: boolean;
  google?: boolean;
}

export interface UsernameCheck {
  available: boolean;
  reason?: string | null;
}

// How an unlink is confirmed: with the account password or with a code sent by e-mail.
export interface UnlinkStarted {
  method: string;
  email?: string | null;
}

export interface ConsentStatusView {
  supported: boolean;
  required: { termsVersion?: string | null; privacyVersion?: string | null; minimumAge?: number | null } | null;
  accepted: { termsVersion: string; privacyVersion: string; ageConfirmed: boolean; acceptedAt?: string | null } | null;
  upToDate: boolean;
}

export interface DeletionStatusView {
  supported: boolean;
  holdDays?: number | null;
  request: { requestedAt?: string | null; scheduledFor?: string | null } | null;
}

// One launch session of the history, newest first; exit data is null while the game runs.
export interface LaunchSessionSummary {
  id: string;
  startedAt: string;
  exitedAt: string | null;
  exitCode: number | null;
  channel: string;
}

// The account policy's fields that Play and the log section read.
export interface PlayPolicy {
  channel: string;
  roles: string[];
}

export interface LogPaths {
  sessionsRoot: string;
  latestSessionDir: string | null;
}

// Whether this PC takes part in co-op: the co-op switch and the last check of the co-op connection.
export type TransportStatus = 'READY' | 'DETECTING' | 'UNAVAILABLE';
export interface P2PHostSettingsView {
  // The co-op switch is on.
  available: boolean;
  // What hosting asks of this PC; always sent.
  memoryNotice: string;
  transportReady: boolean;
  transportStatus: TransportStatus;
  transportStatusDetail: string;
  // When the connection was last checked; null before the first check.
  transportCheckedAt: string | null;
}

// Game installation: the install job's snapshot (also the "game-install-progress" payload), the
// install overview and the install status of a server.
export type InstallJobState = 'running' | 'pausing' | 'paused' | 'failed' | 'done';
export type InstallMode = 'install' | 'repair';
export type InstallPhase = 'preparing' | 'checking' | 'allocating' | 'downloading' | 'verifying' | 'finishing';

export interface InstallProgress {
  state: InstallJobState;
  mode: InstallMode;
  gameDir: string;
  phase: InstallPhase;
  downloadDone: number;
  downloadTotal: number;
  hashDone: number;
  hashTotal: number;
  chunksDone: number;
  chunksTotal: number;
  speed: number;
  etaSeconds: number | null;
  filesBad: number;
  round: number;
  cdn: string;
  error: string | null;
}

export interface InstallOverview {
  gameDir: string;
  freeBytes: number | null;
  requiredBytes: number;
  enoughSpace: boolean;
  hasGame: boolean;
}

export interface PendingProgress {
  gameDir: string;
  mode: InstallMode;
  downloadDone: number;
  downloadTotal: number;
}

export interface GameInstallOverview {
  installBytes: number;
  downloadBytes: number;
  defaultFolder: InstallOverview;
  pending: PendingProgress | null;
  job: InstallProgress | null;
}

export interface InstallStatus {
  located: boolean;
  exePath: string | null;
  exeSha256: string | null;
  runtimeRepairRequired: boolean;
  error: string | null;
  targetChangelist: number;
  serverId: string;
  serverKind: 'official' | 'velmora_realm' | 'local';
  serverName: string;
  playBlockedReason: string | null;
  runtimeManaged: boolean;
}

// Server list: the rows every server command answers with, the new server an add sends, a realm's
// directory entry and the official server's availability.
export type ServerKind = 'official' | 'velmora_realm' | 'local';

export interface ServerEntry {
  id: string;
  kind: ServerKind;
  name: string;
  backendUrl?: string | null;
  realmName?: string | null;
  gameExePath?: string | null;
  hostPublicKey?: string | null;
}

export type FolderSource = 'own' | 'official' | 'none';

export interface ServerListRow extends ServerEntry {
  selected: boolean;
  removable: boolean;
  located: boolean;
  usesOfficialFeed: boolean;
  playBlockedReason: string | null;
  folderProblem: string | null;
  folderSource: FolderSource;
  folder: string | null;
  acknowledged: boolean;
  warningRemembered: boolean;
}

export interface NewServer {
  kind: 'velmora_realm' | 'local';
  name: string;
  backendUrl?: string;
  realmName?: string;
}

export interface RealmLookupView {
  name: string;
  hostName: string | null;
  hostPublicKey: string;
  fingerprint: string;
  online: boolean;
  serving: boolean;
  ownershipChanged: boolean;
}

export interface NativeOfficialPlay {
  available: boolean;
  message?: string | null;
}

// The selected server's runtime files against a channel's signed release.
export interface RuntimeUpdateStatus {
  available: boolean;
  version: string | null;
  currentSha256: string | null;
  latestSha256: string | null;
  size: number | null;
  feedManaged: boolean;
}

export interface RuntimeVerification {
  verified: boolean;
  reason: string | null;
  version: string | null;
}
