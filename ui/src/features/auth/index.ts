// Accounts: sign-in state, the consent gate, the account policy and the account page.
export { AuthProvider, useAuth, type AuthStatus, type AuthValue, type NativeAccount } from './AuthProvider';
export { AccountRulesProvider, useAccountRules, type ConsentGate } from './AccountRulesProvider';
export { PolicyProvider, usePolicy, type PolicyValue } from './PolicyProvider';
export { AccountPage } from './AccountPage';
