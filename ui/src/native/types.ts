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

// The realm directory's answer about a listed realm, shown before the player trusts its host.
export interface RealmLookupView {
  name: string;
  hostName: string | null;
  hostPublicKey: string;
  fingerprint: string;
  online: boolean;
  serving: boolean;
  ownershipChanged: boolean;
}
