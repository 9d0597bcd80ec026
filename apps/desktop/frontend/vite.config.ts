import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

// The page is served from app://velkor/ in the window and from the loopback
// server in browser mode, so every asset path is relative.
export default defineConfig({
  base: './',
  // By address, not by name: a bare system may have no hosts file to resolve "localhost".
  server: { host: '127.0.0.1' },
  plugins: [react()],
  build: {
    outDir: 'dist',
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 1500,
    rollupOptions: {
      // One script bundle and one style sheet, as the program embeds them.
      output: { manualChunks: undefined, inlineDynamicImports: true },
    },
  },
  test: {
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
    environment: 'jsdom',
    setupFiles: ['src/test/setup.ts'],
    // Worker threads start faster than processes; nothing here needs a process of its own.
    pool: 'threads',
  },
});
