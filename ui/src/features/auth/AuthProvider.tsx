// The player's sign-in state for the selected server: restores the saved session, runs the sign-in,
// registration, e-mail code, password reset, username and sign-out flows, handles the Google and
// Discord events, and re-reads the account while signed in.
//
// Every action that starts a flow first cancels the commands of the flow before it, so a late
// answer of an abandoned flow never lands. A password lives only in the call that sends it; the
// one exception is the e-mail code step, whose confirmation needs the password of the sign-in or
// registration it finishes: it is held outside React state and forgotten when that flow ends.

import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { t } from '../../i18n/runtime';
import { call, listen } from '../../native';
import type { NativeAccount, NativeConsentInput, UnlinkStarted, VerificationAnswer } from '../../native/types';
import { useCommand } from '../../native/useCommand';
import { useServers } from '../servers';
import {
  LauncherApiError,
  authErrorCode,
  authErrorText,
  englishErrorText,
  discordLinkErrorText,
  googleLinkErrorText,
  mentions,
} from './errorTexts';

export type AuthStatus =
  | 'checking'
  | 'signedOut'
  | 'signedIn'
  | 'awaitingUsername'
  | 'restoreFailed'
  | 'needsServerConsent'
  | 'awaitingEmailCode'
  | 'pendingApproval'
  | 'passwordReset'
  | 'awaitingDiscord'
  | 'awaitingGoogle';

export type { NativeAccount };

export interface LinkNotice {
  tone: 'ok' | 'error';
  text: string;
}

// The unlink confirmation: the account password or the e-mailed code.
export type UnlinkProof = { password: string } | { code: string };

export interface AuthValue {
  status: AuthStatus;
  serverId: string | null;
  account: NativeAccount | null;
  authError: string | null;
  accountCheckedAt: number | null;
  accountRefreshing: boolean;
  accountRefreshError: string | null;
  refreshAccount: () => Promise<NativeAccount | null>;
  login: (email: string, password: string) => Promise<void>;
  register: (email: string, password: string, consent?: NativeConsentInput, displayName?: string) => Promise<void>;
  logout: () => Promise<void>;
  startDiscordLogin: () => Promise<void>;
  setUsername: (username: string) => Promise<void>;
  retrySavedSession: () => void;
  forgetSavedSession: () => Promise<void>;
  codeEmail: string | null;
  verifyEmailCode: (code: string) => Promise<void>;
  resendEmailCode: () => Promise<void>;
  startPasswordReset: () => void;
  sendPasswordResetCode: (email: string) => Promise<void>;
  completePasswordReset: (email: string, code: string, newPassword: string) => Promise<void>;
  backToSignIn: () => void;
  discordLinkNotice: LinkNotice | null;
  linkDiscord: () => Promise<void>;
  startDiscordUnlink: () => Promise<UnlinkStarted>;
  confirmDiscordUnlink: (proof: UnlinkProof) => Promise<void>;
  dismissDiscordLinkNotice: () => void;
  startGoogleLogin: () => Promise<void>;
  cancelGoogleLogin: () => void;
  googleLinkNotice: LinkNotice | null;
  linkGoogle: () => Promise<void>;
  startGoogleUnlink: () => Promise<UnlinkStarted>;
  confirmGoogleUnlink: (proof: UnlinkProof) => Promise<void>;
  dismissGoogleLinkNotice: () => void;
}

// Words of a refusal that end the saved session instead of asking to try again.
const RESTORE_SIGN_OUT_WORDS = ['expired', 'approval', 'approved', 'disabled', 'banned'] as const;
const CHECK_SIGN_OUT_WORDS = [...RESTORE_SIGN_OUT_WORDS, 'unauthorized', 'sign in again'] as const;
const RETRY_WORDS = ['reach', 'connection'] as const;
// Waits before the second and the third restore attempt.
export const RESTORE_WAITS_MS = [750, 1500] as const;
export const ACCOUNT_CHECK_INTERVAL_MS = 120_000;
export const ACCOUNT_CHECK_MIN_GAP_MS = 45_000;

