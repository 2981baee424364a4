// Chooses the one screen to show from the sign-in status and, once signed in, the consent gate.

import { useState } from 'react';
import { useI18n } from '../i18n/runtime';
import {
  ConsentFailedCard,
  ConsentScreen,
  EmailCodeScreen,
  PasswordResetScreen,
  RegisterScreen,
  SignInScreen,
  StatusCard,
  UsernameScreen,
  useAccountRules,
  useAuth,
} from '../features/auth';
import { userFacingError } from '../i18n/nativeText';
import { LauncherUpdates } from '../features/runtime';
import { useServers } from '../features/servers';
import { SignedInShell } from './AppShell';

function LocalServerCard() {
  const { t } = useI18n();
  const { selected, openWarning, select } = useServers();
  const [error, setError] = useState<string | null>(null);
  const server = selected?.name || t('common.thisServer');
  return (
    <StatusCard
      title={t('auth.status.localTitle')}
      text={t('auth.status.localBody', { server })}
      actions={[
        { label: t('auth.status.readWarning'), run: () => selected && openWarning(selected.id), variant: 'primary' },
        {
          label: t('auth.status.useOfficial'),
          run: () => {
            setError(null);
            select('official').catch((failure: unknown) => {
              const text = typeof failure === 'string' ? failure : failure instanceof Error ? failure.message : '';
              setError(text.trim() ? userFacingError(text) : t('error.switchServer'));
            });
          },
        },
      ]}
    >
      {error && (
        <p className="feedback bad" role="alert">
          {error}
        </p>
      )}
    </StatusCard>
  );
}

// Every screen, signed in or not, also carries the launcher update checks and their toast.
export function AuthGate() {
  return (
    <>
      <GateScreen />
      <LauncherUpdates />
    </>
  );
}

function GateScreen() {
  const { t } = useI18n();
  const { status, authError, retrySavedSession, forgetSavedSession, cancelGoogleLogin } = useAuth();
  const { gate } = useAccountRules();
  const { officialNetwork, selected } = useServers();
  const [registering, setRegistering] = useState(false);
  const server = selected?.name || t('common.theServer');

  switch (status) {
    case 'needsServerConsent':
      return <LocalServerCard />;
    case 'checking':
      return (
        <StatusCard
          title={t('auth.status.restoring')}
          text={officialNetwork ? t('auth.status.contactingNetwork') : t('auth.status.contactingServer', { server })}
          busy
        />
      );
    case 'awaitingDiscord':
      return <StatusCard title={t('auth.status.discordTitle')} text={t('auth.status.discordBody')} busy />;
    case 'awaitingGoogle':
      return (
        <StatusCard
          title={t('auth.status.googleTitle')}
          text={t('auth.status.discordBody')}
          busy
          actions={[{ label: t('common.cancel'), run: cancelGoogleLogin }]}
        />
      );
    case 'restoreFailed':
      return (
        <StatusCard
          title={t('auth.status.savedTitle')}
          text={
            authError || (officialNetwork ? t('auth.status.savedNetwork') : t('auth.status.savedServer', { server }))
          }
          actions={[
            { label: t('common.retry'), run: retrySavedSession, variant: 'primary' },
            { label: t('auth.status.signInAgain'), run: () => void forgetSavedSession() },
          ]}
        />
      );
    case 'awaitingUsername':
      return <UsernameScreen />;
    case 'pendingApproval':
      return (
        <StatusCard
          title={t('auth.status.requestTitle')}
          text={officialNetwork ? t('auth.status.requestNetwork') : t('auth.status.requestServer', { server })}
          actions={[{ label: t('common.backToSignIn'), run: () => void forgetSavedSession() }]}
        />
      );
    case 'awaitingEmailCode':
      return <EmailCodeScreen onBack={() => setRegistering(false)} />;
    case 'passwordReset':
      return <PasswordResetScreen />;
    case 'signedIn':
      if (gate === 'checking')
        return <StatusCard title={t('auth.status.checkingTitle')} text={t('auth.status.checkingBody')} busy />;
      if (gate === 'failed') return <ConsentFailedCard />;
      if (gate === 'accept') return <ConsentScreen />;
      return <SignedInShell />;
    default:
      return registering ? (
        <RegisterScreen onSignIn={() => setRegistering(false)} />
      ) : (
        <SignInScreen onCreateAccount={() => setRegistering(true)} />
      );
  }
}
