// The log page's own monospaced font (with ligatures), regular weight, in
// WOFF2 with WOFF as fallback. It is registered when the log page first
// opens, so the other pages never fetch it.
import cyrillicExt2 from '@fontsource/fira-code/files/fira-code-cyrillic-ext-400-normal.woff2?url'
import cyrillicExt1 from '@fontsource/fira-code/files/fira-code-cyrillic-ext-400-normal.woff?url'
import cyrillic2 from '@fontsource/fira-code/files/fira-code-cyrillic-400-normal.woff2?url'
import cyrillic1 from '@fontsource/fira-code/files/fira-code-cyrillic-400-normal.woff?url'
import greekExt2 from '@fontsource/fira-code/files/fira-code-greek-ext-400-normal.woff2?url'
import greekExt1 from '@fontsource/fira-code/files/fira-code-greek-ext-400-normal.woff?url'
import greek2 from '@fontsource/fira-code/files/fira-code-greek-400-normal.woff2?url'
import greek1 from '@fontsource/fira-code/files/fira-code-greek-400-normal.woff?url'
import symbols22 from '@fontsource/fira-code/files/fira-code-symbols2-400-normal.woff2?url'
import symbols21 from '@fontsource/fira-code/files/fira-code-symbols2-400-normal.woff?url'
import latinExt2 from '@fontsource/fira-code/files/fira-code-latin-ext-400-normal.woff2?url'
import latinExt1 from '@fontsource/fira-code/files/fira-code-latin-ext-400-normal.woff?url'
import latin2 from '@fontsource/fira-code/files/fira-code-latin-400-normal.woff2?url'
import latin1 from '@fontsource/fira-code/files/fira-code-latin-400-normal.woff?url'

export const WEB_FONT = 'Fira Code Web'
// The page's own font, then the same font as installed, then any monospace.
export const TERMINAL_FONT_FAMILY = `"${WEB_FONT}", "Fira Code", monospace`

// [woff2, woff, unicode range] per subset; the browser fetches a subset only
// when text needs it.
const SUBSETS = [
  [cyrillicExt2, cyrillicExt1, 'U+0460-052F,U+1C80-1C8A,U+20B4,U+2DE0-2DFF,U+A640-A69F,U+FE2E-FE2F'],
  [cyrillic2, cyrillic1, 'U+0301,U+0400-045F,U+0490-0491,U+04B0-04B1,U+2116'],
  [greekExt2, greekExt1, 'U+1F00-1FFF'],
  [greek2, greek1, 'U+0370-0377,U+037A-037F,U+0384-038A,U+038C,U+038E-03A1,U+03A3-03FF'],
  [symbols22, symbols21, 'U+2000-2001,U+2004-2008,U+200A,U+23B8-23BD,U+2500-259F'],
  [
    latinExt2,
    latinExt1,
    'U+0100-02BA,U+02BD-02C5,U+02C7-02CC,U+02CE-02D7,U+02DD-02FF,U+0304,U+0308,U+0329,U+1D00-1DBF,U+1E00-1E9F,U+1EF2-1EFF,U+2020,U+20A0-20AB,U+20AD-20C0,U+2113,U+2C60-2C7F,U+A720-A7FF',
  ],
  [
    latin2,
    latin1,
    'U+0000-00FF,U+0131,U+0152-0153,U+02BB-02BC,U+02C6,U+02DA,U+02DC,U+0304,U+0308,U+0329,U+2000-206F,U+20AC,U+2122,U+2191,U+2193,U+2212,U+2215,U+FEFF,U+FFFD',
  ],
]

let registered = false

export function registerLogFont() {
  if (registered || typeof FontFace === 'undefined') return
  registered = true
  for (const [woff2, woff, unicodeRange] of SUBSETS) {
    const src = `url(${woff2}) format('woff2'), url(${woff}) format('woff')`
    document.fonts.add(new FontFace(WEB_FONT, src, { style: 'normal', weight: '400', unicodeRange }))
  }
}

// Whether the regular face has arrived (the terminal measures its cells with it).
export function logFontLoaded(sizePx = 15) {
  return document.fonts.check(`${sizePx}px "${WEB_FONT}"`)
}

// Starts fetching the latin subset, which every log line needs.
export function requestLogFont(sizePx = 15) {
  return document.fonts.load(`${sizePx}px "${WEB_FONT}"`, 'a').catch(() => [])
}
