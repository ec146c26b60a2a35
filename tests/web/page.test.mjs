// race-explore's page in a real browser: Debian's chromium, driven by playwright-core. The
// learner steps the workers with the page's own controls, and the page must show exactly what
// race-demo's workers did in the simulation.
//   RACE_EXPLORE     the race-explore to test (required)
//   CHROMIUM         the browser (default: chromium found on PATH)
//   RACE_SCREENSHOT  where to save a picture of the scheduler mid-race (optional)
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { launchChromium, serve } from "./launch.mjs";

const explore = process.env.RACE_EXPLORE;
assert.ok(explore, "set RACE_EXPLORE to the race-explore to test");

// The texts of race-demo's workers, to write blocks as the tests expect them.
const creation = (w) => `\nString created by thread${w}`;
const addition = (w) => `, added by thread${w}`;
const block = (creator, additions) => creation(creator) + [...additions].map(addition).join("");

let server;
let baseUrl;
let browser;
let work;

before(async () => {
  work = mkdtempSync(join(tmpdir(), "race-explore-page-"));
  ({ server, url: baseUrl } = await serve(explore));
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  server?.kill("SIGTERM");
  rmSync(work, { recursive: true, force: true });
});

// A fresh page (and fresh local storage) that records every console error.
async function openPage(url, viewport = { width: 1280, height: 800 }) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  const errors = [];
  page.on("console", (message) => {
    if (message.type() === "error") errors.push(message.text());
  });
  page.on("pageerror", (error) => errors.push(error.message));
  await page.goto(url);
  await page.waitForFunction(() => !document.querySelector('[data-action="step-1"]').disabled);
  return { page, errors, close: () => context.close() };
}

const text = (page, role) => page.locator(`[data-role="${role}"]`).textContent();
async function printedBlocks(page) {
  return page.locator('[data-role="printed-block"]').evaluateAll(
    (rows) => rows.map((row) => row.dataset.text));
}
async function clickSteps(page, schedule) {
  for (const worker of schedule) {
    await page.click(`[data-action="step-${worker}"]`);
  }
}
async function untilLength(page, length) {
  await page.waitForFunction(
    (expected) => document.querySelector('[data-role="length"]').textContent === expected,
    String(length));
}
async function foundFlag(page, blockText) {
  return page.locator('[data-role="catalogue-block"]').evaluateAll(
    (buttons, wanted) => buttons.find((b) => b.dataset.text === wanted)?.dataset.found, blockText);
}

