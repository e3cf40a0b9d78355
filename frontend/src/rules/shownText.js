// Text from the network as the page shows it. A peer's or an agent's fields
// are whatever the sender put there: characters that draw nothing (zero-width
// and other format characters, bidirectional controls that reorder what
// follows, control characters) go, and every kind of space or line break
// (wide and narrow spaces, U+2028/U+2029) becomes one plain space, runs of
// them one, none at either end. What is left cannot hide or move its
// neighbours.

const INVISIBLE = /[\p{Cf}\p{Default_Ignorable_Code_Point}]/gu
const SPACE_LIKE = /[\p{Cc}\p{Zs}\p{Zl}\p{Zp}]+/gu

export function shownText(value) {
  if (value === undefined || value === null) return ''
  return String(value).replace(INVISIBLE, '').replace(SPACE_LIKE, ' ').trim()
}

// Cut to `max` characters (whole code points), an ellipsis marking the cut.
export function shortened(text, max) {
  const chars = Array.from(text)
  return chars.length <= max ? text : chars.slice(0, max - 1).join('') + '…'
}
