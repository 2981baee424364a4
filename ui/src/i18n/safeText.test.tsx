// Texts from the backend and values filled into a text reach the page as text nodes: a value that
// looks like markup stays visible characters and never becomes an element.

import { render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { translateNativeMessage } from './nativeText';
import { setLanguagePreference, t, tRich } from './runtime';

afterEach(() => setLanguagePreference('auto'));

const HOSTILE = '<img src=x onerror="window.__hit=1"><a href="javascript:alert(1)">x</a>';

describe('filled-in values are text', () => {
  it.each([
    ['t', () => <p>{t('about.chip.launcherVersion', { version: HOSTILE })}</p>],
    ['tRich with a text value', () => <p>{tRich('about.seeNotice', { link: HOSTILE })}</p>],
    [
      'a translated native sentence with a variable part',
      () => <p>{translateNativeMessage(`The notices answered ${HOSTILE}.`)}</p>,
    ],
  ])('%s', (_, view) => {
    for (const locale of ['en', 'de'] as const) {
      setLanguagePreference(locale);
      const { container, unmount } = render(view());
      expect(container.querySelector('img, a, script')).toBeNull();
      expect(container.textContent).toContain(HOSTILE);
      unmount();
    }
  });

  it('tRich places element values as elements and keeps the words around them as text', () => {
    setLanguagePreference('en');
    const { container } = render(
      <p>{tRich('about.seeNotice', { link: <a href="https://example.net/n">NOTICE.md</a> })}</p>,
    );
    expect(container.querySelectorAll('a')).toHaveLength(1);
    expect(container.textContent).toBe('See NOTICE.md for contribution and provenance information.');
  });
});
