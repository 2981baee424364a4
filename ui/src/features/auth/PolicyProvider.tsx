// The account's policy (roles and limits); empty until the policy commands join.

import { createContext, useContext, type ReactNode } from 'react';

export interface PolicyValue {
  policy: { roles?: string[]; [field: string]: unknown } | null;
  refreshPolicy: () => void;
}

const PolicyContext = createContext<PolicyValue | null>(null);

export function PolicyProvider({ children }: { children: ReactNode }) {
  return <PolicyContext.Provider value={{ policy: null, refreshPolicy: () => {} }}>{children}</PolicyContext.Provider>;
}

export function usePolicy(): PolicyValue {
  const value = useContext(PolicyContext);
  if (!value) throw new Error('usePolicy must be used within PolicyProvider');
  return value;
}
