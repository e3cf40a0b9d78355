// The agent's log is shown, never obeyed. Of the operating-system commands
// (OSC) a log line may carry, hyperlinks (8) would make live links whose
// activation opens a window from the panel, titles (0, 1, 2) would rename
// the window and clipboard requests (52) would read or replace what the
// user copied. Each is taken here and dropped: a hyperlink's text is shown
// as plain text, the rest has no effect. Colours and cursor moves stay.
export const INERT_OSC = [0, 1, 2, 8, 52]

// Registered after the terminal's own handlers, so these run first and end
// the sequence there. Returns what undoes the registration.
export function ignoreAgentControls(term) {
  const disposables = INERT_OSC.map((id) => term.parser.registerOscHandler(id, () => true))
  return { dispose: () => disposables.forEach((d) => d.dispose()) }
}

// Given to the terminal as its link handler: should a link reach the view
// by some other way, activating it does nothing (the terminal's default
// asks and then opens a window).
export const INERT_LINKS = Object.freeze({ activate() {}, allowNonHttpProtocols: false })
