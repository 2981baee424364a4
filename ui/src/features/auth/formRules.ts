// Rules and constants shared by the sign-in and account forms. Each check returns the text key of
// its refusal, or null when the input passes.

import type { TextKey } from '../../i18n/runtime';
import type { NativeConsentInput, SignInProviders } from '../../native/types';
import { LEGAL_INFO } from '../legal';

export const CODE_LENGTH = 6;
export const RESEND_COOLDOWN_SECONDS = 60;
export const EMAIL_PATTERN = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export const LEGAL_CONSENT: NativeConsentInput = {
  termsVersion: LEGAL_INFO.termsVersion,
  privacyVersion: LEGAL_INFO.privacyVersion,
  ageConfirmed: true,
};

export const FALLBACK_SIGN_IN_PROVIDERS: SignInProviders = { discord: true, google: false };

// Keeps the digits of a typed code, at most CODE_LENGTH of them.
export function cleanCodeInput(text: string): string {
  return text.replace(/\D/g, '').slice(0, CODE_LENGTH);
}

export function isCompleteCode(code: string): boolean {
  return new RegExp(`^\\d{${CODE_LENGTH}}$`).test(code);
}

export function passwordProblem(password: string, confirmation: string): TextKey | null {
  if (password.length < 8) return 'error.auth.passwordShort';
  if (password !== confirmation) return 'error.auth.passwordMismatch';
  return null;
}

export function validateUsername(raw: string): TextKey | null {
  const name = raw.trim();
  if (name.length < 3 || name.length > 16) return 'auth.username.length';
  if (!/^[A-Za-z0-9]+$/.test(name)) return 'auth.username.chars';
  return null;
}

export function visibleSignInProviders(
  officialNetwork: boolean,
  providers: SignInProviders | null,
): { discord: boolean; google: boolean } {
  if (!officialNetwork || !providers) return { discord: false, google: false };
  return { discord: providers.discord === true, google: providers.google === true };
}
