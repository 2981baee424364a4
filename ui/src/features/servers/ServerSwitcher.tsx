// The server switcher of the sign-in screens: the selected server in a dropdown of the list, with
// "Add a server..." opening the compact add-server form; a selected local server shows its badge
// and address underneath.

import { useEffect, useId, useState } from 'react';
import { Select, type SelectOption } from '../../components/Select';
import { IconServers } from '../../components/icons';
import { useI18n } from '../../i18n/runtime';
import './servers.css';
import { AddServerForm } from './AddServerForm';
import { LocalServerBadge } from './LocalWarning';
import { refusalText } from './refusal';
import { serverLabel } from './serverLabel';
import { officialUnavailable, useServers } from './ServersProvider';
import type { ServerListRow } from './types';

const ADD = 'add-server';
const SWITCH_ERROR_LIMIT = 300;

// A switch made with the switcher in the last few seconds. The screen around it may be built anew
// by the switch; the switcher then built keeps the focus, and the screen's first field does not
// take it.
const SWITCH_FOCUS_SPAN_MS = 5000;
let switchedAt: number | null = null;
export function serverSwitchFocusPending(): boolean {
  return switchedAt !== null && Date.now() - switchedAt < SWITCH_FOCUS_SPAN_MS;
}

export function ServerSwitcher() {
  const { t } = useI18n();
  const { servers, selected, officialPlay, select, openWarning } = useServers();
  const triggerId = `server-switcher${useId().replace(/:/g, '')}`;
  const labelId = `${triggerId}-label`;
  const [switchingTo, setSwitchingTo] = useState<string | null>(null);
  const [adding, setAdding] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [note, setNote] = useState<string | null>(null);

  useEffect(() => {
    if (switchingTo === null || selected?.id !== switchingTo) return;
    setSwitchingTo(null);
    switchedAt = null;
    document.getElementById(triggerId)?.focus();
  }, [selected, switchingTo, triggerId]);
  // Built anew after a switch made with the switcher before.
  useEffect(() => {
    if (!serverSwitchFocusPending() || !selected) return;
    switchedAt = null;
    document.getElementById(triggerId)?.focus();
  }, [selected, triggerId]);

  if (!selected) return null;

  const options: SelectOption[] = servers.map((row) => {
    const { primary, secondary } = serverLabel(row);
    const tag =
      row.kind === 'local'
        ? { text: t('server.tag.local'), tone: 'warn' }
        : row.kind === 'velmora_realm'
          ? { text: t('server.tag.realm'), tone: 'live' }
          : officialUnavailable(officialPlay)
            ? { text: t('server.tag.unavailable'), tone: 'bad' }
            : { text: t('server.tag.official'), tone: 'good' };
    return { value: row.id, label: primary, detail: secondary ?? undefined, tag };
  });

  const choose = (id: string) => {
    if (switchingTo !== null || id === selected.id) return;
    setError(null);
    setNote(null);
    setSwitchingTo(id);
    switchedAt = Date.now();
    select(id).catch((failure: unknown) => {
      switchedAt = null;
      setSwitchingTo(null);
      setError(refusalText(failure, SWITCH_ERROR_LIMIT, 'error.switchServer'));
    });
  };

  const added = (_list: ServerListRow[], row: ServerListRow) => {
    setAdding(false);
    setNote(t('shell.switcher.added', { name: serverLabel(row).primary }));
  };

  return (
    <div className="server-switcher">
      <div className="server-switcher-row">
        <IconServers />
        <span id={labelId} className="server-switcher-label">
          {t('server.label')}
        </span>
        <Select
          id={triggerId}
          labelledBy={labelId}
          value={selected.id}
          options={options}
          actions={[{ value: ADD, label: t('shell.switcher.add') }]}
          disabled={switchingTo !== null}
          onChange={choose}
          onAction={() => {
            setError(null);
            setNote(null);
            setAdding(true);
          }}
        />
      </div>
      {selected.kind === 'local' && (
        <div className="server-switcher-local">
          <LocalServerBadge onOpen={() => openWarning(selected.id)} />
          <span className="mono server-switcher-address" title={selected.backendUrl ?? ''}>
            {selected.backendUrl}
          </span>
        </div>
      )}
      {error && (
        <p className="feedback bad" role="alert">
          {error}
        </p>
      )}
      {adding ? (
        <AddServerForm compact onAdded={added} onCancel={() => setAdding(false)} />
      ) : (
        note && <p className="feedback ok">{note}</p>
      )}
    </div>
  );
}
