// A learner who clicks at random does not finish a lesson: a seeded clicker presses one of the
// enabled step buttons, chosen by a coin of its own, and Restart when the run is over, 1,500
// times in each lesson, and every lesson has goals left. The goals it does meet show that it
// stepped as a learner does.
//   RACE_EXPLORE        the race-explore to test (required)
//   CHROMIUM            the browser (default: chromium found on PATH)
//   RACE_CLICKER_SHARD  K/N: only the K-th of every N lessons, so that N runs of this file side
//                       by side click in every lesson once (optional)
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { launchChromium, startServer } from "./launch.mjs";

const explore = process.env.RACE_EXPLORE;
assert.ok(explore, "set RACE_EXPLORE to the race-explore to test");
const actions = 1500;
const lessons = ["race-demo", "lock-none", "lock-held", "lock-forgotten"];
const shard = (process.env.RACE_CLICKER_SHARD ?? "1/1").match(/^(\d+)\/(\d+)$/);
assert.ok(shard && Number(shard[1]) >= 1 && Number(shard[1]) <= Number(shard[2]),
          `RACE_CLICKER_SHARD is "${process.env.RACE_CLICKER_SHARD}", not K/N with K from 1 to N`);
const inThisShard = (index) => index % Number(shard[2]) === Number(shard[1]) - 1;
assert.ok(lessons.some((_, index) => inThisShard(index)),
          `RACE_CLICKER_SHARD ${shard[0]} holds none of the ${lessons.length} lessons`);

let server;
let browser;
before(async () => {
  server = startServer(explore);
  await server.url;
  browser = await launchChromium();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

// In the page: `count` clicks, each awaited until the page is done with it.
async function clickAtRandom(page, seed, count) {
  return page.evaluate(async ({ seed, count }) => {
    let state = seed >>> 0;
    const random = () => {  // mulberry32
      state = (state + 0x6d2b79f5) >>> 0;
      let t = state;
      t = Math.imul(t ^ (t >>> 15), t | 1);
      t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
    const idle = () => new Promise((resolve) => {
      const check = () => document.body.getAttribute("aria-busy") === "false"
        ? resolve() : setTimeout(check, 0);
      setTimeout(check, 0);
    });
    let steps = 0;
    for (let i = 0; i < count; i++) {
      const able = [...document.querySelectorAll('[data-action^="step-"]')].filter((b) => !b.disabled);
      const restart = document.querySelector('[data-action="restart"]');
      if (able.length > 0) {
        able[Math.floor(random() * able.length)].click();
        steps++;
      } else if (!restart.disabled) {
        restart.click();
      } else {
        break;
      }
      await idle();
    }
    return steps;
  }, { seed, count });
}

for (const [index, id] of lessons.entries()) {
  if (!inThisShard(index)) continue;
  test(`a random clicker does not finish the lesson ${id} in ${actions} actions`, async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    await page.goto(await server.url);
    await page.waitForFunction(() => !document.querySelector('[data-action="step-1"]').disabled);
    if (id !== "race-demo") {
      await page.click(`nav [data-action="lesson"][data-lesson="${id}"]`);
      await page.waitForFunction((wanted) => document.body.getAttribute("aria-busy") === "false" &&
        document.querySelector('[data-role="board"]').dataset.lesson === wanted, id,
        { timeout: 60000 });
    }
    const steps = await clickAtRandom(page, 1234 + index, actions);
    assert.ok(steps > actions / 2, `the clicker made ${steps} steps`);
    const goals = await page.locator("[data-challenge]").evaluateAll(
      (items) => items.map((item) => ({ id: item.dataset.challenge, done: item.dataset.done })));
    const left = goals.filter((goal) => goal.done !== "true").map((goal) => goal.id);
    assert.ok(left.length > 0, `every goal met: ${goals.map((g) => g.id).join(", ")}`);
    assert.equal(await page.locator('[data-role="finished"]').isHidden(), true);
    await context.close();
  });
}
