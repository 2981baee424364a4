// Pieces the sign-in and account forms share: one action at a time with its refusal, the resend
// count-down, the code, password and username fields, the consent checkboxes and the status card.

import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { AuthCard, AuthLayout } from '../../components/AuthLayout';
import { Banner } from '../../components/Banner';
import { BrandMark } from '../../components/BrandMark';
import { PasswordToggle, TextField, type TextFieldProps } from '../../components/TextField';
import { useI18n, type TextKey } from '../../i18n/runtime';
import type { SignInProviders } from '../../native/types';
import { useCommand } from '../../native/useCommand';
import { LEGAL_INFO, type LegalDocId } from '../legal';
import { useServers } from '../servers';
import { authErrorText } from './errorTexts';
import {
  CODE_LENGTH,
  FALLBACK_SIGN_IN_PROVIDERS,
  RESEND_COOLDOWN_SECONDS,
  cleanCodeInput,
  validateUsername,
} from './formRules';
import { translateNativeMessage } from '../../i18n/nativeText';

// Runs one action of a form at a time: `busy` names the running one, `error` holds the text of
// the last refusal (a check of the form's own, or the command's failure in the player's language).
export function useFormAction<A extends string>(describe: (failure: unknown) => string = authErrorText) {
  const [busy, setBusy] = useState<A | null>(null);
  const [error, setError] = useState<string | null>(null);
  const describeRef = useRef(describe);
  describeRef.current = describe;
  const run = useCallback(
    async (action: A, work: () => Promise<unknown>, describeThis?: (failure: unknown) => string): Promise<boolean> => {
      setBusy(action);
      setError(null);
      try {
        await work();
        return true;
      } catch (failure) {
        setError((describeThis ?? describeRef.current)(failure));
        return false;
      } finally {
        setBusy(null);
      }
    },
    [],
  );
  return { busy, error, setError, run };
}

// Seconds until a code may be asked for again; starts counting when the form opens.
export function useResendCooldown(seconds = RESEND_COOLDOWN_SECONDS, startNow = true) {
  const [remaining, setRemaining] = useState(startNow ? seconds : 0);
  const running = remaining > 0;
  useEffect(() => {
    if (!running) return;
    const timer = window.setInterval(() => setRemaining((r) => Math.max(0, r - 1)), 1000);
    return () => window.clearInterval(timer);
  }, [running]);
  const restart = useCallback(() => setRemaining(seconds), [seconds]);
  return { remaining, restart };
}

// The providers the backend offers for sign-in, kept for the whole run of the UI.
let knownProviders: SignInProviders | null = null;

export function useSignInProviders(): SignInProviders | null {
  const [providers, setProviders] = useState<SignInProviders | null>(knownProviders);
  const { run } = useCommand('native_sign_in_providers');
  useEffect(() => {
    void run().then((outcome) => {
      if (outcome.status === 'ok') knownProviders = outcome.value;
      else if (outcome.status === 'error') knownProviders ??= FALLBACK_SIGN_IN_PROVIDERS;
      else return;
      setProviders(knownProviders);
    });
  }, [run]);
  return providers;
}

export function forgetSignInProvidersForTests() {
  knownProviders = null;
}

export function FormBanner({ error, notice }: { error?: string | null; notice?: string | null }) {
  if (error) return <Banner tone="danger">{error}</Banner>;
  if (notice) return <Banner tone="success">{notice}</Banner>;
  return null;
}

// A password field with its show/hide toggle; `shown` and `onToggleShown` let a form show a
// confirmation field together with it.
export function PasswordField({
  label = 'common.password',
  shown: shownFromForm,
  onToggleShown,
  ...rest
}: Omit<TextFieldProps, 'label' | 'type'> & { label?: TextKey; shown?: boolean; onToggleShown?: () => void }) {
  const { t } = useI18n();
  const [shownHere, setShownHere] = useState(false);
  const shown = shownFromForm ?? shownHere;
  return (
    <TextField
      label={t(label)}
      type={shown ? 'text' : 'password'}
      autoComplete="current-password"
      rightAdornment={<PasswordToggle shown={shown} onToggle={onToggleShown ?? (() => setShownHere((s) => !s))} />}
      {...rest}
    />
  );
}

export function CodeField({
  value,
  onChange,
  label,
  ...rest
}: Omit<TextFieldProps, 'label' | 'onChange' | 'value'> & {
  value: string;
  onChange: (code: string) => void;
  label?: string;
}) {
  const { t } = useI18n();
  return (
    <TextField
      label={label ?? t('common.codeLabel', { count: CODE_LENGTH })}
      inputMode="numeric"
      autoComplete="one-time-code"
      className="code-input"
      value={value}
      onChange={(e) => onChange(cleanCodeInput(e.target.value))}
      autoFocus
      {...rest}
    />
  );
}

type Availability = { state: 'idle' | 'checking' | 'available' } | { state: 'unavailable'; reason: string };

