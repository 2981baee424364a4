import { act, fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { AccountRulesProvider, AuthProvider, PolicyProvider } from '../features/auth';
import { NoticesProvider } from '../features/notices';
import { ServersProvider, type ServerEntry } from '../features/servers';
import { installFakeShell, Rejection, type Answer, type FakeShell } from '../testing/fakeShell';
import { AuthGate } from './AuthGate';
import { setUiPreferences } from '../prefs/uiPreferences';

let shell: FakeShell;
let narrow = false;

beforeEach(() => {
  narrow = false;
  window.matchMedia = ((query: string) =>
    ({
      matches: query === '(max-width: 1099px)' && narrow,
      addEventListener() {},
      removeEventListener() {},
    }) as never) as never;
  localStorage.clear();
  setUiPreferences({ sidebar: 'auto', motion: 'full', scale: 0.85 });
});
afterEach(() => {
  shell?.remove();
  delete (window as { matchMedia?: unknown }).matchMedia;
});

const ACCOUNT = { displayName: 'aldric', status: 'active', approvalStatus: 'approved' };
const CONSENT_UP_TO_DATE = { supported: true, required: null, accepted: null, upToDate: true };
const NO_DELETION = { supported: true, holdDays: 30, request: null };

async function renderFrame(answers: Record<string, Answer> = {}, selected: ServerEntry | null = null) {
  shell = installFakeShell({
    native_restore_session: ACCOUNT,
    native_get_server_status: { online: true, supportedBuildChangelist: 647472 },
    native_launcher_notices: { announcements: [], tags: [] },
    native_sign_in_providers: { discord: true, google: true },
    native_consent_status: CONSENT_UP_TO_DATE,
    native_deletion_status: NO_DELETION,
    ...answers,
  });
  render(
    <NoticesProvider>
      <ServersProvider value={{ selected, serverId: selected?.id ?? null }}>
        <AuthProvider>
          <AccountRulesProvider>
            <PolicyProvider>
              <AuthGate />
            </PolicyProvider>
          </AccountRulesProvider>
        </AuthProvider>
      </ServersProvider>
    </NoticesProvider>,
  );
  await screen.findByRole('navigation', { name: 'Launcher navigation' });
  await act(async () => {});
}

const nav = () => screen.getByRole('navigation');
const current = () => nav().querySelector('[aria-current="page"]')?.getAttribute('data-page') ?? null;

describe('sign-in gate', () => {
  it.each([
    ['a saved session', ACCOUNT, 'frame'],
    ['no saved session', null, 'Welcome back, Zozeru'],
    ['a failed restore', new Rejection('Please sign in again.'), 'Your session is still saved'],
  ])('shows the right screen for %s', async (_name, answer, expected) => {
    shell = installFakeShell({
      native_restore_session: answer,
      native_get_server_status: { online: true },
      native_sign_in_providers: { discord: true, google: false },
      native_consent_status: CONSENT_UP_TO_DATE,
      native_deletion_status: NO_DELETION,
    });
    render(
      <ServersProvider>
        <AuthProvider>
          <AccountRulesProvider>
            <AuthGate />
          </AccountRulesProvider>
        </AuthProvider>
      </ServersProvider>,
    );
    if (expected === 'frame') expect(await screen.findByRole('navigation')).toBeInTheDocument();
    else expect(await screen.findByRole('heading', { name: expected })).toBeInTheDocument();
  });
});

describe('account button', () => {
  it.each([
    [ACCOUNT, 'aldric', 'A', 'Signed in'],
    [{ status: 'active', approvalStatus: 'approved' }, 'Zozeru', 'Z', 'Signed in'],
    [{ displayName: '', status: 'active', approvalStatus: 'approved' }, '', '', 'Signed in'],
    [{ displayName: 'Bea', status: 'active', approvalStatus: 'pending' }, 'Bea', 'B', 'Check account'],
    [{ displayName: 'Cy', status: 'disabled', approvalStatus: 'approved' }, 'Cy', 'C', 'Check account'],
  ])('%j shows %j, avatar %j and %j', async (account, name, letter, sub) => {
    await renderFrame({ native_restore_session: account });
    const button = document.querySelector('button.me')!;
    expect(button.querySelector('.me-name')!.textContent).toBe(name);
    expect(button.querySelector('.avatar')!.textContent).toBe(letter);
    expect(button.querySelector('.me-sub')!.textContent).toBe(sub);
    expect(button.getAttribute('data-tip')).toBe(name);
  });
});

describe('navigation', () => {
  it('starts at home, mounts one page per navigation and hides the indicator on the account page', async () => {
    const user = userEvent.setup();
    await renderFrame();
    expect(current()).toBe('home');
    const indicator = nav().querySelector('.nav-indicator')!;
    const host = () => document.querySelector('.page-host')!;

    const home = host();
    await user.click(within(nav()).getByRole('button', { name: 'Home' }));
    expect(host()).toBe(home);

    await user.click(within(nav()).getByRole('button', { name: 'Settings' }));
    expect(current()).toBe('settings');
    expect(nav().style.getPropertyValue('--nav-index')).toBe('4');
    expect(host()).not.toBe(home);
    expect(screen.getByRole('heading', { level: 1, name: 'Settings' })).toBeInTheDocument();

    await user.click(document.querySelector('button.me')!);
    expect(current()).toBeNull();
    expect(document.querySelector('button.me')).toHaveAttribute('aria-current', 'page');
    expect(indicator).toHaveAttribute('data-hidden', 'true');
    expect(nav().style.getPropertyValue('--nav-index')).toBe('0');

    await user.click(within(nav()).getByRole('button', { name: 'Home' }));
    expect(indicator).toHaveAttribute('data-hidden', 'false');
    expect(nav().style.getPropertyValue('--nav-index')).toBe('0');
    expect(screen.getAllByRole('main')).toHaveLength(1);
  });

  it.each([
    ['auto', false, 'false'],
    ['auto', true, 'true'],
    ['compact', false, 'true'],
    ['expanded', true, 'false'],
  ] as const)('sidebar %s with a narrow window %s is compact %s', async (sidebar, isNarrow, compact) => {
    narrow = isNarrow;
    setUiPreferences({ sidebar });
    await renderFrame();
    expect(document.querySelector('.shell')).toHaveAttribute('data-compact', compact);
    const toggle = document.querySelector('.collapse-toggle')!;
    expect(toggle).toHaveAttribute('aria-label', compact === 'true' ? 'Expand sidebar' : 'Collapse sidebar');
  });

  it('the collapse toggle leaves auto for good', async () => {
    const user = userEvent.setup();
    narrow = true;
    await renderFrame();
    await user.click(document.querySelector('.collapse-toggle')!);
    expect(document.querySelector('.shell')).toHaveAttribute('data-compact', 'false');
    expect(JSON.parse(localStorage.getItem('velmora.ui.v1')!).sidebar).toBe('expanded');
  });
});

describe('services popover', () => {
  const realm: ServerEntry = { id: 'r1', kind: 'velmora_realm', name: 'my realm', realmName: ' Ashen Vale ' };

  it.each([
    [
      'an official answer',
      { online: true, supportedBuildChangelist: 647472 },
      null,
      'Services online',
      'Official server online',
      'Online',
      '1.14.7 · 647472',
      null,
    ],
    [
      'a degraded realm',
      { online: false, supportedBuildChangelist: 5 },
      realm,
      'Service attention',
      'Ashen Vale reports an issue',
      'Attention',
      'CL · 5',
      'Ashen Vale',
    ],
    [
      'a failure',
      new Rejection('down'),
      null,
      'Connection lost',
      "Can't reach Official server",
      'Connection lost',
      'Unknown',
      null,
    ],
  ])('reports %s', async (_name, answer, selected, title, sentence, state, build, serverRow) => {
    await renderFrame({ native_get_server_status: answer }, selected);
    const button = document.querySelector('button.services')!;
    expect(button.querySelector('.services-title')!.textContent).toBe(title);
    expect(button.querySelector('.services-sub')!.textContent).toMatch(new RegExp(`^${sentence} · \\d`));
    const rows = [...document.querySelectorAll('.pop-rows dt')].map((dt) => [
      dt.textContent,
      dt.nextElementSibling!.textContent,
    ]);
    expect(Object.fromEntries(rows)).toMatchObject({ Backend: state, 'Accepted build': build });
    expect(rows.some(([term]) => term === 'Server')).toBe(serverRow !== null);
    if (serverRow) expect(Object.fromEntries(rows).Server).toBe(serverRow);
  });

  it('shows the refreshing line and a disabled refresh while a check runs', async () => {
    await renderFrame({ native_get_server_status: () => new Promise(() => {}) });
    expect(document.querySelector('.services-sub')!.textContent).toBe('Refreshing…');
    expect(screen.getByRole('button', { name: 'Refresh service status', hidden: true })).toBeDisabled();
    expect(document.querySelector('.services-title')!.textContent).toBe('Checking services');
  });

  it('opens on click and closes with Escape (focus back) or a press outside, not inside', async () => {
    const user = userEvent.setup();
    await renderFrame();
    const button = document.querySelector<HTMLButtonElement>('button.services')!;
    const pop = document.querySelector('.services-pop')!;
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(pop).toHaveAttribute('data-open', 'false');
    expect(pop).toHaveAttribute('aria-hidden', 'true');
    await user.click(button);
    expect(pop).toHaveAttribute('data-open', 'true');
    expect(button).toHaveAttribute('aria-expanded', 'true');
    (document.activeElement as HTMLElement).blur();
    await user.keyboard('{Escape}');
    expect(pop).toHaveAttribute('data-open', 'false');
    expect(button).toHaveFocus();
    await user.click(button);
    fireEvent.pointerDown(pop.querySelector('.pop-title')!);
    expect(pop).toHaveAttribute('data-open', 'true');
    fireEvent.pointerDown(document.body);
    expect(pop).toHaveAttribute('data-open', 'false');
  });
});
