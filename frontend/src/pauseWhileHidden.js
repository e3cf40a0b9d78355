// While the page is hidden, no view draws: every component's effects (its
// render and its watchers) are paused, and resumed when the page shows.
// The stores keep taking in what the bridge pushes; a view whose inputs
// changed meanwhile redraws once, with the latest values, and its watchers
// run once with the latest values too.
//
// Every component, the kit's included: a slot is drawn by the component
// that shows it, so a menu item or a card body follows the store through
// the kit's own render effects. Installed as a plugin; each component's
// effect scope is registered as it is made and forgotten as it goes.
import { getCurrentScope, onScopeDispose } from 'vue'
import { onVisibilityChange, pageHidden } from './pageVisibility.js'

export const pauseWhileHidden = {
  install(app) {
    const scopes = new Set()
    let paused = false

    app.mixin({
      beforeCreate() {
        const scope = getCurrentScope()
        if (!scope) return
        scopes.add(scope)
        onScopeDispose(() => scopes.delete(scope))
      },
      // A component made while the page is hidden draws once, then waits.
      mounted() {
        if (paused) getCurrentScope()?.pause()
      },
    })

    const follow = (hidden) => {
      if (hidden === paused) return
      paused = hidden
      for (const scope of [...scopes]) {
        if (hidden) scope.pause()
        else scope.resume()
      }
    }
    onVisibilityChange(follow)
    // The window may start minimised: the first draw happens, then it waits.
    if (pageHidden()) queueMicrotask(() => follow(true))
  },
}
