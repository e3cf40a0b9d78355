// How the pages read a value that may not have arrived: `blank` for "nothing
// to show" (unset, null or empty text), `toText` for showing it (unset and
// null read as empty text; anything else as its String form).

export const blank = (v) => v === undefined || v === null || v === ''

export const toText = (v) => (v === undefined || v === null ? '' : String(v))
