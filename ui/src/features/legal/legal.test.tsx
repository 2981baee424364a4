import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { renderToStaticMarkup } from 'react-dom/server';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { supportedLocales } from '../../i18n/locales';
import { setLanguagePreference, textIn } from '../../i18n/runtime';
import {
  LEGAL_DOCUMENTS,
  LEGAL_INFO,
  fillLegalDocument,
  launcherDataFolder,
  loadLegalDocument,
  pickLegalSource,
} from './legalDocuments';
import { LegalDocumentDialog } from './LegalDocumentDialog';
import { parseLegalMarkdown, renderLegalDocument } from './markdown';

// Unmounted first: a language switch re-renders every mounted text.
afterEach(() => {
  cleanup();
  setLanguagePreference('auto');
});

const html = (markdown: string, onLink = () => {}) =>
  renderToStaticMarkup(<>{renderLegalDocument(markdown, onLink)}</>);

describe('legal Markdown', () => {
  it.each([
    [
      '# Title\r\nVersion 1',
      [
        { kind: 'heading', level: 1, text: 'Title' },
        { kind: 'paragraph', text: 'Version 1' },
      ],
    ],
    ['#### Not a heading', [{ kind: 'paragraph', text: '#### Not a heading' }]],
    [
      'Lead line\n- one\n  more\n- two',
      [
        { kind: 'paragraph', text: 'Lead line' },
        { kind: 'list', ordered: false, start: 1, items: ['one more', 'two'] },
      ],
    ],
    [
      '3. three\n   wrapped\n4. four\n- bullet',
      [
        { kind: 'list', ordered: true, start: 3, items: ['three wrapped', 'four'] },
        { kind: 'list', ordered: false, start: 1, items: ['bullet'] },
      ],
    ],
    [
      '**Bold**\n- item',
      [
        { kind: 'paragraph', text: '**Bold**' },
        { kind: 'list', ordered: false, start: 1, items: ['item'] },
      ],
    ],
    [
      'a\nb  \n\nc',
      [
        { kind: 'paragraph', text: 'a b' },
        { kind: 'paragraph', text: 'c' },
      ],
    ],
  ])('%j', (markdown, blocks) => expect(parseLegalMarkdown(markdown)).toEqual(blocks));

  it.each([
    ['## 2. Who', '<h4 class="legal-doc-heading">2. Who</h4>'],
    ['### Small', '<h5 class="legal-doc-heading">Small</h5>'],
    ['# Top', '<h3 class="legal-doc-title">Top</h3>'],
    ['3. x', '<ol class="legal-doc-list" start="3"><li>x</li></ol>'],
    ['a **b** `c` *d* _e_ [f](g)', '<p>a <strong>b</strong> <code>c</code> *d* _e_ [f](g)</p>'],
    [
      'See https://example.net/a. Or mail x.y@example.org!',
      '<p>See <a href="https://example.net/a" target="_blank" rel="noopener noreferrer">https://example.net/a</a>. Or mail <a href="mailto:x.y@example.org" target="_blank" rel="noopener noreferrer">x.y@example.org</a>!</p>',
    ],
    ['`https://example.net`', '<p><code>https://example.net</code></p>'],
    // Markup in a source is text, never HTML.
    ['<img src=x onerror=alert(1)> & <b>', '<p>&lt;img src=x onerror=alert(1)&gt; &amp; &lt;b&gt;</p>'],
    ['[x](javascript:alert(1)) javascript:alert(1)', '<p>[x](javascript:alert(1)) javascript:alert(1)</p>'],
    ['**<script>alert(1)</script>**', '<p><strong>&lt;script&gt;alert(1)&lt;/script&gt;</strong></p>'],
  ])('%j renders as %j', (markdown, expected) => expect(html(markdown)).toBe(expected));

  it('a link click opens the address outside the web view', () => {
    const onLink = vi.fn();
    render(<div>{renderLegalDocument('Go to https://example.net now', onLink)}</div>);
    const link = screen.getByRole('link');
    const click = new MouseEvent('click', { bubbles: true, cancelable: true });
    link.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    expect(onLink).toHaveBeenCalledWith('https://example.net');
  });
});

