// What a learner earns on the page, in a real browser: blocks and goals found by the learner's own
// choices, none by the catalogue's, and kept over a reload.
// page_support.mjs starts what the file's tests share, and says what they are given to run.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { backToStart, baseUrl, block, chooseBlock, colourOf, foundBlocks, goalsMet, holdReplays,
         ninetyEight, openPage, printedBlocks, printsOf, replayByTheCommandLine, servePage, text,
         typeSteps, untilReady, untilRunEnds, untilStep } from "./page_support.mjs";

servePage();

describe("progress a learner earns", () => {
  // The catalogue's schedule of the 98-character block is the learner's recipe itself.
  const fromTheCatalogue = [
    { name: "stepped by hand along the block's schedule",
      then: (page) => page.keyboard.type(ninetyEight.keys + "11") },
    { name: "run to the end", then: (page) => page.click('[data-action="finish"]') },
  ];
  for (const { name, then } of fromTheCatalogue) {
    test(`a run from the catalogue earns nothing, ${name}; the same run of the learner's own ` +
         "does", async () => {
      const { page, errors, close } = await openPage(baseUrl);
      // Held, the block's schedule is loaded only after the learner has acted: the player
      // makes no step of its own before the learner's.
      const held = await holdReplays(page);
      await chooseBlock(page, ninetyEight.block);
      await held.asked;
      await then(page);
      held.release();
      await page.waitForFunction((wanted) => [...document.querySelectorAll('[data-role="printed-block"]')]
        .some((row) => row.dataset.text === wanted), ninetyEight.block);
      assert.deepEqual(await foundBlocks(page), [], "found");
      assert.deepEqual(await goalsMet(page), [], "goals met");
      assert.equal(await text(page, "success"), "", "the success message");
      await backToStart(page);
      await typeSteps(page, ninetyEight.keys + "11");
      assert.deepEqual(await foundBlocks(page), [block(1, "112"), ninetyEight.block].sort());
      assert.deepEqual(await goalsMet(page), ["print", "mixed", "length-98", "fewest-98"]);
      assert.deepEqual(errors, []);
      await close();
    });
  }

  test("undone back to the start, a run from the catalogue is forgotten: Run to the end " +
       "then runs the usual order, which earns nothing, and says why", async () => {
    const { page, errors, close } = await openPage(baseUrl);
    const held = await holdReplays(page);
    await chooseBlock(page, ninetyEight.block);
    await held.asked;
    await page.click('[data-action="finish"]');
    held.release();
    await untilRunEnds(page);
    const steps = Number((await text(page, "step-count")).match(/\d+/)[0]);
    for (let i = 0; i < steps; i++) await page.keyboard.press("Backspace");
    await untilStep(page, 0);
    assert.equal(await text(page, "schedule"), "");
    await page.click('[data-action="finish"]');
    await untilRunEnds(page);
    const usual = printsOf(replayByTheCommandLine(""));
    assert.deepEqual(await printedBlocks(page), usual);
    // The usual order's choices are the board's, not the learner's.
    assert.deepEqual(await foundBlocks(page), []);
    assert.deepEqual(await goalsMet(page), []);
    assert.match(await text(page, "message"),
                 /^Step \d+ printed a new block, but it counts for nothing: the choice it turns on, at step \d+, was not yours\. Choose that step yourself\.$/);
    assert.deepEqual(errors, []);
    await close();
  });

  test("a learner's undone steps are forgotten: Run to the end follows the schedule shown",
    async () => {
      const { page, errors, close } = await openPage(baseUrl);
      const cases = [
        { undo: ninetyEight.keys.length, schedule: "" },
        { undo: 1, schedule: "1*8 2*5" },
        { undo: 3, schedule: "1*8 2*3" },
      ];
      for (const { undo, schedule } of cases) {
        await backToStart(page);
        await typeSteps(page, ninetyEight.keys);
        for (let i = 0; i < undo; i++) await page.keyboard.press("Backspace");
        await untilStep(page, ninetyEight.keys.length - undo);
        assert.equal(await text(page, "schedule"), schedule, `${undo} undone`);
        await page.click('[data-action="finish"]');
        await untilRunEnds(page);
        assert.deepEqual(await printedBlocks(page), printsOf(replayByTheCommandLine(schedule)),
                         `${undo} undone: the blocks of "${schedule}"`);
      }
      assert.deepEqual(errors, []);
      await close();
    });

  test("a new block or goal is announced beside the board in the success colour", async () => {
    const { page, errors, close } = await openPage(baseUrl);
    await typeSteps(page, ninetyEight.keys + "11");
    const success = page.locator('[data-role="success"]');
    assert.match(await success.textContent(),
                 /^Step 16: New block found: C1 a1 a1 a2 a1 \(98\)\. 2 of 38 found\. Goal met: Print a block of 98 characters, the longest this code can print\. Goal met: Print a block of 98 characters with no preemption more than that block needs\.$/);
    assert.equal(await success.getAttribute("role"), "status");
    const colours = await page.evaluate(() => {
      const root = getComputedStyle(document.documentElement);
      return { good: root.getPropertyValue("--good").trim(), warn: root.getPropertyValue("--warn").trim() };
    });
    const colour = await success.evaluate((element) => getComputedStyle(element).color);
    assert.equal(colour, await colourOf(page, colours.good));
    assert.notEqual(colour, await colourOf(page, colours.warn));
    // Beside the board: just below the step buttons, in the same column, on the screen.
    const where = await page.evaluate(() => {
      const box = (selector) => document.querySelector(selector).getBoundingClientRect();
      const message = box('[data-role="success"]');
      const steps = box('[data-action="step-1"]');
      const string = box('[data-role="string"]');
      return { below: message.top - steps.bottom, left: message.left - string.left,
               onScreen: message.top >= 0 && message.bottom <= innerHeight };
    });
    assert.ok(where.below > 0 && where.below < 100, `the message is ${where.below} px below the steps`);
    assert.ok(Math.abs(where.left) < 2, "the message is in the board's middle column");
    assert.ok(where.onScreen, "the message is on the screen");
    assert.match(await text(page, "announce"), /New block found: C1 a1 a1 a2 a1/);
    // Undoing the step that earned it takes the message away.
    await page.keyboard.press("Backspace");
    await untilStep(page, 15);
    assert.equal(await success.textContent(), "");
    assert.deepEqual(errors, []);
    await close();
  });

  test("progress stays over a reload, and the button clears it", async () => {
    const { page, errors, close } = await openPage(baseUrl);
    await typeSteps(page, ninetyEight.keys + "11");
    await page.reload();
    await untilReady(page);
    assert.equal(await text(page, "found-count"), "Found 2 of 38.");
    assert.equal(await text(page, "step-count"), "after step 16", "the board is kept too");
    assert.equal(await text(page, "schedule"), "1*8 2*5 1*3");
    assert.deepEqual(await goalsMet(page), ["print", "mixed", "length-98", "fewest-98"]);
    page.once("dialog", (dialog) => dialog.accept());
    await page.click('[data-action="clear-progress"]');
    await page.waitForFunction(
      () => document.querySelector('[data-role="found-count"]').textContent === "Found 0 of 38.");
    assert.deepEqual(await goalsMet(page), []);
    assert.equal(await page.locator('[data-action="clear-progress"]').isDisabled(), true);
    await page.reload();
    await untilReady(page);
    assert.equal(await text(page, "found-count"), "Found 0 of 38.");
    assert.deepEqual(errors, []);
    await close();
  });
});
