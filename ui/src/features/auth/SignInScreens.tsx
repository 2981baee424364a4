// The forms of the signed-out player: sign-in, registration, the e-mail code, the password reset
// and the username step. Forms check their input before any command, run one action at a time and
// show a refusal in the player's language at their top. A password field is emptied as soon as its
// request is sent; the password lives on only in that request.

import { useEffect, useState, type FormEvent } from 'react';
import { AuthCard, AuthLayout } from '../../components/AuthLayout';
import { Button } from '../../components/Button';
import { TextField } from '../../components/TextField';
import { IconDiscord, IconGoogle } from '../../components/icons';
import { useI18n } from '../../i18n/runtime';
import { LEGAL_INFO, LegalLinks, useLegalDocumentDialog } from '../legal';
import { ServerSwitcher, serverSwitchFocusPending, useServers } from '../servers';
import { useAuth } from './AuthProvider';
import {
  CODE_LENGTH,
  EMAIL_PATTERN,
  LEGAL_CONSENT,
  isCompleteCode,
  passwordProblem,
  visibleSignInProviders,
} from './formRules';
import {
  CodeField,
  FormBanner,
  LegalChecks,
  PasswordField,
  UsernameField,
  useFormAction,
  useResendCooldown,
  useSignInProviders,
  useUsernameField,
} from './formParts';
import './auth.css';

const EXAMPLE_EMAIL = 'zozeru@example.com';

function useServerName(): string {
  const { t } = useI18n();
  const { selected } = useServers();
  return selected?.name || t('common.thisServer');
}

function submitted(handler: () => void) {
  return (event: FormEvent) => {
    event.preventDefault();
    handler();
  };
}

export function SignInScreen({ onCreateAccount }: { onCreateAccount: () => void }) {
  const { t } = useI18n();
  const { officialNetwork } = useServers();
  const server = useServerName();
  const { login, authError, startPasswordReset, startGoogleLogin, startDiscordLogin } = useAuth();
  const providers = visibleSignInProviders(officialNetwork, useSignInProviders());
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const action = useFormAction<'signIn' | 'google' | 'discord'>();
  const { busy } = action;
  const legal = useLegalDocumentDialog();

  const submit = submitted(() => {
    if (!email || !password) {
      action.setError(t('auth.login.missing'));
      return;
    }
    const sent = password;
    setPassword('');
    void action.run('signIn', () => login(email, sent));
  });

  return (
    <AuthLayout>
      <AuthCard
        title={officialNetwork ? t('auth.login.title') : t('auth.login.titleServer', { server })}
        subtitle={officialNetwork ? t('auth.login.subtitle') : t('auth.login.subtitleServer')}
      >
        <ServerSwitcher />
        <form className="auth-form" noValidate onSubmit={submit}>
          <FormBanner error={action.error ?? authError} />
          <TextField
            label={t('common.email')}
            type="email"
            autoComplete="email"
            placeholder={EXAMPLE_EMAIL}
            autoFocus={!serverSwitchFocusPending()}
            value={email}
            disabled={busy !== null}
            onChange={(e) => setEmail(e.target.value)}
          />
          <PasswordField value={password} disabled={busy !== null} onChange={(e) => setPassword(e.target.value)} />
          {officialNetwork && (
            <div className="auth-row-end">
              <button type="button" className="link" disabled={busy !== null} onClick={startPasswordReset}>
                {t('auth.login.forgot')}
              </button>
            </div>
          )}
          <Button
            type="submit"
            block
            size="lg"
            loading={busy === 'signIn'}
            loadingLabel={t('auth.login.signingIn')}
            disabled={busy !== null}
          >
            {t('common.signIn')}
          </Button>
        </form>
        {(providers.google || providers.discord) && (
          <>
            <div className="auth-divider">
              <span>{t('auth.login.or')}</span>
            </div>
            <div className="auth-providers">
              {providers.google && (
                <Button
                  variant="google"
                  block
                  loading={busy === 'google'}
                  loadingLabel={t('auth.login.openingGoogle')}
                  disabled={busy !== null}
                  onClick={() => void action.run('google', startGoogleLogin)}
                >
                  <IconGoogle />
                  {t('auth.login.google')}
                </Button>
              )}
              {providers.discord && (
                <Button
                  variant="discord"
                  block
                  loading={busy === 'discord'}
                  loadingLabel={t('auth.login.openingDiscord')}
                  disabled={busy !== null}
                  onClick={() => void action.run('discord', startDiscordLogin)}
                >
                  <IconDiscord />
                  {t('auth.login.discord')}
                </Button>
              )}
            </div>
          </>
        )}
        <p className="auth-foot">
          {officialNetwork ? t('auth.login.newHere') : t('auth.login.newServer')}{' '}
          <button type="button" className="link" onClick={onCreateAccount}>
            {t('auth.login.createAccount')}
          </button>
        </p>
        <LegalLinks onOpen={legal.open} />
      </AuthCard>
      {legal.dialog}
    </AuthLayout>
  );
}

