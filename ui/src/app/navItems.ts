import type { ComponentType, SVGProps } from 'react';
import { IconCastle, IconHome, IconInfo, IconLibrary, IconServers, IconSettings } from '../components/icons';
import { hostPanels } from '../features/host';
import type { TextKey } from '../i18n/runtime';

export type PageId = 'home' | 'library' | 'servers' | 'host' | 'settings' | 'about' | 'account';

export interface NavItem {
  id: PageId;
  label: TextKey;
  icon: ComponentType<SVGProps<SVGSVGElement>>;
}

export function buildNavItems(hostPanelCount: number): NavItem[] {
  const items: (NavItem | null)[] = [
    { id: 'home', label: 'shell.nav.home', icon: IconHome },
    { id: 'library', label: 'shell.nav.library', icon: IconLibrary },
    { id: 'servers', label: 'shell.nav.servers', icon: IconServers },
    hostPanelCount > 0 ? { id: 'host', label: 'shell.nav.host', icon: IconCastle } : null,
    { id: 'settings', label: 'shell.nav.settings', icon: IconSettings },
    { id: 'about', label: 'shell.nav.about', icon: IconInfo },
  ];
  return items.filter((item): item is NavItem => item !== null);
}

export const navItems: NavItem[] = buildNavItems(hostPanels.length);
