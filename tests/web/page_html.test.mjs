// The page that race-explore --html writes, opened from disk in a real browser.
// page_support.mjs starts what the file's tests share, and says what they are given to run.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { backToStart, block, chooseBlock, explore, openLesson, openPage, servePage, standalonePage,
         text, untilRunEnds, untilStep, work } from "./page_support.mjs";

servePage({ serving: false });

describe("the page written with --html", () => {
  test("opens from disk, plays catalogue schedules, and says free stepping needs --serve",
    async () => {
      const { page, errors, close } = await openPage(standalonePage());
      assert.equal(await page.locator('[data-role="catalogue-block"]').count(), 38);
      await page.selectOption('[data-role="speed"]', "40");
      const short = block(2, "");
      await chooseBlock(page, short);
      await page.waitForFunction(
        (wanted) => [...document.querySelectorAll('[data-role="printed-block"]')]
          .some((row) => row.dataset.text === wanted), short, { timeout: 60000 });
      await page.click('[data-action="restart"]');
      await untilStep(page, 0);
      await page.click('[data-action="step-1"]');  // the usual order's first step: allowed
      await untilStep(page, 1);
      // Worker 1 again, where the usual order has worker 2 go on: the schedule "1*2" of a
      // catalogue block, which the page holds; then worker 2, which only the server can play.
      await page.click('[data-action="step-1"]');
      await untilStep(page, 2);
      await page.click('[data-action="step-2"]');
      await page.waitForFunction(
        () => document.querySelector('[data-role="message"]').textContent.includes("--serve"));
      await page.click('[data-action="finish"]');  // the usual order from here: allowed
      await untilRunEnds(page);
      // Its prints turn on choices the learner did not make.
      assert.equal(await text(page, "found-count"), "Found 0 of 38.");
      assert.match(await text(page, "message"), /counts for nothing/);
      assert.deepEqual(errors, []);
      await close();
    });

  test("in the no-lock lesson, plays each data race's schedule from disk to the step that " +
       "completes it", async () => {
    const { page, errors, close } = await openPage(standalonePage());
    await openLesson(page, "lock-none");
    await page.selectOption('[data-role="speed"]', "40");
    const buttons = page.locator('[data-role="catalogue-race"]');
    const schedules = await buttons.evaluateAll((all) => all.map((b) => b.dataset.schedule));
    assert.ok(schedules.length > 0, "the lesson lists data races");
    for (const schedule of new Set(schedules)) {
      await backToStart(page);
      await buttons.nth(schedules.indexOf(schedule)).click();
      await page.waitForFunction(() => /^There it is: step \d+ completes the data race/.test(
        document.querySelector('[data-role="message"]').textContent), null, { timeout: 60000 });
      assert.ok(await page.locator("pre.code .line.race").count() > 0, `"${schedule}": lines marked`);
    }
    assert.deepEqual(errors, []);
    await close();
  });

  test("holds the schedules of a learner's file whose data races print no block, and plays " +
       "each from disk", async () => {
    const file = join(work, "unlocked_writes.cpp");
    writeFileSync(file, [
      "// Unlocked writes",
      "#include <string>",
      "",
      '#include "workers.h"',
      "",
      ...[1, 2].flatMap((w) => [
        `std::uint32_t RACE_THREAD_CALL thread${w}(void* sharedString) {`,
        "  std::string& shared = *static_cast<std::string*>(sharedString);",
        `  shared = "worker ${w}";`,
        "  sleepMilliseconds(10);",
        '  shared += " more";',
        "  return 0;",
        "}",
        ""]),
    ].join("\n"));
    const catalogue = JSON.parse(execFileSync(explore, ["--workers", file, "--json"],
                                              { encoding: "utf8" }));
    assert.ok(catalogue.data_races.length > 0 && catalogue.blocks.length === 0,
              "the file's workers should race and print nothing");
    const html = join(work, "unlocked-writes.html");
    execFileSync(explore, ["--workers", file, "--html", html]);
    const { page, errors, close } = await openPage(pathToFileURL(html).href);
    await openLesson(page, "unlocked-writes");
    await page.selectOption('[data-role="speed"]', "40");
    const buttons = page.locator('[data-role="catalogue-race"]');
    const schedules = await buttons.evaluateAll((all) => all.map((b) => b.dataset.schedule));
    for (const schedule of new Set(schedules)) {
      await backToStart(page);
      await buttons.nth(schedules.indexOf(schedule)).click();
      await page.waitForFunction(() => /^There it is: step \d+ completes the data race|--serve/.test(
        document.querySelector('[data-role="message"]').textContent), null, { timeout: 60000 });
      assert.match(await text(page, "message"), /^There it is: /, `the schedule "${schedule}"`);
    }
    assert.deepEqual(errors, []);
    await close();
  });

  test("holds every lesson: each opens from disk and plays its catalogue's deadlocks",
    async () => {
      const { page, errors, close } = await openPage(standalonePage());
      await openLesson(page, "lock-held");
      assert.equal(await page.locator('[data-role="catalogue-block"]').count(), 16);
      await openLesson(page, "lock-forgotten");
      await page.selectOption('[data-role="speed"]', "40");
      await page.locator('[data-role="catalogue-deadlock"]').last().click();
      await page.locator('[data-role="deadlock"]').waitFor({ state: "visible", timeout: 60000 });
      assert.match(await text(page, "deadlock"), /^Deadlock: no worker can go on\./);
      assert.deepEqual(errors, []);
      await close();
    });
});
