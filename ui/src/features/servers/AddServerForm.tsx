// The add-server form: a realm by its directory name or a local server by its address. The fields
// are not checked here; the native rules answer, and a refusal keeps what was typed.

import { useRef, useState, type CSSProperties, type FormEvent } from 'react';
import { Button } from '../../components/Button';
import { IconInfo } from '../../components/icons';
import { TextField } from '../../components/TextField';
import { useI18n } from '../../i18n/runtime';
import { call } from '../../native';
import { useRealmTrust } from './RealmTrust';
import { useMounted } from './mounted';
import { refusalText } from './refusal';
import { serverLabel } from './serverLabel';
import { useServers } from './ServersProvider';
import type { ServerListRow } from './types';

type Kind = 'velmora_realm' | 'local';

const KINDS: readonly Kind[] = ['velmora_realm', 'local'];
const NAME_MAX = 40;
const REALM_MAX = 24;
const ADDRESS_EXAMPLE = 'https://realm.example.net:7443';

export function AddServerForm({
  compact = false,
  onAdded,
  onCancel,
}: {
  compact?: boolean;
  onAdded?: (list: ServerListRow[], row: ServerListRow) => void;
  onCancel?: () => void;
}) {
  const { t } = useI18n();
  const { sync } = useServers();
  const { ensureHost } = useRealmTrust();
  const [kind, setKind] = useState<Kind>('velmora_realm');
  const [name, setName] = useState('');
  const [address, setAddress] = useState('');
  const [realmName, setRealmName] = useState('');
  const [adding, setAdding] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const running = useRef(false);
  const mounted = useMounted();

  const chooseKind = (next: Kind) => {
    setKind(next);
    setError(null);
    setNote(null);
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (running.current) return;
    running.current = true;
    setAdding(true);
    setError(null);
    setNote(null);
    const server = kind === 'local' ? { kind, name, backendUrl: address } : { kind, name, realmName };
    let list: ServerListRow[];
    try {
      list = await call('add_server', { server });
    } catch (failure) {
      running.current = false;
      if (mounted.current) {
        setError(refusalText(failure));
        setAdding(false);
      }
      return;
    }
    sync(list);
    const added =
      kind === 'local'
        ? list.find((row) => row.kind === 'local' && row.name === name.trim())
        : list.find((row) => row.kind === 'velmora_realm' && row.realmName === realmName.trim());
    running.current = false;
    if (!mounted.current) return;
    setAdding(false);
    setName('');
    setAddress('');
    setRealmName('');
    if (added) onAdded?.(list, added);
    if (kind !== 'velmora_realm') return;
    try {
      if (added) await ensureHost(added);
    } catch {
      if (mounted.current) {
        setNote(t('servers.add.hostLater', { name: added ? serverLabel(added).primary : t('servers.add.theRealm') }));
      }
    }
  };

  const local = kind === 'local';
  return (
    <form className={compact ? 'servers-add compact' : 'servers-add'} onSubmit={submit} noValidate>
      {!compact && <p className="section-desc">{t(local ? 'servers.add.descLocal' : 'servers.add.descRealm')}</p>}
      <div
        className="segmented servers-kind"
        role="group"
        aria-label={t('servers.add.kindAria')}
        style={{ '--count': KINDS.length, '--index': KINDS.indexOf(kind) } as CSSProperties}
      >
        <span className="segmented-thumb" aria-hidden="true" />
        {KINDS.map((choice) => (
          <button key={choice} type="button" aria-pressed={choice === kind} onClick={() => chooseKind(choice)}>
            {t(choice === 'local' ? 'server.kind.local' : 'server.kind.realm')}
          </button>
        ))}
      </div>
      <div className="servers-add-fields">
        <TextField
          label={t(local ? 'servers.add.nameLocal' : 'servers.add.nameRealm')}
          placeholder={t(local ? 'servers.add.nameLocalPlaceholder' : 'servers.add.nameRealmPlaceholder')}
          maxLength={NAME_MAX}
          value={name}
          onChange={(e) => setName(e.target.value)}
        />
        {local ? (
          <TextField
            label={t('servers.add.address')}
            placeholder={ADDRESS_EXAMPLE}
            hint={t('servers.add.addressHint')}
            spellCheck={false}
            value={address}
            onChange={(e) => setAddress(e.target.value)}
          />
        ) : (
          <TextField
            label={t('servers.add.realmName')}
            placeholder="ember-hold"
            hint={t('servers.add.realmHint')}
            maxLength={REALM_MAX}
            spellCheck={false}
            value={realmName}
            onChange={(e) => setRealmName(e.target.value.toLowerCase())}
          />
        )}
      </div>
      {error && (
        <p className="feedback bad" role="alert">
          {error}
        </p>
      )}
      {note && <p className="feedback ok">{note}</p>}
      <div className="servers-add-actions">
        {onCancel && (
          <Button variant="ghost" disabled={adding} onClick={onCancel}>
            {t('common.cancel')}
          </Button>
        )}
        <Button type="submit" loading={adding} loadingLabel={t('servers.add.adding')}>
          {t('servers.add.submit')}
        </Button>
      </div>
      <p className="note with-icon">
        <IconInfo />
        <span>
          {t('servers.add.privacy')} {t(local ? 'servers.add.privacyLocal' : 'servers.add.privacyRealm')}
        </span>
      </p>
      {!local && (
        <p className="note with-icon">
          <IconInfo />
          <span>{t('servers.trust.warning', { contact: t('servers.trust.contactFallback') })}</span>
        </p>
      )}
    </form>
  );
}