export function RegisterScreen({ onSignIn }: { onSignIn: () => void }) {
  const { t } = useI18n();
  const { officialNetwork } = useServers();
  const server = useServerName();
  const { register } = useAuth();
  const username = useUsernameField();
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [shown, setShown] = useState(false);
  const [age, setAge] = useState(false);
  const [agree, setAgree] = useState(false);
  const action = useFormAction<'register'>();
  const busy = action.busy !== null;
  const legal = useLegalDocumentDialog();
  const consentMissing = officialNetwork && !(age && agree);

  const submit = submitted(() => {
    const problem =
      (!officialNetwork && username.validate()) ||
      (!EMAIL_PATTERN.test(email) && t('auth.register.invalidEmail')) ||
      ((key) => key && t(key))(passwordProblem(password, confirmation)) ||
      (consentMissing && t('auth.register.consentMissing', { age: LEGAL_INFO.minimumAge }));
    if (problem) {
      action.setError(problem);
      return;
    }
    const sent = password;
    setPassword('');
    setConfirmation('');
    void action.run('register', () =>
      officialNetwork ? register(email, sent, LEGAL_CONSENT) : register(email, sent, undefined, username.name.trim()),
    );
  });

  return (
    <AuthLayout>
      <AuthCard
        title={officialNetwork ? t('auth.register.title') : t('auth.register.titleServer', { server })}
        subtitle={officialNetwork ? t('auth.register.subtitle') : t('auth.register.subtitleServer')}
      >
        <ServerSwitcher />
        <form className="auth-form" noValidate onSubmit={submit}>
          <FormBanner error={action.error} />
          {!officialNetwork && <UsernameField field={username} disabled={busy} />}
          <TextField
            label={t('common.email')}
            type="email"
            autoComplete="email"
            placeholder={EXAMPLE_EMAIL}
            autoFocus={officialNetwork && !serverSwitchFocusPending()}
            value={email}
            disabled={busy}
            onChange={(e) => setEmail(e.target.value)}
          />
          <PasswordField
            autoComplete="new-password"
            hint={t('common.passwordHint')}
            shown={shown}
            onToggleShown={() => setShown((s) => !s)}
            value={password}
            disabled={busy}
            onChange={(e) => setPassword(e.target.value)}
          />
          <TextField
            label={t('common.confirmPassword')}
            type={shown ? 'text' : 'password'}
            autoComplete="new-password"
            value={confirmation}
            disabled={busy}
            onChange={(e) => setConfirmation(e.target.value)}
          />
          {officialNetwork && (
            <LegalChecks
              age={age}
              agree={agree}
              onAge={setAge}
              onAgree={setAgree}
              onOpen={legal.open}
              disabled={busy}
            />
          )}
          <Button
            type="submit"
            block
            size="lg"
            loading={busy}
            loadingLabel={t('auth.register.creating')}
            disabled={busy || consentMissing}
          >
            {t('auth.register.submit')}
          </Button>
        </form>
        {officialNetwork && <p className="auth-aside">{t('auth.register.linkLater')}</p>}
        <p className="auth-foot">
          {t('auth.register.haveAccount')}{' '}
          <button type="button" className="link" onClick={onSignIn}>
            {t('common.signIn')}
          </button>
        </p>
        <LegalLinks onOpen={legal.open} />
      </AuthCard>
      {legal.dialog}
    </AuthLayout>
  );
}

