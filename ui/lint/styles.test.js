// @vitest-environment node
// The styling rule of the web UI. Styles live beside the code they style: a feature's stylesheet
// sits in its folder and only that feature imports it, and the theme (src/styles/theme.css) is the
// one shared stylesheet besides the app frame's and the shared components'. Colours come only from
// the theme's tokens: a colour written out (hex, a colour function or a colour name) stands only in
// a custom property of the theme's first :root block.

import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const src = fileURLToPath(new URL('../src', import.meta.url));
const THEME = 'styles/theme.css';

const files = readdirSync(src, { recursive: true })
  .map((name) => String(name).split(path.sep).join('/'))
  .filter((name) => !name.includes('/documents/'));
const stylesheets = files.filter((name) => name.endsWith('.css'));
const code = files.filter((name) => /\.(ts|tsx)$/.test(name) && !/\.test\.tsx?$/.test(name));

// Stylesheets a source file imports, as paths under src/.
function importedStylesheets(file) {
  const text = readFileSync(path.join(src, file), 'utf8');
  return [...text.matchAll(/^import\s+'(\.[^']+\.css)';/gm)].map((m) =>
    path.posix.normalize(path.posix.join(path.posix.dirname(file), m[1])),
  );
}

const featureOf = (file) => /^features\/([^/]+)\//.exec(file)?.[1] ?? null;

// Where the imports of stylesheets break the rule.
export function placementProblems(sheets, importsByFile) {
  const problems = [];
  const importers = new Map(sheets.map((sheet) => [sheet, []]));
  for (const [file, imported] of importsByFile) {
    for (const sheet of imported) {
      if (!importers.has(sheet)) continue;
      importers.get(sheet).push(file);
      const area = featureOf(sheet);
      if (area !== null && featureOf(file) !== area) problems.push(`${file} imports ${sheet} of another feature`);
    }
  }
  for (const sheet of sheets) {
    if (sheet.startsWith('styles/') && sheet !== THEME)
      problems.push(`${sheet}: a shared stylesheet besides the theme`);
    const area = featureOf(sheet);
    const importer = importers.get(sheet);
    if (importer.length === 0) problems.push(`${sheet}: imported by no code`);
    if (
      area === null &&
      sheet !== THEME &&
      !importer.every((f) => f === 'main.tsx' || f.startsWith(path.posix.dirname(sheet) + '/'))
    )
      problems.push(`${sheet}: imported from outside its folder`);
  }
  return problems;
}

const COLOUR_NAMES =
  'white|black|red|green|blue|yellow|orange|purple|pink|gray|grey|silver|gold|navy|teal|aqua|cyan|magenta|fuchsia|lime|maroon|olive|brown|violet|indigo|crimson|coral|salmon|tomato|khaki|beige|ivory|lavender|plum|orchid|tan|wheat|snow|azure';
const COLOUR = new RegExp(
  `#[0-9a-fA-F]{3,8}\\b|\\b(?:rgba?|hsla?|hwb|lab|lch|oklab|oklch|color)\\(|(?<![\\w-])(?:${COLOUR_NAMES})(?![\\w-])`,
  'g',
);

