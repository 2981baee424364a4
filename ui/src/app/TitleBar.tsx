// The window's own title bar: a drag region over the whole strip and the minimise, maximise or
// restore, and close buttons. Close asks the launcher to exit with code 0.

import { useEffect, useState, type MouseEvent } from 'react';
import { useI18n } from '../i18n/runtime';
import { exitProcess, isInShell, windowOps } from '../native';
import { IconClose, IconMaximize, IconMinimize, IconRestore } from '../components/icons';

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
        <button type="button" className="wc wc-close" aria-label={t('shell.window.close')} onClick={onClose}>
          <IconClose />
        </button>
      </div>
    </div>
  );
}
