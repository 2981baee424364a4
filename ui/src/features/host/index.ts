export { HostRealmPage, hostPanels } from './HostRealmPage';
