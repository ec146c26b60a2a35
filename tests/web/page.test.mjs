// race-explore's page in a real browser: Debian's chromium, driven by playwright-core. The
// learner steps the workers with the page's own controls, and the page must show exactly what
// race-demo's workers did in the simulation.
//   RACE_EXPLORE     the race-explore to test (required)
//   CHROMIUM         the browser (default: chromium found on PATH)
//   RACE_SCREENSHOT  where to save a picture of the scheduler mid-race (optional)
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { launchChromium, startServer } from "./launch.mjs";

const explore = process.env.RACE_EXPLORE;
assert.ok(explore, "set RACE_EXPLORE to the race-explore to test");
const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"),
                               "utf8");

// The texts of race-demo's workers, to write blocks as the tests expect them.
const creation = (w) => `\nString created by thread${w}`;
const addition = (w) => `, added by thread${w}`;
const block = (creator, additions) => creation(creator) + [...additions].map(addition).join("");

// What race-explore's command line says a schedule's run does.
function replayByTheCommandLine(schedule) {
  return JSON.parse(execFileSync(explore, ["--replay", schedule, "--json"], { encoding: "utf8" }));
}
const printsOf = (replay) => replay.trace.filter((s) => s.action === "print").map((s) => s.text);

// The lessons folder's files, as the command line explores them from the project's folder.
const projectFolder = fileURLToPath(new URL("../..", import.meta.url));
const lessonFile = (id) => `lessons/${id}.cpp`;
function lessonByTheCommandLine(id, ...options) {
  return JSON.parse(execFileSync(explore, ["--workers", lessonFile(id), ...options, "--json"],
                                 { encoding: "utf8", cwd: projectFolder }));
}
// The keys a learner presses to make the first `steps` steps of a replay's run.
const keysOf = (trace, steps = trace.length) =>
  trace.slice(0, steps).map((s) => String(s.worker)).join("");

let server;
let baseUrl;
let browser;
let work;

before(async () => {
  work = mkdtempSync(join(tmpdir(), "race-explore-page-"));
  server = startServer(explore);
  baseUrl = await server.url;
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await server?.stop();
  rmSync(work, { recursive: true, force: true });
});

let standaloneFile;
function standalonePage() {
  if (!standaloneFile) {
    standaloneFile = join(work, "race-explore.html");
    execFileSync(explore, ["--html", standaloneFile]);
  }
  return pathToFileURL(standaloneFile).href;
}

// A fresh page (and fresh local storage) that records every console error.
async function openPage(url, { viewport = { width: 1280, height: 800 }, permissions = [] } = {}) {
  const context = await browser.newContext({ viewport, permissions });
  const page = await context.newPage();
  const errors = [];
  // The browser logs each 503 it is given as an error of its own: the server's answer about
  // a lesson it is still making, which the page waits on.
  page.on("console", (message) => {
    if (message.type() === "error" && !/status of 503/.test(message.text())) {
      errors.push(message.text());
    }
  });
  page.on("pageerror", (error) => errors.push(error.message));
  await page.goto(url);
  await untilReady(page);
  return { page, errors, close: () => context.close() };
}
const untilReady = (page) => page.waitForFunction(
  () => !document.querySelector('[data-action="step-1"]').disabled);

