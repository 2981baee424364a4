// The core's answers as the UI reads them. Fields the UI does not read yet stay open.

export interface NativeAccount {
  id?: string;
  displayName?: string | null;
  status?: string;
  approvalStatus?: string;
  [field: string]: unknown;
}

export interface ServerStatusAnswer {
  online?: boolean;
  supportedBuildChangelist?: number | null;
}
