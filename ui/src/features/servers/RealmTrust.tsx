// Trust in a realm's host: before the first Play on a realm the player confirms the host the realm
// directory names (join mode), and again when the directory says the realm's name now belongs to
// another host (owner mode). The key the player agreed to is pinned with set_realm_host_key.

import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { Button } from '../../components/Button';
import { Dialog } from '../../components/Dialog';
import { IconShieldCheck } from '../../components/icons';
import { useI18n, type TextKey } from '../../i18n/runtime';
import { call, listen } from '../../native';
import { refusalText } from './refusal';
import { Filled, mark } from './Filled';
import { serverLabel } from './serverLabel';
import { useServers } from './ServersProvider';
import type { RealmLookupView, ServerEntry } from './types';

export interface RealmNotice {
  reason: string;
  message: string;
  realm: string | null;
}

export interface RealmTrustValue {
  notice: RealmNotice | null;
  dismissNotice: () => void;
  // True at once for a server that is not a realm or has a pinned key; otherwise asks the player.
  ensureHost: (row: ServerEntry) => Promise<boolean>;
  // Asks the player to trust the realm's new host; throws when the directory reports no change.
  trustNewHost: (row: ServerEntry) => Promise<boolean>;
}

const DEFAULTS: RealmTrustValue = {
  notice: null,
  dismissNotice: () => {},
  ensureHost: async () => true,
  trustNewHost: async () => false,
};

const RealmTrustContext = createContext<RealmTrustValue>(DEFAULTS);

export function useRealmTrust(): RealmTrustValue {
  return useContext(RealmTrustContext);
}

type Mode = 'join' | 'owner';

interface Pending {
  mode: Mode;
  serverId: string;
  lookup: RealmLookupView;
  done: (trusted: boolean) => void;
}

export function RealmTrustProvider({ children }: { children: ReactNode }) {
  const { selected, sync } = useServers();
  const { t } = useI18n();
  const [pending, setPending] = useState<Pending | null>(null);
  const pendingRef = useRef<Pending | null>(null);
  const [event, setEvent] = useState<{ reason: string; message: string } | null>(null);

  useEffect(
    () =>
      listen('realm-notice', (payload) => {
        // Checked as it arrives: the shell delivers whatever the core sent.
        if (typeof payload?.reason !== 'string' || typeof payload.message !== 'string') return;
        setEvent({ reason: payload.reason, message: payload.message });
      }),
    [],
  );

  const finish = useCallback((trusted: boolean) => {
    const current = pendingRef.current;
    pendingRef.current = null;
    setPending(null);
    current?.done(trusted);
  }, []);

  const open = useCallback(
    (mode: Mode, serverId: string, lookup: RealmLookupView) =>
      new Promise<boolean>((resolve) => {
        pendingRef.current?.done(false);
        const next = { mode, serverId, lookup, done: resolve };
        pendingRef.current = next;
        setPending(next);
      }),
    [],
  );

  const ensureHost = useCallback(
    async (row: ServerEntry) => {
      if (row.kind !== 'velmora_realm' || row.hostPublicKey) return true;
      const lookup = await call('realm_lookup', { serverId: row.id });
      return open('join', row.id, lookup);
    },
    [open],
  );

  const trustNewHost = useCallback(
    async (row: ServerEntry) => {
      const lookup = await call('realm_lookup', { serverId: row.id });
      if (!lookup.ownershipChanged) throw new Error(t('error.servers.hostUnchanged'));
      return open('owner', row.id, lookup);
    },
    [open, t],
  );

  const realm = selected?.kind === 'velmora_realm' ? serverLabel(selected).primary : null;
  const value = useMemo<RealmTrustValue>(
    () => ({
      notice: event ? { ...event, realm } : null,
      dismissNotice: () => setEvent(null),
      ensureHost,
      trustNewHost,
    }),
    [event, realm, ensureHost, trustNewHost],
  );

  return (
    <RealmTrustContext.Provider value={value}>
      {children}
      {pending && (
        <RealmTrustDialog
          key={`${pending.mode}:${pending.serverId}`}
          pending={pending}
          onPinned={(list) => {
            sync(list);
            finish(true);
          }}
          onCancel={() => finish(false)}
        />
      )}
    </RealmTrustContext.Provider>
  );
}

const TEXTS: Record<
  Mode,
  { title: TextKey; action: TextKey; busy: TextKey; named: TextKey; unnamed: TextKey; body: TextKey; fine: TextKey }
> = {
  join: {
    title: 'servers.trust.joinTitle',
    action: 'servers.trust.join',
    busy: 'servers.trust.joining',
    named: 'servers.trust.joinHosted',
    unnamed: 'servers.trust.joinUnnamed',
    body: 'servers.trust.joinBody',
    fine: 'servers.trust.joinFine',
  },
  owner: {
    title: 'servers.trust.newHostTitle',
    action: 'servers.trust.newHost',
    busy: 'servers.trust.trusting',
    named: 'servers.trust.ownerLeadNamed',
    unnamed: 'servers.trust.ownerLead',
    body: 'servers.trust.ownerBody',
    fine: 'servers.trust.ownerFine',
  },
};

function RealmTrustDialog({
  pending,
  onPinned,
  onCancel,
}: {
  pending: Pending;
  onPinned: (list: Awaited<ReturnType<typeof pinKey>>) => void;
  onCancel: () => void;
}) {
  const { t } = useI18n();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const texts = TEXTS[pending.mode];
  const { lookup } = pending;

  const agree = () => {
    if (busy) return;
    setBusy(true);
    setError(null);
    pinKey(pending.serverId, lookup.hostPublicKey).then(onPinned, (failure: unknown) => {
      setError(refusalText(failure));
      setBusy(false);
    });
  };
  const close = () => {
    if (!busy) onCancel();
  };

  return (
    <Dialog
      title={t(texts.title)}
      tone={pending.mode === 'owner' ? 'danger' : 'default'}
      onClose={close}
      footer={
        <>
          <Button variant="ghost" disabled={busy} onClick={close}>
            {t('common.cancel')}
          </Button>
          <Button
            variant={pending.mode === 'owner' ? 'danger' : 'primary'}
            loading={busy}
            loadingLabel={t(texts.busy)}
            onClick={agree}
          >
            {t(texts.action)}
          </Button>
        </>
      }
    >
      <p>
        <Filled
          text={t(lookup.hostName ? texts.named : texts.unnamed, { name: mark('name'), host: mark('host') })}
          parts={{ name: <strong>{lookup.name}</strong>, host: <strong>{lookup.hostName}</strong> }}
        />
      </p>
      <p>{t(texts.body)}</p>
      <p className="servers-fine">
        <Filled
          text={t(texts.fine, { key: mark('key') })}
          parts={{ key: <span className="mono">{lookup.fingerprint}</span> }}
        />
      </p>
      {pending.mode === 'join' && (
        <p className="note with-icon">
          <IconShieldCheck />
          <span>{t('servers.trust.warning', { contact: t('servers.trust.contactFallback') })}</span>
        </p>
      )}
      {error && (
        <p className="feedback bad" role="alert">
          {error}
        </p>
      )}
    </Dialog>
  );
}

function pinKey(serverId: string, hostPublicKey: string) {
  return call('set_realm_host_key', { serverId, hostPublicKey });
}