interface AccountCheck {
  checkedAt: number | null;
  refreshing: boolean;
  error: string | null;
}
const NO_CHECK: AccountCheck = { checkedAt: null, refreshing: false, error: null };

// The unlink confirmation as the command takes it: only the proof that was given.
export function unlinkArgs(proof: UnlinkProof): { code?: string; password?: string } {
  return 'password' in proof ? { password: proof.password } : { code: proof.code };
}

function eventCode(payload: unknown): string {
  return typeof payload === 'string' && payload ? payload : 'UNKNOWN';
}

function callbackArgs(payload: unknown): { code: string; state: string } | null {
  if (!payload || typeof payload !== 'object') return null;
  const { code, state } = payload as Record<string, unknown>;
  return typeof code === 'string' && typeof state === 'string' ? { code, state } : null;
}

const AuthContext = createContext<AuthValue | null>(null);

export function AuthProvider({ children }: { children: ReactNode }) {
  const { ready, serverId, needsAck, officialNetwork } = useServers();
  const sid = serverId ?? undefined;

  const [status, setStatus] = useState<AuthStatus>('checking');
  const [account, setAccount] = useState<NativeAccount | null>(null);
  const [authError, setAuthError] = useState<string | null>(null);
  const [codeEmail, setCodeEmail] = useState<string | null>(null);
  const [check, setCheck] = useState<AccountCheck>(NO_CHECK);
  const [discordLinkNotice, setDiscordLinkNotice] = useState<LinkNotice | null>(null);
  const [googleLinkNotice, setGoogleLinkNotice] = useState<LinkNotice | null>(null);

  // The e-mail code step's credentials (see the header); never rendered, never in the context.
  const pending = useRef<{ email: string; password: string } | null>(null);
  // Which sign-in events are expected. A Discord sign-in may finish by a deep link before the
  // player pressed anything, so that one starts expected.
  const expects = useRef({ discord: true, google: false, googleLink: false });
  const lastCheck = useRef(0);
  const refreshRunning = useRef(false);
  const retryTimer = useRef<number | undefined>(undefined);
  const live = useRef({ status, account, officialNetwork });
  useEffect(() => {
    live.current = { status, account, officialNetwork };
  });

  const { run: restoreRun, cancel: restoreCancel } = useCommand('native_restore_session');
  const { run: loginRun, cancel: loginCancel } = useCommand('native_login');
  const { run: registerRun, cancel: registerCancel } = useCommand('native_register');
  const { run: verifyRun, cancel: verifyCancel } = useCommand('native_verify_email');
  const { run: resendRun } = useCommand('native_resend_email_code');
  const { run: forgotRun } = useCommand('native_forgot_password');
  const { run: resetRun, cancel: resetCancel } = useCommand('native_reset_password');
  const { run: usernameRun, cancel: usernameCancel } = useCommand('native_set_username');
  const { run: logoutRun, cancel: logoutCancel } = useCommand('native_logout');
  const { run: forgetRun, cancel: forgetCancel } = useCommand('native_forget_session');
  const { run: refreshRun, cancel: refreshCancel } = useCommand('native_refresh_account');
  const { run: linkRefreshRun } = useCommand('native_refresh_account');
  const { run: discordStartRun, cancel: discordStartCancel } = useCommand('native_start_discord_login');
  const { run: discordCompleteRun, cancel: discordCompleteCancel } = useCommand('native_discord_complete');
  const { run: googleStartRun, cancel: googleStartCancel } = useCommand('native_start_google_login');
  const { run: googleCompleteRun, cancel: googleCompleteCancel } = useCommand('native_google_complete');
  const { run: discordLinkRun } = useCommand('native_start_discord_link');
  const { run: googleLinkRun } = useCommand('native_start_google_link');
  const { run: googleLinkCompleteRun } = useCommand('native_complete_google_link');
  const { run: discordUnlinkStartRun } = useCommand('native_start_discord_unlink');
  const { run: googleUnlinkStartRun } = useCommand('native_start_google_unlink');
  const { run: discordUnlinkRun } = useCommand('native_confirm_discord_unlink');
  const { run: googleUnlinkRun } = useCommand('native_confirm_google_unlink');

  // The cancels of every command whose answer belongs to one sign-in flow.
  const flowCancels = [
    restoreCancel,
    loginCancel,
    registerCancel,
    verifyCancel,
    resetCancel,
    usernameCancel,
    logoutCancel,
    forgetCancel,
    refreshCancel,
    discordStartCancel,
    discordCompleteCancel,
    googleStartCancel,
    googleCompleteCancel,
  ];
  const cancels = useRef(flowCancels);
  cancels.current = flowCancels;

  const newFlow = useCallback(() => {
    window.clearTimeout(retryTimer.current);
    for (const cancel of cancels.current) cancel();
  }, []);

  const clearSignInExpectations = useCallback(() => {
    expects.current.discord = false;
    expects.current.google = false;
  }, []);

  const forgetCredentials = useCallback(() => {
    pending.current = null;
    setCodeEmail(null);
  }, []);

  const applyAccount = useCallback(
    (next: NativeAccount) => {
      const now = Date.now();
      lastCheck.current = now;
      // A signed-in player expects no sign-in event: a stray deep link must not replace the session.
      clearSignInExpectations();
      setAccount(next);
      setAuthError(null);
      setCheck({ checkedAt: now, refreshing: false, error: null });
      setStatus(next.needsUsername ? 'awaitingUsername' : 'signedIn');
    },
    [clearSignInExpectations],
  );

  const applyVerification = useCallback(
    (answer: VerificationAnswer) => {
      if (!answer.approvalRequired) {
        applyAccount(answer.account);
        return;
      }
      const now = Date.now();
      lastCheck.current = now;
      setAccount(answer.account);
      setCheck({ checkedAt: now, refreshing: false, error: null });
      setStatus('pendingApproval');
    },
    [applyAccount],
  );

  const signOutLocally = useCallback(() => {
    forgetCredentials();
    setAccount(null);
    setAuthError(null);
    setCheck(NO_CHECK);
    setStatus('signedOut');
  }, [forgetCredentials]);

  const retrySavedSession = useCallback(() => {
    newFlow();
    setStatus('checking');
    setAuthError(null);
    setAccount(null);
    forgetCredentials();
    setCheck(NO_CHECK);
    const attempt = (n: number) => {
      void restoreRun({ serverId: sid }).then((outcome) => {
        if (outcome.status === 'dropped') return;
        if (outcome.status === 'ok') {
          if (outcome.value) applyAccount(outcome.value);
          else setStatus('signedOut');
          return;
        }
        const english = englishErrorText(outcome.error);
        if (mentions(english, RETRY_WORDS) && n < RESTORE_WAITS_MS.length) {
          retryTimer.current = window.setTimeout(() => attempt(n + 1), RESTORE_WAITS_MS[n]);
          return;
        }
        setAuthError(authErrorText(outcome.error));
        setStatus(mentions(english, RESTORE_SIGN_OUT_WORDS) ? 'signedOut' : 'restoreFailed');
      });
    };
    attempt(0);
  }, [newFlow, forgetCredentials, restoreRun, sid, applyAccount]);

  // The saved session of each server is restored when it is selected; a local server waits until
  // its warning has been accepted, and nothing is sent to it before. Nothing is restored before the
  // server list has been read (the selected server is not known yet), and each key is handled once:
  // a restore rotates the refresh token, so a second one at start would only cost a refresh.
  const serverKey = ready ? `${serverId ?? ''}${needsAck ? ':warning' : ''}` : null;
  const handledKey = useRef<string | null>(null);
  useEffect(() => {
    if (serverKey === null || serverKey === handledKey.current) return;
    handledKey.current = serverKey;
    if (needsAck) {
      newFlow();
      clearSignInExpectations();
      setAccount(null);
      forgetCredentials();
      setAuthError(null);
      setCheck(NO_CHECK);
      setStatus('needsServerConsent');
      return;
    }
    retrySavedSession();
  }, [serverKey, needsAck, newFlow, clearSignInExpectations, forgetCredentials, retrySavedSession]);

  useEffect(() => () => window.clearTimeout(retryTimer.current), []);

  const refreshAccount = useCallback(async (): Promise<NativeAccount | null> => {
    if (live.current.status !== 'signedIn' || !live.current.account?.userId || refreshRunning.current) return null;
    refreshRunning.current = true;
    setCheck((c) => ({ ...c, refreshing: true, error: null }));
    try {
      const outcome = await refreshRun({ serverId: sid });
      if (outcome.status === 'ok') {
        applyAccount(outcome.value);
        return outcome.value;
      }
      if (outcome.status === 'error') {
        if (mentions(englishErrorText(outcome.error), CHECK_SIGN_OUT_WORDS)) {
          setAccount(null);
          setAuthError(authErrorText(outcome.error));
          setCheck(NO_CHECK);
          setStatus('signedOut');
        } else {
          const now = Date.now();
          lastCheck.current = now;
          setCheck({ checkedAt: now, refreshing: false, error: authErrorText(outcome.error) });
        }
      } else {
        setCheck((c) => ({ ...c, refreshing: false }));
      }
      return null;
    } finally {
      refreshRunning.current = false;
    }
  }, [refreshRun, sid, applyAccount]);

  // While signed in, the account is re-read on a timer, on focus and when the page shows again.
  const userId = account?.userId;
  useEffect(() => {
    if (status !== 'signedIn' || !userId) return;
    const due = () => {
      if (document.visibilityState === 'hidden') return;
      if (Date.now() - lastCheck.current < ACCOUNT_CHECK_MIN_GAP_MS) return;
      void refreshAccount();
    };
    const timer = window.setInterval(due, ACCOUNT_CHECK_INTERVAL_MS);
    window.addEventListener('focus', due);
    document.addEventListener('visibilitychange', due);
    return () => {
      window.clearInterval(timer);
      window.removeEventListener('focus', due);
      document.removeEventListener('visibilitychange', due);
    };
  }, [status, userId, refreshAccount]);

  const login = useCallback(
    async (email: string, password: string) => {
      clearSignInExpectations();
      newFlow();
      const outcome = await loginRun({ serverId: sid, email, password });
      if (outcome.status === 'ok') applyAccount(outcome.value);
      if (outcome.status !== 'error') return;
      if (live.current.officialNetwork && authErrorCode(outcome.error) === 'AUTH_EMAIL_UNVERIFIED') {
        pending.current = { email, password };
        setCodeEmail(email);
        setStatus('awaitingEmailCode');
        return;
      }
      throw outcome.error;
    },
    [clearSignInExpectations, newFlow, loginRun, sid, applyAccount],
  );

  const register = useCallback(
    async (email: string, password: string, consent?: NativeConsentInput, displayName?: string) => {
      clearSignInExpectations();
      newFlow();
      const outcome = await registerRun({
        serverId: sid,
        email,
        password,
        ...(consent ? { consent } : {}),
        ...(displayName !== undefined ? { displayName } : {}),
      });
      if (outcome.status === 'error') throw outcome.error;
      if (outcome.status === 'dropped') return;
      if (outcome.value.verificationRequired) {
        pending.current = { email, password };
        setCodeEmail(email);
        setStatus('awaitingEmailCode');
        return;
      }
      const now = Date.now();
      lastCheck.current = now;
      setAccount(outcome.value.account ?? null);
      setCheck({ checkedAt: now, refreshing: false, error: null });
      setStatus('pendingApproval');
    },
    [clearSignInExpectations, newFlow, registerRun, sid],
  );

  const verifyEmailCode = useCallback(
    async (code: string) => {
      const kept = pending.current;
      if (!kept) return;
      newFlow();
      const outcome = await verifyRun({ serverId: sid, email: kept.email, password: kept.password, code });
      if (outcome.status === 'error') throw outcome.error;
      if (outcome.status === 'dropped') return;
      forgetCredentials();
      applyVerification(outcome.value);
    },
    [newFlow, verifyRun, sid, forgetCredentials, applyVerification],
  );

  const resendEmailCode = useCallback(async () => {
    const kept = pending.current;
    if (!kept) return;
    const outcome = await resendRun({ serverId: sid, email: kept.email });
    if (outcome.status === 'error') throw outcome.error;
  }, [resendRun, sid]);

  const startPasswordReset = useCallback(() => {
    clearSignInExpectations();
    newFlow();
    forgetCredentials();
    setAuthError(null);
    setStatus('passwordReset');
  }, [clearSignInExpectations, newFlow, forgetCredentials]);

  const sendPasswordResetCode = useCallback(
    async (email: string) => {
      const outcome = await forgotRun({ serverId: sid, email });
      if (outcome.status === 'error') throw outcome.error;
    },
    [forgotRun, sid],
  );

  const completePasswordReset = useCallback(
    async (email: string, code: string, newPassword: string) => {
      newFlow();
      const outcome = await resetRun({ serverId: sid, email, code, newPassword });
      if (outcome.status === 'error') throw outcome.error;
      if (outcome.status === 'ok') applyVerification(outcome.value);
    },
    [newFlow, resetRun, sid, applyVerification],
  );

  const backToSignIn = useCallback(() => {
    newFlow();
    forgetCredentials();
    setAuthError(null);
    setStatus('signedOut');
  }, [newFlow, forgetCredentials]);

  const setUsername = useCallback(
    async (username: string) => {
      newFlow();
      const outcome = await usernameRun({ serverId: sid, username });
      if (outcome.status === 'error') throw outcome.error;
      if (outcome.status === 'ok') applyAccount(outcome.value);
    },
    [newFlow, usernameRun, sid, applyAccount],
  );

  const logout = useCallback(async () => {
    clearSignInExpectations();
    newFlow();
    const outcome = await logoutRun({ serverId: sid });
    if (outcome.status === 'dropped') return;
    if (outcome.status === 'error' && (await forgetRun({ serverId: sid })).status === 'dropped') return;
    signOutLocally();
  }, [clearSignInExpectations, newFlow, logoutRun, forgetRun, sid, signOutLocally]);

  const forgetSavedSession = useCallback(async () => {
    clearSignInExpectations();
    newFlow();
    if ((await forgetRun({ serverId: sid })).status === 'dropped') return;
    signOutLocally();
  }, [clearSignInExpectations, newFlow, forgetRun, sid, signOutLocally]);

  const startDiscordLogin = useCallback(async () => {
    expects.current.discord = true;
    newFlow();
    setAuthError(null);
    setStatus('awaitingDiscord');
    const outcome = await discordStartRun();
    if (outcome.status !== 'error') return;
    clearSignInExpectations();
    // The sign-in screen shows the refusal again once it is back.
    setAuthError(authErrorText(outcome.error));
    setStatus('signedOut');
    throw outcome.error;
  }, [newFlow, discordStartRun, clearSignInExpectations]);

  const startGoogleLogin = useCallback(async () => {
    expects.current.google = true;
    expects.current.discord = false;
    newFlow();
    setAuthError(null);
    setStatus('awaitingGoogle');
    const outcome = await googleStartRun();
    if (outcome.status !== 'error') return;
    expects.current.google = false;
    setAuthError(authErrorText(outcome.error));
    setStatus('signedOut');
    throw outcome.error;
  }, [newFlow, googleStartRun]);

  const cancelGoogleLogin = useCallback(() => {
    expects.current.google = false;
    newFlow();
    call('native_cancel_google').catch(() => {});
    setAuthError(null);
    setStatus('signedOut');
  }, [newFlow]);

  const linkDiscord = useCallback(async () => {
    setDiscordLinkNotice(null);
    const outcome = await discordLinkRun();
    if (outcome.status === 'error') throw outcome.error;
  }, [discordLinkRun]);

  const linkGoogle = useCallback(async () => {
    setGoogleLinkNotice(null);
    expects.current.googleLink = true;
    const outcome = await googleLinkRun();
    if (outcome.status !== 'error') return;
    expects.current.googleLink = false;
    throw outcome.error;
  }, [googleLinkRun]);

  const startUnlink = useCallback(
    async (run: typeof discordUnlinkStartRun, clearNotice: () => void): Promise<UnlinkStarted> => {
      clearNotice();
      const outcome = await run();
      if (outcome.status === 'ok') return outcome.value;
      throw outcome.status === 'error' ? outcome.error : 'dropped';
    },
    [],
  );
  const startDiscordUnlink = useCallback(
    () => startUnlink(discordUnlinkStartRun, () => setDiscordLinkNotice(null)),
    [startUnlink, discordUnlinkStartRun],
  );
  const startGoogleUnlink = useCallback(
    () => startUnlink(googleUnlinkStartRun, () => setGoogleLinkNotice(null)),
    [startUnlink, googleUnlinkStartRun],
  );

  const confirmUnlink = useCallback(
    async (run: typeof discordUnlinkRun, proof: UnlinkProof) => {
      const outcome = await run(unlinkArgs(proof));
      if (outcome.status === 'error') throw outcome.error;
      if (outcome.status === 'ok') applyAccount(outcome.value);
    },
    [applyAccount],
  );
  const confirmDiscordUnlink = useCallback(
    (proof: UnlinkProof) => confirmUnlink(discordUnlinkRun, proof),
    [confirmUnlink, discordUnlinkRun],
  );
  const confirmGoogleUnlink = useCallback(
    (proof: UnlinkProof) => confirmUnlink(googleUnlinkRun, proof),
    [confirmUnlink, googleUnlinkRun],
  );

  const dismissDiscordLinkNotice = useCallback(() => setDiscordLinkNotice(null), []);
  const dismissGoogleLinkNotice = useCallback(() => setGoogleLinkNotice(null), []);

  // The eight sign-in and linking events; each counts only on the official network, and a sign-in
  // event only while its flow expects it and nobody is signed in.
  useEffect(() => {
    const official = () => live.current.officialNetwork;
    const signInExpected = (which: 'discord' | 'google') =>
      official() && expects.current[which] && live.current.account === null;
    const failSignIn = (error: unknown) => {
      setAuthError(authErrorText(error));
      setStatus('signedOut');
    };
    const finishSignIn = (answer: Promise<{ status: string; value?: NativeAccount; error?: string }>) => {
      void answer.then((outcome) => {
        if (outcome.status === 'ok' && outcome.value) applyAccount(outcome.value);
        else if (outcome.status === 'error') failSignIn(outcome.error);
      });
    };
    const beginSignIn = () => {
      newFlow();
      setAuthError(null);
      setStatus('checking');
    };
    const stops = [
      listen('discord-auth-complete', (payload) => {
        if (!signInExpected('discord') || typeof payload !== 'string') return;
        clearSignInExpectations();
        beginSignIn();
        finishSignIn(discordCompleteRun({ code: payload }));
      }),
      listen('discord-auth-error', (payload) => {
        if (!signInExpected('discord')) return;
        clearSignInExpectations();
        newFlow();
        failSignIn(new LauncherApiError(eventCode(payload), t('auth.discord.incomplete')));
      }),
      listen('google-auth-callback', (payload) => {
        const args = callbackArgs(payload);
        if (!signInExpected('google') || !args) return;
        expects.current.google = false;
        beginSignIn();
        finishSignIn(googleCompleteRun(args));
      }),
      listen('google-auth-error', (payload) => {
        if (!signInExpected('google')) return;
        expects.current.google = false;
        newFlow();
        failSignIn(new LauncherApiError(eventCode(payload), t('auth.google.incomplete')));
      }),
      listen('google-link-callback', (payload) => {
        const args = callbackArgs(payload);
        if (!official() || !expects.current.googleLink || !args) return;
        expects.current.googleLink = false;
        void googleLinkCompleteRun(args).then((outcome) => {
          if (outcome.status === 'ok') {
            applyAccount(outcome.value);
            setGoogleLinkNotice({ tone: 'ok', text: t('account.google.linkDone') });
          } else if (outcome.status === 'error') {
            const text = googleLinkErrorText(authErrorCode(outcome.error) ?? '', authErrorText(outcome.error));
            setGoogleLinkNotice({ tone: 'error', text });
          }
        });
      }),
      listen('google-link-error', (payload) => {
        if (!official() || !expects.current.googleLink) return;
        expects.current.googleLink = false;
        setGoogleLinkNotice({ tone: 'error', text: googleLinkErrorText(eventCode(payload)) });
      }),
      listen('discord-link-done', () => {
        if (!official()) return;
        setDiscordLinkNotice({ tone: 'ok', text: t('account.discord.linkDone') });
        if (live.current.account === null) return;
        void linkRefreshRun({ serverId: sid }).then((outcome) => {
          if (outcome.status === 'ok' && live.current.officialNetwork && live.current.account !== null)
            applyAccount(outcome.value);
        });
      }),
      listen('discord-link-error', (payload) => {
        if (!official()) return;
        setDiscordLinkNotice({ tone: 'error', text: discordLinkErrorText(eventCode(payload)) });
      }),
    ];
    return () => {
      for (const stop of stops) stop();
    };
  }, [
    applyAccount,
    clearSignInExpectations,
    newFlow,
    discordCompleteRun,
    googleCompleteRun,
    googleLinkCompleteRun,
    linkRefreshRun,
    sid,
  ]);

  const value = useMemo<AuthValue>(
    () => ({
      status,
      serverId,
      account,
      authError,
      accountCheckedAt: check.checkedAt,
      accountRefreshing: check.refreshing,
      accountRefreshError: check.error,
      refreshAccount,
      login,
      register,
      logout,
      startDiscordLogin,
      setUsername,
      retrySavedSession,
      forgetSavedSession,
      codeEmail,
      verifyEmailCode,
      resendEmailCode,
      startPasswordReset,
      sendPasswordResetCode,
      completePasswordReset,
      backToSignIn,
      discordLinkNotice,
      linkDiscord,
      startDiscordUnlink,
      confirmDiscordUnlink,
      dismissDiscordLinkNotice,
      startGoogleLogin,
      cancelGoogleLogin,
      googleLinkNotice,
      linkGoogle,
      startGoogleUnlink,
      confirmGoogleUnlink,
      dismissGoogleLinkNotice,
    }),
    [
      status,
      serverId,
      account,
      authError,
      check,
      refreshAccount,
      login,
      register,
      logout,
      startDiscordLogin,
      setUsername,
      retrySavedSession,
      forgetSavedSession,
      codeEmail,
      verifyEmailCode,
      resendEmailCode,
      startPasswordReset,
      sendPasswordResetCode,
      completePasswordReset,
      backToSignIn,
      discordLinkNotice,
      linkDiscord,
      startDiscordUnlink,
      confirmDiscordUnlink,
      dismissDiscordLinkNotice,
      startGoogleLogin,
      cancelGoogleLogin,
      googleLinkNotice,
      linkGoogle,
      startGoogleUnlink,
      confirmGoogleUnlink,
      dismissGoogleLinkNotice,
    ],
  );

  return <AuthContext.Provider value={value}>{children}</AuthContext.Provider>;
}

export function useAuth(): AuthValue {
  const value = useContext(AuthContext);
  if (!value) throw new Error('useAuth must be used within AuthProvider');
  return value;
}
