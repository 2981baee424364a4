import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

export default defineConfig({
  plugins: [react()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // One script and one stylesheet: the page's CSP allows exactly the script's hash.
    modulePreload: { polyfill: false },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}', 'lint/**/*.test.js'],
    globals: true,
    setupFiles: ['src/testSetup.ts'],
    // Rendering a whole screen in jsdom takes seconds on a busy two-core machine.
    testTimeout: 20_000,
  },
});
