// The account page: profile and status, the Google and Discord links, the terms, deletion and
// sign-out. Every text from the account server is shown as text, never read as markup.

import { useState, type FormEvent, type ReactNode } from 'react';
import { Banner } from '../../components/Banner';
import { Button } from '../../components/Button';
import { SubPage, revealStyle } from '../../components/SubPage';
import { IconCheck, IconDiscord, IconGoogle, IconRefresh, IconSignOut, IconWarning } from '../../components/icons';
import { useI18n, type TextKey } from '../../i18n/runtime';
import type { NativeAccount, UnlinkStarted } from '../../native/types';
import { useLegalDocumentDialog } from '../legal';
import { useServers } from '../servers';
import { useAccountRules } from './AccountRulesProvider';
import { DeactivationBanner, DeleteAccountDialog, deactivationText, formatLegalDay } from './AccountViews';
import { useAuth, type LinkNotice, type UnlinkProof } from './AuthProvider';
import { authErrorText, unlinkErrorText, type LinkProvider } from './errorTexts';
import { CODE_LENGTH, isCompleteCode } from './formRules';
import { CodeField, FormBanner, PasswordField, useFormAction, useResendCooldown } from './formParts';

const DEFAULT_HOLD_DAYS = 30;

function Section({
  icon,
  tone,
  title,
  children,
  actions,
}: {
  icon: ReactNode;
  tone?: 'good' | 'warn' | 'bad';
  title: string;
  children?: ReactNode;
  actions?: ReactNode;
}) {
  return (
    <div className="section">
      <div className="section-row">
        <div className="section-head">
          <span className={tone ? `section-icon ${tone}` : 'section-icon'}>{icon}</span>
          <div className="min-w-0">
            <h3 className="section-title">{title}</h3>
            {children}
          </div>
        </div>
        {actions && <div className="section-actions">{actions}</div>}
      </div>
    </div>
  );
}

function statusTitle(account: NativeAccount): { key: TextKey; good: boolean } {
  if (account.status === 'banned') return { key: 'account.status.banned', good: false };
  if (account.status === 'disabled') return { key: 'account.status.disabled', good: false };
  if (account.approvalStatus === 'pending') return { key: 'account.status.pending', good: false };
  if (account.approvalStatus === 'rejected') return { key: 'account.status.rejected', good: false };
  if (account.status === 'active' && account.approvalStatus === 'approved')
    return { key: 'account.status.approved', good: true };
  return { key: 'account.status.unavailable', good: false };
}

export function formatClockTime(time: number, formatDate: ReturnType<typeof useI18n>['formatDate']): string {
  return formatDate(time, { hour: 'numeric', minute: '2-digit' });
}

function StatusSection({ account }: { account: NativeAccount }) {
  const { t, formatDate } = useI18n();
  const { accountCheckedAt, accountRefreshing, accountRefreshError, refreshAccount } = useAuth();
  const { key, good } = statusTitle(account);
  const line = accountRefreshing
    ? t('account.status.refreshing')
    : accountRefreshError
      ? t('account.status.refreshFailed')
      : accountCheckedAt !== null
        ? t('account.status.confirmedAt', { time: formatClockTime(accountCheckedAt, formatDate) })
        : t('account.status.waiting');
  return (
    <Section
      icon={good ? <IconCheck /> : <IconWarning />}
      tone={good ? 'good' : 'warn'}
      title={t(key)}
      actions={
        <Button
          variant="secondary"
          size="sm"
          loading={accountRefreshing}
          loadingLabel={t('account.status.refreshButton')}
          onClick={() => void refreshAccount()}
        >
          <IconRefresh />
          {t('account.status.refresh')}
        </Button>
      }
    >
      <p className="section-desc">{line}</p>
      {accountRefreshError && !accountRefreshing && (
        <p className="feedback bad" role="alert">
          {accountRefreshError}
        </p>
      )}
    </Section>
  );
}

