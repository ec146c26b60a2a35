// The page's goals that need understanding, in a real browser: none met by watching, and a
// prediction checked by the simulation.
// page_support.mjs starts what the file's tests share, and says what they are given to run.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { baseUrl, foundBlocks, goalsMet, ninetyEight, openPage, predictTwice, printedBlocks,
         servePage, text, typeSteps, untilRunEnds } from "./page_support.mjs";

servePage();

describe("goals that need understanding", () => {
  // From a fresh board, where the learner has chosen nothing.
  const unchosen = [
    { name: "Run to the end", act: (page) => page.click('[data-action="finish"]') },
    { name: "Play", act: async (page) => {
        await page.selectOption('[data-role="speed"]', "40");
        await page.click('[data-action="play"]');
      } },
    { name: "the catalogue's Step", act: async (page) => {
        for (let i = 0; i < 200 && !await page.locator('[data-action="play-step"]').isDisabled(); i++) {
          await page.click('[data-action="play-step"]');
        }
      } },
  ];
  for (const { name, act } of unchosen) {
    test(`${name} from a board the learner has not chosen on earns nothing`, async () => {
      const { page, errors, close } = await openPage(baseUrl);
      await act(page);
      await untilRunEnds(page);
      assert.ok((await printedBlocks(page)).length > 0, "the run prints blocks");
      assert.deepEqual(await foundBlocks(page), []);
      assert.deepEqual(await goalsMet(page), []);
      assert.equal(await text(page, "success"), "");
      assert.deepEqual(errors, []);
      await close();
    });
  }

  test("a prediction of what a stale reading makes is checked by the simulation, and two " +
       "right ones meet the goal", async () => {
    const { page, errors, close } = await openPage(baseUrl);
    // After 1*8 2*5 worker 1 has read 62, and worker 2 has made the string 80 since.
    await typeSteps(page, ninetyEight.keys.slice(0, -1));
    assert.equal(await text(page, "predict-question"), "Worker 1 read 62, but another worker " +
                 "has changed the string since: it holds 80 characters now. Predict: how long " +
                 "will the string be after worker 1's next step?");
    const answered = (page) => page.waitForFunction(() => /^(Right|Not so)/.test(
      document.querySelector('[data-role="message"]').textContent));
    await page.fill('[data-role="predict-length"]', "80");
    await page.click('[data-action="predict"]');
    await answered(page);
    assert.equal(await text(page, "message"), "Not so: worker 1 appends on its stale reading: 80 " +
                 "characters and 18 more make 98, not 80. Step it to see.");
    assert.ok(!(await goalsMet(page)).includes("predict"));
    await page.fill('[data-role="predict-length"]', "98");
    await page.click('[data-action="predict"]');
    await page.waitForFunction(() => /^Right/.test(
      document.querySelector('[data-role="message"]').textContent));
    assert.match(await text(page, "message"), /^Right: worker 1 appends on its stale reading/);
    assert.equal(await text(page, "step-count"), "after step 13", "a prediction makes no step");
    await predictTwice(page, "race-demo", ninetyEight.schedule);
    assert.ok((await goalsMet(page)).includes("predict"));
    assert.deepEqual(errors, []);
    await close();
  });

  test("the goals start on the first screen beside the board, and on a phone are a tap away",
    async () => {
      for (const viewport of [{ width: 1280, height: 800 }, { width: 390, height: 844 }]) {
        const { page, errors, close } = await openPage(baseUrl, { viewport });
        const where = await page.evaluate(() => {
          const box = (selector) => document.querySelector(selector).getBoundingClientRect();
          const link = document.querySelector('[data-role="goals-link"]');
          return { goals: box("#challenges").top, link: link.offsetParent === null ? null : box('[data-role="goals-link"]').bottom };
        });
        if (viewport.width > 760) {
          assert.ok(where.goals < viewport.height, `the goals start at ${where.goals} px`);
        } else {
          assert.ok(where.link !== null && where.link < viewport.height, `the goals' link ends at ${where.link} px`);
          await page.click('[data-role="goals-link"]');
          await page.waitForFunction(() => {
            const top = document.querySelector("#challenges").getBoundingClientRect().top;
            return top >= 0 && top < innerHeight;
          });
        }
        assert.deepEqual(errors, []);
        await close();
      }
    });
});