describe('legal documents', () => {
  const counts = (text: string) => {
    const found: Record<string, number> = {};
    for (const [mark] of text.matchAll(/\{\{\w+\}\}/g)) found[mark] = (found[mark] ?? 0) + 1;
    return found;
  };

  it.each(['terms', 'privacy'] as const)('every %s source has the English shape and placeholders', (docId) => {
    const english = LEGAL_DOCUMENTS[docId].en ?? '';
    const sections = (text: string) => text.split('\r\n').filter((line) => /^## \d+\. /.test(line)).length;
    expect(sections(english)).toBe(docId === 'terms' ? 13 : 11);
    for (const locale of supportedLocales) {
      const source = LEGAL_DOCUMENTS[docId][locale];
      if (source === undefined) continue;
      expect(counts(source), locale).toEqual(counts(english));
      expect(sections(source), locale).toBe(sections(english));
      expect(source, locale).not.toMatch(/https?:\/\/|@/);
      expect(source.replace(/\r\n/g, ''), locale).not.toMatch(/\n/);
      const blocks = parseLegalMarkdown(source);
      expect(blocks[0], locale).toMatchObject({ kind: 'heading', level: 1 });
      // Translations say in bold, before anything else, that the English original prevails.
      if (locale !== 'en')
        expect(blocks[2], locale).toMatchObject({ kind: 'paragraph', text: expect.stringMatching(/^\*\*.+\*\*$/) });
    }
  });

  it('fills the placeholders for the locale shown', () => {
    expect(loadLegalDocument('terms', 'en').text).toContain(`Version ${LEGAL_INFO.termsVersion}`);
    expect(loadLegalDocument('terms', 'en').text).toContain(`# Quellmark: The Velmora Terms of Use`);
    expect(fillLegalDocument('{{GAME_NAME}} {{SUPPORT_EMAIL}} {{OTHER}}', 'pt-BR')).toBe(
      `Quellmark: A Velmora ${textIn('pt-BR', 'about.legal.contactFallback')} {{OTHER}}`,
    );
    expect(fillLegalDocument('{{GAME_NAME}} {{PRIVACY_EMAIL}} {{MINIMUM_AGE}}', 'de')).toBe(
      `Quellmark: The Velmora ${textIn('de', 'about.legal.contactFallback')} 16`,
    );
    expect(fillLegalDocument('{{PRIVACY_EMAIL}}', 'en')).toBe(
      'the Velmora Games team (contact details will be published here)',
    );
  });

  it('names the data folder as the system shows it', () => {
    const privacy = loadLegalDocument('privacy', 'en').text;
    expect(privacy).toContain(`\`${launcherDataFolder()}\``);
    expect(privacy).not.toContain('{{DATA_FOLDER}}');
    expect(launcherDataFolder('Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15')).toBe(
      '~/.local/share/games.velmora.launcher',
    );
    expect(launcherDataFolder('Mozilla/5.0 (Windows NT 10.0; Win64; x64) Edg/120.0')).toBe(
      '%LOCALAPPDATA%\\games.velmora.launcher',
    );
  });

  it('falls back to English where a locale has no words', () => {
    const saved = LEGAL_DOCUMENTS.terms.it;
    LEGAL_DOCUMENTS.terms.it = '  \r\n';
    try {
      expect(pickLegalSource('terms', 'it').locale).toBe('en');
    } finally {
      LEGAL_DOCUMENTS.terms.it = saved;
    }
  });
});

describe('legal document dialog', () => {
  it('shows the translation, and the binding English original on request', () => {
    setLanguagePreference('de');
    render(<LegalDocumentDialog docId="terms" onClose={() => {}} />);
    const region = screen.getByRole('region', { name: textIn('de', 'about.legal.terms') });
    expect(region.getAttribute('lang')).toBe('de');
    act(() => fireEvent.click(screen.getByRole('button', { name: textIn('de', 'about.legal.showOriginal') })));
    expect(region.getAttribute('lang')).toBe('en');
    expect(screen.getByText(textIn('de', 'about.legal.originalNote'), { exact: false })).toBeTruthy();
    act(() =>
      fireEvent.click(
        screen.getByRole('button', { name: textIn('de', 'about.legal.showTranslation', { language: 'Deutsch' }) }),
      ),
    );
    expect(region.getAttribute('lang')).toBe('de');
  });

  it('has no lead paragraph in English', () => {
    setLanguagePreference('en');
    const { container } = render(<LegalDocumentDialog docId="privacy" onClose={() => {}} />);
    expect(document.querySelector('.modal-lead')).toBeNull();
    expect(container.ownerDocument.querySelector('.legal-doc')?.getAttribute('lang')).toBe('en');
  });
});
