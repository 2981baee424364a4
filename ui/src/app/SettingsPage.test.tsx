import { act, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLanguagePreference } from '../i18n/runtime';
import { setUiPreferences } from '../prefs/uiPreferences';
import { installFakeShell, type FakeShell } from '../testing/fakeShell';
import { SettingsPage } from './SettingsPage';

let shell: FakeShell | undefined;

beforeEach(() => {
  localStorage.clear();
  setUiPreferences({ sidebar: 'auto', motion: 'full', scale: 0.85 });
  act(() => {
    setLanguagePreference('auto');
  });
});
afterEach(() => {
  shell?.remove();
  shell = undefined;
  vi.restoreAllMocks();
  act(() => {
    setLanguagePreference('auto');
  });
});

describe('settings page', () => {
  it('names the automatic language after what detection picks now and switches the language', async () => {
    const user = userEvent.setup();
    vi.spyOn(navigator, 'languages', 'get').mockReturnValue(['de-AT']);
    vi.spyOn(navigator, 'language', 'get').mockReturnValue('de-AT');
    act(() => {
      setLanguagePreference('en');
    });
    render(<SettingsPage />);
    const select = screen.getByRole('combobox', { name: 'Language' });
    expect(select.id).toBe('settings-language');
    await user.click(select);
    const options = within(screen.getByRole('listbox'))
      .getAllByRole('option')
      .map((o) => o.textContent);
    expect(options).toEqual([
      'Automatic (Deutsch)',
      'English',
      'Deutsch',
      'Español',
      'Français',
      'Italiano',
      '日本語',
      'Português (Brasil)',
      'Русский',
    ]);
    await user.click(screen.getByRole('option', { name: 'Français' }));
    expect(localStorage.getItem('velmora.language.v1')).toBe('fr');
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('Paramètres');
  });

  it('zooms at once for a new size, stores the whole record, and sends nothing for the same size', async () => {
    const user = userEvent.setup();
    shell = installFakeShell({ 'plugin:webview|set_webview_zoom': null });
    render(<SettingsPage />);
    const size = screen.getByRole('group', { name: 'Interface size' });
    expect(size.style.getPropertyValue('--index')).toBe('0');
    await user.click(within(size).getByRole('button', { name: 'Medium' }));
    await user.click(within(size).getByRole('button', { name: 'Medium' }));
    // The page's log section reads its paths; the size sends one zoom and nothing more.
    expect(shell.calls.filter((c) => c.cmd.startsWith('plugin:'))).toEqual([
      { cmd: 'plugin:webview|set_webview_zoom', args: { value: 0.92 } },
    ]);
    expect(localStorage.getItem('velmora.ui.v1')).toBe('{"sidebar":"auto","motion":"full","scale":0.92}');
    expect(within(size).getByRole('button', { name: 'Medium' })).toHaveAttribute('aria-pressed', 'true');
    expect(size.style.getPropertyValue('--index')).toBe('1');
    expect(size.style.getPropertyValue('--count')).toBe('3');
  });

  it('sets the sidebar layout and turns reduced motion on and off', async () => {
    const user = userEvent.setup();
    render(<SettingsPage />);
    await user.click(screen.getByRole('button', { name: 'Compact' }));
    expect(JSON.parse(localStorage.getItem('velmora.ui.v1')!).sidebar).toBe('compact');
    const motion = screen.getByRole('switch', { name: 'Reduce motion' });
    expect(motion).toHaveAttribute('aria-checked', 'false');
    await user.click(motion);
    expect(motion).toHaveAttribute('aria-checked', 'true');
    expect(document.documentElement.dataset.motion).toBe('reduced');
    await user.click(motion);
    expect(document.documentElement.dataset.motion).toBe('full');
  });

  it('shows the co-op card after the interface card and before the logs card while co-op is on', async () => {
    shell = installFakeShell({
      native_get_p2p_host_settings: {
        available: true,
        memoryNotice: '',
        transportReady: false,
        transportStatus: 'DETECTING',
        transportStatusDetail: 'The co-op connection is checked automatically.',
        transportCheckedAt: null,
      },
      native_get_log_paths: { sessionsRoot: '/logs', latestSessionDir: null },
      native_get_policy: { channel: 'stable', roles: ['player'] },
    });
    render(<SettingsPage />);
    expect(await screen.findByRole('heading', { name: 'Co-op connection' })).toBeTruthy();
    const cards = [...document.querySelectorAll('section.card')].map((card) => card.getAttribute('aria-label'));
    expect(cards).toEqual(['Interface', 'Co-op', 'Diagnostics and logs']);
  });
});
