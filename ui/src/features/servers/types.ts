export type {
  FolderSource,
  NativeOfficialPlay,
  NewServer,
  RealmLookupView,
  ServerEntry,
  ServerKind,
  ServerListRow,
} from '../../native/types';
