// The log page's terminal view, from the page's mount to its unmount: loads
// the terminal's code (fetched only when the log page opens) and its font,
// makes the terminal in `host` with its add-ons, fits it to the host on
// window resizes, measures the character cell again once the real font is
// in, and hands written chunks over in batches. Everything goes with the
// page.
import { ref, shallowRef, markRaw, onMounted, onBeforeUnmount } from 'vue'
import { START_FONT_PX, scrollbackLines } from '../rules/log.js'
import { TERMINAL_FONT_FAMILY, registerLogFont, logFontLoaded, requestLogFont } from '../terminal/logFont.js'
import { LogSearch } from '../terminal/logSearch.js'
import { createWriteBatcher } from '../terminal/writeBatcher.js'
import { ignoreAgentControls, INERT_LINKS } from '../terminal/inertControls.js'
import { onVisibilityChange, pageHidden } from '../pageVisibility.js'

const FONT_CHECK_MS = 1000

const loadTerminal = () =>
  Promise.all([
    import('@xterm/xterm'),
    import('@xterm/addon-fit'),
    import('@xterm/addon-unicode11'),
    import('@xterm/addon-ligatures'),
    import('@xterm/xterm/css/xterm.css'),
  ])

// host: ref to the element the terminal fills.
// follow: ref, true while the view keeps the newest line in sight.
// passKey(ev): true for a key the terminal lets by (the page handles it).
// onReady(): called once the terminal is made.
export function useLogTerminal(host, { follow, passKey = () => false, onReady = () => {} }) {
  let term = null
  let fit = null
  const search = shallowRef(null) // find in the scroll-back, once the terminal is made
  const fontReady = ref(false) // the cell has been measured with the real font
  let fontTimer = null
  let closed = false

  // Fits the terminal to its host. The scroll-back's length follows the
  // width (see scrollbackLines): for a wider view it is cut before the rows
  // widen, for a narrower one it grows once they have narrowed.
  function refit(focus) {
    if (!term || !fit) return
    const proposed = fit.proposeDimensions()?.cols
    if (Number.isFinite(proposed)) term.options.scrollback = scrollbackLines(Math.max(proposed, term.cols))
    fit.fit()
    term.options.scrollback = scrollbackLines(term.cols)
    if (focus) term.focus()
  }

  function scrollToNewest() {
    if (!term || !follow.value) return
    const buf = term.buffer.active
    if (buf.viewportY !== buf.baseY) term.scrollToBottom()
  }

  const batcher = createWriteBatcher((text) => term?.write(text, scrollToNewest))
  // Nothing is written while the page is hidden; it all goes in when it shows.
  if (pageHidden()) batcher.hold()
  const stopFollowingVisibility = onVisibilityChange((hidden) => (hidden ? batcher.hold() : batcher.release()))

  const onResize = () => refit(true)

  onMounted(async () => {
    registerLogFont()
    const [{ Terminal }, { FitAddon }, { Unicode11Addon }, { LigaturesAddon }] = await loadTerminal()
    if (closed) return

    term = new Terminal({
      fontFamily: TERMINAL_FONT_FAMILY,
      fontSize: START_FONT_PX,
      letterSpacing: 0,
      lineHeight: 1,
      theme: { background: '#2c3e50', foreground: '#fff' },
      cursorStyle: 'bar',
      cursorBlink: false,
      scrollback: scrollbackLines(80),
      convertEol: true,
      disableStdin: true,
      allowProposedApi: true,
      linkHandler: INERT_LINKS,
    })
    ignoreAgentControls(term)
    fit = new FitAddon()
    term.loadAddon(fit)
    term.loadAddon(new Unicode11Addon())
    term.unicode.activeVersion = '11'
    term.open(host.value)
    try {
      term.loadAddon(new LigaturesAddon())
    } catch (err) {
      console.warn('ligatures unavailable', err)
    }
    search.value = markRaw(new LogSearch(term, { colors: { match: '#7a6a1f', active: '#e6a23c' } }))
    term.attachCustomKeyEventHandler((ev) => !passKey(ev, term))
    term.onLineFeed(scrollToNewest)
    // Exposed on its host element for the browser tests and the benchmark.
    host.value.terminal = term
    refit(false)

    window.addEventListener('resize', onResize)
    // Once the real font is in, measure the character cell again.
    requestLogFont()
    fontTimer = setInterval(() => {
      if (!logFontLoaded()) return
      clearInterval(fontTimer)
      fontTimer = null
      term.resize(1, 1)
      refit(true)
      fontReady.value = true
    }, FONT_CHECK_MS)

    onReady()
  })

  onBeforeUnmount(() => {
    closed = true
    stopFollowingVisibility()
    search.value?.dispose()
    window.removeEventListener('resize', onResize)
    if (fontTimer) clearInterval(fontTimer)
    batcher.dispose()
    term?.dispose()
    term = null
  })

  return {
    // The terminal, or null before it is made and after the page closes.
    terminal: () => term,
    search,
    fontReady,
    write: (chunk) => batcher.write(chunk),
    refit,
  }
}
