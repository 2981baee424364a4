// The servers page ("Servers & realms"): the add-server form and every server of the list with its
// folder, sign-in and runtime, and its actions. One action runs at a time; each answered list
// becomes the page's rows and the provider's list.

import { useEffect, useState, type ReactNode } from 'react';
import { Button } from '../../components/Button';
import { IconCastle, IconServers } from '../../components/icons';
import { revealStyle, SubPage } from '../../components/SubPage';
import { hasText, t as text, useI18n, type TextKey } from '../../i18n/runtime';
import { call } from '../../native';
import './servers.css';
import { AddServerForm } from './AddServerForm';
import { shownFolder } from './folder';
import { LocalServerBadge } from './LocalWarning';
import { useMounted } from './mounted';
import { refusalText } from './refusal';
import { serverLabel } from './serverLabel';
import { officialUnavailable, useServers } from './ServersProvider';
import type { ServerListRow } from './types';

type Action = 'select' | 'folder' | 'official' | 'remove';

const PICK_TITLE_KEY = 'native.install.pickFolderTitle';

// The folder dialog's title in the player's language; the install texts carry it.
function pickFolderTitle(): string {
  return hasText(PICK_TITLE_KEY) ? text(PICK_TITLE_KEY as TextKey) : 'Select your Quellmark installation folder';
}

export function ServersPage() {
  const { t } = useI18n();
  const { sync } = useServers();
  const mounted = useMounted();
  const [rows, setRows] = useState<ServerListRow[] | null>(null);
  const [listError, setListError] = useState<string | null>(null);
  const [busy, setBusy] = useState<{ id: string; action: Action } | null>(null);
  const [armed, setArmed] = useState<string | null>(null);
  const [rowError, setRowError] = useState<{ id: string; text: string } | null>(null);

  useEffect(() => {
    let live = true;
    call('list_servers').then(
      (list) => {
        if (!live) return;
        setRows(list);
        sync(list);
      },
      (failure: unknown) => {
        if (!live) return;
        setRows([]);
        setListError(refusalText(failure));
      },
    );
    return () => {
      live = false;
    };
  }, [sync]);

  const run = (id: string, action: Action, work: () => Promise<ServerListRow[]>) => {
    if (busy) return;
    setBusy({ id, action });
    setRowError(null);
    setArmed(null);
    work().then(
      (list) => {
        sync(list);
        if (!mounted.current) return;
        setRows(list);
        setBusy(null);
      },
      (failure: unknown) => {
        if (!mounted.current) return;
        setRowError({ id, text: refusalText(failure) });
        setBusy(null);
      },
    );
  };

  const actions: RowActions = {
    busy,
    armed,
    use: (row) => run(row.id, 'select', () => call('select_server', { serverId: row.id })),
    pickFolder: (row) =>
      run(row.id, 'folder', async () => {
        await call('pick_install_path', { serverId: row.id, ownFolder: true, title: pickFolderTitle() });
        return call('list_servers');
      }),
    useOfficial: (row) => run(row.id, 'official', () => call('use_official_install', { serverId: row.id })),
    remove: (row) => {
      if (busy) return;
      if (armed !== row.id) {
        setArmed(row.id);
        return;
      }
      run(row.id, 'remove', () => call('remove_server', { serverId: row.id }));
    },
    keep: () => setArmed(null),
  };

  return (
    <SubPage eyebrow={t('servers.eyebrow')} title={t('servers.title')} desc={t('servers.desc')}>
      <section className="glass card servers-card reveal" style={revealStyle(1)} aria-label={t('servers.addAria')}>
        <div className="section">
          <h2 className="section-title">{t('servers.add.title')}</h2>
          <AddServerForm onAdded={(list) => setRows(list)} />
        </div>
      </section>
      <section className="glass card servers-card reveal" style={revealStyle(2)}>
        {listError && (
          <p className="feedback bad servers-list-error" role="alert">
            {listError}
          </p>
        )}
        {rows === null ? (
          <div className="section">
            <div className="loader-bar" role="progressbar" aria-label={t('common.loading')} />
          </div>
        ) : (
          <ul className="servers-list" aria-label={t('servers.listAria')}>
            {rows.map((row) => (
              <ServerRow
                key={row.id}
                row={row}
                actions={actions}
                error={rowError?.id === row.id ? rowError.text : null}
              />
            ))}
          </ul>
        )}
      </section>
    </SubPage>
  );
}

interface RowActions {
  busy: { id: string; action: Action } | null;
  armed: string | null;
  use: (row: ServerListRow) => void;
  pickFolder: (row: ServerListRow) => void;
  useOfficial: (row: ServerListRow) => void;
  remove: (row: ServerListRow) => void;
  keep: () => void;
}

