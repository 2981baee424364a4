// Servers: the server list state, the selected server, its label, the local-server warning, realm
// host trust, the add-server form, the server switcher and the servers page.
export { ServersProvider, officialUnavailable, useServers, type ServersValue } from './ServersProvider';
export { RealmTrustProvider, useRealmTrust, type RealmNotice, type RealmTrustValue } from './RealmTrust';
export { LocalServerBadge } from './LocalWarning';
export { AddServerForm } from './AddServerForm';
export { ServerSwitcher, serverSwitchFocusPending } from './ServerSwitcher';
export { ServersPage } from './ServersPage';
export { serverLabel } from './serverLabel';
export type { ServerEntry, ServerKind, ServerListRow } from './types';
