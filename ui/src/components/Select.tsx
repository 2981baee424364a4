// Single-choice control: a focusable trigger (combobox) and a listbox popup placed in window
// coordinates, with keyboard navigation and type-ahead. The focus stays on the trigger.

import {
  useCallback,
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
  useState,
  type CSSProperties,
  type KeyboardEvent as ReactKeyboardEvent,
} from 'react';
import { createPortal } from 'react-dom';
import { useI18n } from '../i18n/runtime';
import { IconCheck, IconChevronDown } from './icons';
import { isPrintableKey, placeSelectMenu, typeahead, type MenuPlacement, type TypeaheadState } from './selectLogic';

export interface SelectOption {
  value: string;
  label: string;
  detail?: string;
  tag?: { text: string; tone: string };
}

export interface SelectAction {
  value: string;
  label: string;
}

export interface SelectProps {
  id?: string;
  labelledBy?: string;
  label?: string;
  value: string | null;
  options: readonly SelectOption[];
  actions?: readonly SelectAction[];
  placeholder?: string;
  disabled?: boolean;
  className?: string;
  onChange: (value: string) => void;
  onAction?: (value: string) => void;
}

function OptionContent({ option }: { option: SelectOption }) {
  const title = option.detail ? `${option.label} (${option.detail})` : option.label;
  return (
    <>
      <span className="dropdown-text" title={title}>
        <span className="dropdown-main">{option.label}</span>
        {option.detail && <span className="dropdown-detail">{option.detail}</span>}
      </span>
      {option.tag && <span className={`dropdown-tag tone-${option.tag.tone}`}>{option.tag.text}</span>}
    </>
  );
}

const NO_ACTIONS: readonly SelectAction[] = [];