const text = (page, role) => page.locator(`[data-role="${role}"]`).textContent();
async function printedBlocks(page) {
  return page.locator('[data-role="printed-block"]').evaluateAll(
    (rows) => rows.map((row) => row.dataset.text));
}
async function clickSteps(page, schedule) {
  for (const worker of schedule) {
    await page.click(`[data-action="step-${worker}"]`);
  }
}
async function untilLength(page, length) {
  await page.waitForFunction(
    (expected) => document.querySelector('[data-role="length"]').textContent === expected,
    String(length));
}
// The board is at step n (0: the start).
async function untilStep(page, n) {
  await page.waitForFunction(
    (expected) => document.querySelector('[data-role="step-count"]').textContent === expected,
    n === 0 ? "at the start" : `after step ${n}`);
}
// Keys that each make one step, typed at the start; resolves once the board has made them.
async function typeSteps(page, keys) {
  await page.keyboard.type(keys);
  await untilStep(page, keys.length);
}
async function untilRunEnds(page) {
  await page.waitForFunction(() => !document.querySelector('[data-role="leftover"]').hidden,
                             null, { timeout: 60000 });
}
async function backToStart(page) {
  if (!await page.locator('[data-action="restart"]').isDisabled()) {
    await page.click('[data-action="restart"]');
  }
  await untilStep(page, 0);
}
async function foundFlag(page, blockText) {
  return page.locator('[data-role="catalogue-block"]').evaluateAll(
    (buttons, wanted) => buttons.find((b) => b.dataset.text === wanted)?.dataset.found, blockText);
}
async function foundBlocks(page) {
  return page.locator('[data-role="catalogue-block"][data-found="true"]').evaluateAll(
    (buttons) => buttons.map((b) => b.dataset.text).sort());
}
async function goalsMet(page) {
  return page.locator('[data-challenge][data-done="true"]').evaluateAll(
    (items) => items.map((item) => item.dataset.challenge));
}
const catalogueButton = (page, blockText) =>
  page.locator(`[data-role="catalogue-block"][data-text="${blockText.replaceAll("\n", "\\a ")}"]`);
async function chooseBlock(page, blockText) {
  await catalogueButton(page, blockText).click();
}
const lessonButton = (page, id) => page.locator(`nav [data-action="lesson"][data-lesson="${id}"]`);
// The server has made lesson `id` (built and explored it), and the page's list says so.
async function untilLessonMade(page, id) {
  await page.waitForFunction((wanted) => !/being explored/.test(
    document.querySelector(`nav [data-lesson="${wanted}"]`).textContent), id, { timeout: 60000 });
}
async function openLesson(page, id) {
  await lessonButton(page, id).click();
  await untilLessonShown(page, id);
}
// The page is done with what it was asked (it may show half of the old lesson before) and
// shows lesson `id`, with the board the lesson kept: at its start on a first visit.
async function untilLessonShown(page, id) {
  await page.waitForFunction((wanted) =>
    document.body.getAttribute("aria-busy") === "false" &&
    document.querySelector(`nav [data-lesson="${wanted}"]`).getAttribute("aria-current") === "true" &&
    document.querySelector('[data-role="board"]').dataset.lesson === wanted, id);
}
async function catalogueTexts(page) {
  return page.locator('[data-role="catalogue-block"]').evaluateAll(
    (buttons) => buttons.map((b) => b.dataset.text).sort());
}
// The replays the page asks for wait until the test lets them go: `asked` resolves at the
// first request, so that the test acts while the page is waiting for the answer.
async function holdReplays(page) {
  let asked;
  let release;
  const askedOnce = new Promise((resolve) => { asked = resolve; });
  const released = new Promise((resolve) => { release = resolve; });
  await page.route("**/api/replay*", async (route) => {
    asked();
    await released;
    await route.continue();
  });
  return { asked: askedOnce, release };
}

// Two right answers to the board's predictions, on boards along the run of `schedule` in
// lesson `id`; each answer from race-explore's command line, which replays the board's
// schedule with the worker asked about going next.
async function predictTwice(page, id, schedule) {
  const replayed = (written) => id === "race-demo" ? replayByTheCommandLine(written)
                                                   : lessonByTheCommandLine(id, "--replay", written);
  const trace = replayed(schedule).trace;
  const box = page.locator('[data-role="predict"]');
  let right = 0;
  for (let n = 1; n <= trace.length && right < 2; n++) {
    await backToStart(page);
    await typeSteps(page, keysOf(trace, n));
    if (await box.isHidden()) continue;
    const question = await text(page, "predict-question");
    const worker = Number(question.match(/[Ww]orker (\d+)/)[1]);
    const board = await text(page, "schedule");
    let next = replayed(board).trace[n];
    if (next.worker !== worker) next = replayed(`${board} ${worker}`.trim()).trace[n];
    const lines = next.data_races.filter((r) => r.beside === undefined)
      .flatMap((r) => r.accesses.filter((a) => a.worker !== worker).map((a) => a.line));
    const answer = question.startsWith("Predict: does") ? lines[0] ?? 0 : next.length_after;
    if (answer === 0) continue;  // a race foreseen counts, not the lack of one
    await page.fill('[data-role="predict-length"]', String(answer));
    await page.click('[data-action="predict"]');
    await page.waitForFunction(() => /^(Right|Not so)/.test(
      document.querySelector('[data-role="message"]').textContent));
    assert.match(await text(page, "message"), /^Right: /, `board "${board}", worker ${worker}`);
    right++;
  }
  assert.equal(right, 2, `two boards to predict on along "${schedule}"`);
}

