// A panel page in a time zone other than UTC, with its clock fixed: for the
// tests that check local times (trends, the diagnostics bundle). It takes
// the place of env.page.
import { waitFor } from './support/index.js'

export async function openZonedPage(
  env,
  { time, viewport = { width: 1200, height: 820 }, timezoneId = 'Asia/Shanghai' },
) {
  await env.page.context().close()
  const context = await env.browser.newContext({ viewport, locale: 'zh-CN', timezoneId, acceptDownloads: true })
  const page = await context.newPage()
  page.pageErrors = []
  page.on('pageerror', (err) => page.pageErrors.push(String(err)))
  await page.clock.setFixedTime(time)
  await page.goto(env.site.url)
  env.page = page
  await waitFor(() => env.bridge.openClients === 1, 10000, 'the page on the bridge')
  return page
}
