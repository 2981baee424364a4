// Servers: the server list state, the selected server, its label, and the servers page.
export { RealmTrustProvider, ServersProvider, useServers, type ServersValue } from './ServersProvider';
export { ServersPage } from './ServersPage';
export { serverLabel } from './serverLabel';
export type { ServerEntry, ServerKind } from './types';
