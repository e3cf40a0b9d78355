// Launches Debian's Chromium through playwright-core (no downloaded browser).
import { chromium } from 'playwright-core'

export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--no-first-run',
  '--disable-sync',
]

export function launchChromium(options = {}) {
  return chromium.launch({
    executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium',
    args: CHROMIUM_ARGS,
    headless: true,
    ...options,
  })
}

// Opens the panel in a fresh context; collects the page's console lines in
// page.consoleLines (text), the same with arrival times (Date.now()) in
// page.consoleEntries, and uncaught page errors in page.pageErrors.
export async function openPanel(browser, url, { viewport = { width: 1280, height: 800 } } = {}) {
  const context = await browser.newContext({ viewport, locale: 'zh-CN' })
  const page = await context.newPage()
  page.consoleLines = []
  page.consoleEntries = []
  page.pageErrors = []
  page.on('console', (msg) => {
    page.consoleLines.push(msg.text())
    page.consoleEntries.push({ text: msg.text(), time: Date.now(), args: msg.args() })
  })
  page.on('pageerror', (err) => page.pageErrors.push(String(err)))
  await page.goto(url)
  return page
}
