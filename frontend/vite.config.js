import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

// Relative asset paths: the built files are served from the program's own
// file tree (custom URI scheme) as well as from a plain directory with -l.
export default defineConfig({
  base: './',
  plugins: [vue()],
  build: { outDir: 'dist', emptyOutDir: true },
  // Unit tests only; the browser tests under e2e/ run with node --test.
  test: { include: ['tests/**/*.test.js'], environment: 'happy-dom' },
})
