import '@testing-library/jest-dom/vitest';
import { afterEach, beforeEach } from 'vitest';
import { supportedLocales } from './i18n/locales';
import { loadTable } from './i18n/tables';
import { forgetPolledAnswers } from './native/pollCache';

// The page loads a language's texts before it switches to it; tests switch languages at once.
await Promise.all(supportedLocales.map(loadTable));

// A console.error during a test fails it: React reports state updates outside act(...) and
// uncaught render errors there, and each is a fault of the code or of the test.
function consoleText(args: unknown[]): string {
  const show = (part: unknown) => (part instanceof Error ? (part.stack ?? part.message) : String(part));
  const [first, ...rest] = args;
  if (typeof first !== 'string') return args.map(show).join(' ');
  const text = first.replace(/%[sdioOc]/g, () => (rest.length > 0 ? show(rest.shift()) : ''));
  return [text, ...rest.map(show)].join(' ');
}

const consoleErrors: string[] = [];
const originalConsoleError = console.error;
beforeEach(() => {
  consoleErrors.length = 0;
  console.error = (...args: unknown[]) => {
    consoleErrors.push(consoleText(args));
  };
});
afterEach(() => {
  // Every test starts without cached answers of polled commands.
  forgetPolledAnswers();
  console.error = originalConsoleError;
  if (consoleErrors.length > 0) {
    const written = consoleErrors.splice(0).join('\n---\n');
    throw new Error(`console.error was called during the test:\n${written}`);
  }
});
