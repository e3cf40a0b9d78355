import { h } from 'vue'
import { ElTooltip, ElIcon } from 'element-plus'
import { InfoFilled } from '@element-plus/icons-vue'

// An information icon right of a form control; its tooltip shows the hint's
// paragraphs below the icon, aligned to its left edge.
export default {
  name: 'FieldHint',
  props: { lines: { type: Array, required: true } },
  setup(props) {
    return () =>
      h(ElTooltip, { placement: 'bottom-start' }, {
        default: () =>
          h(ElIcon, { class: 'field-hint', color: '#909399', size: 16, style: 'margin-left: 10px' }, () => h(InfoFilled)),
        content: () => props.lines.map((line) => h('p', { class: 'hint-line', style: 'margin: 0' }, line)),
      })
  },
}
