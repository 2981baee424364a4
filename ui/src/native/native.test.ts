import { afterEach, describe, expect, it, vi } from 'vitest';
import { invoke, isInShell, listen } from './index';

afterEach(() => {
  delete window.__QUELLMARK_IPC__;
});

describe('native bridge', () => {
  it('rejects every call and reports no shell outside the shell', async () => {
    expect(isInShell()).toBe(false);
    await expect(invoke('list_servers')).rejects.toBe('The launcher shell is not available.');
    expect(() => listen('game-exited', () => {})()).not.toThrow();
  });

  it('passes name and arguments through and unsubscribes by id', async () => {
    const unlisten = vi.fn();
    window.__QUELLMARK_IPC__ = {
      invoke: vi.fn(async (cmd, args) => ({ cmd, args })),
      listen: vi.fn(() => 7),
      unlisten,
    };
    expect(isInShell()).toBe(true);
    await expect(invoke('select_server', { serverId: 'a' })).resolves.toEqual({
      cmd: 'select_server',
      args: { serverId: 'a' },
    });
    listen('game-exited', () => {})();
    expect(unlisten).toHaveBeenCalledWith(7);
  });
});
