// Start-up, in order: store, component kit (zh-cn texts through
// el-config-provider in OrvaneApp), the six icons, the formatting functions,
// the bridge connection (under way before the first draw), then the mount.
import { createApp } from 'vue'
import { createPinia } from 'pinia'
import { Delete, Lock, Unlock, InfoFilled, ZoomIn, ZoomOut } from '@element-plus/icons-vue'
import 'element-plus/theme-chalk/base.css'
import { useOrvaneStore } from './store/orvane.js'
import { filters } from './filters.js'
import { connectBridge } from './bridge/socket.js'
import OrvaneApp from './views/OrvaneApp.vue'

const app = createApp(OrvaneApp)

const pinia = createPinia()
app.use(pinia)
const store = useOrvaneStore(pinia)

for (const [name, icon] of Object.entries({ Delete, Lock, Unlock, InfoFilled, ZoomIn, ZoomOut })) {
  app.component(name, icon)
}

app.provide('filters', filters)
app.config.globalProperties.filters = filters

connectBridge(store)

app.mount('#app')
