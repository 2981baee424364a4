import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, Rejection, type FakeShell } from '../../testing/fakeShell';
import { ServersProvider } from '../servers';
import { ServiceHealthProvider, useServiceHealth } from '.';

let shell: FakeShell | undefined;
afterEach(() => {
  shell?.remove();
  shell = undefined;
  vi.useRealTimers();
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
