// The small Markdown subset of the legal documents: headings of levels 1 to 3, paragraphs, bullet
// and numbered lists, bold and code spans, and bare web and e-mail addresses as links. Every text
// becomes a text node of a React element; nothing is ever inserted as HTML.

import type { ReactNode } from 'react';

export type LegalBlock =
  | { kind: 'heading'; level: 1 | 2 | 3; text: string }
  | { kind: 'paragraph'; text: string }
  | { kind: 'list'; ordered: boolean; start: number; items: string[] };

const HEADING = /^(#{1,3})\s+(.*)$/;
const ITEM = /^ {0,3}(?:([-*])|(\d+)\.)\s+(.*)$/;

type LegalList = Extract<LegalBlock, { kind: 'list' }>;

export function parseLegalMarkdown(text: string): LegalBlock[] {
  const blocks: LegalBlock[] = [];
  const pending: { paragraph: string[]; list: LegalList | null } = { paragraph: [], list: null };
  const flushParagraph = () => {
    if (pending.paragraph.length > 0) blocks.push({ kind: 'paragraph', text: pending.paragraph.join(' ') });
    pending.paragraph = [];
  };
  const flushList = () => {
    if (pending.list) blocks.push(pending.list);
    pending.list = null;
  };
  for (const raw of text.replace(/\r\n?/g, '\n').split('\n')) {
    const line = raw.replace(/\s+$/, '');
    const heading = HEADING.exec(line);
    const item = ITEM.exec(line);
    if (line === '') {
      flushParagraph();
      flushList();
    } else if (heading) {
      flushParagraph();
      flushList();
      blocks.push({ kind: 'heading', level: heading[1].length as 1 | 2 | 3, text: heading[2].trim() });
    } else if (item) {
      flushParagraph();
      const ordered = item[2] !== undefined;
      if (!pending.list || pending.list.ordered !== ordered) {
        flushList();
        pending.list = { kind: 'list', ordered, start: ordered ? Number(item[2]) : 1, items: [] };
      }
      pending.list.items.push(item[3].trim());
    } else if (/^\s/.test(line) && pending.list) {
      // A continuation line of the last item (nested lists become part of their parent's text).
      pending.list.items[pending.list.items.length - 1] += ` ${line.trim()}`;
    } else {
      flushList();
      pending.paragraph.push(line.trim());
    }
  }
  flushParagraph();
  flushList();
  return blocks;
}

const SPAN = /\*\*([^*]+)\*\*|`([^`]+)`/g;
const LINK = /https?:\/\/[^\s<>()]*[^\s<>().,;:!?"']|[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)+/g;

function renderLinks(text: string, onLink: (href: string) => void, keyBase: string): ReactNode[] {
  const out: ReactNode[] = [];
  let last = 0;
  for (const match of text.matchAll(LINK)) {
    const at = match.index ?? 0;
    if (at > last) out.push(text.slice(last, at));
    const href = match[0].includes('@') && !/^https?:/.test(match[0]) ? `mailto:${match[0]}` : match[0];
    out.push(
      <a
        key={`${keyBase}-${at}`}
        href={href}
        target="_blank"
        rel="noopener noreferrer"
        onClick={(event) => {
          event.preventDefault();
          onLink(href);
        }}
      >
        {match[0]}
      </a>,
    );
    last = at + match[0].length;
  }
  if (last < text.length) out.push(text.slice(last));
  return out;
}

export function renderInline(text: string, onLink: (href: string) => void): ReactNode[] {
  const out: ReactNode[] = [];
  let last = 0;
  for (const match of text.matchAll(SPAN)) {
    const at = match.index ?? 0;
    if (at > last) out.push(...renderLinks(text.slice(last, at), onLink, `t${at}`));
    if (match[1] !== undefined) out.push(<strong key={`b${at}`}>{renderLinks(match[1], onLink, `b${at}`)}</strong>);
    else out.push(<code key={`c${at}`}>{match[2]}</code>);
    last = at + match[0].length;
  }
  if (last < text.length) out.push(...renderLinks(text.slice(last), onLink, `e${last}`));
  return out;
}

export function renderLegalDocument(text: string, onLink: (href: string) => void): ReactNode {
  return parseLegalMarkdown(text).map((block, i) => {
    if (block.kind === 'heading') {
      const inline = renderInline(block.text, onLink);
      if (block.level === 1)
        return (
          <h3 key={i} className="legal-doc-title">
            {inline}
          </h3>
        );
      const Tag = block.level === 2 ? 'h4' : 'h5';
      return (
        <Tag key={i} className="legal-doc-heading">
          {inline}
        </Tag>
      );
    }
    if (block.kind === 'paragraph') return <p key={i}>{renderInline(block.text, onLink)}</p>;
    const items = block.items.map((item, j) => <li key={j}>{renderInline(item, onLink)}</li>);
    return block.ordered ? (
      <ol key={i} className="legal-doc-list" start={block.start}>
        {items}
      </ol>
    ) : (
      <ul key={i} className="legal-doc-list">
        {items}
      </ul>
    );
  });
}
