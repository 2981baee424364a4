export type ServerKind = 'official' | 'velmora_realm' | 'local';

export interface ServerEntry {
  id: string;
  kind: ServerKind;
  name: string;
  backendUrl?: string | null;
  realmName?: string | null;
  gameExePath?: string | null;
  hostPublicKey?: string | null;
}
