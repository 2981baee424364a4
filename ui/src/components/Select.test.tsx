import { fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { Select, type SelectOption } from './Select';

const OPTIONS: SelectOption[] = [
  { value: 'a', label: 'Alpha' },
  { value: 'b', label: 'Bravo', detail: 'second', tag: { text: 'Realm', tone: 'realm' } },
  { value: 'c', label: 'Brick' },
];

function Harness(props: {
  initial?: string | null;
  disabled?: boolean;
  onChange?: (v: string) => void;
  onAction?: (v: string) => void;
}) {
  const [value, setValue] = useState<string | null>(props.initial ?? 'a');
  return (
    <Select
      id="pick"
      label="Pick"
      value={value}
      options={OPTIONS}
      actions={[{ value: 'add', label: 'Add a server...' }]}
      disabled={props.disabled}
      onChange={(v) => {
        props.onChange?.(v);
        setValue(v);
      }}
      onAction={props.onAction}
    />
  );
}

const trigger = () => screen.getByRole('combobox');

describe('Select', () => {
  it('shows the chosen option, opens with its row active and announces rows by id', async () => {
    const user = userEvent.setup();
    render(<Harness initial="b" />);
    expect(trigger()).toHaveTextContent('Bravosecond');
    expect(trigger().querySelector('.dropdown-text')).toHaveAttribute('title', 'Bravo (second)');
    expect(trigger().querySelector('.dropdown-tag')).toHaveClass('tone-realm');
    expect(trigger()).not.toHaveAttribute('aria-controls');
    await user.click(trigger());
    const listbox = screen.getByRole('listbox');
    expect(listbox.id).toBe('pick-listbox');
    expect(trigger()).toHaveAttribute('aria-controls', 'pick-listbox');
    expect(trigger()).toHaveAttribute('aria-activedescendant', 'pick-option-1');
    expect(screen.getAllByRole('option').map((o) => o.id)).toEqual([
      'pick-option-0',
      'pick-option-1',
      'pick-option-2',
      'pick-option-3',
    ]);
    expect(screen.getByRole('option', { name: /Bravo/ })).toHaveAttribute('aria-selected', 'true');
    expect(screen.getByRole('option', { name: /Add a server/ })).toHaveClass('is-action');
  });

  it.each([
    ['ArrowDown, Enter', '{ArrowDown}{ArrowDown}{ArrowDown}{Enter}', 'c'],
    ['End then ArrowUp', '{ArrowDown}{End}{ArrowUp}{ArrowUp}{Enter}', 'b'],
    ['Home', '{ArrowDown}{End}{Home}{Enter}', null],
    ['ArrowUp stops at the first row', '{ArrowUp}{ArrowUp}{ArrowUp} ', null],
    ['type-ahead moves the active row without choosing', '{ArrowDown}b{Enter}', 'b'],
  ])('keyboard: %s', async (_name, keys, chosen) => {
    const user = userEvent.setup();
    const onChange = vi.fn();
    render(<Harness onChange={onChange} />);
    trigger().focus();
    await user.keyboard(keys);
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(trigger()).toHaveFocus();
    if (chosen) expect(onChange).toHaveBeenCalledWith(chosen);
    else expect(onChange).not.toHaveBeenCalled();
  });

  it('Enter on the action row calls onAction and never onChange', async () => {
    const user = userEvent.setup();
    const onChange = vi.fn();
    const onAction = vi.fn();
    render(<Harness onChange={onChange} onAction={onAction} />);
    trigger().focus();
    await user.keyboard('{ArrowDown}{End}{Enter}');
    expect(onAction).toHaveBeenCalledWith('add');
    expect(onChange).not.toHaveBeenCalled();
  });

  it('type-ahead on the closed control chooses the next matching option at once', async () => {
    const user = userEvent.setup();
    const onChange = vi.fn();
    render(<Harness onChange={onChange} />);
    trigger().focus();
    await user.keyboard('b');
    expect(onChange).toHaveBeenLastCalledWith('b');
    await user.keyboard('b');
    expect(onChange).toHaveBeenLastCalledWith('c');
    expect(screen.queryByRole('listbox')).toBeNull();
  });

  it('clicking a row keeps the focus on the trigger and chooses it', async () => {
    const user = userEvent.setup();
    const onChange = vi.fn();
    render(<Harness onChange={onChange} />);
    await user.click(trigger());
    await user.hover(screen.getByRole('option', { name: /Brick/ }));
    expect(trigger()).toHaveAttribute('aria-activedescendant', 'pick-option-2');
    await user.click(screen.getByRole('option', { name: /Brick/ }));
    expect(onChange).toHaveBeenCalledWith('c');
    expect(trigger()).toHaveFocus();
    await user.click(trigger());
    await user.click(screen.getByRole('option', { name: /Brick/ }));
    expect(onChange).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['Escape', async (user: ReturnType<typeof userEvent.setup>) => user.keyboard('{Escape}')],
    ['Tab', async (user: ReturnType<typeof userEvent.setup>) => user.tab()],
    ['a click on the trigger', async (user: ReturnType<typeof userEvent.setup>) => user.click(trigger())],
    ['a press outside', async () => fireEvent.pointerDown(document.body)],
    ['the window losing the focus', async () => fireEvent.blur(window)],
  ])('closes on %s', async (_name, action) => {
    const user = userEvent.setup();
    render(<Harness />);
    await user.click(trigger());
    expect(screen.getByRole('listbox')).toBeInTheDocument();
    await action(user);
    expect(screen.queryByRole('listbox')).toBeNull();
  });

  it('closes when it becomes disabled and is then skipped by Tab', async () => {
    const user = userEvent.setup();
    const { rerender } = render(<Harness />);
    await user.click(trigger());
    rerender(<Harness disabled />);
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(trigger()).toHaveAttribute('aria-disabled', 'true');
    expect(trigger()).toHaveAttribute('tabindex', '-1');
    await user.click(trigger());
    expect(screen.queryByRole('listbox')).toBeNull();
  });

  it('shows the placeholder for an unknown value and opens on the first row', async () => {
    const user = userEvent.setup();
    render(<Harness initial="zzz" />);
    expect(trigger()).toHaveTextContent('Choose');
    await user.click(trigger());
    expect(trigger()).toHaveAttribute('aria-activedescendant', 'pick-option-0');
  });

  it('opens empty with no active row when there is nothing to choose, and Enter closes it', async () => {
    const user = userEvent.setup();
    render(<Select label="Empty" value={null} options={[]} onChange={() => {}} />);
    trigger().focus();
    await user.keyboard('{Enter}');
    expect(screen.getByRole('listbox')).toBeEmptyDOMElement();
    expect(trigger()).not.toHaveAttribute('aria-activedescendant');
    await user.keyboard('{Enter}');
    expect(screen.queryByRole('listbox')).toBeNull();
  });
});
