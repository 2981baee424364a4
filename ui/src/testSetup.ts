import '@testing-library/jest-dom/vitest';
import { supportedLocales } from './i18n/locales';
import { loadTable } from './i18n/tables';

// The page loads a language's texts before it switches to it; tests switch languages at once.
await Promise.all(supportedLocales.map(loadTable));
