// The consent screens before the signed-in layout, the deactivation banner and the deletion dialog.

import { useState } from 'react';
import { AuthCard, AuthLayout } from '../../components/AuthLayout';
import { Banner } from '../../components/Banner';
import { Button } from '../../components/Button';
import { Dialog } from '../../components/Dialog';
import { TextField } from '../../components/TextField';
import { IconWarning } from '../../components/icons';
import { currentLocale, t, useI18n } from '../../i18n/runtime';
import { LEGAL_INFO, LegalLinks, useLegalDocumentDialog } from '../legal';
import { useAccountRules } from './AccountRulesProvider';
import { useAuth } from './AuthProvider';
import { FormBanner, LegalChecks, StatusCard, useFormAction } from './formParts';
import { translateNativeMessage } from '../../i18n/nativeText';

// A day as "5 March 2026" in the UI language (English in day-month-year order), taken in UTC; null
// for an unreadable time.
export function formatLegalDay(time: string | null | undefined): string | null {
  if (!time) return null;
  const date = new Date(time);
  if (Number.isNaN(date.getTime())) return null;
  const locale = currentLocale() === 'en' ? 'en-GB' : currentLocale();
  return new Intl.DateTimeFormat(locale, { day: 'numeric', month: 'long', year: 'numeric', timeZone: 'UTC' }).format(
    date,
  );
}

export function deactivationText(time: string | null | undefined): string {
  const day = formatLegalDay(time);
  return day ? t('error.account.deactivatedOn', { day }) : t('error.account.deactivated');
}

export function isDeactivationMessage(text: string): boolean {
  return text.startsWith('Your account is deactivated');
}

export function ConsentScreen() {
  const { t } = useI18n();
  const { consent, acceptConsent } = useAccountRules();
  const { logout } = useAuth();
  const [age, setAge] = useState(false);
  const [agree, setAgree] = useState(false);
  const action = useFormAction<'accept' | 'signOut'>();
  const busy = action.busy !== null;
  const legal = useLegalDocumentDialog();
  const terms = consent?.required?.termsVersion || LEGAL_INFO.termsVersion;
  const privacy = consent?.required?.privacyVersion || LEGAL_INFO.privacyVersion;
  return (
    <AuthLayout>
      <AuthCard title={t('auth.consent.title')} subtitle={t('auth.consent.subtitle')}>
        <p className="auth-aside">{t('auth.consent.versions', { terms, privacy })}</p>
        <LegalLinks onOpen={legal.open} />
      </AuthCard>
      <Dialog
        title={t('auth.consent.modalTitle')}
        onClose={() => {}}
        footer={
          <>
            <Button variant="secondary" disabled={busy} onClick={() => void action.run('signOut', logout)}>
              {t('common.signOut')}
            </Button>
            <Button
              loading={action.busy === 'accept'}
              loadingLabel={t('common.saving')}
              disabled={busy || !(age && agree)}
              onClick={() =>
                void action.run('accept', () => acceptConsent(LEGAL_INFO.termsVersion, LEGAL_INFO.privacyVersion))
              }
            >
              {t('auth.consent.accept')}
            </Button>
          </>
        }
      >
        <p className="modal-lead">{t('auth.consent.lead')}</p>
        <LegalChecks
          age={age}
          agree={agree}
          onAge={setAge}
          onAgree={setAgree}
          onOpen={legal.open}
          disabled={busy}
          minimumAge={consent?.required?.minimumAge ?? LEGAL_INFO.minimumAge}
        />
        <FormBanner error={action.error} />
      </Dialog>
      {legal.dialog}
    </AuthLayout>
  );
}

export function ConsentFailedCard() {
  const { t } = useI18n();
  const { consentError, retryConsent } = useAccountRules();
  const { logout } = useAuth();
  return (
    <StatusCard
      title={t('auth.consent.failedTitle')}
      text={consentError || t('auth.consent.failedSubtitle')}
      actions={[
        { label: t('common.tryAgain'), run: retryConsent, variant: 'primary' },
        { label: t('common.signOut'), run: () => void logout() },
      ]}
    />
  );
}

export function DeactivationBanner({
  scheduledFor,
  busy,
  error,
  onRestore,
}: {
  scheduledFor: string | null;
  busy: boolean;
  error?: string | null;
  onRestore: () => void;
}) {
  const { t } = useI18n();
  return (
    <section className="glass card deactivation" role="alert" aria-label={t('account.banner.label')}>
      <p className="deactivation-line">
        <IconWarning />
        <span>{deactivationText(scheduledFor)}</span>
      </p>
      <p className="section-desc">{t('account.banner.note')}</p>
      {error && <p className="feedback bad">{error}</p>}
      <div className="section-actions">
        <Button loading={busy} loadingLabel={t('account.deletion.restoring')} onClick={onRestore}>
          {t('account.deletion.restore')}
        </Button>
      </div>
    </section>
  );
}

function deleteErrorText(failure: unknown): string {
  if (typeof failure === 'string' && failure.trim()) return translateNativeMessage(failure);
  if (failure instanceof Error && failure.message) return translateNativeMessage(failure.message);
  return t('error.account.deleteFailed');
}

export function DeleteAccountDialog({
  name,
  holdDays,
  onClose,
}: {
  name: string;
  holdDays: number;
  onClose: () => void;
}) {
  const { t } = useI18n();
  const { requestDeletion } = useAccountRules();
  const [typed, setTyped] = useState('');
  const action = useFormAction<'delete'>(deleteErrorText);
  const busy = action.busy !== null;
  const matches = typed.trim().toLowerCase() === name.trim().toLowerCase() && typed.trim() !== '';
  const close = () => {
    if (!busy) onClose();
  };
  const confirm = async () => {
    if (await action.run('delete', () => requestDeletion(typed.trim()))) onClose();
  };
  return (
    <Dialog
      tone="danger"
      title={t('account.dialog.title')}
      onClose={close}
      footer={
        <>
          <Button variant="secondary" disabled={busy} onClick={close}>
            {t('common.cancel')}
          </Button>
          <Button
            variant="danger"
            loading={busy}
            loadingLabel={t('account.dialog.deleting')}
            disabled={busy || !matches}
            onClick={() => void confirm()}
          >
            {t('account.dialog.confirm')}
          </Button>
        </>
      }
    >
      <ul className="modal-points">
        <li>{t('account.dialog.point1')}</li>
        <li>{t('account.dialog.point2', { days: holdDays })}</li>
        <li>{t('account.dialog.point3', { days: holdDays })}</li>
        <li>{t('account.dialog.point4')}</li>
        <li>{t('account.dialog.point5')}</li>
      </ul>
      <TextField
        label={t('account.dialog.typeToConfirm', { name })}
        autoComplete="off"
        spellCheck={false}
        value={typed}
        disabled={busy}
        onChange={(e) => setTyped(e.target.value)}
      />
      {action.error && <Banner tone="danger">{action.error}</Banner>}
    </Dialog>
  );
}
