// The data races a lesson's code can have, on the page in a real browser.
// page_support.mjs starts what the file's tests share, and says what they are given to run.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { backToStart, baseUrl, explore, goalsMet, keysOf, lessonButton, lessonByTheCommandLine,
         lessonFile, openLesson, openPage, predictTwice, projectFolder, servePage, text, typeSteps,
         untilRunEnds, untilStep } from "./page_support.mjs";

servePage();

// The data races a lesson's code can have: the catalogue lists them first, the board tells
// each at the step that completes it, and the no-lock lesson's goals are to reach them.
describe("data races", () => {
  // What the command line says of a lesson's catalogue; race-demo's own workers for its own.
  const catalogueByTheCommandLine = (id) => (id === "race-demo"
    ? JSON.parse(execFileSync(explore, ["--json"], { encoding: "utf8" })) : lessonByTheCommandLine(id));
  const present = { read: "reads", write: "writes" };
  const past = { read: "read", write: "wrote" };
  const accessSaid = (a) => `Worker ${a.worker} ${present[a.access]} at line ${a.line}`;
  const sameRace = (one, other) => JSON.stringify(one) === JSON.stringify(other);
  const linesOf = (races) =>
    [...new Set(races.flatMap((r) => r.accesses.map((a) => a.line)))].sort((a, b) => a - b);
  // A race as the board tells it at the step of `worker`, who made the later access.
  function raceAtStep(race, worker) {
    const later = race.accesses.find((a) => a.worker === worker);
    const earlier = race.accesses.find((a) => a !== later);
    return `worker ${later.worker} ${present[later.access]} at line ${later.line} now, ` +
           `worker ${earlier.worker} ${past[earlier.access]} at line ${earlier.line} before`;
  }
  const raceButton = (page, race) => race.accesses.reduce(
    (buttons, a) => buttons.filter({ hasText: new RegExp(`${accessSaid(a)}(?!\\d)`) }),
    page.locator('[data-role="catalogue-race"]'));
  async function racesOnTheBoard(page) {
    return page.evaluate(() => {
      const box = document.querySelector('[data-role="step-races"]');
      return {
        box: box.hidden ? null : box.innerText,
        told: [...box.querySelectorAll('[data-role="step-race"]')].map((item) => item.textContent),
        shaded: [...document.querySelectorAll("pre.code .line.race")].map((l) => Number(l.dataset.line)),
      };
    });
  }
  // The board tells the races `step` completes, as the command line gives them, and shades
  // the lines of both accesses of each.
  async function assertRacesTold(page, step, what) {
    const board = await racesOnTheBoard(page);
    assert.ok(board.box, `${what}: the board should tell the step's data races`);
    const n = step.data_races.length;
    assert.match(board.box, new RegExp(`^${n === 1 ? "Data race" : `${n} data races`} at step ${step.step}\\b`),
                 what);
    assert.deepEqual(board.told, step.data_races.map((race) => raceAtStep(race, step.worker)), what);
    assert.match(board.box, /nothing orders them: neither the lock, nor a thread's start, nor a wait for it\./,
                 what);
    assert.match(board.box, /undefined behaviour: it may print anything, or crash\./, what);
    assert.deepEqual(board.shaded, linesOf(step.data_races), `${what}: the lines shaded`);
  }
  const countOfRaces = async (page) =>
    Number((await text(page, "found-count")).match(/^Data races reached: (\d+) of/)?.[1]);

  test("the no-lock lesson's catalogue puts its data races first, each with its two lines, " +
       "marked in the code, and says its blocks are of steps run whole", async () => {
    const { page, errors, close } = await openPage(baseUrl);
    await openLesson(page, "lock-none");
    const catalogue = lessonByTheCommandLine("lock-none");
    assert.ok(catalogue.data_races.length > 1, "the lesson's code should have data races");
    assert.equal(catalogue.steps_run_whole, true);
    const first = (await page.locator("#catalogue").innerText()).split("\n").filter(Boolean).slice(0, 3);
    assert.equal(first[0], "Every data race this code can have, and every block it can print");
    assert.match(first[1], new RegExp(`^${catalogue.data_races.length} data races can happen: two ` +
      "workers touch the same shared memory, at least one of them writes, and neither the lock " +
      "nor a thread's start or a wait for it orders the two\\. In C\\+\\+ that is undefined " +
      "behaviour: there the real program may print anything, or crash\\. This is why race-demo " +
      "takes the lock around each single operation on the string\\."));
    assert.match(first[2], /blocks below are those of the program with each step between two points of choice run whole, never a promise of what the real program can print\.$/);
    const order = await page.evaluate(() => {
      const wanted = ["races-summary", "run-whole", "race-lines", "race-list", "catalogue-summary",
                      "catalogue"];
      return [...document.querySelectorAll("#catalogue [data-role]")].map((e) => e.dataset.role)
        .filter((r) => wanted.includes(r));
    });
    assert.deepEqual(order, ["races-summary", "run-whole", "race-lines", "race-list",
                             "catalogue-summary", "catalogue"]);
    const entries = await page.locator('[data-role="catalogue-race"]').evaluateAll((buttons) =>
      buttons.map((b) => [...b.querySelectorAll(".access")].map((a) => a.textContent)));
    assert.deepEqual(entries, catalogue.data_races.map((r) => r.accesses.map(accessSaid)));
    const file = readFileSync(join(projectFolder, lessonFile("lock-none")), "utf8").split("\n");
    const lines = linesOf(catalogue.data_races);
    assert.deepEqual(await page.locator('[data-role="race-lines"] li').allTextContents(),
                     lines.map((n) => `line ${n}${file[n - 1].trim()}`));
    const marked = await page.locator("pre.code .line.racy").evaluateAll(
      (items) => items.map((line) => Number(line.dataset.line)));
    assert.deepEqual(marked, lines, "the lines marked in the code");
    const goals = await page.locator("[data-challenge]").allTextContents();
    assert.ok(goals.length > 0 && goals.every((g) => /data race/.test(g)),
              `every goal is about data races, not the blocks: ${goals.join("; ")}`);
    assert.deepEqual(errors, []);
    await close();
  });

  test("a lesson whose code has no data race says so in a line, and marks no line", async () => {
    const { page, errors, close } = await openPage(baseUrl);
    for (const id of ["race-demo", "lock-held", "lock-forgotten"]) {
      if (id !== "race-demo") await openLesson(page, id);
      const catalogue = catalogueByTheCommandLine(id);
      assert.deepEqual(catalogue.data_races, [], `${id}: the command line's data races`);
      assert.equal(catalogue.steps_run_whole, false, `${id}: steps run whole`);
      assert.equal(await text(page, "catalogue-title"), "Every block this code can print", id);
      assert.match(await text(page, "races-summary"), /^No data race can happen in this code\b/, id);
      assert.equal(await page.locator('[data-role="run-whole"]').isHidden(), true, `${id}: the notice`);
      assert.equal(await page.locator('[data-role="catalogue-race"]').count(), 0, `${id}: races listed`);
      assert.equal(await page.locator("pre.code .line.racy").count(), 0, `${id}: lines marked`);
    }
    await openLesson(page, "race-demo");
    await page.click('[data-action="finish"]');
    await untilRunEnds(page);
    assert.deepEqual(await racesOnTheBoard(page), { box: null, told: [], shaded: [] });
    assert.deepEqual(errors, []);
    await close();
  });

  test("a step of the learner's that completes data races marks both lines of each and says " +
       "that nothing orders them; a step without one, or Undo, takes the marks away", async () => {
    const { page, errors, close } = await openPage(baseUrl);
    await openLesson(page, "lock-none");
    const trace = lessonByTheCommandLine("lock-none", "--replay", "").trace;
    const at = trace.findIndex((s, i) => s.data_races.length > 0 && trace[i + 1]?.data_races.length === 0);
    assert.ok(at >= 0, "the usual order should complete data races at a step followed by one without");
    await typeSteps(page, keysOf(trace, at + 1));
    await assertRacesTold(page, trace[at], `step ${at + 1}`);
    assert.match(await text(page, "announce"), /data race/);
    assert.match(await text(page, "notes"), new RegExp(`step ${at + 1}, worker ${trace[at].worker}: .*data race`));
    await page.keyboard.press(String(trace[at + 1].worker));
    await untilStep(page, at + 2);
    assert.deepEqual(await racesOnTheBoard(page), { box: null, told: [], shaded: [] });
    await page.keyboard.press("Backspace");
    await untilStep(page, at + 1);
    await assertRacesTold(page, trace[at], `step ${at + 1}, undone back to`);
    await page.keyboard.press("Backspace");
    await untilStep(page, at);
    if (at > 0 && trace[at - 1].data_races.length > 0) {
      await assertRacesTold(page, trace[at - 1], `step ${at}, undone back to`);
    } else {
      assert.deepEqual(await racesOnTheBoard(page), { box: null, told: [], shaded: [] });
    }
    assert.deepEqual(errors, []);
    await close();
  });

  test("a data race of the catalogue plays its schedule to the step that completes it, which " +
       "marks both lines; watching reaches nothing for the learner", async () => {
    const { page, errors, close } = await openPage(baseUrl);
    await openLesson(page, "lock-none");
    const catalogue = lessonByTheCommandLine("lock-none");
    // The race whose schedule completes it latest: the player must go past other steps.
    const candidates = catalogue.data_races.map((race) => {
      const trace = lessonByTheCommandLine("lock-none", "--replay", race.schedule).trace;
      return { race, trace, at: trace.findIndex((s) => s.data_races.some((r) => sameRace(r.accesses, race.accesses))) };
    });
    const unmet = candidates.filter((c) => c.at < 0).map((c) => JSON.stringify(c.race));
    assert.deepEqual(unmet, [], "each race's schedule should complete it at a step");
    const played = candidates.sort((a, b) => b.at - a.at)[0];
    assert.ok(played.at > 0, "some race should be completed after the first step");
    await page.selectOption('[data-role="speed"]', "40");
    const button = raceButton(page, played.race);
    assert.equal(await button.count(), 1);
    await button.click();
    await page.waitForFunction((n) => document.querySelector('[data-role="message"]').textContent
      .startsWith(`There it is: step ${n} completes the data race`), played.at + 1, { timeout: 60000 });
    assert.equal(await text(page, "step-count"), `after step ${played.at + 1}`);
    await assertRacesTold(page, played.trace[played.at], `the schedule "${played.race.schedule}" played`);
    assert.match(await button.getAttribute("class"), /\bplaying\b/);
    assert.equal(await text(page, "schedule"), played.race.schedule);
    assert.deepEqual(await goalsMet(page), [], "watched: goals met");
    assert.equal(await countOfRaces(page), 0, "watched: data races reached");
    assert.deepEqual(errors, []);
    await close();
  });

  // Only the learner's own choices reach data races for the learner: a race counts where the
  // last choice before its step was the learner's.
  const keysIn = (steps) => new Set(steps.flatMap((s) => s.data_races.map((r) => JSON.stringify(r.accesses))));
  const runs = [
    { name: "Run to the end from the start", counted: () => new Set(),
      act: async (page) => { await page.click('[data-action="finish"]'); await untilRunEnds(page); } },
    { name: "the usual order played from the start", counted: () => new Set(),
      act: async (page) => {
        await page.selectOption('[data-role="speed"]', "40");
        await page.click('[data-action="play"]');
        await untilRunEnds(page);
      } },
    // The first step is a choice of the learner's; those up to the next choice turn on it.
    { name: "one step of the learner's own, then Run to the end",
      counted: (trace) => keysIn(trace.slice(0, trace.findIndex((s, i) => i > 0 && s.choice))),
      act: async (page, trace) => {
        await typeSteps(page, keysOf(trace, 1));
        await page.click('[data-action="finish"]');
        await untilRunEnds(page);
      } },
  ];
  for (const { name, counted, act } of runs) {
    test(`in the no-lock lesson, ${name}: only the data races that turn on the learner's ` +
         "choices count", async () => {
      const { page, errors, close } = await openPage(baseUrl);
      await openLesson(page, "lock-none");
      const catalogue = lessonByTheCommandLine("lock-none");
      const trace = lessonByTheCommandLine("lock-none", "--replay", "").trace;
      assert.ok(trace[0].choice, "the usual order's first step should be a choice");
      assert.ok(keysIn(trace).size > 0, "the usual order should meet data races");
      const counts = counted(trace).size;
      assert.ok(counts < keysIn(trace).size, "some races should turn on choices not the learner's");
      await act(page, trace);
      assert.equal(await countOfRaces(page), counts, "data races reached");
      const found = await page.locator('[data-role="catalogue-race"][data-found="true"]').count();
      assert.equal(found, counts, "races marked reached in the catalogue");
      const goals = await goalsMet(page);
      assert.equal(goals.length > 0, counts > 0, `goals met: ${goals.join(", ")}`);
      assert.equal(goals.includes("every-race"), counts === catalogue.data_races.length);
      assert.deepEqual(errors, []);
      await close();
    });
  }

  test("the no-lock lesson is finished by reaching every data race of its catalogue with the " +
       "learner's own steps", async () => {
    const { page, errors, close } = await openPage(baseUrl);
    await openLesson(page, "lock-none");
    const catalogue = lessonByTheCommandLine("lock-none");
    const everyRace = new Set(catalogue.data_races.map((r) => JSON.stringify(r.accesses)));
    await predictTwice(page, "lock-none", catalogue.data_races[0].schedule);
    const reached = new Set();
    let finishedAt = null;  // what the board said when the last race was reached
    for (const schedule of new Set(catalogue.data_races.map((r) => r.schedule))) {
      await backToStart(page);
      const trace = lessonByTheCommandLine("lock-none", "--replay", schedule).trace;
      const last = trace.findLastIndex((s) => s.data_races.length > 0);
      await typeSteps(page, keysOf(trace, last + 1));
      for (const step of trace.slice(0, last + 1)) {
        for (const race of step.data_races) {
          if (everyRace.has(JSON.stringify(race.accesses))) reached.add(JSON.stringify(race.accesses));
        }
      }
      assert.equal(await countOfRaces(page), reached.size, `after the schedule "${schedule}"`);
      if (reached.size === everyRace.size && finishedAt === null) finishedAt = await text(page, "success");
    }
    assert.equal(reached.size, everyRace.size, "the races' schedules reach every race");
    assert.equal(await page.locator('[data-role="catalogue-race"][data-found="false"]').count(), 0);
    const goals = await page.locator("[data-challenge]").evaluateAll(
      (items) => items.map((item) => item.dataset.challenge));
    assert.deepEqual(await goalsMet(page), goals);
    assert.match(finishedAt, new RegExp(
      `Goal met: Reach every one of the ${everyRace.size} data races\\. Lesson 2 finished: every ` +
      "goal is met\\. Next: lesson 3, The fix: the lock held from the reading to the change it decides\\.$"));
    assert.match(await lessonButton(page, "lock-none").textContent(), /finished/);
    assert.deepEqual(errors, []);
    await close();
  });

  test("the no-lock lesson's introduction says why race-demo locks each single operation, and " +
       "why its logic races all the same", async () => {
    const { page, errors, close } = await openPage(baseUrl);
    await openLesson(page, "lock-none");
    assert.match(await text(page, "lesson-title"), /^Lesson 2: No lock at all: /);
    const intro = await text(page, "lesson-intro");
    assert.match(intro, /race-demo takes the lock around each single operation on the string because, without it, two workers can touch the std::string at once, one of them writing: a data race\. In C\+\+ that is undefined behaviour/);
    assert.match(intro, /lets go of the lock between reading the length and acting on it/);
    assert.deepEqual(errors, []);
    await close();
  });

  // A race that every run meets as the workers begin, before any choice: the server's replays
  // of the no-lock lesson are given its first race at their start instead of at a step, as
  // the API tells such a race.
  test("data races that every run meets before any choice are said so, shown at the start, and " +
       "no goal asks for them", async () => {
    const { page, errors, close } = await openPage(baseUrl);
    const catalogue = lessonByTheCommandLine("lock-none");
    const atOnce = catalogue.data_races[0];
    const later = catalogue.data_races.length - 1;
    await page.route("**/api/replay*", async (route) => {
      const replay = await (await route.fetch()).json();
      replay.start.data_races = [{ accesses: atOnce.accesses }];
      for (const step of replay.trace) {
        step.data_races = step.data_races.filter((r) => !sameRace(r.accesses, atOnce.accesses));
      }
      await route.fulfill({ contentType: "application/json", body: JSON.stringify(replay) });
    });
    await openLesson(page, "lock-none");
    const board = await racesOnTheBoard(page);
    assert.match(board.box ?? "", /^Data race at the start, before any step\b/);
    assert.deepEqual(board.told, [atOnce.accesses.map((a) => `worker ${a.worker} ${present[a.access]} at line ${a.line}`).join(", ")]);
    assert.deepEqual(board.shaded, linesOf([atOnce]));
    assert.match(await text(page, "found-count"),
                 new RegExp(`^Data races reached: 0 of ${later} \\(and 1 that every run meets at once\\)\\.`));
    assert.match(await raceButton(page, atOnce).locator(".badge").textContent(), /every run meets it at once/);
    assert.match(await text(page, "goals-note"), /One data race is met by every run at once, before anyone can choose/);
    assert.match(await page.locator('[data-challenge="every-race"]').textContent(),
                 new RegExp(`Reach every one of the ${later} data races`));
    // Chosen, a race met at once is on the board already: nothing is played.
    await raceButton(page, atOnce).click();
    await page.waitForFunction(() => document.querySelector('[data-role="message"]').textContent
      .startsWith("Every run meets this data race at its start"));
    assert.equal(await text(page, "step-count"), "at the start");
    // The learner's own steps along every race's schedule reach all but the one met at once.
    for (const schedule of new Set(catalogue.data_races.map((r) => r.schedule))) {
      await backToStart(page);
      const trace = lessonByTheCommandLine("lock-none", "--replay", schedule).trace;
      await typeSteps(page, keysOf(trace, trace.findLastIndex((s) => s.data_races.length > 0) + 1));
    }
    assert.equal(await countOfRaces(page), later);
    assert.equal(await raceButton(page, atOnce).getAttribute("data-found"), "false");
    // Every goal of reaching races is met; the prediction asks for more than reaching.
    const goals = await page.locator("[data-challenge]").evaluateAll(
      (items) => items.map((item) => item.dataset.challenge).filter((id) => id !== "predict-race"));
    assert.deepEqual(await goalsMet(page), goals);
    assert.deepEqual(errors, []);
    await close();
  });
});
