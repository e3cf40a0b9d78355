// Start-up, in order: the stores, component kit (zh-cn texts through
// el-config-provider in OrvaneApp; components and their styles imported as
// the templates use them), the formatting functions, the pause of every
// view while the window is hidden, the bridge connection (under way before
// the first draw), then the mount. Each page imports the icons it shows.
import { createApp } from 'vue'
import { createPinia } from 'pinia'
import 'element-plus/theme-chalk/base.css'
import { useBridgeStore } from './store/bridge.js'
import { filters } from './filters.js'
import OrvaneApp from './OrvaneApp.vue'
import { pauseWhileHidden } from './pauseWhileHidden.js'

const app = createApp(OrvaneApp)

const pinia = createPinia()
app.use(pinia)
const bridge = useBridgeStore(pinia)

app.provide('filters', filters)
// No view draws while the window is hidden.
app.use(pauseWhileHidden)

bridge.connectBridge()

app.mount('#app')
