// Code that ends the whole process, or that never ends, on the page in a real browser.
// page_support.mjs starts what the file's tests share, and says what they are given to run.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { startServer } from "./launch.mjs";
import { backToStart, explore, goalsMet, keysOf, lessonButton, openLesson, openPage, projectFolder,
         servePage, text, typeSteps, untilLessonMade, untilStep, work } from "./page_support.mjs";

servePage({ serving: false });

// Code that ends the whole process, or that never ends: the catalogue lists each such run
// before the blocks, the board stops where the run does and says why, and a learner's own
// run there meets the lesson's goals.
describe("crashes and runs that never end", () => {
  const misbehaving = readFileSync(
    join(projectFolder, "tests/explore/variants/misbehaving/base.cpp"), "utf8");
  // A learner's file whose worker 2 does `code` on its second pass.
  function misbehavingFile(name, title, code) {
    const file = join(work, `${name}.cpp`);
    assert.ok(misbehaving.includes("/* MISBEHAVES */"));
    writeFileSync(file, `// ${title}\n` + misbehaving.replace("/* MISBEHAVES */", code));
    return file;
  }
  const byTheCommandLine = (file, ...options) => JSON.parse(
    execFileSync(explore, ["--workers", file, ...options, "--json"], { encoding: "utf8" }));
  const capitalized = (words) => words.charAt(0).toUpperCase() + words.slice(1);
  const cases = [
    { name: "exits", title: "Worker 2 exits", code: "std::exit(3);", list: "crashes",
      role: "catalogue-crash", goal: "crash-2", counted: /Crashes reached: 1 of 1\./,
      lines: (entry) => [entry.line], heading: "Crash: the whole process ends." },
    { name: "loops", title: "Worker 2 loops", list: "endless", role: "catalogue-endless",
      code: "for (;;) { lockSharedString(); unlockSharedString(); }", goal: "endless",
      counted: /Runs that never end reached: 1 of 1\./,
      lines: (entry) => entry.workers.map((w) => w.line), heading: "This run never ends." },
  ];
  const stuckLines = (page) => page.locator("pre.code .line.stuck").evaluateAll(
    (lines) => lines.map((line) => Number(line.dataset.line)));
  async function stepsDisabled(page) {
    return page.locator('[data-action^="step-"]').evaluateAll(
      (buttons) => buttons.every((button) => button.disabled));
  }

  for (const { name, title, code, list, role, goal, counted, lines, heading } of cases) {
    test(`a worker file that ${name}: the catalogue lists it before the blocks with its line, ` +
         "playing it stops the board there and says why, and the learner's own run meets its " +
         "goal", async () => {
      const file = misbehavingFile(name, title, code);
      const catalogue = byTheCommandLine(file);
      assert.equal(catalogue[list].length, 1, `${name}: what the command line finds`);
      const [entry] = catalogue[list];
      const replay = byTheCommandLine(file, "--replay", entry.schedule);
      assert.notEqual(replay.ending, "");
      const own = startServer(explore, 0, ["--workers", file]);
      try {
        const { page, errors, close } = await openPage(await own.url);
        await openLesson(page, name);
        const button = page.locator(`[data-role="${role}"]`);
        assert.equal(await button.count(), 1);
        assert.equal(await button.getAttribute("data-lines"), lines(entry).join(" "));
        const said = await button.textContent();
        assert.ok(said.includes(`Worker ${entry.worker ?? entry.workers[0].worker}`), said);
        for (const line of lines(entry)) {
          assert.ok(said.includes(`line ${line}`), said);
          assert.ok(said.includes(readFileSync(file, "utf8").split("\n")[line - 1].trim()), said);
        }
        if (entry.what) assert.ok(said.includes(entry.what), said);
        assert.match(said, new RegExp(`\\b${entry.min_preemptions} preemptions?\\b`));
        const other = list === "crashes" ? "endless" : "crashes";
        assert.equal(await page.locator(`[data-role="${other}"]`).isHidden(), true,
                     "an empty list is not shown");
        const before = await page.evaluate(() => {
          const [races, ending, blocks] = ['[data-role="races"]', '[data-role="crashes"], ' +
            '[data-role="endless"]:not([hidden])', '[data-role="catalogue"]']
            .map((selector) => document.querySelector(selector));
          const precedes = (a, b) => !!(a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING);
          return precedes(races, ending) && precedes(ending, blocks);
        });
        assert.equal(before, true, "after the data races, before the blocks");

        // Watched from the catalogue: the board stops where the run does, and earns nothing.
        await page.selectOption('[data-role="speed"]', "40");
        await button.click();
        const endingBox = page.locator('[data-role="ending"]');
        await endingBox.waitFor({ state: "visible", timeout: 60000 });
        assert.equal(await endingBox.locator("strong").textContent(), heading);
        assert.equal(await endingBox.locator("p").textContent(), `${capitalized(replay.ending)}.`);
        assert.equal(await text(page, "step-count"), `after step ${replay.trace.length}`);
        assert.equal(await stepsDisabled(page), true, "no step is left to make");
        assert.equal(await page.locator('[data-action="finish"]').isDisabled(), true);
        assert.deepEqual(await stuckLines(page), lines(entry));
        assert.match(await text(page, "message"),
                     new RegExp(`^There it is: after step ${replay.trace.length}, `));
        assert.equal(await page.locator('[data-role="deadlock"]').isHidden(), true);
        assert.equal(await button.getAttribute("data-found"), "false", "watched: reached");
        assert.deepEqual(await goalsMet(page), [], "watched: goals met");

        // The learner's own steps to the same place.
        await backToStart(page);
        assert.equal(await endingBox.isHidden(), true, "back at the start");
        await typeSteps(page, keysOf(replay.trace));
        await endingBox.waitFor({ state: "visible" });
        assert.equal(await stepsDisabled(page), true);
        assert.deepEqual(await stuckLines(page), lines(entry));
        assert.equal(await button.getAttribute("data-found"), "true");
        assert.ok((await goalsMet(page)).includes(goal), `the goal ${goal} is met`);
        assert.match(await text(page, "found-count"), counted);
        assert.match(await text(page, "announce"), new RegExp(
          `${capitalized(replay.ending).replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}\\.`));
        // Undone, the board goes on again.
        await page.click('[data-action="undo"]');
        await untilStep(page, replay.trace.length - 1);
        assert.equal(await endingBox.isHidden(), true);
        assert.equal(await stepsDisabled(page), false);
        assert.deepEqual(errors, []);
        await close();
      } finally {
        await own.stop();
      }

      // The page written with --html holds the schedule, and plays it from disk.
      const html = join(work, `${name}.html`);
      execFileSync(explore, ["--workers", file, "--html", html]);
      const { page, errors, close } = await openPage(pathToFileURL(html).href);
      await openLesson(page, name);
      await page.selectOption('[data-role="speed"]', "40");
      await page.locator(`[data-role="${role}"]`).click();
      const endingBox = page.locator('[data-role="ending"]');
      await endingBox.waitFor({ state: "visible", timeout: 60000 });
      assert.equal(await endingBox.locator("p").textContent(), `${capitalized(replay.ending)}.`);
      assert.deepEqual(errors, []);
      await close();
    });
  }

  test("a learner's file that race-explore refuses is served all the same: the page says why, " +
       "and the server goes on answering", async () => {
    const file = misbehavingFile("prints-itself", "Worker 2 prints by itself",
                                 'std::printf("%d\\n", 2);');
    let refusal = "";
    try {
      execFileSync(explore, ["--workers", file, "--json"], { encoding: "utf8", stdio: "pipe" });
    } catch (error) {
      refusal = error.stderr;
    }
    assert.match(refusal, /^race-explore: .+/, "the command line refuses the file");
    const reason = refusal.replace(/^race-explore: /, "").trim();
    const own = startServer(explore, 0, ["--workers", file]);
    try {
      const url = await own.url;
      const { page, errors, close } = await openPage(url);
      const refused = lessonButton(page, "prints-itself");
      await untilLessonMade(page, "prints-itself");
      assert.match(await refused.textContent(), /refused/);
      await refused.click();
      await page.waitForFunction(() => /cannot be opened/.test(
        document.querySelector('[data-role="message"]').textContent));
      assert.equal(await text(page, "message"), "Lesson 5, Worker 2 prints by itself, cannot be " +
                   `opened: race-explore refused its file: ${reason}`);
      assert.equal(await lessonButton(page, "race-demo").getAttribute("aria-current"), "true");
      const asked = await fetch(`${url}api/catalogue?lesson=prints-itself`,
                                { headers: { "Race-Explore": "test" } });
      assert.equal(asked.status, 400);
      assert.equal((await asked.json()).error, `race-explore refused ${file}: ${reason}`);
      await openLesson(page, "lock-held");
      await typeSteps(page, "1");
      assert.deepEqual(errors, []);
      await close();
    } finally {
      await own.stop();
    }
  });
});
