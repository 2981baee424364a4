// The local-server warning: a danger dialog the player must agree to before a local server is used,
// and the red badge that opens it again.

import { useState } from 'react';
import { Button } from '../../components/Button';
import { Dialog } from '../../components/Dialog';
import { useI18n } from '../../i18n/runtime';
import { call } from '../../native';
import { Filled, mark } from './Filled';
import { refusalText } from './refusal';
import type { ServerListRow } from './types';

export function LocalWarningDialog({
  row,
  onAcknowledged,
  onClose,
}: {
  row: ServerListRow;
  onAcknowledged: (list: ServerListRow[]) => void;
  onClose: () => void;
}) {
  const { t } = useI18n();
  const [remember, setRemember] = useState(row.warningRemembered);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const agree = () => {
    if (saving) return;
    setSaving(true);
    setError(null);
    call('acknowledge_local_server', { serverId: row.id, remember }).then(
      (list) => onAcknowledged(list),
      (failure: unknown) => {
        setError(refusalText(failure));
        setSaving(false);
      },
    );
  };
  const close = () => {
    if (!saving) onClose();
  };

  return (
    <Dialog
      title={t('servers.local.title')}
      tone="danger"
      onClose={close}
      footer={
        <>
          <label className="check servers-remember">
            <input
              type="checkbox"
              checked={remember}
              disabled={saving}
              onChange={(event) => setRemember(event.target.checked)}
            />
            <span>{t('servers.local.dontShow')}</span>
          </label>
          <Button variant="ghost" disabled={saving} onClick={close}>
            {t('common.cancel')}
          </Button>
          <Button variant="danger" loading={saving} loadingLabel={t('common.saving')} onClick={agree}>
            {t('servers.local.agree')}
          </Button>
        </>
      }
    >
      <p className="servers-warning-lead">
        <Filled text={t('servers.local.lead', { name: mark('name') })} parts={{ name: <strong>{row.name}</strong> }} />
        {row.backendUrl && (
          <>
            {' '}
            <Filled
              text={t('servers.local.connect', { url: mark('url') })}
              parts={{ url: <span className="mono">{row.backendUrl}</span> }}
            />
          </>
        )}
      </p>
      <p>{t('servers.local.intro')}</p>
      <ul className="servers-warning-points">
        <li>{t('servers.local.point1')}</li>
        <li>{t('servers.local.point2')}</li>
        <li>{t('servers.local.point3')}</li>
        <li>{t('servers.local.point4')}</li>
      </ul>
      <p className="servers-fine">{t('servers.local.fine')}</p>
      {error && (
        <p className="feedback bad" role="alert">
          {error}
        </p>
      )}
    </Dialog>
  );
}

export function LocalServerBadge({ onOpen, label }: { onOpen: () => void; label?: string }) {
  const { t } = useI18n();
  return (
    <button
      type="button"
      className="chip bad chip-button servers-badge"
      title={t('servers.local.badgeTip')}
      onClick={onOpen}
    >
      {label ?? t('servers.local.badge')}
    </button>
  );
}
