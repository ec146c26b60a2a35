// The page's lessons in a real browser: each with its own code, catalogue, workers and progress,
// one still being explored, and a learner's own file.
// page_support.mjs starts what the file's tests share, and says what they are given to run.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { startServer } from "./launch.mjs";
import { backToStart, baseUrl, catalogueTexts, explore, goalsMet, keysOf, lessonButton,
         lessonByTheCommandLine, lessonFile, ninetyEight, openLesson, openPage, printedBlocks,
         printsOf, projectFolder, servePage, text, typeSteps, untilLength, untilLessonMade,
         untilLessonShown, untilReady, untilRunEnds, work } from "./page_support.mjs";

servePage();

describe("lessons", () => {
  test("the page opens on race-demo's own workers; each lesson has its own code, catalogue " +
       "and workers, and its steps are its own; switching back works", async () => {
    const { page, errors, close } = await openPage(baseUrl);
    const asked = [];
    page.on("request", (request) => {
      if (request.url().includes("/api/replay")) asked.push(new URL(request.url()).searchParams);
    });
    const ids = await page.locator('nav [data-action="lesson"]').evaluateAll(
      (buttons) => buttons.map((b) => b.dataset.lesson));
    assert.deepEqual(ids, ["race-demo", "lock-none", "lock-held", "lock-forgotten"]);
    assert.equal(await lessonButton(page, "race-demo").getAttribute("aria-current"), "true");
    assert.match(await text(page, "lesson-title"), /^Lesson 1: race-demo's own workers$/);
    assert.equal(await page.locator('[data-role="catalogue-block"]').count(), 38);
    for (const [visit, id] of ["lock-held", "lock-forgotten", "lock-held"].entries()) {
      await openLesson(page, id);
      if (visit === 2) {
        // Back in a lesson, the board is where the learner left it.
        assert.equal(await text(page, "step-count"), "after step 2", `${id}: the board kept`);
        await backToStart(page);
      }
      const catalogue = lessonByTheCommandLine(id);
      assert.deepEqual(await catalogueTexts(page), catalogue.blocks.map((b) => b.text).sort(), id);
      assert.equal(await page.locator('[data-role="catalogue-deadlock"]').count(),
                   catalogue.deadlocks.length, `${id}: deadlocks in the catalogue`);
      const lines = await page.locator('pre.code .text').allTextContents();
      const file = readFileSync(join(projectFolder, lessonFile(id)), "utf8");
      assert.deepEqual(lines, file.replace(/\n$/, "").split("\n"), `${id}: the code panel`);
      assert.equal(await page.locator('[data-action^="step-"]').count(), catalogue.workers);
      assert.equal(await text(page, "lesson-file"), lessonFile(id));
      await typeSteps(page, "21");
      const replay = lessonByTheCommandLine(id, "--replay", await text(page, "schedule"));
      assert.equal(await text(page, "length"), String(replay.trace[1].length_after), `${id}: length`);
      assert.equal(await text(page, "lock"), replay.trace[1].lock_holder
        ? `lock held by worker ${replay.trace[1].lock_holder}` : "lock free", `${id}: the lock`);
      assert.equal(asked.at(-1).get("lesson"), id, `${id}: the replay asked for`);
    }
    await openLesson(page, "race-demo");
    assert.equal(await page.locator('[data-role="catalogue-block"]').count(), 38);
    await backToStart(page);
    await typeSteps(page, ninetyEight.keys);
    await untilLength(page, 98);
    assert.equal(asked.at(-1).get("lesson"), "race-demo");
    assert.deepEqual(errors, []);
    await close();
  });

  test("a lesson the server is still exploring says how far its search has come, leaves the " +
       "lesson on the page usable, and opens once it is made", async () => {
    const { page, errors, close } = await openPage(baseUrl);
    // The server answers as it does while a search goes on, until the test lets it answer.
    let made = false;
    await page.route("**/api/catalogue?lesson=lock-held*", (route) => made ? route.continue()
      : route.fulfill({ status: 503, contentType: "application/json", body: JSON.stringify({
          error: "the lesson lock-held is still being explored: ask again in a moment",
          exploring: { building: false, states: 1234567, bound: 3,
                       complete_up_to_preemptions: 2, seconds: 4 } }) }));
    await lessonButton(page, "lock-held").click();
    await page.waitForFunction(() => /being explored/.test(
      document.querySelector('[data-role="message"]').textContent));
    assert.equal(await text(page, "message"),
                 "Lesson 3, The fix: the lock held from the reading to the change it decides, is " +
                 "being explored: 1,234,567 states so far, every schedule of at most 2 " +
                 "preemptions searched. It opens when the search ends; this lesson can be used " +
                 "meanwhile.");
    assert.equal(await lessonButton(page, "race-demo").getAttribute("aria-current"), "true");
    await typeSteps(page, "11");
    made = true;
    await untilLessonShown(page, "lock-held");
    assert.equal(await page.locator('[data-role="catalogue-block"]').count(),
                 lessonByTheCommandLine("lock-held").blocks.length);
    assert.deepEqual(errors, []);
    await close();
  });

  test("the fix's lesson: only blocks of 80 characters, and the page says that no reading " +
       "can go stale while it is acted on", async () => {
    const { page, errors, close } = await openPage(baseUrl);
    await openLesson(page, "lock-held");
    const texts = await catalogueTexts(page);
    assert.equal(texts.length, 16);
    assert.deepEqual(texts.filter((t) => t.length !== 80), []);
    assert.deepEqual(await page.locator('[data-role="catalogue"] .group h3').allTextContents(),
                     ["80 characters (16)"]);
    assert.equal(await text(page, "catalogue-summary"),
                 "Every block this code can print is 80 characters long: 16 blocks in all. " +
                 "No run can end in a deadlock.");
    assert.match(await text(page, "lesson-intro"), /no reading can go stale while it is acted on/);
    assert.deepEqual(errors, []);
    await close();
  });

  test("the fix's readings are what its code read under the lock, and none is stale while it " +
       "is acted on", async () => {
    const { page, errors, close } = await openPage(baseUrl);
    await openLesson(page, "lock-held");
    // 2 1*3 2 1*2: worker 2 fills the string (0 read), worker 1 sleeps, reads 26 and appends,
    // worker 2 reads 44 and appends, worker 1 reads 62 and appends, then reads 80 and prints.
    const replay = lessonByTheCommandLine("lock-held", "--replay", "2 1*3 2 1*2");
    await typeSteps(page, keysOf(replay.trace, 7));
    assert.equal(await text(page, "reading-1"), "last read 80");
    assert.equal(await text(page, "reading-2"),
                 "last read 44, acted on; another worker has changed the string since");
    assert.equal(await page.locator('[data-role^="reading-"] .stale').count(), 0);
    const notes = await page.locator('[data-role="notes"] li').allTextContents();
    assert.match(notes.at(-1), /reads 80 and, in the same step, prints those 80 characters/);
    assert.ok(notes.some((note) => /reads 44 and, in the same step, appends a2/.test(note)), notes.join("\n"));
    assert.deepEqual(errors, []);
    await close();
  });

  test("each lesson keeps its own progress, over a reload too, and clears only its own",
    async () => {
      const { page, errors, close } = await openPage(baseUrl);
      await typeSteps(page, ninetyEight.keys + "11");
      assert.equal(await text(page, "found-count"), "Found 2 of 38.");
      await openLesson(page, "lock-held");
      assert.equal(await text(page, "found-count"), "Found 0 of 16.");
      assert.deepEqual(await goalsMet(page), []);
      const usualRun = lessonByTheCommandLine("lock-held", "--replay", "");
      await typeSteps(page, keysOf(usualRun.trace));
      const usual = new Set(printsOf(usualRun));
      const foundHere = `Found ${usual.size} of 16.`;
      assert.equal(await text(page, "found-count"), foundHere);
      await openLesson(page, "race-demo");
      assert.equal(await text(page, "found-count"), "Found 2 of 38.");
      assert.deepEqual(await goalsMet(page), ["print", "mixed", "length-98", "fewest-98"]);
      await page.reload();
      await untilReady(page);
      assert.equal(await text(page, "found-count"), "Found 2 of 38.");
      await openLesson(page, "lock-held");
      assert.equal(await text(page, "found-count"), foundHere);
      page.once("dialog", (dialog) => dialog.accept());
      await page.click('[data-action="clear-progress"]');
      await page.waitForFunction(
        () => document.querySelector('[data-role="found-count"]').textContent === "Found 0 of 16.");
      await openLesson(page, "race-demo");
      assert.equal(await text(page, "found-count"), "Found 2 of 38.");
      assert.deepEqual(errors, []);
      await close();
    });

  test("in the lesson of a fix that deadlocks, watching a deadlock earns nothing; the " +
       "learner's own steps reach it, and the page tells who waits where for what",
    async () => {
      const { page, errors, close } = await openPage(baseUrl);
      await openLesson(page, "lock-forgotten");
      const catalogue = lessonByTheCommandLine("lock-forgotten");
      const index = catalogue.deadlocks.findIndex((d) => d.min_preemptions > 0);
      const target = catalogue.deadlocks[index];
      const button = page.locator('[data-role="catalogue-deadlock"]').nth(index);
      await page.selectOption('[data-role="speed"]', "40");
      await button.click();
      const deadlockBox = page.locator('[data-role="deadlock"]');
      await deadlockBox.waitFor({ state: "visible", timeout: 60000 });
      assert.deepEqual(await goalsMet(page), [], "watched: goals met");
      assert.equal(await button.getAttribute("data-found"), "false", "watched: reached");
      await backToStart(page);
      const replay = lessonByTheCommandLine("lock-forgotten", "--replay", target.schedule);
      await typeSteps(page, keysOf(replay.trace));
      await deadlockBox.waitFor({ state: "visible" });
      const says = target.workers.map((w) => `worker ${w.worker} waits at line ${w.line} for ${w.waiting_for}`);
      assert.deepEqual(await deadlockBox.locator("li").allTextContents(), says);
      const stuck = await page.locator("pre.code .line.stuck").evaluateAll(
        (lines) => lines.map((line) => Number(line.dataset.line)));
      assert.deepEqual(stuck, [...new Set(target.workers.map((w) => w.line))].sort((a, b) => a - b));
      // The slip that let the deadlock happen is marked too: the continue that skips the unlock.
      const slip = readFileSync(join(projectFolder, lessonFile("lock-forgotten")), "utf8")
        .split("\n").findIndex((line) => line.includes("continue;")) + 1;
      assert.deepEqual(await page.locator("pre.code .line.slip").evaluateAll(
        (lines) => lines.map((line) => Number(line.dataset.line))), [slip]);
      assert.match(await text(page, "slip"), new RegExp(`^The slip is at line ${slip}, marked in the code: continue;`));
      for (const w of target.workers) {
        assert.ok((await text(page, `next-${w.worker}`)).startsWith(
          `waits at line ${w.line} for ${w.waiting_for}: `), `worker ${w.worker}'s panel`);
        assert.equal(await page.locator(`[data-action="step-${w.worker}"]`).isDisabled(), true);
      }
      assert.equal(await text(page, "lock"), `lock held by worker ${replay.trace.at(-1).lock_holder}`);
      assert.match(await text(page, "leftover"), /^The run is stuck: /);
      assert.ok((await goalsMet(page)).includes("deadlock"), "the deadlock goal is met");
      assert.equal(await button.getAttribute("data-found"), "true");
      assert.match(await text(page, "success"), new RegExp(`Deadlock reached: ${says.join("; ")}\\.`));
      assert.deepEqual(errors, []);
      await close();
    });

  test("finishing a lesson says so and points to the next", async () => {
    const { page, errors, close } = await openPage(baseUrl);
    await openLesson(page, "lock-held");
    const catalogue = lessonByTheCommandLine("lock-held");
    const most = Math.max(...catalogue.blocks.map((b) => b.min_preemptions));
    const hardest = catalogue.blocks.find((b) => b.min_preemptions === most);
    const replay = lessonByTheCommandLine("lock-held", "--replay", hardest.schedule);
    const printedAt = replay.trace.findIndex((s) => s.action === "print" && s.text === hardest.text);
    assert.equal(await page.locator('[data-role="finished"]').isHidden(), true);
    // What this code cannot print, asked of the catalogue.
    await page.fill('[data-role="ask-length"]', "98");
    await page.click('[data-action="ask"]');
    assert.equal(await text(page, "ask-answer"), "No: no schedule of this code prints a block of " +
                 `98 characters. All ${catalogue.states.toLocaleString("en")} states were ` +
                 "explored, so none is left unseen.");
    assert.deepEqual(await goalsMet(page), ["cannot-98"]);
    await page.fill('[data-role="ask-length"]', "80");
    await page.click('[data-action="ask"]');
    assert.match(await text(page, "ask-answer"),
                 new RegExp(`^Yes: ${catalogue.blocks.length} blocks of 80 characters, the easiest with 0 preemptions\\.`));
    await typeSteps(page, keysOf(replay.trace, printedAt + 1));
    const goals = await page.locator("[data-challenge]").evaluateAll(
      (items) => items.map((item) => item.dataset.challenge));
    assert.deepEqual(await goalsMet(page), goals);
    assert.match(await text(page, "success"), /Lesson 3 finished: every goal is met\. Next: lesson 4, A fix that deadlocks: the lock kept after a print\.$/);
    const finished = page.locator('[data-role="finished"]');
    assert.match(await finished.textContent(), /You have finished lesson 3/);
    assert.equal(await text(page, "recap"), "What this lesson showed: Every block this code " +
                 "prints is 80 characters long: no reading can go stale while it is acted on. " +
                 `All ${catalogue.states.toLocaleString("en")} states were explored: there is no other outcome.`);
    assert.match(await lessonButton(page, "lock-held").textContent(), /finished/);
    await finished.locator('[data-action="lesson"][data-lesson="lock-forgotten"]').click();
    await untilLessonShown(page, "lock-forgotten");
    assert.equal(await finished.isHidden(), true, "lesson 4 is not finished");
    await openLesson(page, "lock-held");
    assert.equal(await finished.isHidden(), false, "lesson 3 stays finished");
    assert.deepEqual(errors, []);
    await close();
  });

  test("race-explore --serve --workers FILE adds the learner's file as a lesson, with as many " +
       "workers as it starts", async () => {
    const file = join(work, "my_three.cpp");
    writeFileSync(file, "// My three workers\n" +
                  readFileSync(join(projectFolder, "tests/explore/variants/third_worker.cpp"), "utf8"));
    const own = startServer(explore, 0, ["--workers", file]);
    try {
      const { page, errors, close } = await openPage(await own.url);
      await untilLessonMade(page, "my-three");
      assert.equal(await lessonButton(page, "my-three").textContent(), "5. My three workers");
      await openLesson(page, "my-three");
      assert.equal(await page.locator('[data-action^="step-"]').count(), 3);
      assert.match(await page.locator('[data-role="legend"]').textContent(), /what worker 3 appends/);
      await typeSteps(page, "3");
      await page.click('[data-action="finish"]');
      await untilRunEnds(page);
      const replay = JSON.parse(execFileSync(explore, ["--workers", file, "--replay", "3", "--json"],
                                             { encoding: "utf8" }));
      assert.deepEqual(await printedBlocks(page), printsOf(replay));
      assert.equal(await text(page, "step-count"), `after step ${replay.trace.length}`);
      // Stopped, the server is to be started again with the learner's file.
      await own.stop();
      await page.click('[data-action="restart"]');
      await page.keyboard.press("2");  // a schedule the page has not asked for yet
      const banner = page.locator('[data-role="offline"]');
      await banner.waitFor({ state: "visible" });
      assert.match(await banner.textContent(), new RegExp(
        `race-explore --serve --port ${new URL(page.url()).port} --workers ${file.replaceAll(".", "\\.")}, then go on`));
      assert.deepEqual(errors.filter((e) => !/Failed to load resource|ERR_CONNECTION_REFUSED/.test(e)), []);
      await close();
    } finally {
      await own.stop();
    }
  });
});
