// What the browser tests of race-explore's page share: the page in Debian's chromium, driven
// by playwright-core, where the learner steps the workers with the page's own controls and the
// page must show exactly what race-demo's workers did in the simulation. Each page_*.test.mjs
// is a ctest entry of its own, which ctest runs beside the others, with a race-explore --serve
// and a chromium of its own.
//   RACE_EXPLORE     the race-explore to test (required)
//   CHROMIUM         the browser (default: chromium found on PATH)
//   RACE_SCREENSHOT  where to save a picture of the scheduler mid-race (optional)
import { after, before } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { launchChromium, startServer } from "./launch.mjs";

export const explore = process.env.RACE_EXPLORE;
assert.ok(explore, "set RACE_EXPLORE to the race-explore to test");

// The texts of race-demo's workers, to write blocks as the tests expect them.
export const creation = (w) => `\nString created by thread${w}`;
export const addition = (w) => `, added by thread${w}`;
export const block = (creator, additions) => creation(creator) + [...additions].map(addition).join("");

// What race-explore's command line says a schedule's run does.
export function replayByTheCommandLine(schedule) {
  return JSON.parse(execFileSync(explore, ["--replay", schedule, "--json"], { encoding: "utf8" }));
}
export const printsOf = (replay) => replay.trace.filter((s) => s.action === "print").map((s) => s.text);

// The lessons folder's files, as the command line explores them from the project's folder.
export const projectFolder = fileURLToPath(new URL("../..", import.meta.url));
export const lessonFile = (id) => `lessons/${id}.cpp`;
export function lessonByTheCommandLine(id, ...options) {
  return JSON.parse(execFileSync(explore, ["--workers", lessonFile(id), ...options, "--json"],
                                 { encoding: "utf8", cwd: projectFolder }));
}
// The keys a learner presses to make the first `steps` steps of a replay's run.
export const keysOf = (trace, steps = trace.length) =>
  trace.slice(0, steps).map((s) => String(s.worker)).join("");

// The test file's own server, its address, its browser, and a folder of its own for the
// files its tests write; all made before its first test and ended after its last.
export let baseUrl;
export let browser;
export let work;
let server;

// Starts them for the test file that calls this where it begins; without `serving`, no
// server: the file's tests start their own, or open pages from disk.
export function servePage({ serving = true } = {}) {
  before(async () => {
    work = mkdtempSync(join(tmpdir(), "race-explore-page-"));
    if (serving) {
      server = startServer(explore);
      baseUrl = await server.url;
    }
    browser = await launchChromium();
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
    rmSync(work, { recursive: true, force: true });
  });
}

let standaloneFile;
export function standalonePage() {
  if (!standaloneFile) {
    standaloneFile = join(work, "race-explore.html");
    execFileSync(explore, ["--html", standaloneFile]);
  }
  return pathToFileURL(standaloneFile).href;
}

// A fresh page (and fresh local storage) that records every console error.
export async function openPage(url, { viewport = { width: 1280, height: 800 }, permissions = [] } = {}) {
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
export const untilReady = (page) => page.waitForFunction(
  () => !document.querySelector('[data-action="step-1"]').disabled);

export const text = (page, role) => page.locator(`[data-role="${role}"]`).textContent();
export async function printedBlocks(page) {
  return page.locator('[data-role="printed-block"]').evaluateAll(
    (rows) => rows.map((row) => row.dataset.text));
}
export async function clickSteps(page, schedule) {
  for (const worker of schedule) {
    await page.click(`[data-action="step-${worker}"]`);
  }
}
export async function untilLength(page, length) {
  await page.waitForFunction(
    (expected) => document.querySelector('[data-role="length"]').textContent === expected,
    String(length));
}
// The board is at step n (0: the start).
export async function untilStep(page, n) {
  await page.waitForFunction(
    (expected) => document.querySelector('[data-role="step-count"]').textContent === expected,
    n === 0 ? "at the start" : `after step ${n}`);
}
// Keys that each make one step, typed at the start; resolves once the board has made them.
export async function typeSteps(page, keys) {
  await page.keyboard.type(keys);
  await untilStep(page, keys.length);
}
export async function untilRunEnds(page) {
  await page.waitForFunction(() => !document.querySelector('[data-role="leftover"]').hidden,
                             null, { timeout: 60000 });
}
export async function backToStart(page) {
  if (!await page.locator('[data-action="restart"]').isDisabled()) {
    await page.click('[data-action="restart"]');
  }
  await untilStep(page, 0);
}
export async function foundFlag(page, blockText) {
  return page.locator('[data-role="catalogue-block"]').evaluateAll(
    (buttons, wanted) => buttons.find((b) => b.dataset.text === wanted)?.dataset.found, blockText);
}
export async function foundBlocks(page) {
  return page.locator('[data-role="catalogue-block"][data-found="true"]').evaluateAll(
    (buttons) => buttons.map((b) => b.dataset.text).sort());
}
export async function goalsMet(page) {
  return page.locator('[data-challenge][data-done="true"]').evaluateAll(
    (items) => items.map((item) => item.dataset.challenge));
}
export const catalogueButton = (page, blockText) =>
  page.locator(`[data-role="catalogue-block"][data-text="${blockText.replaceAll("\n", "\\a ")}"]`);
export async function chooseBlock(page, blockText) {
  await catalogueButton(page, blockText).click();
}
export const lessonButton = (page, id) => page.locator(`nav [data-action="lesson"][data-lesson="${id}"]`);
// The server has made lesson `id` (built and explored it), and the page's list says so.
export async function untilLessonMade(page, id) {
  await page.waitForFunction((wanted) => !/being explored/.test(
    document.querySelector(`nav [data-lesson="${wanted}"]`).textContent), id, { timeout: 60000 });
}
export async function openLesson(page, id) {
  await lessonButton(page, id).click();
  await untilLessonShown(page, id);
}
// The page is done with what it was asked (it may show half of the old lesson before) and
// shows lesson `id`, with the board the lesson kept: at its start on a first visit.
export async function untilLessonShown(page, id) {
  await page.waitForFunction((wanted) =>
    document.body.getAttribute("aria-busy") === "false" &&
    document.querySelector(`nav [data-lesson="${wanted}"]`).getAttribute("aria-current") === "true" &&
    document.querySelector('[data-role="board"]').dataset.lesson === wanted, id);
}
export async function catalogueTexts(page) {
  return page.locator('[data-role="catalogue-block"]').evaluateAll(
    (buttons) => buttons.map((b) => b.dataset.text).sort());
}
// The replays the page asks for wait until the test lets them go: `asked` resolves at the
// first request, so that the test acts while the page is waiting for the answer, and fails
// the test if the page asks for none within 30 s, rather than waiting for ever.
export async function holdReplays(page) {
  let asked;
  let release;
  const askedOnce = new Promise((resolve, reject) => {
    asked = resolve;
    setTimeout(() => reject(new Error("the page asked for no replay within 30 s")), 30000).unref();
  });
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
export async function predictTwice(page, id, schedule) {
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
export const ninetyEight = { keys: "11111111222221", schedule: "1*8 2*5 1", block: block(1, "1121") };

// A colour as the browser computes it, to compare with a computed style.
export function colourOf(page, colour) {
  return page.evaluate((c) => {
    const probe = document.createElement("span");
    probe.style.color = c;
    document.body.append(probe);
    const computed = getComputedStyle(probe).color;
    probe.remove();
    return computed;
  }, colour);
}
export async function inViewport(page, locator) {
  return locator.evaluate((element) => {
    const box = element.getBoundingClientRect();
    return box.top >= 0 && box.bottom <= innerHeight;
  });
}
