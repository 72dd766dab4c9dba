import { defineConfig } from 'vitest/config';

// Modules that load with the document besides the entry: the IPC clients with the
// connection, explorer and tab stores, and the dialog primitives.
const CONNECTION_STORES = /\/src\/stores\/(ipc|connections|explorer|tabs)\//;

function chunkFor(id: string): string | undefined {
  if (CONNECTION_STORES.test(id)) return 'connectionsStore';
  if (id.includes('/node_modules/@radix-ui/react-dialog/')) return 'dialog';
  return undefined;
}

export default defineConfig({
  base: '/',
  esbuild: { jsx: 'automatic' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    sourcemap: false,
    rollupOptions: {
      output: { manualChunks: chunkFor },
      onwarn(warning, warn) {
        // Libraries mark their modules "use client"; the page has no server side.
        if (warning.code === 'MODULE_LEVEL_DIRECTIVE') return;
        warn(warning);
      },
    },
  },
  test: {
    environment: 'jsdom',
    globals: true,
    include: ['tests/**/*.test.ts', 'tests/**/*.test.tsx'],
    setupFiles: ['tests/setup.ts'],
  },
});
