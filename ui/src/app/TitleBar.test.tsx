import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it } from 'vitest';
import { installFakeShell, Rejection, type FakeShell } from '../testing/fakeShell';
import { TitleBar } from './TitleBar';

let shell: FakeShell | undefined;
afterEach(() => shell?.remove());

function start(answers: Record<string, unknown>) {
  let maximized = false;
  shell = installFakeShell({
    'plugin:window|is_maximized': () => maximized,
    'plugin:window|minimize': null,
    'plugin:window|toggle_maximize': null,
    'plugin:window|close': null,
    ...answers,
  });
  return { setMaximized: (value: boolean) => (maximized = value) };
}

const names = () => screen.getAllByRole('button').map((b) => b.getAttribute('aria-label'));

describe('TitleBar', () => {
  it('draws nothing and watches nothing outside the shell', () => {
    const { container } = render(<TitleBar />);
    expect(container).toBeEmptyDOMElement();
  });

  it('Tab from the close button goes round to the first stop of the page', async () => {
    const user = userEvent.setup();
    start({});
    render(
      <>
        <button type="button" hidden>
          Hidden
        </button>
        <button type="button">First</button>
        <TitleBar />
      </>,
    );
    await screen.findByRole('button', { name: 'Close' });
    screen.getByRole('button', { name: 'Close' }).focus();
    await user.tab();
    expect(screen.getByRole('button', { name: 'First' })).toHaveFocus();
  });

  it('follows the window state through the resize event, never optimistically', async () => {
    const user = userEvent.setup();
    const window = start({});
    render(<TitleBar />);
    await screen.findByRole('button', { name: 'Maximize' });
    expect(names()).toEqual(['Minimize', 'Maximize', 'Close']);
    await user.click(screen.getByRole('button', { name: 'Maximize' }));
    expect(names()).toEqual(['Minimize', 'Maximize', 'Close']);
    window.setMaximized(true);
    await act(async () => shell!.emit('window://resize', { maximized: true }));
    expect(names()).toEqual(['Minimize', 'Restore', 'Close']);
    window.setMaximized(false);
    await act(async () => shell!.emit('window://resize', { maximized: false }));
    expect(names()).toEqual(['Minimize', 'Maximize', 'Close']);
    await user.click(screen.getByRole('button', { name: 'Minimize' }));
    expect(shell!.calls.map((c) => c.cmd)).toContain('plugin:window|minimize');
    expect(shell!.calls.find((c) => c.cmd === 'plugin:window|minimize')!.args).toEqual({ label: 'main' });
  });

  it.each([
    ['exits with code 0', null, ['plugin:process|exit']],
    [
      'closes the window when the exit is refused',
      new Rejection('Command plugin:process|exit not allowed by ACL'),
      ['plugin:process|exit', 'plugin:window|close'],
    ],
  ])('close %s', async (_name, exitAnswer, expected) => {
    const user = userEvent.setup();
    start({ 'plugin:process|exit': exitAnswer });
    render(<TitleBar />);
    shell!.calls.length = 0;
    await user.click(screen.getByRole('button', { name: 'Close' }));
    await act(async () => {});
    expect(shell!.calls.map((c) => c.cmd)).toEqual(expected);
    expect(shell!.calls[0].args).toEqual({ code: 0 });
  });

  it('ignores failed queries and unsubscribes when it goes away', async () => {
    start({ 'plugin:window|is_maximized': new Rejection('no') });
    const { unmount } = render(<TitleBar />);
    await act(async () => {});
    expect(names()).toEqual(['Minimize', 'Maximize', 'Close']);
    expect(shell!.listenerCount('window://resize')).toBe(1);
    unmount();
    expect(shell!.listenerCount('window://resize')).toBe(0);
  });
});