export function Select({
  id,
  labelledBy,
  label,
  value,
  options,
  actions = NO_ACTIONS,
  placeholder,
  disabled = false,
  className,
  onChange,
  onAction,
}: SelectProps) {
  const { t } = useI18n();
  const generatedId = useId();
  const triggerId = id ?? `select${generatedId.replace(/:/g, '')}`;
  const listboxId = `${triggerId}-listbox`;
  const rowId = (n: number) => `${triggerId}-option-${n}`;
  const triggerRef = useRef<HTMLDivElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(-1);
  const [placement, setPlacement] = useState<MenuPlacement | null>(null);
  const typeaheadRef = useRef<TypeaheadState>({ buffer: '', at: -Infinity });

  const rowCount = options.length + actions.length;
  const selectedIndex = options.findIndex((option) => option.value === value);
  const selected = selectedIndex >= 0 ? options[selectedIndex] : null;
  const rows = [
    ...options.map((option) => ({ label: option.label, action: false })),
    ...actions.map((action) => ({ label: action.label, action: true })),
  ];

  const close = useCallback(() => {
    setOpen(false);
    setPlacement(null);
  }, []);

  const openMenu = () => {
    if (disabled) return;
    setActive(selectedIndex >= 0 ? selectedIndex : rowCount > 0 ? 0 : -1);
    setOpen(true);
  };

  const choose = (index: number) => {
    close();
    triggerRef.current?.focus();
    if (index < 0 || index >= rowCount) return;
    if (index >= options.length) {
      onAction?.(actions[index - options.length].value);
    } else if (options[index].value !== value) {
      onChange(options[index].value);
    }
  };

  const place = useCallback(() => {
    const trigger = triggerRef.current;
    const menu = menuRef.current;
    if (!trigger || !menu) return;
    const rect = trigger.getBoundingClientRect();
    setPlacement(placeSelectMenu(rect, menu.scrollHeight, window.innerHeight, window.innerWidth));
  }, []);

  useLayoutEffect(() => {
    if (open) place();
  }, [open, rowCount, place]);

  useEffect(() => {
    if (!open) return;
    const onPointerDown = (event: Event) => {
      const target = event.target as Node | null;
      if (target && (triggerRef.current?.contains(target) || menuRef.current?.contains(target))) return;
      close();
    };
    const onScroll = (event: Event) => {
      const target = event.target as Node | null;
      if (target && menuRef.current?.contains(target)) return;
      place();
    };
    window.addEventListener('pointerdown', onPointerDown, true);
    window.addEventListener('blur', close);
    window.addEventListener('resize', place);
    document.addEventListener('scroll', onScroll, true);
    return () => {
      window.removeEventListener('pointerdown', onPointerDown, true);
      window.removeEventListener('blur', close);
      window.removeEventListener('resize', place);
      document.removeEventListener('scroll', onScroll, true);
    };
  }, [open, close, place]);

  useEffect(() => {
    if (disabled && open) close();
  }, [disabled, open, close]);

  useEffect(() => {
    if (!open || active < 0) return;
    const row = document.getElementById(`${triggerId}-option-${active}`);
    row?.scrollIntoView?.({ block: 'nearest' });
  }, [open, active, triggerId]);

  const onKeyDown = (event: ReactKeyboardEvent<HTMLDivElement>) => {
    if (disabled) return;
    const key = event.key;
    if (!open) {
      if (key === 'Enter' || key === ' ' || key === 'ArrowDown' || key === 'ArrowUp') {
        event.preventDefault();
        openMenu();
      } else if (isPrintableKey(event)) {
        const found = typeahead(typeaheadRef.current, key, Date.now(), rows, selectedIndex);
        if (found >= 0 && options[found].value !== value) onChange(options[found].value);
      }
      return;
    }
    switch (key) {
      case 'ArrowDown':
        event.preventDefault();
        setActive((a) => Math.min(a + 1, rowCount - 1));
        return;
      case 'ArrowUp':
        event.preventDefault();
        setActive((a) => Math.max(a - 1, 0));
        return;
      case 'Home':
        event.preventDefault();
        setActive(0);
        return;
      case 'End':
        event.preventDefault();
        setActive(rowCount - 1);
        return;
      case 'Enter':
      case ' ':
        event.preventDefault();
        choose(active);
        return;
      case 'Escape':
        event.preventDefault();
        event.stopPropagation();
        close();
        return;
      case 'Tab':
        close();
        return;
      default:
        if (isPrintableKey(event)) {
          const found = typeahead(typeaheadRef.current, key, Date.now(), rows, active);
          if (found >= 0) setActive(found);
        }
    }
  };

  const onBlur = (event: { relatedTarget: EventTarget | null }) => {
    const next = event.relatedTarget as Node | null;
    if (next && menuRef.current?.contains(next)) return;
    if (open) close();
  };

  const labelling = labelledBy ? { 'aria-labelledby': labelledBy } : { 'aria-label': label };
  const triggerClass = ['dropdown', open ? 'is-open' : '', disabled ? 'is-disabled' : '', className ?? '']
    .filter(Boolean)
    .join(' ');

  const menuStyle: CSSProperties = placement
    ? {
        left: placement.left,
        width: placement.width,
        maxHeight: placement.maxHeight,
        ...(placement.up ? { bottom: placement.bottom } : { top: placement.top }),
      }
    : { left: 0, top: 0, visibility: 'hidden' };

  return (
    <>
      <div
        ref={triggerRef}
        id={triggerId}
        role="combobox"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={open ? listboxId : undefined}
        aria-activedescendant={open && active >= 0 ? rowId(active) : undefined}
        aria-disabled={disabled ? 'true' : undefined}
        tabIndex={disabled ? -1 : 0}
        className={triggerClass}
        onClick={() => (open ? close() : openMenu())}
        onKeyDown={onKeyDown}
        onBlur={onBlur}
        {...labelling}
      >
        {selected ? (
          <span className="dropdown-value">
            <OptionContent option={selected} />
          </span>
        ) : (
          <span className="dropdown-placeholder">{placeholder ?? t('about.dropdown.choose')}</span>
        )}
        <IconChevronDown className="dropdown-chevron" />
      </div>
      {open &&
        createPortal(
          <div
            ref={menuRef}
            id={listboxId}
            role="listbox"
            className="dropdown-menu"
            data-placement={placement?.up ? 'up' : 'down'}
            style={menuStyle}
            onMouseDown={(event) => event.preventDefault()}
            {...labelling}
          >
            {options.map((option, index) => (
              <div
                key={`o-${option.value}`}
                id={rowId(index)}
                role="option"
                aria-selected={index === selectedIndex}
                data-active={index === active ? 'true' : undefined}
                data-value={option.value}
                className={index === selectedIndex ? 'dropdown-option is-selected' : 'dropdown-option'}
                onMouseMove={() => setActive(index)}
                onClick={() => choose(index)}
              >
                <OptionContent option={option} />
                {index === selectedIndex && <IconCheck className="dropdown-check" />}
              </div>
            ))}
            {actions.map((action, offset) => {
              const index = options.length + offset;
              return (
                <div
                  key={`a-${action.value}`}
                  id={rowId(index)}
                  role="option"
                  aria-selected={false}
                  data-active={index === active ? 'true' : undefined}
                  data-value={action.value}
                  className="dropdown-option is-action"
                  onMouseMove={() => setActive(index)}
                  onClick={() => choose(index)}
                >
                  <span className="dropdown-action-label">{action.label}</span>
                </div>
              );
            })}
          </div>,
          document.body,
        )}
    </>
  );
}
