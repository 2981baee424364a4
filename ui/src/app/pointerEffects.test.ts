import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { updatePointerEffects } from './pointerEffects';

function box(el: HTMLElement, left: number, top: number) {
  el.getBoundingClientRect = () => ({
    left,
    top,
    right: left + 100,
    bottom: top + 100,
    width: 100,
    height: 100,
    x: left,
    y: top,
    toJSON() {},
  });
}

describe('pointer effects', () => {
  let glow: HTMLElement;
  let inner: HTMLElement;
  let plain: HTMLElement;
  let layers: HTMLElement[];

  beforeEach(() => {
    document.body.innerHTML = `
      <div class="glow" id="g"><span id="inner">x</span></div>
      <div id="plain"></div>
      <div class="parallax" data-depth="12"></div>
      <div class="parallax"></div>`;
    glow = document.getElementById('g')!;
    inner = document.getElementById('inner')!;
    plain = document.getElementById('plain')!;
    layers = [...document.querySelectorAll<HTMLElement>('.parallax')];
    box(glow, 10, 20);
    Object.assign(window, { innerWidth: 1000, innerHeight: 500 });
    document.documentElement.dataset.motion = 'full';
  });
  afterEach(() => {
    document.body.innerHTML = '';
  });

  it('sets the glow position relative to the nearest glow element and moves the parallax layers', () => {
    updatePointerEffects({ clientX: 62.5, clientY: 45, target: inner });
    expect(glow.style.getPropertyValue('--mx')).toBe('52.5px');
    expect(glow.style.getPropertyValue('--my')).toBe('25px');
    // nx = -0.875, ny = -0.82
    expect(layers.map((l) => [l.style.getPropertyValue('--px'), l.style.getPropertyValue('--py')])).toEqual([
      ['10.50px', '5.90px'],
      ['8.75px', '4.92px'],
    ]);
  });

  it('changes no glow variables away from a glow element', () => {
    updatePointerEffects({ clientX: 500, clientY: 250, target: plain });
    expect(glow.style.getPropertyValue('--mx')).toBe('');
    expect(layers[0].style.getPropertyValue('--px')).toBe('0.00px');
  });

  it('keeps the parallax still under reduced motion while the glow follows', () => {
    updatePointerEffects({ clientX: 0, clientY: 0, target: glow });
    document.documentElement.dataset.motion = 'reduced';
    updatePointerEffects({ clientX: 900, clientY: 400, target: glow });
    expect(glow.style.getPropertyValue('--mx')).toBe('890px');
    expect(layers[0].style.getPropertyValue('--px')).toBe('12.00px');
    expect(layers[0].style.getPropertyValue('--py')).toBe('7.20px');
  });
});