export function EmailCodeScreen({ onBack }: { onBack: () => void }) {
  const { t } = useI18n();
  const { codeEmail, verifyEmailCode, resendEmailCode, backToSignIn } = useAuth();
  const address = codeEmail || t('common.yourEmail');
  const [code, setCode] = useState('');
  const [notice, setNotice] = useState<string | null>(null);
  const cooldown = useResendCooldown();
  const action = useFormAction<'verify' | 'resend'>();
  const { busy } = action;

  const submit = submitted(() => {
    setNotice(null);
    if (!isCompleteCode(code)) {
      action.setError(t('auth.code.incomplete', { count: CODE_LENGTH }));
      return;
    }
    void action.run('verify', () => verifyEmailCode(code));
  });

  const resend = async () => {
    setNotice(null);
    if (await action.run('resend', resendEmailCode)) {
      cooldown.restart();
      setNotice(t('auth.code.resent', { address }));
    }
  };

  return (
    <AuthLayout>
      <AuthCard title={t('auth.code.title')} subtitle={t('auth.code.subtitle', { count: CODE_LENGTH, address })}>
        <form className="auth-form" noValidate onSubmit={submit}>
          <FormBanner error={action.error} notice={notice} />
          <CodeField value={code} onChange={setCode} disabled={busy !== null} />
          <Button
            type="submit"
            block
            size="lg"
            loading={busy === 'verify'}
            loadingLabel={t('auth.code.checking')}
            disabled={busy !== null}
          >
            {t('auth.code.verify')}
          </Button>
          <Button
            variant="secondary"
            block
            loading={busy === 'resend'}
            loadingLabel={t('auth.code.sending')}
            disabled={busy !== null || cooldown.remaining > 0}
            onClick={() => void resend()}
          >
            {cooldown.remaining > 0 ? t('auth.code.resendIn', { seconds: cooldown.remaining }) : t('auth.code.resend')}
          </Button>
        </form>
        <p className="auth-foot">
          <button
            type="button"
            className="link"
            onClick={() => {
              backToSignIn();
              onBack();
            }}
          >
            {t('common.backToSignIn')}
          </button>
        </p>
      </AuthCard>
    </AuthLayout>
  );
}

