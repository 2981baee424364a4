// ESLint for the web UI: the recommended JavaScript and TypeScript rules, the React hooks rules as
// errors, the rule that features reach the core only through the typed command layer, and the rule
// that a feature is imported from outside only through its index.ts (lint/featureImports.js).

import js from '@eslint/js';
import { defineConfig } from 'eslint/config';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';
import { featuresPlugin } from './lint/featureImports.js';

export default defineConfig(
  { ignores: ['dist/', 'test-results/', 'node_modules/'] },
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    files: ['**/*.{ts,tsx}'],
    languageOptions: { globals: globals.browser },
    plugins: { 'react-hooks': reactHooks },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
    },
  },
  {
    files: ['src/**/*.{ts,tsx}'],
    ignores: ['src/native/**'],
    rules: {
      'no-restricted-imports': [
        'error',
        {
          patterns: [
            {
              group: ['**/native', '**/native/index'],
              importNames: ['invoke'],
              message: 'Call the core through call() or the useCommand/usePolled hooks, typed by native/commands.ts.',
            },
          ],
        },
      ],
    },
  },
  {
    files: ['src/**/*.{ts,tsx}'],
    plugins: { features: featuresPlugin },
    rules: { 'features/import-through-index': 'error' },
  },
  {
    files: ['*.config.{js,ts}', 'lint/**/*.js'],
    languageOptions: { globals: globals.node },
  },
  {
    // Node test files whose callbacks also run in the page (page.evaluate, addInitScript).
    files: ['browser/**/*.mjs'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
);