function UnlinkPasswordForm({
  confirm,
  onDone,
  onCancel,
  provider,
}: {
  confirm: (proof: UnlinkProof) => Promise<void>;
  onDone: () => void;
  onCancel: () => void;
  provider: LinkProvider;
}) {
  const { t } = useI18n();
  const [password, setPassword] = useState('');
  const action = useFormAction<'confirm'>((failure) => unlinkErrorText(failure, provider));
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!password) {
      action.setError(t('account.unlink.passwordIncomplete'));
      return;
    }
    const sent = password;
    setPassword('');
    if (await action.run('confirm', () => confirm({ password: sent }))) onDone();
  };
  return (
    <form className="unlink-form" noValidate onSubmit={(e) => void submit(e)}>
      <p className="section-desc">{t('account.unlink.passwordPrompt')}</p>
      <FormBanner error={action.error} />
      <PasswordField
        autoFocus
        value={password}
        disabled={action.busy !== null}
        onChange={(e) => setPassword(e.target.value)}
      />
      <div className="section-actions">
        <Button variant="secondary" size="sm" disabled={action.busy !== null} onClick={onCancel}>
          {t('common.cancel')}
        </Button>
        <Button
          type="submit"
          size="sm"
          variant="danger"
          loading={action.busy !== null}
          loadingLabel={t('account.discord.unlinking')}
        >
          {t('account.discord.confirmUnlink')}
        </Button>
      </div>
    </form>
  );
}

function UnlinkCodeForm({
  provider,
  email,
  confirm,
  restart,
  onDone,
  onCancel,
}: {
  provider: LinkProvider;
  email: string;
  confirm: (proof: UnlinkProof) => Promise<void>;
  restart: () => Promise<void>;
  onDone: () => void;
  onCancel: () => void;
}) {
  const { t } = useI18n();
  const [code, setCode] = useState('');
  const [notice, setNotice] = useState<string | null>(null);
  const cooldown = useResendCooldown();
  const action = useFormAction<'confirm' | 'resend'>((failure) => unlinkErrorText(failure, provider));
  const { busy } = action;
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    setNotice(null);
    if (!isCompleteCode(code)) {
      action.setError(t('account.discord.codeIncomplete'));
      return;
    }
    if (await action.run('confirm', () => confirm({ code }))) onDone();
  };
  const resend = async () => {
    setNotice(null);
    if (await action.run('resend', restart)) {
      cooldown.restart();
      setNotice(t('account.discord.newCodeSent', { email }));
    }
  };
  return (
    <form className="unlink-form" noValidate onSubmit={(e) => void submit(e)}>
      <p className="section-desc">{t(`account.${provider}.enterCode`, { email })}</p>
      <FormBanner error={action.error} notice={notice} />
      <CodeField
        label={t('account.discord.codeLabel', { count: CODE_LENGTH })}
        value={code}
        onChange={setCode}
        disabled={busy !== null}
      />
      <div className="section-actions">
        <Button variant="secondary" size="sm" disabled={busy !== null} onClick={onCancel}>
          {t('common.cancel')}
        </Button>
        <Button
          variant="secondary"
          size="sm"
          loading={busy === 'resend'}
          loadingLabel={t('account.discord.sendingNewCode')}
          disabled={busy !== null || cooldown.remaining > 0}
          onClick={() => void resend()}
        >
          {cooldown.remaining > 0 ? t('auth.code.resendIn', { seconds: cooldown.remaining }) : t('auth.code.resend')}
        </Button>
        <Button
          type="submit"
          size="sm"
          variant="danger"
          loading={busy === 'confirm'}
          loadingLabel={t('account.discord.unlinking')}
          disabled={busy !== null}
        >
          {t('account.discord.confirmUnlink')}
        </Button>
      </div>
    </form>
  );
}

interface ProviderActions {
  link: () => Promise<void>;
  startUnlink: () => Promise<UnlinkStarted>;
  confirmUnlink: (proof: UnlinkProof) => Promise<void>;
  notice: LinkNotice | null;
  dismissNotice: () => void;
}