// The username field's text and availability; `validate` gives the refusal to show, or null.
export function useUsernameField() {
  const { t } = useI18n();
  const { serverId } = useServers();
  const [name, setName] = useState('');
  const [availability, setAvailability] = useState<Availability>({ state: 'idle' });
  const { run } = useCommand('native_check_username');

  const change = useCallback((text: string) => {
    setName(text);
    setAvailability({ state: 'idle' });
  }, []);

  const checkAvailability = useCallback(() => {
    const trimmed = name.trim();
    if (validateUsername(trimmed) !== null) return;
    setAvailability({ state: 'checking' });
    void run({ serverId: serverId ?? undefined, name: trimmed }).then((outcome) => {
      if (outcome.status === 'error') setAvailability({ state: 'idle' });
      if (outcome.status !== 'ok') return;
      if (outcome.value.available) setAvailability({ state: 'available' });
      else {
        const reason = outcome.value.reason ? translateNativeMessage(outcome.value.reason) : t('auth.username.taken');
        setAvailability({ state: 'unavailable', reason });
      }
    });
  }, [name, run, serverId, t]);

  const validate = useCallback((): string | null => {
    const problem = validateUsername(name.trim());
    if (problem) return t(problem);
    return availability.state === 'unavailable' ? availability.reason : null;
  }, [availability, name, t]);

  return { name, change, availability, checkAvailability, validate };
}

export function UsernameField({
  field,
  error,
  disabled,
  autoFocus,
}: {
  field: ReturnType<typeof useUsernameField>;
  error?: string | null;
  disabled?: boolean;
  autoFocus?: boolean;
}) {
  const { t } = useI18n();
  const { availability } = field;
  const hint =
    availability.state === 'checking'
      ? t('auth.username.checking')
      : availability.state === 'available'
        ? t('auth.username.available')
        : t('auth.username.hint');
  return (
    <TextField
      label={t('auth.username.label')}
      autoComplete="username"
      placeholder={t('auth.username.placeholder')}
      autoFocus={autoFocus}
      value={field.name}
      onChange={(e) => field.change(e.target.value)}
      onBlur={field.checkAvailability}
      disabled={disabled}
      error={error ?? (availability.state === 'unavailable' ? availability.reason : undefined)}
      hint={hint}
      hintTone={availability.state === 'available' ? 'ok' : 'muted'}
    />
  );
}

export function LegalChecks({
  age,
  agree,
  onAge,
  onAgree,
  onOpen,
  disabled,
  minimumAge = LEGAL_INFO.minimumAge,
}: {
  age: boolean;
  agree: boolean;
  onAge: (v: boolean) => void;
  onAgree: (v: boolean) => void;
  // Opens a document; the names in the agreement sentence are links to the documents they name.
  onOpen: (id: LegalDocId) => void;
  disabled?: boolean;
  minimumAge?: number;
}) {
  const { t, tRich } = useI18n();
  return (
    <div className="legal-checks">
      <label className="check">
        <input type="checkbox" checked={age} disabled={disabled} onChange={(e) => onAge(e.target.checked)} />
        <span>{t('auth.consent.age', { age: minimumAge })}</span>
      </label>
      <label className="check">
        <input type="checkbox" checked={agree} disabled={disabled} onChange={(e) => onAgree(e.target.checked)} />
        <span>
          {tRich('auth.consent.agree', {
            terms: (
              <button type="button" className="link" onClick={() => onOpen('terms')}>
                {t('auth.consent.terms')}
              </button>
            ),
            privacy: (
              <button type="button" className="link" onClick={() => onOpen('privacy')}>
                {t('auth.consent.privacy')}
              </button>
            ),
          })}
        </span>
      </label>
    </div>
  );
}

export interface CardAction {
  label: string;
  run: () => void;
  variant?: 'primary' | 'secondary';
  disabled?: boolean;
}

// A card of the sign-in layout that tells where the sign-in stands, with its ways on.
export function StatusCard({
  title,
  text,
  busy,
  actions = [],
  children,
}: {
  title: string;
  text?: ReactNode;
  busy?: boolean;
  actions?: CardAction[];
  children?: ReactNode;
}) {
  return (
    <AuthLayout>
      <AuthCard
        className="status-card"
        title={title}
        subtitle={text}
        icon={
          <div className="status-mark">
            <BrandMark title={null} size={64} />
          </div>
        }
      >
        {children}
        {busy && <div className="loader-bar" role="progressbar" aria-label={title} />}
        {actions.length > 0 && (
          <div className={actions.length === 1 ? 'status-actions single' : 'status-actions'}>
            {actions.map((action) => (
              <button
                key={action.label}
                type="button"
                className={action.variant === 'primary' ? 'btn btn-primary' : 'btn btn-secondary'}
                disabled={action.disabled}
                onClick={action.run}
              >
                {action.label}
              </button>
            ))}
          </div>
        )}
      </AuthCard>
    </AuthLayout>
  );
}
