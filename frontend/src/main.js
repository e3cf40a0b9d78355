import { createApp, h } from 'vue'

createApp({ render: () => h('h1', 'Orvane控制面板') }).mount('#app')