function ProviderLinkSection({
  provider,
  link,
  name,
  actions,
}: {
  provider: LinkProvider;
  link: { linked: boolean } | null | undefined;
  name: string | null | undefined;
  actions: ProviderActions;
}) {
  const { t } = useI18n();
  const key = (k: string) => `account.${provider}.${k}` as TextKey;
  const [started, setStarted] = useState<UnlinkStarted | null>(null);
  const [hint, setHint] = useState(false);
  const [unlinked, setUnlinked] = useState(false);
  const action = useFormAction<'link' | 'unlink'>();
  const { busy } = action;

  const clear = () => {
    action.setError(null);
    setUnlinked(false);
  };
  const startLink = async () => {
    clear();
    setHint(false);
    if (await action.run('link', actions.link)) setHint(true);
  };
  const startUnlink = async () => {
    clear();
    await action.run(
      'unlink',
      async () => setStarted(await actions.startUnlink()),
      (failure) => unlinkErrorText(failure, provider),
    );
  };
  const restartUnlink = async () => setStarted(await actions.startUnlink());
  const done = () => {
    setStarted(null);
    setUnlinked(true);
  };
  const line = !link
    ? t(key('unknown'))
    : link.linked
      ? name
        ? t(key('linkedAs'), { name })
        : t(key('linked'))
      : t(key('notLinked'));

  let button: ReactNode = null;
  if (link?.linked && !started) {
    button = (
      <Button
        variant="secondary"
        size="sm"
        loading={busy === 'unlink'}
        loadingLabel={t('account.unlink.starting')}
        disabled={busy !== null}
        onClick={() => void startUnlink()}
      >
        {t('account.discord.unlink')}
      </Button>
    );
  } else if (link && !link.linked) {
    button = (
      <Button
        variant={provider === 'google' ? 'google' : 'discord'}
        size="sm"
        loading={busy === 'link'}
        loadingLabel={t(key('opening'))}
        disabled={busy !== null}
        onClick={() => void startLink()}
      >
        {t(key('link'))}
      </Button>
    );
  }

  return (
    <Section icon={provider === 'google' ? <IconGoogle /> : <IconDiscord />} title={t(key('title'))} actions={button}>
      <p className="section-desc">{line}</p>
      <div className="link-feedback">
        {action.error && <Banner tone="danger">{action.error}</Banner>}
        {actions.notice && (
          <Banner
            tone={actions.notice.tone === 'ok' ? 'success' : 'danger'}
            onDismiss={() => {
              setHint(false);
              actions.dismissNotice();
            }}
          >
            {actions.notice.text}
          </Banner>
        )}
        {hint && !actions.notice && !action.error && <p className="note">{t(key('finishInBrowser'))}</p>}
        {unlinked && (
          <Banner tone="success" onDismiss={() => setUnlinked(false)}>
            {t(key('unlinked'))}
          </Banner>
        )}
        {started?.method === 'password' && (
          <UnlinkPasswordForm
            provider={provider}
            confirm={actions.confirmUnlink}
            onDone={done}
            onCancel={() => setStarted(null)}
          />
        )}
        {started?.method === 'email' && (
          <UnlinkCodeForm
            provider={provider}
            email={started.email ?? ''}
            confirm={actions.confirmUnlink}
            restart={restartUnlink}
            onDone={done}
            onCancel={() => setStarted(null)}
          />
        )}
      </div>
    </Section>
  );
}

function TermsSection() {
  const { t } = useI18n();
  const { consent, gate } = useAccountRules();
  const legal = useLegalDocumentDialog();
  let line: string;
  if (!consent) line = gate === 'failed' ? t('account.terms.unreadable') : t('account.terms.reading');
  else if (!consent.supported) line = t('account.terms.notAsked');
  else if (!consent.accepted) line = t('account.terms.notAccepted');
  else {
    const day = formatLegalDay(consent.accepted.acceptedAt);
    line = day
      ? t('account.terms.acceptedOn', {
          terms: consent.accepted.termsVersion,
          privacy: consent.accepted.privacyVersion,
          day,
        })
      : t('account.terms.accepted');
  }
  return (
    <Section
      icon={<IconCheck />}
      title={t('account.terms.label')}
      actions={
        <>
          <Button variant="secondary" size="sm" onClick={() => legal.open('terms')}>
            {t('account.terms.openTerms')}
          </Button>
          <Button variant="secondary" size="sm" onClick={() => legal.open('privacy')}>
            {t('account.terms.openPrivacy')}
          </Button>
        </>
      }
    >
      <p className="section-desc">{line}</p>
      {legal.dialog}
    </Section>
  );
}

