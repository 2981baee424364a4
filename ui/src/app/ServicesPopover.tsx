// Service status button at the foot of the sidebar and its popover.

import { useEffect, useId, useRef, useState } from 'react';
import { useI18n, type TextKey } from '../i18n/runtime';
import { IconChevronRight, IconRefresh } from '../components/icons';
import { formatClockTime, gameVersionForChangelist, useServiceHealth } from '../features/serviceHealth';
import { serverLabel, useServers } from '../features/servers';

const SENTENCE: Partial<Record<string, TextKey>> = {
  checking: 'shell.service.contacting',
  online: 'shell.service.nameOnline',
  degraded: 'shell.service.nameIssue',
};

export function ServicesPopover() {
  const { t } = useI18n();
  const { health, checkedAt, refreshing, supportedChangelist, refresh } = useServiceHealth();
  const { selected } = useServers();
  const [open, setOpen] = useState(false);
  const wrapRef = useRef<HTMLDivElement>(null);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const popId = useId();

  const serverName = selected && selected.kind !== 'official' ? serverLabel(selected).primary : null;
  const name = serverName ?? t('server.kind.official');
  const sentence = t(SENTENCE[health] ?? 'shell.service.nameUnreachable', { name });
  const knownHealth = ['checking', 'online', 'degraded', 'unreachable'].includes(health) ? health : 'unreachable';
  const title = t(`shell.service.${knownHealth}`);
  const sub = refreshing
    ? t('shell.service.refreshing')
    : checkedAt !== null
      ? `${sentence} · ${formatClockTime(checkedAt)}`
      : sentence;
  const build =
    supportedChangelist !== null
      ? `${gameVersionForChangelist(supportedChangelist) ?? 'CL'} · ${supportedChangelist}`
      : t('shell.service.unknown');

  useEffect(() => {
    if (!open) return;
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      setOpen(false);
      buttonRef.current?.focus();
    };
    const onPointerDown = (event: PointerEvent) => {
      if (wrapRef.current && event.target instanceof Node && wrapRef.current.contains(event.target)) return;
      setOpen(false);
    };
    window.addEventListener('keydown', onKeyDown);
    window.addEventListener('pointerdown', onPointerDown);
    return () => {
      window.removeEventListener('keydown', onKeyDown);
      window.removeEventListener('pointerdown', onPointerDown);
    };
  }, [open]);

  return (
    <div className="services-wrap" ref={wrapRef}>
      <button
        ref={buttonRef}
        type="button"
        className="services"
        aria-expanded={open}
        aria-controls={popId}
        data-open={open ? 'true' : 'false'}
        data-tip={title}
        onClick={() => setOpen((v) => !v)}
      >
        <span className={`status-dot ${knownHealth}`} aria-hidden="true" />
        <span className="services-copy">
          <span className="services-title" aria-live="polite">
            {title}
          </span>
          <span className="services-sub">{sub}</span>
        </span>
        <IconChevronRight className="chev" />
      </button>
      <div
        id={popId}
        className="glass glass-strong services-pop"
        role="dialog"
        aria-label={t('shell.service.title')}
        aria-hidden={!open}
        inert={!open}
        data-open={open ? 'true' : 'false'}
      >
        <div className="pop-title">
          <span>{t('shell.service.title')}</span>
          <button
            type="button"
            className={refreshing ? 'icon-button spinning' : 'icon-button'}
            aria-label={t('shell.service.refresh')}
            disabled={refreshing}
            onClick={refresh}
          >
            <IconRefresh />
          </button>
        </div>
        <dl className="pop-rows">
          {serverName !== null && (
            <>
              <dt>{t('shell.service.server')}</dt>
              <dd className="truncate" title={serverName}>
                {serverName}
              </dd>
            </>
          )}
          <dt>{t('shell.service.backend')}</dt>
          <dd>{t(`shell.service.state.${knownHealth}`)}</dd>
          <dt>{t('shell.service.build')}</dt>
          <dd>{build}</dd>
          <dt>{t('shell.service.lastCheck')}</dt>
          <dd>{checkedAt !== null ? formatClockTime(checkedAt) : '—'}</dd>
        </dl>
      </div>
    </div>
  );
}
