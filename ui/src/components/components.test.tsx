import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { ArtBackdrop, MOTES } from './ArtBackdrop';
import { Banner } from './Banner';
import { BrandMark } from './BrandMark';
import { Button } from './Button';
import { PasswordToggle, TextField } from './TextField';

describe('Button', () => {
  it.each([
    [{}, 'btn btn-primary'],
    [{ variant: 'discord', size: 'sm' }, 'btn btn-secondary btn-discord btn-sm'],
    [{ variant: 'google', size: 'lg', block: true, className: 'wide' }, 'btn btn-google btn-lg btn-block wide'],
    [{ variant: 'danger', size: 'md' }, 'btn btn-danger'],
  ] as const)('%j has the classes %j', (props, classes) => {
    render(<Button {...props}>Go</Button>);
    expect(screen.getByRole('button').className).toBe(classes);
  });

  it('while loading cannot be clicked and shows the spinner and busy label', async () => {
    const onClick = vi.fn();
    const { rerender } = render(
      <Button loading loadingLabel="Saving…" onClick={onClick} aria-label="save">
        Save
      </Button>,
    );
    const button = screen.getByRole('button');
    expect(button).toBeDisabled();
    expect(button).toHaveAttribute('aria-busy', 'true');
    expect(button).toHaveTextContent('Saving…');
    expect(button.querySelector('.spinner')).toHaveAttribute('aria-hidden', 'true');
    expect(button).toHaveAttribute('aria-label', 'save');
    await userEvent.click(button);
    expect(onClick).not.toHaveBeenCalled();
    rerender(<Button onClick={onClick}>Save</Button>);
    expect(screen.getByRole('button')).not.toHaveAttribute('aria-busy');
    expect(screen.getByRole('button')).toHaveAttribute('type', 'button');
  });
});

describe('TextField', () => {
  it('shows the error over the hint and describes the input by whichever is shown', () => {
    const { rerender } = render(<TextField label="Email" hint="We never share it." error="Required." />);
    const input = screen.getByLabelText('Email');
    expect(input).toHaveAttribute('aria-invalid', 'true');
    expect(screen.getByRole('alert')).toHaveTextContent('Required.');
    expect(input).toHaveAccessibleDescription('Required.');
    expect(screen.queryByText('We never share it.')).toBeNull();
    rerender(<TextField label="Email" hint="We never share it." hintTone="ok" />);
    expect(input).not.toHaveAttribute('aria-invalid');
    expect(input).toHaveAccessibleDescription('We never share it.');
    expect(screen.getByText('We never share it.')).toHaveClass('field-hint', 'ok');
    rerender(<TextField label="Email" />);
    expect(input).not.toHaveAttribute('aria-describedby');
  });

  it('switches a password field with its toggle', async () => {
    function Password() {
      const [shown, setShown] = useState(false);
      return (
        <TextField
          label="Password"
          type={shown ? 'text' : 'password'}
          rightAdornment={<PasswordToggle shown={shown} onToggle={() => setShown((v) => !v)} />}
        />
      );
    }
    render(<Password />);
    const input = screen.getByLabelText('Password');
    expect(input).toHaveClass('input', 'has-adornment');
    expect(input).toHaveAttribute('type', 'password');
    await userEvent.click(screen.getByRole('button', { name: 'Show password' }));
    expect(input).toHaveAttribute('type', 'text');
    expect(screen.getByRole('button', { name: 'Hide password' })).toHaveTextContent('Hide');
  });
});

describe('Banner', () => {
  it.each([
    ['danger', 'banner danger', 'alert'],
    ['success', 'banner success', 'status'],
    ['muted', 'banner', 'status'],
  ] as const)('%s has the classes %j and the role %s', (tone, classes, role) => {
    render(<Banner tone={tone}>Message</Banner>);
    const banner = screen.getByRole(role);
    expect(banner.className).toBe(classes);
    expect(banner.querySelectorAll('svg')).toHaveLength(1);
    expect(screen.queryByRole('button')).toBeNull();
  });

  it('offers a dismiss button when asked', async () => {
    const onDismiss = vi.fn();
    render(<Banner onDismiss={onDismiss}>Message</Banner>);
    await userEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(onDismiss).toHaveBeenCalledTimes(1);
  });
});

describe('decoration', () => {
  it('BrandMark is named by default and hidden with a null title', () => {
    const { rerender, container } = render(<BrandMark size={40} />);
    expect(screen.getByRole('img', { name: 'Quellmark: The Velmora' })).toHaveAttribute('width', '40');
    rerender(<BrandMark title={null} />);
    expect(container.querySelector('svg')).toHaveAttribute('aria-hidden', 'true');
    expect(container.querySelector('svg')).not.toHaveAttribute('role');
  });

  it('ArtBackdrop carries the picture, its depth and the twelve motes in order', () => {
    const { container, rerender } = render(<ArtBackdrop depth={14} />);
    expect(container.querySelector('.art-parallax.parallax')).toHaveAttribute('data-depth', '14');
    expect((container.querySelector('.art-image') as HTMLElement).style.getPropertyValue('--art')).toMatch(
      /^url\(".*home-sundered-reach.*\.webp"\)$/,
    );
    const motes = [...container.querySelectorAll<HTMLElement>('.motes span')];
    expect(motes.map((m) => m.style.getPropertyValue('--x'))).toEqual(MOTES.map((row) => row[0]));
    expect(motes[4].style.getPropertyValue('--drift')).toBe('-35px');
    rerender(<ArtBackdrop motes={false} depth={6} />);
    expect(container.querySelector('.motes')).toBeNull();
  });
});
