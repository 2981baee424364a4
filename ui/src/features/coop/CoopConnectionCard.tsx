// The co-op connection card of the settings page: whether this PC takes part in co-op hunts, how
// its co-op connection was last found and what hosting asks of it. It asks the core at once and
// then every 15 seconds; while co-op is off for this launcher it shows nothing.

import type { CSSProperties } from 'react';
import { IconNetwork } from '../../components/icons';
import { translateNativeMessage, userFacingError } from '../../i18n/nativeText';
import { useI18n } from '../../i18n/runtime';
import { usePolled } from '../../native/useCommand';
import './coop.css';

export const COOP_POLL_MS = 15_000;

// The time of a check when its text reads as a date.
function checkedTime(text: string | null): number | null {
  if (text === null) return null;
  const time = Date.parse(text);
  return Number.isNaN(time) ? null : time;
}

export function CoopConnectionCard({ style }: { style?: CSSProperties }) {
  const { t, formatDate } = useI18n();
  const { value: view, error } = usePolled('native_get_p2p_host_settings', {}, { intervalMs: COOP_POLL_MS });
  if (view && !view.available) return null;

  const shownError = error === null ? null : userFacingError(error);
  const tone = shownError !== null ? 'warn' : view?.transportReady ? 'good' : null;
  const checkedAt = checkedTime(view?.transportCheckedAt ?? null);
  return (
    <section className="glass card coop-card reveal" style={style} aria-label={t('realm.coop.aria')}>
      <div className="section">
        <div className="section-head">
          <span className={tone ? `section-icon ${tone}` : 'section-icon'} data-state={tone ?? undefined}>
            <IconNetwork />
          </span>
          <div className="min-w-0">
            <h2 className="section-title">{t('realm.coop.title')}</h2>
            <p className="section-desc">
              {view ? translateNativeMessage(view.transportStatusDetail) : t('realm.coop.checking')}
            </p>
          </div>
        </div>
        {view && (checkedAt !== null || view.memoryNotice !== '') && (
          <dl className="kv coop-terms">
            {checkedAt !== null && (
              <>
                <dt>{t('realm.coop.updated')}</dt>
                <dd>{formatDate(checkedAt, { hour: 'numeric', minute: '2-digit' })}</dd>
              </>
            )}
            {view.memoryNotice !== '' && (
              <>
                <dt>{t('realm.coop.hosting')}</dt>
                <dd>{translateNativeMessage(view.memoryNotice)}</dd>
              </>
            )}
          </dl>
        )}
        {shownError !== null && (
          <p className="coop-error" role="alert">
            {shownError}
          </p>
        )}
        <p className="note">{t('realm.coop.note')}</p>
      </div>
    </section>
  );
}
