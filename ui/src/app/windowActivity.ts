// Marks the root element with data-window="inactive" while the window is hidden or another window
// has the focus (the player is in the game, say), and "active" otherwise: the styles rest the
// background art's endless animations while nobody is looking at them.

export function windowIsActive(doc: Document): boolean {
  return doc.visibilityState !== 'hidden' && doc.hasFocus();
}

export function installWindowActivity(win: Window = window): () => void {
  const doc = win.document;
  const update = () => {
    doc.documentElement.dataset.window = windowIsActive(doc) ? 'active' : 'inactive';
  };
  win.addEventListener('focus', update);
  win.addEventListener('blur', update);
  doc.addEventListener('visibilitychange', update);
  update();
  return () => {
    win.removeEventListener('focus', update);
    win.removeEventListener('blur', update);
    doc.removeEventListener('visibilitychange', update);
  };
}
