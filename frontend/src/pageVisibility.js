// Whether the page can be seen: the window minimised, covered by another
// tab or moved to another desktop makes it "hidden" (Page Visibility). While
// hidden, the views draw nothing; what arrives is still taken in, and drawn
// once the page shows again.

export const pageHidden = (doc = document) => doc.visibilityState === 'hidden'

// Calls fn(hidden) at every change; returns the function that stops it.
export function onVisibilityChange(fn, doc = document) {
  const handler = () => fn(pageHidden(doc))
  doc.addEventListener('visibilitychange', handler)
  return () => doc.removeEventListener('visibilitychange', handler)
}