describe("the scheduler", () => {
  test("steps the workers into a 98-character block and marks it found", async () => {
    const { page, errors, close } = await openPage(baseUrl);
    // Worker 1 reads 62 and is preempted; worker 2 prints at 80; worker 1 appends on its
    // stale reading.
    await clickSteps(page, "11111111" + "22222" + "1");
    await untilLength(page, 98);
    assert.equal(await text(page, "schedule"), "1*8 2*5 1");
    assert.deepEqual(await printedBlocks(page), [block(1, "112")]);
    if (process.env.RACE_SCREENSHOT) {
      await page.locator("#scheduler").screenshot({ path: process.env.RACE_SCREENSHOT });
    }
    await clickSteps(page, "11");  // reads 98, prints it
    await page.waitForFunction(
      () => document.querySelectorAll('[data-role="printed-block"]').length === 2);
    assert.deepEqual(await printedBlocks(page), [block(1, "112"), block(1, "1121")]);
    assert.equal(await foundFlag(page, block(1, "1121")), "true");
    assert.equal(await foundFlag(page, block(2, "1212")), "false");
    assert.match(await text(page, "found-count"), /^Found 2 of 38\.$/);
    assert.equal(await page.locator('[data-challenge="98"]').getAttribute("data-done"), "true");
    assert.match(await text(page, "notes"), /stale reading: it read 62/);
    assert.deepEqual(errors, []);
    await close();
  });

  test("keys step and undo in the order pressed, even while the server answers", async () => {
    const { page, errors, close } = await openPage(baseUrl);
    // Each replay the page asks for is held back, so that the keys come faster than the
    // answers: they must still apply one after the other.
    await page.route("**/api/replay*", async (route) => {
      await new Promise((resolve) => setTimeout(resolve, 150));
      await route.continue();
    });
    const untilSchedule = (schedule) => page.waitForFunction(
      (expected) => document.querySelector('[data-role="schedule"]').textContent === expected,
      schedule, { timeout: 10000 });
    // Worker 1 sleeps and finds the string empty; worker 2 finds it empty too and fills it.
    await page.keyboard.type("1122");
    await untilSchedule("1*2 2*2");
    await untilLength(page, 26);
    await page.keyboard.press("Backspace");
    await page.keyboard.type("1");  // worker 1 fills it instead, on its reading of 0
    await untilSchedule("1*2 2 1");
    await untilLength(page, 26);
    await page.click('[data-action="undo"]');
    await untilSchedule("1*2 2");
    await untilLength(page, 0);
    await page.click('[data-action="restart"]');
    await untilSchedule("");
    assert.deepEqual(await printedBlocks(page), []);
    assert.deepEqual(errors, []);
    await close();
  });

  test("runs to the end of the usual order", async () => {
    const { page, errors, close } = await openPage(baseUrl);
    await page.click('[data-action="finish"]');
    await page.waitForFunction(() => document.querySelector('[data-action="step-1"]').disabled);
    const printed = await printedBlocks(page);
    const usual = [...Array(6).fill(block(2, "222")), block(2, "211"),
                   ...Array(5).fill(block(1, "111"))];
    assert.deepEqual(printed, usual);
    assert.equal(await page.locator('[data-action="step-2"]').isDisabled(), true);
    assert.deepEqual(errors, []);
    await close();
  });

  test("a catalogue block plays its schedule until the block is printed", async () => {
    const { page, errors, close } = await openPage(baseUrl);
    await page.selectOption('[data-role="speed"]', "40");
    const hardest = block(2, "1212");
    await page.locator('[data-role="catalogue-block"]').evaluateAll(
      (buttons, wanted) => buttons.find((b) => b.dataset.text === wanted).click(), hardest);
    await page.waitForFunction(
      (wanted) => [...document.querySelectorAll('[data-role="printed-block"]')]
        .some((row) => row.dataset.text === wanted), hardest, { timeout: 60000 });
    // Watching is not finding: only the learner's own steps find blocks.
    assert.equal(await foundFlag(page, hardest), "false");
    assert.deepEqual(errors, []);
    await close();
  });

  test("runs the schedule on real threads and shows the result beside the simulation",
    async () => {
      const { page, errors, close } = await openPage(baseUrl);
      await clickSteps(page, "11111111" + "22222" + "1");
      await untilLength(page, 98);
      await page.click('[data-action="run-real"]');
      await page.waitForFunction(
        () => document.querySelector('[data-role="real-verdict"]').textContent !== "",
        null, { timeout: 30000 });
      assert.match(await text(page, "real-verdict"),
                   /^Schedule "1\*8 2\*5 1", run to its end: real threads printed the same 12 blocks/);
      assert.equal(await page.locator('[data-role="real-blocks"] .differs').count(), 0);
      assert.equal(await page.locator('[data-role="real-blocks"] .same').count(), 12);
      assert.deepEqual(errors, []);
      await close();
    });

  test("runs the real race-demo, with noise when asked", async () => {
    const { page, errors, close } = await openPage(baseUrl);
    await page.fill('[data-role="runs"]', "20");
    await page.check('[data-role="noise"]');
    await page.click('[data-action="observe"]');
    await page.waitForFunction(
      () => /real threads printed \d+ of 38 blocks/.test(
        document.querySelector('[data-role="observed"]').textContent), null, { timeout: 60000 });
    assert.match(await text(page, "observed"), /^20 runs of race-demo-noisy \(seeds \d+ to \d+\)/);
    assert.ok(await page.locator(".real-count").count() === 38, "every block shows its count");
    assert.deepEqual(errors, []);
    await close();
  });

  test("fits a phone's width", async () => {
    const { page, errors, close } = await openPage(baseUrl, { width: 360, height: 740 });
    await clickSteps(page, "11111");
    await untilLength(page, 44);
    const overflow = await page.evaluate(
      () => document.documentElement.scrollWidth - document.documentElement.clientWidth);
    assert.ok(overflow <= 0, `the page is ${overflow} px wider than the screen`);
    assert.deepEqual(errors, []);
    await close();
  });
});

describe("the page written with --html", () => {
  test("opens from disk, plays catalogue schedules, and says free stepping needs --serve",
    async () => {
      const file = join(work, "race-explore.html");
      execFileSync(explore, ["--html", file]);
      const { page, errors, close } = await openPage(pathToFileURL(file).href);
      assert.equal(await page.locator('[data-role="catalogue-block"]').count(), 38);
      await page.selectOption('[data-role="speed"]', "40");
      const short = block(2, "");
      await page.locator('[data-role="catalogue-block"]').evaluateAll(
        (buttons, wanted) => buttons.find((b) => b.dataset.text === wanted).click(), short);
      await page.waitForFunction(
        (wanted) => [...document.querySelectorAll('[data-role="printed-block"]')]
          .some((row) => row.dataset.text === wanted), short, { timeout: 60000 });
      await page.click('[data-action="restart"]');
      await page.click('[data-action="step-1"]');  // the usual order's first step: allowed
      await untilLength(page, 0);
      await page.click('[data-action="step-2"]');  // a choice of its own: needs the server
      await page.waitForFunction(
        () => document.querySelector('[data-role="message"]').textContent.includes("--serve"));
      assert.deepEqual(errors, []);
      await close();
    });
});
