// The co-op connection card with the native side faked: what it shows for each answer of the host
// settings view, its errors, its polling and its texts in another language.

import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLanguagePreference } from '../../i18n/runtime';
import type { P2PHostSettingsView } from '../../native/types';
import { installFakeShell, Rejection, type Answer, type FakeShell } from '../../testing/fakeShell';
import { COOP_POLL_MS, CoopConnectionCard } from './CoopConnectionCard';

let coopShell: FakeShell | undefined;
beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  coopShell?.remove();
  coopShell = undefined;
  vi.useRealTimers();
  act(() => {
    setLanguagePreference('auto');
  });
});

const MEMORY_NOTICE =
  'Hosting starts an additional headless Quellmark server on this PC. Expect several GB of RAM, CPU, and upstream bandwidth while a hunt is active.';
const CHECKED_AUTO = 'The co-op connection is checked automatically.';
const NOTE =
  'Co-op hunts connect players through an encrypted relay; it carries game traffic only. Party hosting is chosen automatically when co-op hunts are enabled for your account.';

function coopView(change: Partial<P2PHostSettingsView> = {}): P2PHostSettingsView {
  return {
    available: true,
    memoryNotice: MEMORY_NOTICE,
    transportReady: false,
    transportStatus: 'DETECTING',
    transportStatusDetail: CHECKED_AUTO,
    transportCheckedAt: null,
    ...change,
  };
}

const settleCoop = () => act(async () => vi.advanceTimersByTimeAsync(0));
const coopCalls = () => coopShell!.calls.filter((c) => c.cmd === 'native_get_p2p_host_settings').length;
const coopCard = () => screen.queryByRole('region', { name: 'Co-op' });
const iconState = () => coopCard()!.querySelector('.section-icon')!.getAttribute('data-state');
const terms = () => [...coopCard()!.querySelectorAll('dt')].map((dt) => dt.textContent);

async function mountCoopCard(answer: Answer) {
  coopShell = installFakeShell({ native_get_p2p_host_settings: answer });
  const view = render(<CoopConnectionCard />);
  await settleCoop();
  return view;
}

describe('co-op connection card', () => {
  it.each([
    ['switch on, not checked yet', coopView(), { detail: CHECKED_AUTO, state: null, terms: ['Hosting'] }],
    [
      'a ready connection',
      coopView({
        transportReady: true,
        transportStatus: 'READY',
        transportStatusDetail: 'Direct route found.',
        transportCheckedAt: '2026-12-18T09:05:00.000Z',
      }),
      { detail: 'Direct route found.', state: 'good', terms: ['Status updated', 'Hosting'] },
    ],
    [
      'an unavailable connection',
      coopView({ transportStatus: 'UNAVAILABLE', transportCheckedAt: '2026-12-18T09:05:00.000Z' }),
      { detail: CHECKED_AUTO, state: null, terms: ['Status updated', 'Hosting'] },
    ],
    [
      'a check time that is no date and no hosting notice',
      coopView({ transportStatus: 'UNAVAILABLE', transportCheckedAt: 'soon', memoryNotice: '' }),
      { detail: CHECKED_AUTO, state: null, terms: [] },
    ],
  ] as [string, P2PHostSettingsView, { detail: string; state: string | null; terms: string[] }][])(
    '%s',
    async (_name, answer, expected) => {
      await mountCoopCard(answer);
      expect(screen.getByRole('heading', { name: 'Co-op connection' })).toBeTruthy();
      expect(screen.getByText(expected.detail)).toBeTruthy();
      expect(iconState()).toBe(expected.state);
      expect(terms()).toEqual(expected.terms);
      expect(screen.getByText(NOTE)).toBeTruthy();
      expect(screen.queryByRole('alert')).toBeNull();
    },
  );

  it('shows the check time as hour and minute, and the hosting notice', async () => {
    await mountCoopCard(coopView({ transportCheckedAt: '2026-12-18T09:05:00.000Z' }));
    const time = new Intl.DateTimeFormat('en', { hour: 'numeric', minute: '2-digit' }).format(
      new Date('2026-12-18T09:05:00.000Z'),
    );
    expect(screen.getByText(time)).toBeTruthy();
    expect(screen.getByText(MEMORY_NOTICE)).toBeTruthy();
  });

  it('renders nothing while co-op is off for this launcher', async () => {
    const { container } = await mountCoopCard(coopView({ available: false }));
    expect(container).toBeEmptyDOMElement();
  });

  it('says it is checking before the first answer', async () => {
    coopShell = installFakeShell({ native_get_p2p_host_settings: () => new Promise(() => {}) });
    render(<CoopConnectionCard />);
    await settleCoop();
    expect(screen.getByText('Checking the co-op connection…')).toBeTruthy();
    expect(iconState()).toBeNull();
    expect(terms()).toEqual([]);
  });

  it('shows a failure as an alert with a warning icon, keeps the last answer and clears the error on success', async () => {
    const answers: Answer[] = [
      new Rejection('The co-op connection state is unavailable.'),
      coopView({ transportReady: true, transportStatus: 'READY', transportStatusDetail: 'Relay ready.' }),
      new Rejection('error sending request for url (https://127.0.0.1:9/x): connection refused'),
      coopView({ transportReady: true, transportStatus: 'READY', transportStatusDetail: 'Relay ready.' }),
    ];
    await mountCoopCard(() => answers.shift());
    // No answer yet: the card stays, with the failure.
    expect(screen.getByRole('alert')).toHaveTextContent('The co-op connection state is unavailable.');
    expect(screen.getByText('Checking the co-op connection…')).toBeTruthy();
    expect(iconState()).toBe('warn');

    await act(async () => vi.advanceTimersByTimeAsync(COOP_POLL_MS));
    expect(screen.queryByRole('alert')).toBeNull();
    expect(iconState()).toBe('good');

    await act(async () => vi.advanceTimersByTimeAsync(COOP_POLL_MS));
    expect(screen.getByRole('alert')).toHaveTextContent('the update server a connection issue');
    expect(screen.getByText('Relay ready.')).toBeTruthy();
    expect(iconState()).toBe('warn');

    await act(async () => vi.advanceTimersByTimeAsync(COOP_POLL_MS));
    expect(screen.queryByRole('alert')).toBeNull();
    expect(iconState()).toBe('good');
  });

  it('asks at once, then every 15 seconds, and stops when it is gone', async () => {
    const { unmount } = await mountCoopCard(coopView());
    expect(coopCalls()).toBe(1);
    await act(async () => vi.advanceTimersByTimeAsync(COOP_POLL_MS - 1));
    expect(coopCalls()).toBe(1);
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(coopCalls()).toBe(2);
    unmount();
    await act(async () => vi.advanceTimersByTimeAsync(COOP_POLL_MS * 3));
    expect(coopCalls()).toBe(2);
  });

  it('shows its own texts and the native sentences in the player language', async () => {
    await act(async () => {
      await setLanguagePreference('de');
    });
    await mountCoopCard(coopView());
    expect(screen.getByRole('region', { name: 'Koop' })).toBeTruthy();
    expect(screen.getByRole('heading', { name: 'Koop-Verbindung' })).toBeTruthy();
    expect(screen.getByText('Die Koop-Verbindung wird automatisch geprüft.')).toBeTruthy();
    expect(screen.getByText(/^Beim Hosten startet ein zusätzlicher Quellmark-Server/)).toBeTruthy();
  });
});
