// The consent gate of the signed-in account; open until the consent flow joins.

import { createContext, useContext, type ReactNode } from 'react';

export type ConsentGate = 'checking' | 'failed' | 'accept' | 'open';

const AccountRulesContext = createContext<{ gate: ConsentGate } | null>(null);

export function AccountRulesProvider({ children }: { children: ReactNode }) {
  return <AccountRulesContext.Provider value={{ gate: 'open' }}>{children}</AccountRulesContext.Provider>;
}

export function useAccountRules() {
  const value = useContext(AccountRulesContext);
  if (!value) throw new Error('useAccountRules must be used within AccountRulesProvider');
  return value;
}
