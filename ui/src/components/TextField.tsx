import { useId, type InputHTMLAttributes, type ReactNode } from 'react';
import { useI18n } from '../i18n/runtime';

export interface TextFieldProps extends InputHTMLAttributes<HTMLInputElement> {
  label: ReactNode;
  error?: string;
  hint?: string;
  hintTone?: 'muted' | 'ok';
  rightAdornment?: ReactNode;
}

export function TextField({
  label,
  error,
  hint,
  hintTone = 'muted',
  rightAdornment,
  className,
  ...rest
}: TextFieldProps) {
  const id = useId();
  const messageId = `${id}-message`;
  const hasMessage = Boolean(error) || Boolean(hint);
  const inputClass = ['input', rightAdornment ? 'has-adornment' : '', className ?? ''].filter(Boolean).join(' ');
  return (
    <div className="field">
      <label className="field-label" htmlFor={id}>
        {label}
      </label>
      <div className="field-control">
        <input
          id={id}
          className={inputClass}
          aria-invalid={error ? true : undefined}
          aria-describedby={hasMessage ? messageId : undefined}
          {...rest}
        />
        {rightAdornment && <div className="field-adornment">{rightAdornment}</div>}
      </div>
      {error ? (
        <p className="field-error" role="alert" id={messageId}>
          {error}
        </p>
      ) : hint ? (
        <p className={hintTone === 'ok' ? 'field-hint ok' : 'field-hint'} id={messageId}>
          {hint}
        </p>
      ) : null}
    </div>
  );
}

export function PasswordToggle({ shown, onToggle }: { shown: boolean; onToggle: () => void }) {
  const { t } = useI18n();
  return (
    <button
      type="button"
      className="btn btn-ghost"
      aria-label={t(shown ? 'about.field.hidePassword' : 'about.field.showPassword')}
      onClick={onToggle}
    >
      {t(shown ? 'about.field.hide' : 'about.field.show')}
    </button>
  );
}
