import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLanguagePreference, textIn } from '../../i18n/runtime';
import { installFakeShell, Rejection, type FakeShell } from '../../testing/fakeShell';
import { AboutPage } from './AboutPage';
import { projectCredits } from '../legal';

const health = vi.hoisted(() => ({ supportedChangelist: null as number | null }));
vi.mock('../serviceHealth', async (load) => ({
  ...(await load<typeof import('../serviceHealth')>()),
  useServiceHealth: () => ({ health: 'online', checkedAt: 0, refreshing: false, refresh: () => {}, ...health }),
}));

let shell: FakeShell;
const answers: Record<string, unknown> = {};

beforeEach(() => {
  health.supportedChangelist = null;
  answers['plugin:app|version'] = '0.1.79';
  answers['plugin:opener|open_url'] = null;
  shell = installFakeShell(answers);
});
afterEach(() => {
  // Unmounted first: a language switch re-renders every mounted text.
  cleanup();
  shell.remove();
  setLanguagePreference('auto');
});

async function renderPage() {
  const view = render(<AboutPage />);
  await act(async () => {});
  return view;
}

describe('About page', () => {
  it.each([
    ['en', 'Quellmark: The Velmora'],
    ['ja', 'Quellmark: The Velmora'],
    ['pt-BR', 'Quellmark: A Velmora'],
  ] as const)('in %s the heading reads %s', async (locale, title) => {
    setLanguagePreference(locale);
    await renderPage();
    expect(screen.getByRole('heading', { level: 2 }).textContent).toBe(title);
    // The heading names the game; the emblem beside it is decoration, not said a second time.
    expect(screen.queryAllByRole('img', { name: title })).toEqual([]);
  });

  it.each([
    [647472, 'Server build 1.14.7'],
    [650000, 'Server build CL 650000'],
    [null, null],
  ])('the accepted build %s shows %s', async (changelist, chip) => {
    setLanguagePreference('en');
    health.supportedChangelist = changelist;
    await renderPage();
    const chips = [...document.querySelectorAll('.about-chips .chip')].map((c) => c.textContent);
    expect(chips).toEqual(chip ? ['Launcher v0.1.79', chip] : ['Launcher v0.1.79']);
  });

  it('keeps the plain launcher chip until, or unless, the shell answers its version', async () => {
    setLanguagePreference('en');
    answers['plugin:app|version'] = new Rejection('no version');
    await renderPage();
    expect(document.querySelector('.about-chips .chip')?.textContent).toBe('Launcher');
  });

  it('opens outside links in the system browser, never in the web view', async () => {
    setLanguagePreference('en');
    await renderPage();
    const link = screen.getByRole('link', { name: 'NOTICE.md' });
    const click = new MouseEvent('click', { bubbles: true, cancelable: true });
    act(() => {
      link.dispatchEvent(click);
    });
    await act(async () => {});
    expect(click.defaultPrevented).toBe(true);
    expect(shell.calls).toContainEqual({ cmd: 'plugin:opener|open_url', args: { url: projectCredits.noticeUrl } });
  });

  it('lists the cards in order with the empty build check before the licence', async () => {
    setLanguagePreference('en');
    await renderPage();
    const labels = [...document.querySelectorAll('section[aria-label]')].map((s) => s.getAttribute('aria-label'));
    expect(labels).toEqual(['Links', 'Check this build', 'Licence and disclaimer', 'Terms and privacy']);
    expect(screen.getByRole('region', { name: 'Check this build' }).childElementCount).toBe(0);
  });

  it('shows the document versions and opens a document in the reader language', async () => {
    setLanguagePreference('ja');
    await renderPage();
    expect(screen.getAllByText(textIn('ja', 'about.legal.version', { version: '2026-10-25' }))).toHaveLength(2);
    fireEvent.click(screen.getByRole('button', { name: new RegExp(textIn('ja', 'about.legal.privacy')) }));
    const region = screen.getByRole('region', { name: textIn('ja', 'about.legal.privacy') });
    expect(region.getAttribute('lang')).toBe('ja');
    expect(region.querySelector('h3')?.textContent).toBe('Quellmark: The Velmora プライバシーポリシー');
  });
});
