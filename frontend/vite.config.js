import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import Components from 'unplugin-vue-components/vite'
import { ElementPlusResolver } from 'unplugin-vue-components/resolvers'
import { noticesPlugin } from '../scripts/notices.mjs'

// Relative asset paths: the built files are served from the program's own
// file tree (custom URI scheme) as well as from a plain directory with -l.
// Element Plus components are imported on demand (with their styles) as the
// templates use them, which keeps the bundle to what the panel shows.
export default defineConfig({
  base: './',
  plugins: [
    vue(),
    Components({
      dirs: [],
      dts: false,
      resolvers: [ElementPlusResolver({ importStyle: 'css' })],
    }),
    // notices.txt: the third-party notices of the page's packages.
    noticesPlugin(),
  ],
  build: { outDir: 'dist', emptyOutDir: true },
  test: {
    environment: 'happy-dom',
    include: ['tests/**/*.test.js'],
    // Local time differs from UTC, so date tests show local handling.
    env: { TZ: 'Asia/Shanghai' },
  },
})
