// The legal consent and the deletion state of the account signed in on the official network, and
// the consent gate the screen chooser reads. Each status is kept with the "<server>|<user>" key it
// was read for and counts only while that key is current; a local server never gates.

import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import type { ConsentStatusView, DeletionStatusView } from '../../native/types';
import { useCommand } from '../../native/useCommand';
import { useServers } from '../servers';
import { useAuth } from './AuthProvider';
import { authErrorText } from './errorTexts';

export type ConsentGate = 'checking' | 'failed' | 'accept' | 'open';

interface Slot<T> {
  key: string | null;
  value: T | null;
  error: string | null;
}

export interface AccountRulesValue {
  gate: ConsentGate;
  consent: ConsentStatusView | null;
  consentError: string | null;
  retryConsent: () => void;
  acceptConsent: (termsVersion: string, privacyVersion: string) => Promise<void>;
  deletion: DeletionStatusView | null;
  deletionChecking: boolean;
  deactivatedUntil: string | null;
  deletionBusy: boolean;
  reloadDeletion: () => Promise<DeletionStatusView | null>;
  requestDeletion: (confirmUsername: string) => Promise<void>;
  restoreAccount: () => Promise<void>;
}

const EMPTY_SLOT: Slot<never> = { key: null, value: null, error: null };

const AccountRulesContext = createContext<AccountRulesValue | null>(null);

export function AccountRulesProvider({ children }: { children: ReactNode }) {
  const { status, account } = useAuth();
  const { serverId, officialNetwork } = useServers();
  const sid = serverId ?? undefined;
  const key = status === 'signedIn' && account && officialNetwork ? `${serverId ?? ''}|${account.userId ?? ''}` : null;

  const [consentSlot, setConsentSlot] = useState<Slot<ConsentStatusView>>(EMPTY_SLOT);
  const [deletionSlot, setDeletionSlot] = useState<Slot<DeletionStatusView>>(EMPTY_SLOT);
  const [reloads, setReloads] = useState(0);
  const [deletionBusy, setDeletionBusy] = useState(false);

  const consentRead = useCommand('native_consent_status');
  const deletionRead = useCommand('native_deletion_status');
  const acceptCmd = useCommand('native_accept_consent');
  const deletionReload = useCommand('native_deletion_status');
  const requestCmd = useCommand('native_request_deletion');
  const cancelCmd = useCommand('native_cancel_deletion');

  const runConsent = consentRead.run;
  const runDeletion = deletionRead.run;
  useEffect(() => {
    if (key === null) return;
    void runConsent({ serverId: sid }).then((outcome) => {
      if (outcome.status === 'ok') setConsentSlot({ key, value: outcome.value, error: null });
      if (outcome.status === 'error') setConsentSlot({ key, value: null, error: authErrorText(outcome.error) });
    });
    void runDeletion({ serverId: sid }).then((outcome) => {
      if (outcome.status === 'ok') setDeletionSlot({ key, value: outcome.value, error: null });
      if (outcome.status === 'error') setDeletionSlot({ key, value: null, error: authErrorText(outcome.error) });
    });
  }, [key, reloads, runConsent, runDeletion, sid]);

  const counts = <T,>(slot: Slot<T>) => key !== null && slot.key === key;
  const consent = counts(consentSlot) ? consentSlot.value : null;
  const consentError = counts(consentSlot) ? consentSlot.error : null;
  const deletion = counts(deletionSlot) ? deletionSlot.value : null;
  const deletionChecking = key !== null && !counts(deletionSlot);

  let gate: ConsentGate = 'open';
  if (key !== null) {
    if (consent) gate = consent.supported && !consent.upToDate ? 'accept' : 'open';
    else if (consentError) gate = 'failed';
    else gate = 'checking';
  }

  const retryConsent = useCallback(() => {
    setConsentSlot({ key, value: null, error: null });
    setReloads((n) => n + 1);
  }, [key]);

  const runAccept = acceptCmd.run;
  const acceptConsent = useCallback(
    async (termsVersion: string, privacyVersion: string) => {
      const outcome = await runAccept({ serverId: sid, termsVersion, privacyVersion, ageConfirmed: true });
      if (outcome.status === 'error') throw outcome.error;
      if (outcome.status === 'ok') setConsentSlot({ key, value: outcome.value, error: null });
    },
    [runAccept, sid, key],
  );

  const runReload = deletionReload.run;
  const reloadDeletion = useCallback(async () => {
    if (key === null) return null;
    const outcome = await runReload({ serverId: sid });
    if (outcome.status === 'error') throw outcome.error;
    if (outcome.status === 'dropped') return null;
    setDeletionSlot({ key, value: outcome.value, error: null });
    return outcome.value;
  }, [key, runReload, sid]);

  // Both deletion changes answer the new deletion status, which replaces the one shown.
  const changeDeletion = useCallback(
    async (send: () => Promise<{ status: string; value?: DeletionStatusView; error?: string }>) => {
      setDeletionBusy(true);
      try {
        const outcome = await send();
        if (outcome.status === 'error') throw outcome.error;
        if (outcome.status === 'ok' && outcome.value) setDeletionSlot({ key, value: outcome.value, error: null });
      } finally {
        setDeletionBusy(false);
      }
    },
    [key],
  );
  const runRequest = requestCmd.run;
  const runCancel = cancelCmd.run;
  const requestDeletion = useCallback(
    (confirmUsername: string) => changeDeletion(() => runRequest({ serverId: sid, confirmUsername })),
    [changeDeletion, runRequest, sid],
  );
  const restoreAccount = useCallback(
    () => changeDeletion(() => runCancel({ serverId: sid })),
    [changeDeletion, runCancel, sid],
  );

  const value = useMemo<AccountRulesValue>(
    () => ({
      gate,
      consent,
      consentError,
      retryConsent,
      acceptConsent,
      deletion,
      deletionChecking,
      deactivatedUntil: deletion?.request?.scheduledFor ?? null,
      deletionBusy,
      reloadDeletion,
      requestDeletion,
      restoreAccount,
    }),
    [
      gate,
      consent,
      consentError,
      retryConsent,
      acceptConsent,
      deletion,
      deletionChecking,
      deletionBusy,
      reloadDeletion,
      requestDeletion,
      restoreAccount,
    ],
  );
  return <AccountRulesContext.Provider value={value}>{children}</AccountRulesContext.Provider>;
}

export function useAccountRules(): AccountRulesValue {
  const value = useContext(AccountRulesContext);
  if (!value) throw new Error('useAccountRules must be used within AccountRulesProvider');
  return value;
}
