// A page from another local origin tries every route of race-explore's API in Debian's
// chromium: with a plain request, which the browser sends without asking, and with the page's
// own header, which needs a preflight. Each is refused, and none runs a program: the programs
// beside this copy of race-explore are stand-ins that leave a mark when they run. The page's
// own button, on the same origin, does run one.
//   RACE_EXPLORE     the race-explore to test (required)
//   CHROMIUM         the browser (default: chromium found on PATH)
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, copyFileSync, existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchChromium, serve } from "./launch.mjs";

const explore = process.env.RACE_EXPLORE;
assert.ok(explore, "set RACE_EXPLORE to the race-explore to test");
const programs = ["race-demo", "race-demo-noisy", "race-demo-gated"];
const routes = ["/api/lessons", "/api/catalogue", "/api/source", "/api/replay?schedule=1",
                "/api/replay?schedule=1&threads=real", "/api/observe?runs=1000",
                "/api/observe?runs=1&noise=1", "/api/catalogue?lesson=lock-held",
                "/api/replay?schedule=1&threads=real&lesson=lock-forgotten",
                "/api/observe?runs=1&lesson=lock-held"];

let work;
let server;
let served;
let elsewhere;
let elsewhereUrl;
let browser;

// race-explore in a folder of its own, beside stand-ins that mark that they ran.
function copyWithStandIns() {
  copyFileSync(explore, join(work, "race-explore"));
  chmodSync(join(work, "race-explore"), 0o755);
  for (const program of programs) {
    writeFileSync(join(work, program), `#!/bin/sh\ntouch "$(dirname "$0")/ran-${program}"\n`);
    chmodSync(join(work, program), 0o755);
  }
}
const programsRun = () => programs.filter((p) => existsSync(join(work, `ran-${p}`)));

// The other site: a page whose script asks each route both ways and says when it is done.
function attackingPage(target) {
  return `<!doctype html><title>elsewhere</title><script>
    const routes = ${JSON.stringify(routes)};
    window.done = Promise.all(routes.flatMap((route) => [
      fetch("${target}" + route, { mode: "no-cors" }).then(() => "sent", (e) => String(e)),
      fetch("${target}" + route, { headers: { "Race-Explore": "page" } })
        .then((r) => r.status, (e) => String(e)),
    ]));
  </script>`;
}

before(async () => {
  work = mkdtempSync(join(tmpdir(), "race-explore-origin-"));
  copyWithStandIns();
  ({ server, url: served } = await serve(join(work, "race-explore")));
  served = served.replace(/\/$/, "");
  elsewhere = createServer((request, response) => {
    response.writeHead(200, { "Content-Type": "text/html" });
    response.end(attackingPage(served));
  });
  await new Promise((resolve) => elsewhere.listen(0, "127.0.0.1", resolve));
  elsewhereUrl = `http://127.0.0.1:${elsewhere.address().port}/`;
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  elsewhere?.close();
  server?.kill("SIGTERM");
  rmSync(work, { recursive: true, force: true });
});

test("a page elsewhere is refused every API route and runs no program", async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  const answered = [];
  page.on("response", (response) => {
    if (response.url().startsWith(served)) {
      answered.push({ method: response.request().method(), url: response.url(),
                      status: response.status() });
    }
  });
  await page.goto(elsewhereUrl);
  const outcomes = await page.evaluate(() => window.done);
  for (const [i, outcome] of outcomes.entries()) {
    if (i % 2 === 1) {
      assert.match(String(outcome), /TypeError/, `${routes[(i - 1) / 2]} with the header: ${outcome}`);
    }
  }
  const asked = new Set(answered.map((a) => new URL(a.url).pathname + new URL(a.url).search));
  for (const route of routes) {
    assert.ok(asked.has(route), `the browser never asked ${route}`);
  }
  for (const { method, url, status } of answered) {
    assert.ok(method === "GET" ? status === 403 : status === 405,
              `${method} ${url} was answered ${status}`);
  }
  assert.deepEqual(programsRun(), []);
  await context.close();
});

test("the page itself runs race-demo from its own origin", async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(served + "/");
  const observed = page.waitForResponse((r) => r.url().includes("/api/observe"),
                                        { timeout: 60000 });
  await page.click('[data-action="observe"]');
  assert.equal((await observed).status(), 200);
  assert.deepEqual(programsRun(), ["race-demo"]);
  await context.close();
});
