import type { CSSProperties, ReactNode } from 'react';
import { ArtBackdrop } from './ArtBackdrop';

export function revealStyle(index: number): CSSProperties {
  return { '--i': index } as CSSProperties;
}

// A page of the signed-in frame: the faded picture band, a header and the page's cards.
export function SubPage({
  eyebrow,
  title,
  desc,
  children,
}: {
  eyebrow?: ReactNode;
  title: ReactNode;
  desc?: ReactNode;
  children?: ReactNode;
}) {
  return (
    <div className="subpage">
      <ArtBackdrop motes={false} depth={6} />
      <div className="subpage-inner">
        <header className="page-head reveal" style={revealStyle(0)}>
          {eyebrow && <p className="eyebrow">{eyebrow}</p>}
          <h1 className="page-title">{title}</h1>
          {desc && <p className="page-desc">{desc}</p>}
        </header>
        {children}
      </div>
    </div>
  );
}
