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

export interface LogPaths {
  sessionsRoot: string;
  latestSessionDir: string | null;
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
