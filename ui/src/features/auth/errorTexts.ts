// Turns a failed sign-in or account command, or a sign-in error event, into the text the player
// reads. Account refusals may lead with their code ("AUTH_EMAIL_UNVERIFIED: ..."); the code picks
// the text where it has one, and the prefix never reaches the player.

import { t, textIn, type TextKey } from '../../i18n/runtime';
import { translateNativeMessage } from '../../i18n/nativeText';

// An error event of a sign-in flow: the code it carries and a message of the UI's own.
export class LauncherApiError extends Error {
  readonly code: string;
  readonly requestId?: string;
  constructor(code: string, message: string, requestId?: string) {
    super(message);
    this.name = 'LauncherApiError';
    this.code = code;
    this.requestId = requestId;
  }
}

export function isLauncherApiError(error: unknown): error is LauncherApiError {
  return error instanceof LauncherApiError;
}

const CODE_PREFIX = /^(AUTH_[A-Z_]+): /;

function messageOf(error: unknown): string | null {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return null;
}

export function authErrorCode(error: unknown): string | null {
  const text = messageOf(error);
  return text === null ? null : (CODE_PREFIX.exec(text)?.[1] ?? null);
}

export function stripAuthCode(text: string): string {
  return text.replace(CODE_PREFIX, '');
}

// The shorter names the rest of the UI uses for the same operations.
export const stripAuthCodePrefix = (text: string) => stripAuthCode(text);

export const AUTH_CODE_KEYS: Record<string, TextKey> = {
  AUTH_CODE_INVALID: 'error.auth.codeInvalid',
  AUTH_EMAIL_UNAVAILABLE: 'error.auth.emailUnavailable',
  AUTH_EMAIL_UNVERIFIED: 'error.auth.emailUnverified',
};

export const API_ERROR_KEYS: Record<string, TextKey> = {
  SERVER_UNAVAILABLE: 'error.unreachableNetwork',
  AUTH_VALIDATION_FAILED: 'error.auth.validation',
  AUTH_INVALID_CREDENTIALS: 'error.auth.invalidCredentials',
  AUTH_EMAIL_TAKEN: 'error.auth.emailTaken',
  AUTH_DISPLAY_NAME_TAKEN: 'error.auth.displayNameTaken',
  AUTH_ACCOUNT_DISABLED: 'error.auth.disabled',
  AUTH_ACCOUNT_BANNED: 'error.auth.banned',
  AUTH_APPROVAL_PENDING: 'error.auth.approvalPending',
  AUTH_APPROVAL_REJECTED: 'error.auth.approvalRejected',
  AUTH_DISCORD_NOT_LINKED: 'error.auth.discordNotLinked',
  AUTH_DISCORD_EMAIL_UNVERIFIED: 'error.auth.discordEmailUnverified',
  AUTH_DISCORD_EMAIL_TAKEN: 'error.auth.discordEmailTaken',
  AUTH_GOOGLE_EMAIL_TAKEN: 'error.auth.googleEmailTaken',
  AUTH_USERNAME_REQUIRED: 'error.auth.usernameRequired',
  AUTH_REFRESH_INVALID: 'error.auth.refreshInvalid',
  AUTH_UNAUTHORIZED: 'error.auth.unauthorized',
  AUTH_RATE_LIMITED: 'error.auth.rateLimited',
  AUTH_DISCORD_NOT_CONFIGURED: 'error.auth.discordNotConfigured',
  AUTH_DISCORD_CANCELLED: 'error.auth.discordCancelled',
  AUTH_DISCORD_ALREADY_LINKED: 'error.auth.discordAlreadyLinked',
  AUTH_GOOGLE_NOT_LINKED: 'error.auth.googleNotLinked',
  AUTH_GOOGLE_NOT_CONFIGURED: 'error.auth.googleNotConfigured',
  AUTH_GOOGLE_CANCELLED: 'error.auth.googleCancelled',
  AUTH_GOOGLE_ALREADY_LINKED: 'error.auth.googleAlreadyLinked',
  AUTH_GOOGLE_EMAIL_UNVERIFIED: 'error.auth.googleEmailUnverified',
  GAME_BUILD_UNSUPPORTED: 'error.auth.buildUnsupported',
};

