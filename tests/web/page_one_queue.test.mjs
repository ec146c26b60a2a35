// One state, one queue, in a real browser: what the learner presses while the page waits for the
// server goes on from where the board is.
// page_support.mjs starts what the file's tests share, and says what they are given to run.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { backToStart, baseUrl, holdReplays, openPage, printedBlocks, printsOf,
         replayByTheCommandLine, servePage, text, typeSteps, untilRunEnds, untilStep
         } from "./page_support.mjs";

servePage();

describe("one state, one queue", () => {
  // The learner chooses worker 2 at the start, which asks the server; before the answer
  // comes, the catalogue player is pressed. The player must go on from the learner's step.
  const cases = [
    { control: ["play-step", "play-step"], until: (page) => untilStep(page, 3), steps: 3 },
    { control: ["play"], until: untilRunEnds, steps: null },
  ];
  for (const { control, until, steps } of cases) {
    test(`${control.join(", ")} pressed while a step waits for the server goes on from it`,
      async () => {
        const { page, errors, close } = await openPage(baseUrl);
        await page.selectOption('[data-role="speed"]', "40");
        const held = await holdReplays(page);
        await page.keyboard.press("2");
        await held.asked;
        for (const name of control) await page.click(`[data-action="${name}"]`);
        held.release();
        await until(page);
        const trace = replayByTheCommandLine("2").trace;
        const shown = steps ?? trace.length;
        assert.equal(await text(page, "step-count"), `after step ${shown}`);
        assert.equal(await text(page, "schedule"), "2");
        assert.equal(await text(page, "length"), String(trace[shown - 1].length_after));
        assert.deepEqual(await printedBlocks(page),
                         printsOf({ trace: trace.slice(0, shown) }));
        assert.deepEqual(errors, []);
        await close();
      });
  }

  test("keys step everywhere but where the learner types text", async () => {
    const { page, errors, close } = await openPage(baseUrl);
    const cases = [
      { target: '[data-role="runs"]', steps: false },
      { target: '[data-role="noise"]', steps: true },
      { target: '[data-role="speed"]', steps: true },
      { target: '[data-action="copy-schedule"]', steps: true },
      { target: '[data-role="catalogue-block"]', steps: true },
      { target: "body", steps: true },
    ];
    for (const { target, steps } of cases) {
      await backToStart(page);
      const before = { speed: await page.inputValue('[data-role="speed"]'),
                       runs: await page.inputValue('[data-role="runs"]') };
      await page.locator(target).first().focus();
      await page.keyboard.press("1");
      const runs = await page.inputValue('[data-role="runs"]');
      assert.equal(runs !== before.runs, !steps, `${target}: the Runs box holds "${runs}"`);
      // A click after the key: if the key stepped, the click is the second step.
      await page.click('[data-action="step-1"]');
      await untilStep(page, steps ? 2 : 1);
      assert.equal(await page.inputValue('[data-role="speed"]'), before.speed, `${target}: the speed`);
    }
    assert.deepEqual(errors, []);
    await close();
  });

  test("a button that becomes disabled hands the focus on", async () => {
    const { page, errors, close } = await openPage(baseUrl);
    const focused = () => page.evaluate(() => document.activeElement.dataset.action ?? document.activeElement.tagName);
    const cases = [
      { setup: "", press: "finish", heir: "undo", until: untilRunEnds },
      { setup: "1", press: "undo", heir: "step-1", until: (p) => untilStep(p, 0) },
      { setup: "", press: "play", heir: "pause",
        until: (p) => p.waitForFunction(() => !document.querySelector('[data-action="pause"]').disabled) },
      { setup: null, press: "pause", heir: "play",
        until: (p) => p.waitForFunction(() => document.querySelector('[data-action="pause"]').disabled) },
    ];
    for (const { setup, press, heir, until } of cases) {
      if (setup !== null) {
        await backToStart(page);
        if (setup) {
          await typeSteps(page, setup);
        }
      }
      await page.focus(`[data-action="${press}"]`);
      await page.keyboard.press("Enter");
      await until(page);
      assert.equal(await focused(), heir, `after ${press}, the focus`);
    }
    assert.deepEqual(errors, []);
    await close();
  });
});
