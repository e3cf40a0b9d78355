// Loads the chart library when the first chart opens (like the log's
// terminal, it is not part of the page's first load). uPlot makes its
// number format from navigator.language as it loads; a web view started
// under LANG=C reports "C", which Intl refuses with a RangeError, and the
// charts would never load. Such a page gets the page's own language.
let loading = null

function languageIntlTakes() {
  try {
    new Intl.NumberFormat(navigator.language)
    return true
  } catch {
    return false
  }
}

export function loadChartLibrary() {
  if (!languageIntlTakes()) Object.defineProperty(navigator, 'language', { value: 'zh-CN', configurable: true })
  loading ??= Promise.all([import('uplot'), import('uplot/dist/uPlot.min.css')]).then(([m]) => m.default)
  return loading
}