export function PasswordResetScreen() {
  const { t } = useI18n();
  const { sendPasswordResetCode, completePasswordReset, backToSignIn } = useAuth();
  const [email, setEmail] = useState('');
  const [sentTo, setSentTo] = useState<string | null>(null);
  const [code, setCode] = useState('');
  const [password, setPassword] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [notice, setNotice] = useState<string | null>(null);
  const cooldown = useResendCooldown(undefined, false);
  const action = useFormAction<'send' | 'resend' | 'save'>();
  const { busy } = action;

  const sendCode = async (address: string, which: 'send' | 'resend') => {
    setNotice(null);
    if (await action.run(which, () => sendPasswordResetCode(address))) {
      setSentTo(address);
      cooldown.restart();
      setNotice(t('auth.reset.onItsWay', { address }));
    }
  };

  const submitEmail = submitted(() => {
    const address = email.trim();
    if (!EMAIL_PATTERN.test(address)) {
      action.setError(t('auth.register.invalidEmail'));
      return;
    }
    void sendCode(address, 'send');
  });

  const submitPassword = submitted(() => {
    if (sentTo === null) return;
    setNotice(null);
    const problem = !isCompleteCode(code)
      ? t('auth.code.incomplete', { count: CODE_LENGTH })
      : ((key) => key && t(key))(passwordProblem(password, confirmation));
    if (problem) {
      action.setError(problem);
      return;
    }
    const sent = password;
    setPassword('');
    setConfirmation('');
    void action.run('save', () => completePasswordReset(sentTo, code, sent));
  });

  const back = (
    <p className="auth-foot">
      <button type="button" className="link" onClick={backToSignIn}>
        {t('common.backToSignIn')}
      </button>
    </p>
  );

  if (sentTo === null) {
    return (
      <AuthLayout>
        <AuthCard title={t('auth.reset.title')} subtitle={t('auth.reset.subtitle')}>
          <form className="auth-form" noValidate onSubmit={submitEmail}>
            <FormBanner error={action.error} />
            <TextField
              label={t('common.email')}
              type="email"
              autoComplete="email"
              placeholder={EXAMPLE_EMAIL}
              autoFocus
              value={email}
              disabled={busy !== null}
              onChange={(e) => setEmail(e.target.value)}
            />
            <Button
              type="submit"
              block
              size="lg"
              loading={busy === 'send'}
              loadingLabel={t('auth.reset.sendingCode')}
              disabled={busy !== null || cooldown.remaining > 0}
            >
              {t('auth.reset.sendCode')}
            </Button>
          </form>
          {back}
        </AuthCard>
      </AuthLayout>
    );
  }

  return (
    <AuthLayout>
      <AuthCard
        title={t('auth.reset.newTitle')}
        subtitle={t('auth.reset.newSubtitle', { count: CODE_LENGTH, address: sentTo })}
      >
        <form className="auth-form" noValidate onSubmit={submitPassword}>
          <FormBanner error={action.error} notice={notice} />
          <CodeField value={code} onChange={setCode} disabled={busy !== null} />
          <PasswordField
            label="auth.reset.newPassword"
            autoComplete="new-password"
            hint={t('common.passwordHint')}
            value={password}
            disabled={busy !== null}
            onChange={(e) => setPassword(e.target.value)}
          />
          <PasswordField
            label="auth.reset.confirmNew"
            autoComplete="new-password"
            value={confirmation}
            disabled={busy !== null}
            onChange={(e) => setConfirmation(e.target.value)}
          />
          <Button
            type="submit"
            block
            size="lg"
            loading={busy === 'save'}
            loadingLabel={t('auth.reset.savingPassword')}
            disabled={busy !== null}
          >
            {t('auth.reset.setPassword')}
          </Button>
          <Button
            variant="secondary"
            block
            loading={busy === 'resend'}
            loadingLabel={t('auth.reset.sendingCode')}
            disabled={busy !== null || cooldown.remaining > 0}
            onClick={() => void sendCode(sentTo, 'resend')}
          >
            {cooldown.remaining > 0
              ? t('auth.reset.newCodeIn', { seconds: cooldown.remaining })
              : t('auth.reset.newCode')}
          </Button>
        </form>
        {back}
      </AuthCard>
    </AuthLayout>
  );
}

export function UsernameScreen() {
  const { t } = useI18n();
  const { setUsername, logout } = useAuth();
  const username = useUsernameField();
  const action = useFormAction<'save' | 'signOut'>();
  const busy = action.busy !== null;
  const { setError } = action;
  // A refusal belongs to the name it was given for.
  useEffect(() => setError(null), [username.name, setError]);

  const submit = submitted(() => {
    const problem = username.validate();
    if (problem) {
      action.setError(problem);
      return;
    }
    void action.run('save', () => setUsername(username.name.trim()));
  });

  return (
    <AuthLayout>
      <AuthCard title={t('auth.username.title')} subtitle={t('auth.username.subtitle')}>
        <form className="auth-form" noValidate onSubmit={submit}>
          <FormBanner error={action.error} />
          <UsernameField field={username} disabled={busy} autoFocus />
          <Button
            type="submit"
            block
            size="lg"
            loading={action.busy === 'save'}
            loadingLabel={t('common.saving')}
            disabled={busy}
          >
            {t('auth.username.submit')}
          </Button>
        </form>
        <p className="auth-foot">
          <button type="button" className="link" disabled={busy} onClick={() => void action.run('signOut', logout)}>
            {t('auth.username.cancel')}
          </button>
        </p>
      </AuthCard>
    </AuthLayout>
  );
}
