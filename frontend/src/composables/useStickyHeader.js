import { ref, onMounted, onBeforeUnmount } from 'vue'

// Pins a card header 90 px below the top of the window once the page has
// been scrolled so far that the header would leave the view. `sentinel` is
// a ref to an empty element just above the header, `card` a ref to the card
// it belongs to (an element or a component); the header keeps the card's
// width and left edge while it is pinned.
export const STICKY_TOP_PX = 90

export function useStickyHeader(sentinel, card) {
  const stuck = ref(false)
  const box = ref({ left: 0, width: 0 })
  let observer = null

  const measure = () => {
    const rect = card.value?.$el?.getBoundingClientRect?.() ?? card.value?.getBoundingClientRect?.()
    if (rect) box.value = { left: rect.left, width: rect.width }
  }

  onMounted(() => {
    observer = new IntersectionObserver(
      ([entry]) => {
        // Above the line only; a sentinel below the view is not "left".
        stuck.value = !entry.isIntersecting && entry.boundingClientRect.top < STICKY_TOP_PX
        if (stuck.value) measure()
      },
      { rootMargin: `-${STICKY_TOP_PX}px 0px 0px 0px` },
    )
    if (sentinel.value) observer.observe(sentinel.value)
    window.addEventListener('resize', measure)
  })
  onBeforeUnmount(() => {
    observer?.disconnect()
    window.removeEventListener('resize', measure)
  })

  return { stuck, box }
}
