// The page on a phone's screen, in a real browser.
// page_support.mjs starts what the file's tests share, and says what they are given to run.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { startServer } from "./launch.mjs";
import { baseUrl, explore, keysOf, lessonByTheCommandLine, ninetyEight, openLesson, openPage,
         projectFolder, servePage, typeSteps, untilLessonMade, work } from "./page_support.mjs";

servePage();

// The first screen of a phone holds what a step changes and the buttons that make it.
describe("on a phone", () => {
  const phone = { width: 360, height: 740 };
  test("the first screen holds the string, both workers and the step buttons; " +
       "the printed blocks come next; no code line is clipped", async () => {
    const { page, errors, close } = await openPage(baseUrl, { viewport: phone });
    await typeSteps(page, ninetyEight.keys);
    await page.evaluate(() => scrollTo(0, 0));
    const layout = await page.evaluate(() => {
      const box = (selector) => document.querySelector(selector).getBoundingClientRect();
      const first = ['[data-role="string"]', '[data-role="reading-1"]', '[data-role="reading-2"]',
                     '[data-role="next-1"]', '[data-role="next-2"]', '[data-action="step-1"]',
                     '[data-action="step-2"]'];
      const offScreen = first.filter((s) => box(s).top < 0 || box(s).bottom > innerHeight);
      const printed = box('[data-role="output"]').top;
      const later = ['[data-role="notes"]', '[data-role="command"]', '[data-role="code"]',
                     "#challenges", "#catalogue"];
      const before = later.filter((s) => box(s).top < printed);
      const clipped = [...document.querySelectorAll("pre.code, pre.code span, pre.code b")]
        .filter((element) => element.scrollWidth > element.clientWidth)
        .map((element) => element.textContent);
      const overflow = document.documentElement.scrollWidth - document.documentElement.clientWidth;
      return { offScreen, before, clipped, overflow };
    });
    assert.deepEqual(layout.offScreen, [], "these are below the first screen");
    assert.deepEqual(layout.before, [], "these come before the printed blocks");
    assert.deepEqual(layout.clipped, [], "these code lines do not fit");
    assert.ok(layout.overflow <= 0, `the page is ${layout.overflow} px wider than the screen`);
    assert.deepEqual(errors, []);
    await close();
  });

  test("with three workers, Undo and Restart stay on the first screen, and the lesson tabs " +
       "show the start of each title", async () => {
    const file = join(work, "phone_three.cpp");
    writeFileSync(file, "// Three on a phone\n" +
                  readFileSync(join(projectFolder, "tests/explore/variants/third_worker.cpp"), "utf8"));
    const own = startServer(explore, 0, ["--workers", file]);
    try {
      const { page, errors, close } = await openPage(await own.url, { viewport: phone });
      await untilLessonMade(page, "phone-three");
      await openLesson(page, "phone-three");
      await page.evaluate(() => scrollTo(0, 0));
      const layout = await page.evaluate(() => {
        const box = (selector) => document.querySelector(selector).getBoundingClientRect();
        const first = ['[data-action="step-3"]', '[data-action="undo"]', '[data-action="restart"]'];
        const tabs = [...document.querySelectorAll('nav [data-action="lesson"]')]
          .map((b) => b.textContent.split(" ").slice(0, 2).join(" "));
        // The first two words of each title are drawn whole, not cut at the tab's edge.
        const cut = [...document.querySelectorAll('nav [data-action="lesson"]')]
          .filter((b) => b.getBoundingClientRect().width < 60).map((b) => b.textContent);
        return { offScreen: first.filter((s) => box(s).bottom > innerHeight), tabs, cut };
      });
      assert.deepEqual(layout.offScreen, [], "these are below the first screen");
      assert.deepEqual(layout.cut, [], "these tabs are too narrow for their titles");
      assert.deepEqual(errors, []);
      await close();
    } finally {
      await own.stop();
    }
  });

  test("in the no-lock lesson, a run that completes data races and finishes the lesson keeps " +
       "the step buttons on the first screen and the page within its width", async () => {
    const { page, errors, close } = await openPage(baseUrl, { viewport: phone });
    await openLesson(page, "lock-none");
    const trace = lessonByTheCommandLine("lock-none", "--replay", "").trace;
    const last = trace.findLastIndex((s) => s.data_races.length > 0);
    await typeSteps(page, keysOf(trace, last + 1));
    await page.locator('[data-role="step-races"]').waitFor({ state: "visible" });
    await page.evaluate(() => scrollTo(0, 0));
    const layout = await page.evaluate(() => {
      const box = (selector) => document.querySelector(selector).getBoundingClientRect();
      const first = ['[data-role="string"]', '[data-role="step-races"]', '[data-action="step-1"]',
                     '[data-action="step-2"]'];
      return {
        offScreen: first.filter((s) => box(s).top < 0 || box(s).bottom > innerHeight),
        overflow: document.documentElement.scrollWidth - document.documentElement.clientWidth,
      };
    });
    assert.deepEqual(layout.offScreen, [], "these are below the first screen");
    assert.ok(layout.overflow <= 0, `the page is ${layout.overflow} px wider than the screen`);
    assert.deepEqual(errors, []);
    await close();
  });

  test("the real-threads result appears where the button was pressed", async () => {
    const { page, errors, close } = await openPage(baseUrl, { viewport: phone });
    await typeSteps(page, ninetyEight.keys);
    await page.click('[data-action="run-real"]');
    await page.waitForFunction(
      () => !document.querySelector('[data-role="real-comparison"]').hidden, null,
      { timeout: 30000 });
    const where = await page.evaluate(() => {
      const button = document.querySelector('[data-action="run-real"]').getBoundingClientRect();
      const result = document.querySelector('[data-role="real-verdict"]').getBoundingClientRect();
      return { gap: result.top - button.bottom,
               onScreen: result.top >= 0 && result.bottom <= innerHeight };
    });
    assert.ok(where.gap >= 0 && where.gap < 60, `the result is ${where.gap} px below the button`);
    assert.ok(where.onScreen, "the result is on the screen");
    assert.deepEqual(errors, []);
    await close();
  });
});
