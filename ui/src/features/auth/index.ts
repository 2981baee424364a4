// Accounts: sign-in state and flows, the sign-in and account screens, the consent gate, the
// account policy, and the texts of sign-in failures.
export {
  AuthProvider,
  useAuth,
  type AuthStatus,
  type AuthValue,
  type LinkNotice,
  type NativeAccount,
  type UnlinkProof,
} from './AuthProvider';
export { AccountRulesProvider, useAccountRules, type ConsentGate } from './AccountRulesProvider';
export { PolicyProvider, usePolicy, type PolicyValue } from './PolicyProvider';
export { AccountPage } from './AccountPage';
export {
  ConsentFailedCard,
  ConsentScreen,
  DeactivationBanner,
  deactivationText,
  isDeactivationMessage,
} from './AccountViews';
export { EmailCodeScreen, PasswordResetScreen, RegisterScreen, SignInScreen, UsernameScreen } from './SignInScreens';
export { StatusCard } from './formParts';
export { LauncherApiError, authErrorText, unlinkErrorText } from './errorTexts';
