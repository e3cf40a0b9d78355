/* eslint-disable vue/one-component-per-file -- the fixture is a view and its child, side by side */
// While the page is hidden no view draws and notices wait; what changed
// meanwhile is drawn once, with the latest values, when it shows.
import { describe, test, expect, vi, beforeEach, afterEach } from 'vitest'
import { defineComponent, h, nextTick, reactive, watch } from 'vue'
import { mount } from '@vue/test-utils'

vi.mock('element-plus/es/components/message/index.mjs', () => ({ ElMessage: vi.fn() }))
vi.mock('element-plus/es/components/message/style/css', () => ({}))
import { ElMessage } from 'element-plus/es/components/message/index.mjs'
import { pauseWhileHidden } from '../src/pauseWhileHidden.js'
import { notify, HELD_NOTICES_MAX } from '../src/notify.js'

function setHidden(hidden) {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') })
  document.dispatchEvent(new Event('visibilitychange'))
}

beforeEach(() => setHidden(false))
afterEach(() => setHidden(false))

describe('pauseWhileHidden', () => {
  // A view that draws the state and watches it, and a child that draws a
  // slot of it (the slot is drawn by the child's own render).
  function rig() {
    const state = reactive({ n: 0 })
    const renders = { parent: 0, child: 0 }
    const seen = []
    const Child = defineComponent({
      setup(_, { slots }) {
        return () => {
          renders.child++
          return h('p', slots.default())
        }
      },
    })
    const View = defineComponent({
      setup() {
        watch(
          () => state.n,
          (n) => seen.push(n),
        )
        return () => {
          renders.parent++
          return h('div', [h('span', `n=${state.n}`), h(Child, null, { default: () => `slot ${state.n}` })])
        }
      },
    })
    const wrapper = mount(View, { global: { plugins: [pauseWhileHidden] } })
    return { state, renders, seen, wrapper }
  }

  test('changes while hidden draw and watch nothing; shown, one draw and one watch run with the latest', async () => {
    const { state, renders, seen, wrapper } = rig()
    expect([renders.parent, renders.child]).toEqual([1, 1])
    setHidden(true)
    for (let i = 1; i <= 5; i++) {
      state.n = i
      await nextTick()
    }
    expect([renders.parent, renders.child, seen]).toEqual([1, 1, []])
    expect(wrapper.text()).toBe('n=0slot 0')

    setHidden(false)
    await nextTick()
    expect(wrapper.text()).toBe('n=5slot 5')
    expect(seen).toEqual([5])
    expect(renders.parent).toBe(2)
    // Visible again, every change draws.
    state.n = 6
    await nextTick()
    expect(wrapper.text()).toBe('n=6slot 6')
    expect(seen).toEqual([5, 6])
  })

  test('nothing changed while hidden: showing draws nothing', async () => {
    const { renders } = rig()
    setHidden(true)
    setHidden(false)
    await nextTick()
    expect([renders.parent, renders.child]).toEqual([1, 1])
  })
})

describe('notices while hidden', () => {
  beforeEach(() => ElMessage.mockClear())
  const texts = () => ElMessage.mock.calls.map(([options]) => `${options.type} ${options.message}`)

  test('show at once while visible', () => {
    notify('success', '配置已更新')
    expect(texts()).toEqual(['success 配置已更新'])
  })

  test('wait while hidden, the newest few, and show in order when the page shows', () => {
    setHidden(true)
    for (let i = 1; i <= HELD_NOTICES_MAX + 2; i++) notify('error', `e${i}`)
    expect(texts()).toEqual([])
    setHidden(false)
    const newest = Array.from({ length: HELD_NOTICES_MAX }, (_, i) => `error e${i + 3}`)
    expect(texts()).toEqual(newest)
    setHidden(true)
    setHidden(false)
    expect(texts()).toEqual(newest)
  })
})