function ServerRow({ row, actions, error }: { row: ServerListRow; actions: RowActions; error: string | null }) {
  const { t } = useI18n();
  const { officialPlay, openWarning } = useServers();
  const { primary, secondary } = serverLabel(row);
  const local = row.kind === 'local';
  const realm = row.kind === 'velmora_realm';
  const official = row.kind === 'official';
  const folder = shownFolder(row.folder);
  const disabled = actions.busy !== null;
  const running = (action: Action) => actions.busy?.id === row.id && actions.busy.action === action;
  const armed = actions.armed === row.id;
  const detail = official
    ? t('servers.detail.official')
    : realm
      ? t('servers.detail.realm', { name: row.realmName ?? '' })
      : (row.backendUrl ?? '');
  const iconTone = local ? 'bad' : row.selected ? 'good' : '';

  return (
    <li
      className="section server-row"
      aria-label={primary}
      data-kind={row.kind}
      data-selected={row.selected ? 'true' : 'false'}
    >
      <div className="section-row">
        <div className="section-head">
          <span className={`section-icon ${iconTone}`.trim()}>{realm ? <IconCastle /> : <IconServers />}</span>
          <div className="min-w-0">
            <h3 className="section-title server-title">
              <span className="server-name">{primary}</span>
              {official && <span className="chip">{t('server.tag.official')}</span>}
              {official && officialUnavailable(officialPlay) && (
                <span className="chip bad">{t('servers.chip.unavailable')}</span>
              )}
              {realm && <span className="chip accent">{t('server.kind.realm')}</span>}
              {local && <LocalServerBadge onOpen={() => openWarning(row.id)} />}
              {row.selected && <span className="chip good">{t('servers.chip.inUse')}</span>}
            </h3>
            {secondary && <p className="section-desc">{secondary}</p>}
            <p className="mono server-alias" title={detail}>
              {detail}
            </p>
          </div>
        </div>
        {!row.selected && (
          <div className="section-actions">
            <Button
              size="sm"
              disabled={disabled}
              loading={running('select')}
              loadingLabel={t('servers.switching')}
              onClick={() => actions.use(row)}
            >
              {t('servers.use')}
            </Button>
          </div>
        )}
      </div>
      <dl className="kv">
        <dt>{t('servers.folder.label')}</dt>
        <dd>
          <FolderLine row={row} folder={folder} />
        </dd>
        <dt>{t('servers.signIn.label')}</dt>
        <dd>{t(local ? 'servers.signIn.local' : 'servers.signIn.official')}</dd>
        <dt>{t('servers.runtime.label')}</dt>
        <dd>{t(row.usesOfficialFeed ? 'servers.runtime.managed' : 'servers.runtime.own')}</dd>
        {row.folderProblem && (
          <>
            <dt>{t('servers.folder.problemLabel')}</dt>
            <dd className="servers-problem">{row.folderProblem}</dd>
          </>
        )}
      </dl>
      {local && (
        <p className="note warning">
          {t('servers.localNote')}
          {row.playBlockedReason ? ` ${refusalText(row.playBlockedReason)}` : ''}
        </p>
      )}
      {realm && <p className="note">{t('servers.realmNote')}</p>}
      <div className="server-actions">
        <FolderButton
          row={row}
          folder={folder}
          disabled={disabled}
          running={running('folder')}
          onPick={actions.pickFolder}
        />
        {realm && row.folderSource === 'own' && (
          <Button
            variant="secondary"
            size="sm"
            disabled={disabled}
            loading={running('official')}
            loadingLabel={t('servers.switching')}
            onClick={() => actions.useOfficial(row)}
          >
            {t('servers.officialInstall')}
          </Button>
        )}
        {row.removable && (
          <>
            <Button
              variant={armed ? 'danger' : 'ghost'}
              size="sm"
              disabled={disabled}
              loading={running('remove')}
              loadingLabel={t('servers.removeConfirm')}
              onClick={() => actions.remove(row)}
            >
              {t(armed ? 'servers.removeConfirm' : 'servers.remove')}
            </Button>
            {armed && (
              <Button variant="ghost" size="sm" disabled={disabled} onClick={actions.keep}>
                {t('servers.keep')}
              </Button>
            )}
          </>
        )}
      </div>
      {error && (
        <p className="feedback bad" role="alert">
          {error}
        </p>
      )}
    </li>
  );
}

function FolderLine({ row, folder }: { row: ServerListRow; folder: string | null }): ReactNode {
  const { t } = useI18n();
  if (row.folderSource === 'official' && folder === null) return t('servers.folder.officialNotLocated');
  if (folder === null) return <span className="muted">{t('servers.folder.none')}</span>;
  return (
    <>
      {row.folderSource === 'official' && `${t('servers.folder.shared')} `}
      <span className="mono">{folder}</span>
      {!row.located && !row.folderProblem && ` ${t('servers.folder.fileMissing')}`}
    </>
  );
}

function FolderButton({
  row,
  folder,
  disabled,
  running,
  onPick,
}: {
  row: ServerListRow;
  folder: string | null;
  disabled: boolean;
  running: boolean;
  onPick: (row: ServerListRow) => void;
}) {
  const { t } = useI18n();
  const shared = row.kind === 'velmora_realm' && row.folderSource !== 'own';
  const label: TextKey = shared
    ? 'servers.folder.separate'
    : folder
      ? 'servers.folder.change'
      : 'servers.folder.choose';
  return (
    <Button
      variant={shared ? 'ghost' : 'secondary'}
      size="sm"
      disabled={disabled}
      loading={running}
      loadingLabel={t('servers.folder.opening')}
      onClick={() => onPick(row)}
    >
      {t(label)}
    </Button>
  );
}
