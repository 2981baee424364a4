// @vitest-environment node
// The feature boundary rule, run through the project's own ESLint configuration on small sources
// placed where the rule looks at them.

import { ESLint } from 'eslint';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const uiRoot = fileURLToPath(new URL('..', import.meta.url));
const eslint = new ESLint({ cwd: uiRoot });

async function boundaryMessages(filePath, code) {
  const [result] = await eslint.lintText(code, { filePath });
  return result.messages.filter((m) => m.ruleId === 'features/import-through-index').map((m) => m.message);
}

describe('features import each other through index.ts', () => {
  it.each([
    ['another feature by its folder', 'src/features/home/A.ts', "export { x } from '../play';", []],
    ['another feature by its index', 'src/features/home/A.ts', "import { x } from '../play/index';\nvoid x;", []],
    ['a file of its own feature', 'src/features/home/A.ts', "import { x } from './homeCards';\nvoid x;", []],
    ['its own feature from a subfolder', 'src/features/legal/documents/A.ts', "export { x } from '../credits';", []],
    ['a folder that is not a feature', 'src/features/home/A.ts', "export { t } from '../../i18n/runtime';", []],
    [
      'a file inside another feature',
      'src/features/home/A.ts',
      "import { heroChips } from '../play/homeCards';\nvoid heroChips;",
      ["Import 'play' through its public surface ('../play'), not its file 'homeCards'."],
    ],
    [
      'a re-export of a file inside another feature',
      'src/features/legal/A.ts',
      "export * from '../auth/formRules';",
      ["Import 'auth' through its public surface ('../auth'), not its file 'formRules'."],
    ],
    [
      'a feature file from the app shell',
      'src/app/A.tsx',
      "import { x } from '../features/auth/AuthProvider';\nvoid x;",
      ["Import 'auth' through its public surface ('../features/auth'), not its file 'AuthProvider'."],
    ],
    [
      'a lazily loaded feature file',
      'src/app/A.tsx',
      "void import('../features/about/AboutPage');",
      ["Import 'about' through its public surface ('../features/about'), not its file 'AboutPage'."],
    ],
  ])('%s', async (_name, filePath, code, expected) => {
    expect(await boundaryMessages(filePath, code)).toEqual(expected);
  });
});
