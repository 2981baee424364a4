import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, Rejection, type Answer, type FakeShell } from '../testing/fakeShell';
import { ServiceHealthProvider, useServiceHealth } from './auth';
import { NoticeBanners, NoticeTags, NoticesProvider } from './notices';
import { ServersProvider, serverLabel, type ServerEntry } from './servers';

let shell: FakeShell | undefined;
afterEach(() => {
  shell?.remove();
  shell = undefined;
  vi.useRealTimers();
});

describe('notices', () => {
  async function show(answer: Answer, selected: ServerEntry | null = null, officialNetwork = true) {
    shell = installFakeShell({ native_launcher_notices: answer });
    render(
      <ServersProvider value={{ selected, officialNetwork }}>
        <NoticesProvider>
          <NoticeTags className="brand-tags" />
          <NoticeBanners />
        </NoticesProvider>
      </ServersProvider>,
    );
    await act(async () => {});
  }

  it('tags carry a tone class by tone and an accessible list name', async () => {
    const tags = ['info', 'warning', 'danger', 'success', 'odd'].map((tone) => ({ tone, text: tone }));
    await show({ announcements: [], tags });
    const list = screen.getByRole('list', { name: 'Launcher notices' });
    expect(list).toHaveClass('notice-tags', 'brand-tags');
    expect([...list.querySelectorAll('span')].map((s) => s.className)).toEqual([
      'chip notice-tag accent',
      'chip notice-tag warn',
      'chip notice-tag bad',
      'chip notice-tag good',
      'chip notice-tag accent',
    ]);
  });

  it('banners use alert only for critical notices', async () => {
    await show({ announcements: [{ tone: 'critical', text: 'Down' }, { tone: 'info', text: 'Event' }] });
    expect(screen.getByRole('alert')).toHaveClass('notice-banner', 'notice-critical');
    expect(screen.getByRole('status')).toHaveClass('notice-banner', 'notice-info');
  });

  it.each([
    ['an answer that is not an object', 'nonsense', null, true],
    ['fields that are not lists', { announcements: 3, tags: 'x' }, null, true],
    ['a local server', { tags: [{ tone: 'info', text: 't' }] }, { id: 'l', kind: 'local', name: 'Mine' } as ServerEntry, true],
    ['another network', { tags: [{ tone: 'info', text: 't' }] }, null, false],
    ['a failure', new Rejection('offline'), null, true],
  ])('show nothing for %s', async (_name, answer, selected, official) => {
    await show(answer, selected, official);
    expect(screen.queryByRole('list')).toBeNull();
    expect(document.querySelector('.notice-stack')).toBeNull();
  });
});

describe('service health', () => {
  function Probe() {
    const { health, supportedChangelist, refreshing } = useServiceHealth();
    return <p data-testid="health">{`${health}/${supportedChangelist}/${refreshing}`}</p>;
  }

  it('checks at mount, every 45 s, on focus only 30 s after the last check, and keeps the build on failure', async () => {
    vi.useFakeTimers();
    let answer: unknown = { online: true, supportedBuildChangelist: 647472 };
    shell = installFakeShell({ native_get_server_status: () => answer });
    render(
      <ServersProvider value={{ serverId: 'official' }}>
        <ServiceHealthProvider>
          <Probe />
        </ServiceHealthProvider>
      </ServersProvider>,
    );
    const checks = () => shell!.calls.filter((c) => c.cmd === 'native_get_server_status').length;
    await act(async () => {});
    expect(screen.getByTestId('health')).toHaveTextContent('online/647472/false');
    expect(shell.calls[0].args).toEqual({ serverId: 'official' });

    await act(async () => vi.advanceTimersByTimeAsync(20_000));
    fireEvent.focus(window);
    expect(checks()).toBe(1);

    answer = new Rejection('down');
    await act(async () => vi.advanceTimersByTimeAsync(25_000));
    expect(checks()).toBe(2);
    expect(screen.getByTestId('health')).toHaveTextContent('unreachable/647472/false');

    await act(async () => vi.advanceTimersByTimeAsync(31_000));
    answer = { online: false, supportedBuildChangelist: null };
    fireEvent.focus(window);
    await act(async () => {});
    expect(checks()).toBe(3);
    expect(screen.getByTestId('health')).toHaveTextContent('degraded/null/false');
  });

  it('gives its documented default outside the provider', () => {
    render(<Probe />);
    expect(screen.getByTestId('health')).toHaveTextContent('checking/null/false');
  });
});

describe('serverLabel', () => {
  it.each([
    [{ id: 'official', kind: 'official', name: 'x' }, { primary: 'Quellmark: The Velmora', secondary: null }],
    [{ id: 'r', kind: 'velmora_realm', name: ' Home ', realmName: ' Ashen ' }, { primary: 'Ashen', secondary: 'Home' }],
    [{ id: 'r', kind: 'velmora_realm', name: 'ashen', realmName: 'Ashen' }, { primary: 'Ashen', secondary: null }],
    [{ id: 'r', kind: 'velmora_realm', name: ' Home ', realmName: '  ' }, { primary: 'Home', secondary: null }],
    [{ id: 'l', kind: 'local', name: '  ' }, { primary: '', secondary: null }],
  ] as [ServerEntry, object][])('%j', (server, expected) => {
    expect(serverLabel(server)).toEqual(expected);
  });
});
