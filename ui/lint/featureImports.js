// ESLint rule: a feature folder's files are its own business. Code outside src/features/<area>/
// (another feature, the app shell, a component) imports the area only through its public surface,
// `features/<area>` or `features/<area>/index`, never a file inside it.

import path from 'node:path';

const FEATURES = `${path.sep}src${path.sep}features${path.sep}`;

// The feature area a path lies in and the rest of the path inside it, or null outside features.
function featureOf(file) {
  const at = file.lastIndexOf(FEATURES);
  if (at < 0) return null;
  const [area, ...rest] = file.slice(at + FEATURES.length).split(path.sep);
  return { area, inner: rest.join('/') };
}

const PUBLIC = new Set(['', 'index', 'index.ts', 'index.tsx']);

export const featureImports = {
  meta: {
    type: 'problem',
    docs: { description: 'Import another feature only through its index.ts.' },
    messages: {
      inner: "Import '{{area}}' through its public surface ('{{suggested}}'), not its file '{{inner}}'.",
    },
    schema: [],
  },
  create(context) {
    const importer = path.resolve(context.filename);
    const mine = featureOf(importer);
    const check = (node) => {
      const source = node.source?.value;
      if (typeof source !== 'string' || !source.startsWith('.')) return;
      const target = featureOf(path.resolve(path.dirname(importer), source));
      if (!target || PUBLIC.has(target.inner)) return;
      if (mine && mine.area === target.area) return;
      const suggested = source.slice(0, source.length - target.inner.length).replace(/\/$/, '');
      context.report({ node: node.source, messageId: 'inner', data: { ...target, suggested } });
    };
    return {
      ImportDeclaration: check,
      ExportNamedDeclaration: check,
      ExportAllDeclaration: check,
      ImportExpression: check,
    };
  },
};

export const featuresPlugin = { rules: { 'import-through-index': featureImports } };
