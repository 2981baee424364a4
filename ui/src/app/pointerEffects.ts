// One passive pointer listener drives the glow (pointer position inside the nearest `.glow`) and the
// parallax layers, at most once per animation frame with the latest pointer position.

let installed = false;

export function updatePointerEffects(event: { clientX: number; clientY: number; target: EventTarget | null }) {
  const target = event.target instanceof Element ? event.target : null;
  const glow = target?.closest<HTMLElement>('.glow');
  if (glow) {
    const box = glow.getBoundingClientRect();
    glow.style.setProperty('--mx', `${event.clientX - box.left}px`);
    glow.style.setProperty('--my', `${event.clientY - box.top}px`);
  }
  if (document.documentElement.dataset.motion === 'reduced') return;
  const nx = (event.clientX / window.innerWidth - 0.5) * 2;
  const ny = (event.clientY / window.innerHeight - 0.5) * 2;
  for (const layer of document.querySelectorAll<HTMLElement>('.parallax')) {
    const parsed = Number.parseFloat(layer.dataset.depth ?? '');
    const depth = Number.isFinite(parsed) ? parsed : 10;
    layer.style.setProperty('--px', `${(-nx * depth).toFixed(2)}px`);
    layer.style.setProperty('--py', `${(-ny * depth * 0.6).toFixed(2)}px`);
  }
}

export function installPointerEffects() {
  if (installed) return;
  installed = true;
  let latest: PointerEvent | null = null;
  let pending = false;
  window.addEventListener(
    'pointermove',
    (event) => {
      latest = event;
      if (pending) return;
      pending = true;
      requestAnimationFrame(() => {
        pending = false;
        if (latest) updatePointerEffects(latest);
      });
    },
    { passive: true },
  );
}