const has = (table: Record<string, TextKey>, code: string | null): code is string =>
  code !== null && Object.prototype.hasOwnProperty.call(table, code);

// The text of one of the three prefix codes the UI acts on, or null.
export function authPrefixCodeText(code: string | null): string | null {
  return has(AUTH_CODE_KEYS, code) ? t(AUTH_CODE_KEYS[code]) : null;
}

// The English form of a failure, for decisions taken by the words of a sentence.
export function englishErrorText(error: unknown): string {
  if (isLauncherApiError(error)) {
    return has(API_ERROR_KEYS, error.code) ? textIn('en', API_ERROR_KEYS[error.code]) : error.message;
  }
  const text = messageOf(error);
  if (text !== null && text.trim()) return stripAuthCode(text);
  return textIn('en', 'error.generic');
}

export const authErrorEnglishText = (error: unknown) => englishErrorText(error);

// The failure in the player's language.
export function authErrorText(error: unknown): string {
  const code = authErrorCode(error);
  if (has(AUTH_CODE_KEYS, code)) return t(AUTH_CODE_KEYS[code]);
  if (isLauncherApiError(error)) {
    return has(API_ERROR_KEYS, error.code) ? t(API_ERROR_KEYS[error.code]) : translateNativeMessage(error.message);
  }
  const text = messageOf(error);
  if (text !== null && text.trim()) return translateNativeMessage(englishErrorText(error));
  return t('error.generic');
}

// True when the English text holds one of the words (any case).
export function mentions(text: string, words: readonly string[]): boolean {
  const lower = text.toLowerCase();
  return words.some((word) => lower.includes(word));
}

export function discordLinkErrorText(code: string | null): string {
  if (code === 'AUTH_DISCORD_ALREADY_LINKED') return t('error.auth.discordAlreadyLinked');
  if (code === 'AUTH_DISCORD_ACCOUNT_HAS_LINK') return t('error.auth.discordHasLink');
  return t('error.auth.discordLinkFailed');
}

export function googleLinkErrorText(code: string | null, fallback?: string): string {
  if (code === 'AUTH_GOOGLE_ALREADY_LINKED') return t('error.auth.googleAlreadyLinked');
  if (code === 'AUTH_GOOGLE_ACCOUNT_HAS_LINK') return t('error.auth.googleHasLink');
  if (code === 'AUTH_GOOGLE_EMAIL_UNVERIFIED') return t('error.auth.googleEmailUnverified');
  return fallback || t('error.auth.googleLinkFailed');
}

export type LinkProvider = 'google' | 'discord';

const UNLINK_CODE_KEYS: Record<string, TextKey> = {
  AUTH_CODE_INVALID: 'error.auth.codeInvalid',
  AUTH_UNLINK_PASSWORD_INVALID: 'error.auth.unlinkPasswordInvalid',
  AUTH_EMAIL_UNAVAILABLE: 'error.auth.unlinkEmailUnavailable',
  AUTH_RATE_LIMITED: 'error.auth.unlinkRateLimited',
};

export function unlinkCodeText(code: string | null, provider: LinkProvider): string | null {
  if (provider === 'google' && code === 'AUTH_EMAIL_UNAVAILABLE') return t('error.auth.unlinkEmailUnavailableGoogle');
  return has(UNLINK_CODE_KEYS, code) ? t(UNLINK_CODE_KEYS[code]) : null;
}

export const unlinkErrorTextFor = (code: string | null, provider: LinkProvider) => unlinkCodeText(code, provider);

export function unlinkErrorText(error: unknown, provider: LinkProvider): string {
  return unlinkCodeText(authErrorCode(error), provider) ?? authErrorText(error);
}