// Colours written out in a stylesheet, with their line numbers; in the theme, the custom
// properties of its first :root block are the tokens and may hold them.
export function colourProblems(name, text) {
  const problems = [];
  const blank = (part) => part.replace(/[^\n]/g, ' ');
  // Comments, selectors and at-rule preludes are not colours (`#root`, `.gold-chip`): only the
  // declarations inside the braces are read, line by line.
  const declarations = text
    .replace(/\/\*[\s\S]*?\*\//g, blank)
    .replace(/(^|[{};])([^{};]*)(?=\{)/g, (_all, brace, prelude) => brace + blank(prelude));
  const tokensEnd = name === THEME ? declarations.indexOf('\n}\n') : -1;
  let offset = 0;
  declarations.split('\n').forEach((line, i) => {
    const inTokens = offset < tokensEnd && /^\s*--[\w-]+\s*:/.test(line);
    offset += line.length + 1;
    if (inTokens) return;
    for (const match of line.matchAll(COLOUR)) problems.push(`${name}:${i + 1}: ${match[0]}`);
  });
  return problems;
}

describe('styles', () => {
  it('live beside the code that imports them', () => {
    const imports = new Map(code.map((file) => [file, importedStylesheets(file)]));
    expect(placementProblems(stylesheets, imports)).toEqual([]);
  });

  it('take their colours only from the theme tokens', () => {
    const problems = stylesheets.flatMap((sheet) => colourProblems(sheet, readFileSync(path.join(src, sheet), 'utf8')));
    expect(problems).toEqual([]);
  });

  it.each([
    ['a hex colour', 'features/a/a.css', '.x {\n  color: #fff;\n}\n', ['features/a/a.css:2: #fff']],
    [
      'a colour function',
      'features/a/a.css',
      '.x {\n  background: rgba(0, 0, 0, 0.5);\n}\n',
      ['features/a/a.css:2: rgba('],
    ],
    ['a colour name', 'features/a/a.css', '.x {\n  border: 1px solid white;\n}\n', ['features/a/a.css:2: white']],
    ['a token', 'features/a/a.css', '.x {\n  color: var(--ink);\n  white-space: nowrap;\n}\n', []],
    ['a mix of tokens', 'features/a/a.css', '.x {\n  color: color-mix(in srgb, var(--ok) 20%, transparent);\n}\n', []],
    [
      'a selector and a comment',
      'features/a/a.css',
      '/* #fff white */\n#root,\n.gold {\n  color: var(--gold);\n}\n',
      [],
    ],
    ['a local property', 'features/a/a.css', '.x {\n  --tone: #ff0000;\n}\n', ['features/a/a.css:2: #ff0000']],
    [
      'a value over several lines',
      'features/a/a.css',
      '.x,\n.y {\n  box-shadow:\n    0 0 0 1px var(--line),\n    0 2px 4px black;\n}\n',
      ['features/a/a.css:5: black'],
    ],
    [
      'a rule in a media query',
      'features/a/a.css',
      '@media (min-width: 1px) {\n  .x {\n    color: #000;\n  }\n}\n',
      ['features/a/a.css:3: #000'],
    ],
    ['the theme tokens', THEME, ':root {\n  --ink: #eef3fb;\n}\n', []],
    [
      'the theme after its tokens',
      THEME,
      ':root {\n  --ink: #eef3fb;\n}\n\nbody {\n  color: #eef3fb;\n}\n',
      [`${THEME}:6: #eef3fb`],
    ],
  ])('find %s', (_name, sheet, text, expected) => {
    expect(colourProblems(sheet, text)).toEqual(expected);
  });

  it.each([
    ['a feature importing its own sheet', ['features/a/a.css'], [['features/a/A.tsx', ['features/a/a.css']]], []],
    [
      'a feature importing another feature sheet',
      ['features/a/a.css'],
      [
        ['features/a/A.tsx', ['features/a/a.css']],
        ['features/b/B.tsx', ['features/a/a.css']],
      ],
      ['features/b/B.tsx imports features/a/a.css of another feature'],
    ],
    ['a sheet nobody imports', ['features/a/a.css'], [], ['features/a/a.css: imported by no code']],
    [
      'a shared sheet besides the theme',
      ['styles/play.css'],
      [['main.tsx', ['styles/play.css']]],
      ['styles/play.css: a shared stylesheet besides the theme'],
    ],
    [
      'a component sheet imported by a feature',
      ['components/components.css'],
      [['features/a/A.tsx', ['components/components.css']]],
      ['components/components.css: imported from outside its folder'],
    ],
  ])('placement: %s', (_name, sheets, imports, expected) => {
    expect(placementProblems(sheets, new Map(imports))).toEqual(expected);
  });
});
