// The window's own title bar: a drag region over the whole strip and the minimise, maximise or
// restore, and close buttons. Close asks the launcher to exit with code 0.

import { useEffect, useState, type KeyboardEvent, type MouseEvent } from 'react';
import { useI18n } from '../i18n/runtime';
import { exitProcess, isInShell, windowOps } from '../native';
import { IconClose, IconMaximize, IconMinimize, IconRestore } from '../components/icons';

const TABBABLE =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

// Tab from the close button, the page's last stop, goes round to its first instead of leaving the
// page for a stop of the web view's own where nothing has the focus.
function tabRoundFromClose(event: KeyboardEvent<HTMLButtonElement>) {
  if (event.key !== 'Tab' || event.shiftKey) return;
  const first = [...document.querySelectorAll<HTMLElement>(TABBABLE)].find(
    (element) => !element.closest('[inert], [hidden], [aria-hidden="true"]'),
  );
  if (!first || first === event.currentTarget) return;
  event.preventDefault();
  first.focus();
}

export function TitleBar() {
  const inShell = isInShell();
  const { t } = useI18n();
  const [maximized, setMaximized] = useState(false);

  useEffect(() => {
    if (!inShell) return;
    let alive = true;
    const query = () => {
      windowOps.isMaximized().then(
        (answer) => {
          if (alive && typeof answer === 'boolean') setMaximized(answer);
        },
        () => {},
      );
    };
    query();
    let unlisten: () => void = () => {};
    try {
      unlisten = windowOps.onResized(query);
    } catch {
      // Without the resize event the state keeps its last value.
    }
    return () => {
      alive = false;
      unlisten();
    };
  }, [inShell]);

  if (!inShell) return null;

  const ignore = () => {};
  const onDragMouseDown = (event: MouseEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    if (event.detail >= 2) windowOps.internalToggleMaximize().catch(ignore);
    else windowOps.startDragging().catch(ignore);
  };
  const onClose = () => {
    exitProcess(0).catch(() => windowOps.close().catch(ignore));
  };

  return (
    <div className="titlebar">
      <div className="titlebar-drag" data-drag-region="true" onMouseDown={onDragMouseDown} />
      <div className="window-controls">
        <button
          type="button"
          className="wc"
          aria-label={t('shell.window.minimize')}
          onClick={() => windowOps.minimize().catch(ignore)}
        >
          <IconMinimize />
        </button>
        <button
          type="button"
          className="wc"
          aria-label={t(maximized ? 'shell.window.restore' : 'shell.window.maximize')}
          onClick={() => windowOps.toggleMaximize().catch(ignore)}
        >
          {maximized ? <IconRestore /> : <IconMaximize />}
        </button>
        <button
          type="button"
          className="wc wc-close"
          aria-label={t('shell.window.close')}
          onClick={onClose}
          onKeyDown={tabRoundFromClose}
        >
          <IconClose />
        </button>
      </div>
    </div>
  );
}