function DeletionSection({ name }: { name: string }) {
  const { t } = useI18n();
  const { deletion, deletionChecking, deactivatedUntil, deletionBusy, restoreAccount } = useAccountRules();
  const [open, setOpen] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const holdDays = deletion?.holdDays ?? DEFAULT_HOLD_DAYS;
  let line: string;
  let button: ReactNode = null;
  if (deactivatedUntil) {
    line = t('account.deletion.restoreToKeep', { message: deactivationText(deactivatedUntil) });
    button = (
      <Button
        loading={deletionBusy}
        loadingLabel={t('account.deletion.restoring')}
        onClick={() => {
          setError(null);
          restoreAccount().catch((failure: unknown) => setError(authErrorText(failure)));
        }}
      >
        {t('account.deletion.restore')}
      </Button>
    );
  } else if (!deletion) {
    line = deletionChecking ? t('account.deletion.checking') : t('account.deletion.unreadable');
  } else if (!deletion.supported) {
    line = t('account.deletion.unsupported');
  } else {
    line = t('account.deletion.explain', { days: holdDays });
  }
  if (!deactivatedUntil && deletion?.supported) {
    button = (
      <Button variant="danger" size="sm" disabled={deletionChecking} onClick={() => setOpen(true)}>
        {t('account.deletion.open')}
      </Button>
    );
  }
  return (
    <Section
      icon={<IconWarning />}
      tone="bad"
      title={deactivatedUntil ? t('account.deletion.scheduled') : t('account.deletion.title')}
      actions={button}
    >
      <p className="section-desc">{line}</p>
      {error && <p className="feedback bad">{error}</p>}
      {open && <DeleteAccountDialog name={name} holdDays={holdDays} onClose={() => setOpen(false)} />}
    </Section>
  );
}

export function AccountPage() {
  const { t } = useI18n();
  const auth = useAuth();
  const { account, logout } = auth;
  const { officialNetwork, selected } = useServers();
  const { deactivatedUntil, deletionBusy, restoreAccount } = useAccountRules();
  const [restoreError, setRestoreError] = useState<string | null>(null);
  const name = account?.displayName || t('account.profile.fallbackName');
  const google: ProviderActions = {
    link: auth.linkGoogle,
    startUnlink: auth.startGoogleUnlink,
    confirmUnlink: auth.confirmGoogleUnlink,
    notice: auth.googleLinkNotice,
    dismissNotice: auth.dismissGoogleLinkNotice,
  };
  const discord: ProviderActions = {
    link: auth.linkDiscord,
    startUnlink: auth.startDiscordUnlink,
    confirmUnlink: auth.confirmDiscordUnlink,
    notice: auth.discordLinkNotice,
    dismissNotice: auth.dismissDiscordLinkNotice,
  };

  return (
    <SubPage eyebrow={t('account.eyebrow')} title={t('account.title')} desc={t('account.desc')}>
      {deactivatedUntil && (
        <div className="reveal" style={revealStyle(1)}>
          <DeactivationBanner
            scheduledFor={deactivatedUntil}
            busy={deletionBusy}
            error={restoreError}
            onRestore={() => {
              setRestoreError(null);
              restoreAccount().catch((failure: unknown) => setRestoreError(authErrorText(failure)));
            }}
          />
        </div>
      )}
      <section className="glass card reveal account-card" style={revealStyle(2)} aria-label={t('account.title')}>
        <div className="section profile">
          <span className="profile-mark" aria-hidden="true">
            {name.charAt(0).toUpperCase()}
          </span>
          <div className="min-w-0">
            <p className="profile-name">{name}</p>
            <p className="section-desc">{account?.email || t('account.profile.noEmail')}</p>
          </div>
        </div>
        {account && <StatusSection account={account} />}
        {officialNetwork && account && (
          <>
            <ProviderLinkSection
              provider="google"
              link={account.google}
              name={account.google?.email}
              actions={google}
            />
            <ProviderLinkSection
              provider="discord"
              link={account.discord}
              name={account.discord?.username}
              actions={discord}
            />
          </>
        )}
        {officialNetwork ? (
          <>
            <TermsSection />
            <DeletionSection name={account?.displayName ?? ''} />
          </>
        ) : (
          <Section
            icon={<IconWarning />}
            title={t('account.other.title', { name: selected?.name || t('account.other.fallbackName') })}
          >
            <p className="section-desc">{t('account.other.body')}</p>
          </Section>
        )}
        <Section
          icon={<IconSignOut />}
          title={t('account.signOut.label')}
          actions={
            <Button variant="danger" size="sm" onClick={() => void logout()}>
              {t('common.signOut')}
            </Button>
          }
        >
          <p className="section-desc">{t('account.signOut.desc')}</p>
        </Section>
      </section>
    </SubPage>
  );
}