// The schedule of race-demo's README: worker 1 reads 62, worker 2 prints at 80, worker 1
// appends on its stale reading: 98 characters after step 14, printed at step 16.
const ninetyEight = { keys: "11111111222221", schedule: "1*8 2*5 1", block: block(1, "1121") };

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

// Runs axe-core in the page; returns its serious and critical violations, one line each.
async function seriousViolations(page) {
  await page.evaluate(axeSource);
  const violations = await page.evaluate(async () =>
    (await axe.run({ resultTypes: ["violations"] })).violations);
  return violations.filter((v) => v.impact === "serious" || v.impact === "critical")
    .map((v) => `${v.id}: ${v.nodes.slice(0, 3).map((n) => n.target.join(" ")).join(", ")}`);
}
// A colour as the browser computes it, to compare with a computed style.
function colourOf(page, colour) {
  return page.evaluate((c) => {
    const probe = document.createElement("span");
    probe.style.color = c;
    document.body.append(probe);
    const computed = getComputedStyle(probe).color;
    probe.remove();
    return computed;
  }, colour);
}
async function inViewport(page, locator) {
  return locator.evaluate((element) => {
    const box = element.getBoundingClientRect();
    return box.top >= 0 && box.bottom <= innerHeight;
  });
}

describe("accessibility", () => {
  const states = [
    { name: "at the start", url: () => baseUrl, act: async () => {} },
    { name: "mid-race, stale readings and a block printed", url: () => baseUrl,
      act: (page) => typeSteps(page, ninetyEight.keys + "11") },
    { name: "at the end of a run", url: () => baseUrl,
      act: async (page) => { await page.click('[data-action="finish"]'); await untilRunEnds(page); } },
    { name: "playing a catalogue block", url: () => baseUrl,
      act: (page) => chooseBlock(page, ninetyEight.block) },
    { name: "with real threads beside the simulation", url: () => baseUrl,
      act: async (page) => {
        await page.click('[data-action="run-real"]');
        await page.waitForFunction(
          () => !document.querySelector('[data-role="real-comparison"]').hidden, null,
          { timeout: 30000 });
      } },
    { name: "with the real runs counted", url: () => baseUrl,
      act: async (page) => {
        await page.fill('[data-role="runs"]', "5");
        await page.click('[data-action="observe"]');
        await page.waitForFunction(() => document.querySelectorAll(".real-count").length > 0,
                                   null, { timeout: 60000 });
      } },
    { name: "from --html, at the start", url: standalonePage, act: async () => {} },
    { name: "from --html, playing a catalogue block", url: standalonePage,
      act: (page) => chooseBlock(page, ninetyEight.block) },
    { name: "in the lesson of a fix that deadlocks, stuck in a deadlock", url: () => baseUrl,
      act: async (page) => {
        await openLesson(page, "lock-forgotten");
        await page.click('[data-action="finish"]');
        await page.locator('[data-role="deadlock"]').waitFor({ state: "visible" });
      } },
    { name: "in the no-lock lesson, at a step that completes data races", url: () => baseUrl,
      act: async (page) => {
        await openLesson(page, "lock-none");
        const trace = lessonByTheCommandLine("lock-none", "--replay", "").trace;
        await typeSteps(page, keysOf(trace, trace.findIndex((s) => s.data_races.length > 0) + 1));
        await page.locator('[data-role="step-races"]').waitFor({ state: "visible" });
      } },
    { name: "from --html, in the no-lock lesson, its data races listed", url: standalonePage,
      act: (page) => openLesson(page, "lock-none") },
    { name: "from --html, in the fix's lesson, with a goal met", url: standalonePage,
      act: async (page) => {
        await openLesson(page, "lock-held");
        await page.click('[data-action="finish"]');
        await untilRunEnds(page);
      } },
  ];
  for (const { name, url, act } of states) {
    test(`axe-core finds nothing serious: ${name}`, async () => {
      const { page, errors, close } = await openPage(url());
      await act(page);
      assert.deepEqual(await seriousViolations(page), []);
      assert.deepEqual(errors, []);
      await close();
    });
  }

  // axe-core cannot see through the stripes of the segments, so their labels are measured
  // here against every colour of their background: those on the board, and a segment of each
  // kind for each of the four workers a lesson can have.
  test("every segment label meets WCAG AA contrast on every colour behind it", async () => {
    const { page, errors, close } = await openPage(baseUrl);
    await typeSteps(page, ninetyEight.keys + "11");
    const poor = await page.evaluate(() => {
      const probes = document.createElement("div");
      probes.className = "segments";
      for (const kind of ["put", "add"]) {
        for (const worker of [1, 2, 3, 4]) {
          const probe = document.createElement("span");
          probe.className = `seg ${kind} w${worker}`;
          probe.textContent = `${kind}${worker}`;
          probes.append(probe);
        }
      }
      document.querySelector('[data-role="string"]').append(probes);
      const channels = (colour) => colour.match(/[\d.]+/g).slice(0, 3).map(Number);
      const luminance = (colour) => {
        const [r, g, b] = channels(colour).map((c) => {
          const v = c / 255;
          return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
        });
        return 0.2126 * r + 0.7152 * g + 0.0722 * b;
      };
      const ratio = (a, b) => {
        const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
        return (light + 0.05) / (dark + 0.05);
      };
      const found = [];
      for (const element of document.querySelectorAll(".seg, .tick-label")) {
        const style = getComputedStyle(element);
        const behind = [...`${style.backgroundColor} ${style.backgroundImage}`
          .matchAll(/rgba?\([^)]*\)/g)].map((m) => m[0])
          .filter((c) => !/rgba\([^)]*,\s*0\)$/.test(c));
        if (behind.length === 0) behind.push("rgb(255, 255, 255)");
        for (const colour of behind) {
          const r = ratio(style.color, colour);
          if (r < 4.5) found.push(`${element.className} "${element.textContent}": ${r.toFixed(2)}:1 on ${colour}`);
        }
      }
      return [...new Set(found)];
    });
    assert.deepEqual(poor, []);
    assert.deepEqual(errors, []);
    await close();
  });

  test("the string and the printed blocks say what they show; each step is announced",
    async () => {
      const { page, errors, close } = await openPage(baseUrl);
      await typeSteps(page, ninetyEight.keys);
      const string = page.locator('[data-role="string"]');
      assert.equal(await string.getAttribute("role"), "img");
      assert.match(await string.getAttribute("aria-label"),
                   /^sharedString, 98 characters: C1 a1 a1 a2 a1 \(worker 1's heading, then additions by worker 1, worker 1, worker 2, worker 1\)$/);
      const printed = page.locator('[data-role="printed-block"] [role="img"]');
      assert.equal(await printed.count(), 1);
      assert.match(await printed.getAttribute("aria-label"),
                   /^step 13, worker 2 printed 80 characters: C1 a1 a1 a2 /);
      const live = page.locator('[data-role="announce"]');
      assert.equal(await live.getAttribute("aria-live"), "polite");
      for (const [key, step, says] of [["1", 15, /worker 1 reads the length: 98/],
                                       ["1", 16, /worker 1 prints 98 characters/],
                                       ["Backspace", 15, /^Undone: back at step 15\.$/]]) {
        await page.keyboard.press(key);
        await untilStep(page, step);
        assert.match(await live.textContent(), says, `after ${key}, at step ${step}`);
      }
      assert.deepEqual(errors, []);
      await close();
    });

  test("the first time the page says \"preemption\", it says what one is", async () => {
    const { page, errors, close } = await openPage(baseUrl);
    const first = await page.evaluate(() => {
      const words = document.body.innerText;
      const at = words.search(/preemption/i);
      return words.slice(Math.max(0, words.lastIndexOf("\n", at)), words.indexOf("\n", at));
    });
    assert.match(first, /preemption is a switch away from a worker that could have gone on/i);
    assert.deepEqual(errors, []);
    await close();
  });
});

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
