// The page's scheduler in a real browser: the learner steps the workers, undoes and runs to the
// end, plays catalogue blocks, and runs schedules on real threads and the real race-demo.
// page_support.mjs starts what the file's tests share, and says what they are given to run.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { dirname } from "node:path";
import { startServer } from "./launch.mjs";
import { backToStart, baseUrl, block, catalogueButton, chooseBlock, clickSteps, colourOf, explore,
         foundFlag, inViewport, ninetyEight, openPage, printedBlocks, replayByTheCommandLine,
         servePage, text, typeSteps, untilLength, untilRunEnds, untilStep
         } from "./page_support.mjs";

servePage();

describe("the scheduler", () => {
  test("steps the workers into a 98-character block and marks it found", async () => {
    const { page, errors, close } = await openPage(baseUrl);
    await clickSteps(page, ninetyEight.keys);
    await untilLength(page, 98);
    assert.equal(await text(page, "schedule"), ninetyEight.schedule);
    assert.deepEqual(await printedBlocks(page), [block(1, "112")]);
    assert.match(await text(page, "announce"), /^Step 14: worker 1 appends a1: 98 characters\b/);
    if (process.env.RACE_SCREENSHOT) {
      await page.locator("#scheduler").screenshot({ path: process.env.RACE_SCREENSHOT });
    }
    await clickSteps(page, "11");  // reads 98, prints it
    await page.waitForFunction(
      () => document.querySelectorAll('[data-role="printed-block"]').length === 2);
    assert.deepEqual(await printedBlocks(page), [block(1, "112"), ninetyEight.block]);
    assert.equal(await foundFlag(page, ninetyEight.block), "true");
    assert.equal(await foundFlag(page, block(2, "1212")), "false");
    assert.match(await text(page, "found-count"), /^Found 2 of 38\.$/);
    assert.equal(await page.locator('[data-challenge="length-98"]').getAttribute("data-done"), "true");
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

  test("runs to the end of the usual order and names what is left unprinted", async () => {
    const { page, errors, close } = await openPage(baseUrl);
    await page.click('[data-action="finish"]');
    await untilRunEnds(page);
    const usual = [...Array(6).fill(block(2, "222")), block(2, "211"),
                   ...Array(5).fill(block(1, "111"))];
    assert.deepEqual(await printedBlocks(page), usual);
    assert.equal(await page.locator('[data-action="step-1"]').isDisabled(), true);
    assert.equal(await page.locator('[data-action="step-2"]').isDisabled(), true);
    assert.match(await text(page, "leftover"), /\b62 characters .*never printed: C1 a1 a1\./);
    assert.deepEqual(errors, []);
    await close();
  });

  test("at the end of any run, names the characters its last step left", async () => {
    const { page, errors, close } = await openPage(baseUrl);
    await typeSteps(page, ninetyEight.keys);
    await page.click('[data-action="finish"]');
    await untilRunEnds(page);
    const trace = replayByTheCommandLine(ninetyEight.schedule).trace;
    const left = trace[trace.length - 1].content;
    const labels = [...left.matchAll(/created by thread(\d)|added by thread(\d)/g)]
      .map((m) => (m[1] ? `C${m[1]}` : `a${m[2]}`)).join(" ");
    assert.match(await text(page, "leftover"), new RegExp(`\\b${left.length} characters .*: ${labels}\\.$`));
    assert.deepEqual(errors, []);
    await close();
  });

  test("a catalogue block plays its schedule until the block is printed", async () => {
    const { page, errors, close } = await openPage(baseUrl);
    await page.selectOption('[data-role="speed"]', "40");
    const hardest = block(2, "1212");
    await chooseBlock(page, hardest);
    await page.waitForFunction(
      (wanted) => [...document.querySelectorAll('[data-role="printed-block"]')]
        .some((row) => row.dataset.text === wanted), hardest, { timeout: 60000 });
    // Watching is not finding: only the learner's own steps find blocks.
    assert.equal(await foundFlag(page, hardest), "false");
    assert.equal(await text(page, "schedule"),
                 await catalogueButton(page, hardest).getAttribute("data-schedule"));
    assert.equal(await text(page, "schedule-heading"), "Schedule being played");
    assert.deepEqual(errors, []);
    await close();
  });

  test("playing a catalogue block brings the board into view and marks the block, " +
       "under the pointer too", async () => {
    const { page, errors, close } = await openPage(baseUrl);
    const chosen = catalogueButton(page, block(2, "1212"));
    await chosen.scrollIntoViewIfNeeded();
    const board = page.locator('[data-role="string"]');
    assert.equal(await board.isVisible() && await inViewport(page, board), false,
                 "the board should be out of view before the block is chosen");
    await chosen.click();
    await page.waitForFunction(() => {
      const box = document.querySelector('[data-role="string"]').getBoundingClientRect();
      return box.top >= 0 && box.bottom <= innerHeight;
    });
    const mark = await page.evaluate(
      () => getComputedStyle(document.documentElement).getPropertyValue("--mark").trim());
    await chosen.hover();
    const looks = await chosen.evaluate((button) => ({
      background: getComputedStyle(button).backgroundColor,
      badge: button.querySelector(".badge").textContent,
      hovered: button.matches(":hover"),
    }));
    assert.ok(looks.hovered, "the pointer should be over the block");
    assert.equal(looks.background, await colourOf(page, mark), "the playing mark under the pointer");
    assert.match(looks.badge, /playing/);
    assert.deepEqual(errors, []);
    await close();
  });

  test("runs the schedule on real threads, shows the result beside the simulation, " +
       "and clears it when the board changes", async () => {
    const { page, errors, close } = await openPage(baseUrl);
    await clickSteps(page, ninetyEight.keys);
    await untilLength(page, 98);
    await page.click('[data-action="run-real"]');
    await page.waitForFunction(
      () => !document.querySelector('[data-role="real-comparison"]').hidden, null,
      { timeout: 30000 });
    assert.match(await text(page, "real-verdict"),
                 /^Schedule "1\*8 2\*5 1", run to its end: real threads printed the same 12 blocks/);
    assert.equal(await page.locator('[data-role="real-blocks"] .differs').count(), 0);
    assert.equal(await page.locator('[data-role="real-blocks"] .same').count(), 12);
    await page.keyboard.press("1");
    await untilStep(page, 15);
    assert.equal(await page.locator('[data-role="real-comparison"]').isHidden(), true,
                 "the comparison was made for the board before the step");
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

  test("the Runs box shows the number of runs that will be asked for", async () => {
    const { page, errors, close } = await openPage(baseUrl);
    const asked = [];
    await page.route("**/api/observe*", (route) => {
      const runs = Number(new URL(route.request().url()).searchParams.get("runs"));
      asked.push(runs);
      route.fulfill({ contentType: "application/json", body: JSON.stringify(
        { runs, first_seed: 1, blocks: [], outside_catalogue: 0, problems: [] }) });
    });
    const cases = [["250", 250], ["5000", 1000], ["0", 1], ["-7", 1], ["2.5", 2], ["", 100]];
    for (const [typed, runs] of cases) {
      await page.fill('[data-role="runs"]', typed);
      await page.locator('[data-role="runs"]').press("Tab");
      assert.equal(await page.inputValue('[data-role="runs"]'), String(runs),
                   `after typing "${typed}" the box should show ${runs}`);
      await page.click('[data-action="observe"]');
      await page.waitForFunction((n) => document.querySelector('[data-role="observed"]')
        .textContent.startsWith(`${n} runs of race-demo`), runs);
      assert.equal(asked.at(-1), runs, `typed "${typed}": asked for ${asked.at(-1)} runs`);
    }
    assert.deepEqual(errors, []);
    await close();
  });

  test("the command shown, selected by hand or copied, runs the board's schedule", async () => {
    const { page, errors, close } = await openPage(
      baseUrl, { permissions: ["clipboard-read", "clipboard-write"] });
    const path = `${dirname(explore)}:${process.env.PATH}`;
    const run = (command) => execFileSync("sh", ["-c", command],
                                          { encoding: "utf8", env: { ...process.env, PATH: path } });
    const cases = [
      { name: "the start", act: async () => {}, schedule: "" },
      { name: "the learner's steps", act: () => page.keyboard.type(ninetyEight.keys),
        schedule: ninetyEight.schedule },
      { name: "a catalogue block", act: () => chooseBlock(page, block(1, "2121")),
        schedule: await catalogueButton(page, block(1, "2121")).getAttribute("data-schedule") },
    ];
    for (const { name, act, schedule } of cases) {
      await backToStart(page);
      await act();
      await page.waitForFunction((wanted) =>
        document.querySelector('[data-role="schedule"]').textContent === wanted, schedule);
      await page.locator('[data-role="command"]').click({ clickCount: 3 });
      const selected = await page.evaluate(() => getSelection().toString());
      assert.equal(selected.trim(), `race-explore --replay "${schedule}"`, `${name}: selected`);
      assert.match(run(selected), new RegExp(`^Schedule "${schedule.replaceAll("*", "\\*")}":`),
                   `${name}: the selected command should replay the schedule`);
      await page.click('[data-action="copy-schedule"]');
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), selected.trim(),
                   `${name}: copied`);
    }
    assert.deepEqual(errors, []);
    await close();
  });

  test("says when the server has stopped and how to start it again, until it answers",
    async () => {
      const own = startServer(explore);
      const url = await own.url;
      const port = new URL(url).port;
      const { page, errors, close } = await openPage(url);
      await page.keyboard.press("2");  // asks the server
      await untilStep(page, 1);
      await own.stop();
      // Far from the board, a catalogue block asks for its schedule.
      await chooseBlock(page, block(2, "1212"));
      const banner = page.locator('[data-role="offline"]');
      await banner.waitFor({ state: "visible" });
      assert.match(await banner.textContent(),
                   new RegExp(`has stopped.*race-explore --serve --port ${port}\\b`));
      assert.ok(await inViewport(page, banner), "the message is on the screen");
      // A choice of the learner's asks the server again, and fails before the server is back.
      const failed = page.waitForEvent("requestfailed",
                                       (request) => request.url().includes("schedule=2%201"));
      await page.keyboard.press("1");
      await failed;
      const again = startServer(explore, port);
      await again.url;
      try {
        // The page asks by itself until the server answers, and takes the banner away.
        await banner.waitFor({ state: "hidden", timeout: 10000 });
        await page.keyboard.press("1");
        await untilStep(page, 2);
        assert.equal(await page.locator('[data-role="offline"]').isHidden(), true,
                     "the message should go once the server answers");
        assert.equal(await text(page, "schedule"), "2 1");
      } finally {
        await again.stop();
      }
      // The browser reports the failed requests themselves; nothing else may fail.
      assert.deepEqual(errors.filter((e) => !/Failed to load resource|ERR_CONNECTION_REFUSED/.test(e)), []);
      await close();
    });
});
