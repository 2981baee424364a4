import { act, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { Dialog, dialogStack } from './Dialog';
import { Select } from './Select';

function Nested() {
  const [outer, setOuter] = useState(false);
  const [inner, setInner] = useState(false);
  return (
    <>
      <button onClick={() => setOuter(true)}>open outer</button>
      {outer && (
        <Dialog
          title="Outer"
          onClose={() => setOuter(false)}
          footer={<button onClick={() => setOuter(false)}>outer cancel</button>}
        >
          <button onClick={() => setInner(true)}>open inner</button>
          <input aria-label="outer field" />
          {inner && (
            <Dialog title="Inner" onClose={() => setInner(false)}>
              <a href="#terms">terms</a>
              <button disabled>disabled</button>
              <button>inner ok</button>
            </Dialog>
          )}
        </Dialog>
      )}
    </>
  );
}

describe('Dialog', () => {
  it('renders into the body as a labelled modal with the focus on its box', () => {
    const { container } = render(
      <div className="screen">
        <Dialog title="Heading" tone="danger" onClose={() => {}}>
          body
        </Dialog>
      </div>,
    );
    const dialog = screen.getByRole('dialog', { name: 'Heading' });
    expect(container.querySelector('.modal-scrim')).toBeNull();
    expect(dialog.parentElement).toHaveClass('modal-scrim');
    expect(dialog.parentElement!.parentElement).toBe(document.body);
    expect(dialog).toHaveAttribute('aria-modal', 'true');
    expect(dialog).toHaveAttribute('data-tone', 'danger');
    expect(dialog).toHaveFocus();
    expect(dialog.querySelector('.modal-footer')).toBeNull();
  });

  it('traps Tab in the newest of two nested dialogs and hands Escape to one dialog at a time', async () => {
    const user = userEvent.setup();
    render(<Nested />);
    const openOuter = screen.getByText('open outer');
    await user.click(openOuter);
    const openInner = screen.getByText('open inner');
    await user.click(openInner);
    expect(dialogStack).toHaveLength(2);
    const inner = screen.getByRole('dialog', { name: 'Inner' });
    expect(inner).toHaveFocus();

    await user.tab({ shift: true });
    expect(screen.getByText('inner ok')).toHaveFocus();
    await user.tab();
    expect(screen.getByText('terms')).toHaveFocus();
    await user.tab({ shift: true });
    expect(screen.getByText('inner ok')).toHaveFocus();

    await user.keyboard('{Escape}');
    expect(screen.queryByRole('dialog', { name: 'Inner' })).toBeNull();
    expect(screen.getByRole('dialog', { name: 'Outer' })).toBeInTheDocument();
    expect(openInner).toHaveFocus();

    await user.click(screen.getByLabelText('outer field'));
    await user.tab();
    expect(screen.getByText('outer cancel')).toHaveFocus();
    await user.tab();
    expect(openInner).toHaveFocus();

    await user.keyboard('{Escape}');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(openOuter).toHaveFocus();
    expect(dialogStack).toHaveLength(0);
  });

  it('keeps the focus on a box without focusable elements', async () => {
    const user = userEvent.setup();
    render(<Dialog title="Empty" onClose={() => {}} />);
    const box = screen.getByRole('dialog');
    await user.tab();
    expect(box).toHaveFocus();
    await user.tab({ shift: true });
    expect(box).toHaveFocus();
  });

  it('reads the latest onClose and ignores clicks on the scrim', async () => {
    const first = vi.fn();
    const second = vi.fn();
    const { rerender } = render(<Dialog title="T" onClose={first} />);
    rerender(<Dialog title="T" onClose={second} />);
    fireEvent.click(document.querySelector('.modal-scrim')!);
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledTimes(1);
  });

  it('consumes Escape before an open select inside it sees the key', async () => {
    const user = userEvent.setup();
    const onClose = vi.fn();
    render(
      <Dialog title="With select" onClose={onClose}>
        <Select label="Pick" value="a" options={[{ value: 'a', label: 'Apple' }]} onChange={() => {}} />
      </Dialog>,
    );
    const trigger = screen.getByRole('combobox');
    await user.click(trigger);
    expect(trigger).toHaveAttribute('aria-expanded', 'true');
    await act(async () => {
      await user.keyboard('{Escape}');
    });
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(trigger).toHaveAttribute('aria-expanded', 'true');
  });
});
