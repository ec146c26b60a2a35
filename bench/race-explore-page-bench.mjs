// Measures the steps that ask race-explore --serve in Chromium itself: 8 pages at once, each
// a learner pressing 1 and 2 through a race, and the page's own resource timing of each replay
// it fetched, from the request's start to the answer's end. Target: 99th percentile at most
// 2 ms. Exits 1 when it is missed. Uses the playwright-core that tests/web installs.
// Usage: node bench/race-explore-page-bench.mjs [BUILD_DIR] (default: build)
import { join, resolve } from "node:path";

import { launchChromium, serve } from "../tests/web/launch.mjs";

const root = resolve(import.meta.dirname, "..");
const explore = join(resolve(process.argv[2] ?? join(root, "build")), "race-explore");
const pages = Number(process.env.PAGES ?? 8);
const mostP99 = 2;

// A learner's race: each page presses its own mixture of 1s and 2s, and the page asks the
// server for every prefix it has not seen.
async function race(browser, url, seed) {
  const page = await (await browser.newContext()).newPage();
  await page.goto(url);
  await page.waitForFunction(() => !document.querySelector('[data-action="step-1"]').disabled);
  const ended = () => page.evaluate(() =>
    document.querySelector('[data-action="step-1"]').disabled &&
    document.querySelector('[data-action="step-2"]').disabled);
  let state = seed;
  for (let press = 0; press < 2000 && !(press % 20 === 0 && await ended()); ++press) {
    state = (state * 1103515245 + 12345) % 2147483648;
    await page.keyboard.press(state % 3 === 0 ? "2" : "1");
  }
  return page.evaluate(() => performance.getEntriesByType("resource")
    .filter((entry) => entry.name.includes("/api/replay"))
    .map((entry) => entry.responseEnd - entry.requestStart));
}

const { server, url } = await serve(explore);
const browser = await launchChromium();
try {
  const times = (await Promise.all(Array.from({ length: pages }, (_, i) => race(browser, url, i + 1))))
    .flat().sort((a, b) => a - b);
  const at = (share) => times[Math.min(times.length - 1, Math.floor(share * times.length))];
  const p99 = at(0.99);
  console.log(`${times.length} replays fetched by ${pages} pages in Chromium: median ` +
              `${at(0.5).toFixed(2)} ms, 99th percentile ${p99.toFixed(2)} ms (target <= ` +
              `${mostP99} ms), slowest ${times.at(-1).toFixed(2)} ms`);
  process.exitCode = p99 <= mostP99 ? 0 : 1;
} finally {
  await browser.close();
  server.kill("SIGTERM");
}
