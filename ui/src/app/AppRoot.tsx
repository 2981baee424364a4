import { AccountRulesProvider, AuthProvider, PolicyProvider } from '../features/auth';
import { NoticesProvider } from '../features/notices';
import { RealmTrustProvider, ServersProvider } from '../features/servers';
import { AuthGate } from './AuthGate';
import { TitleBar } from './TitleBar';

// The provider tree, outermost first; each provider may read those outside it.
export function AppRoot() {
  return (
    <NoticesProvider>
      <ServersProvider>
        <RealmTrustProvider>
          <AuthProvider>
            <AccountRulesProvider>
              <PolicyProvider>
                <AuthGate />
                <TitleBar />
              </PolicyProvider>
            </AccountRulesProvider>
          </AuthProvider>
        </RealmTrustProvider>
      </ServersProvider>
    </NoticesProvider>
  );
}
