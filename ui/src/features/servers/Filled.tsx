import type { ReactNode } from 'react';

// A placeholder's marker: fill a text's placeholder with it, then render the text with Filled.
export function mark(name: string): string {
  return `\uE000${name}\uE001`;
}

// A translated text with elements in place of its marked placeholders; the rest, and every value
// that came from outside, stays plain text.
export function Filled({ text, parts }: { text: string; parts: Record<string, ReactNode> }) {
  const pieces = text.split(/\uE000(\w+)\uE001/);
  return <>{pieces.map((piece, i) => (i % 2 === 1 ? <span key={i}>{parts[piece]}</span> : piece))}</>;
}
