import { act, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { installFakeShell, Rejection, type Answer, type FakeShell } from '../../testing/fakeShell';
import { ServersProvider, type ServerEntry } from '../servers';
import { NoticeBanners, NoticeTags, NoticesProvider } from '.';

let shell: FakeShell | undefined;
afterEach(() => {
  shell?.remove();
  shell = undefined;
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

  it('banners fill {time} from eventAt and drop the phrase without one', async () => {
    await show({
      announcements: [
        { id: 'a', tone: 'info', text: 'Maintenance at {time}.', eventAt: '2026-12-18T14:05:00Z' },
        { id: 'b', tone: 'warning', text: 'Restart at {time}.' },
      ],
    });
    const [timed, untimed] = screen.getAllByRole('status');
    expect(timed.textContent).toMatch(/^Maintenance at (\w{3}, \w{3} \d{1,2}, )?14:05 UTC( · .+ \(local time\))?\.$/);
    expect(untimed.textContent).toBe('Restart.');
  });

  it('banners use alert only for critical notices', async () => {
    await show({
      announcements: [
        { tone: 'critical', text: 'Down' },
        { tone: 'info', text: 'Event' },
      ],
    });
    expect(screen.getByRole('alert')).toHaveClass('notice-banner', 'notice-critical');
    expect(screen.getByRole('status')).toHaveClass('notice-banner', 'notice-info');
  });

  it.each([
    ['an answer that is not an object', 'nonsense', null, true],
    ['fields that are not lists', { announcements: 3, tags: 'x' }, null, true],
    [
      'a local server',
      { tags: [{ tone: 'info', text: 't' }] },
      { id: 'l', kind: 'local', name: 'Mine' } as ServerEntry,
      true,
    ],
    ['another network', { tags: [{ tone: 'info', text: 't' }] }, null, false],
    ['a failure', new Rejection('offline'), null, true],
  ])('show nothing for %s', async (_name, answer, selected, official) => {
    await show(answer, selected, official);
    expect(screen.queryByRole('list')).toBeNull();
    expect(document.querySelector('.notice-stack')).toBeNull();
  });
});
