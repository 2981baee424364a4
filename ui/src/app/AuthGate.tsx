// Chooses the one screen to show from the sign-in status and the consent gate. The sign-in,
// registration and account screens join with their features; until then each status shows a
// status card in the sign-in layout.

import { useI18n } from '../i18n/runtime';
import { AuthCard, AuthLayout } from '../components/AuthLayout';
import { BrandMark } from '../components/BrandMark';
import { Button } from '../components/Button';
import { useAccountRules, useAuth, type AuthStatus } from '../features/auth';
import { SignedInShell } from './AppShell';

function StatusCard({
  title,
  busy,
  action,
}: {
  title: string;
  busy?: boolean;
  action?: { label: string; run: () => void };
}) {
  return (
    <AuthLayout>
      <AuthCard
        className="status-card"
        title={title}
        icon={
          <div className="status-mark">
            <BrandMark title={null} size={64} />
          </div>
        }
      >
        {busy && <div className="loader-bar" role="progressbar" aria-label={title} />}
        {action && (
          <div className="status-actions single">
            <Button variant="secondary" onClick={action.run}>
              {action.label}
            </Button>
          </div>
        )}
      </AuthCard>
    </AuthLayout>
  );
}

function SignInScreen() {
  const { t } = useI18n();
  return (
    <AuthLayout>
      <AuthCard title={t('common.signIn')} />
    </AuthLayout>
  );
}

const BUSY: AuthStatus[] = ['checking', 'awaitingDiscord', 'awaitingGoogle'];

export function AuthGate() {
  const { t } = useI18n();
  const { status, restore } = useAuth();
  const { gate } = useAccountRules();

  if (status === 'signedIn') {
    if (gate === 'open') return <SignedInShell />;
    if (gate === 'failed')
      return <StatusCard title={t('error.genericRetry')} action={{ label: t('common.retry'), run: restore }} />;
    return <StatusCard title={t('common.loading')} busy />;
  }
  if (BUSY.includes(status)) return <StatusCard title={t('common.loading')} busy />;
  if (status === 'restoreFailed') {
    return <StatusCard title={t('error.genericRetry')} action={{ label: t('common.retry'), run: restore }} />;
  }
  return <SignInScreen />;
}
