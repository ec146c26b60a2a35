// The page's accessibility in a real browser: axe-core in each state of the page, the contrast of
// the segment labels, and what the page says to a screen reader.
// page_support.mjs starts what the file's tests share, and says what they are given to run.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { baseUrl, chooseBlock, keysOf, lessonByTheCommandLine, ninetyEight, openLesson, openPage,
         servePage, standalonePage, typeSteps, untilRunEnds, untilStep } from "./page_support.mjs";

servePage();

const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"),
                               "utf8");

// Runs axe-core in the page; returns its serious and critical violations, one line each.
async function seriousViolations(page) {
  await page.evaluate(axeSource);
  const violations = await page.evaluate(async () =>
    (await axe.run({ resultTypes: ["violations"] })).violations);
  return violations.filter((v) => v.impact === "serious" || v.impact === "critical")
    .map((v) => `${v.id}: ${v.nodes.slice(0, 3).map((n) => n.target.join(" ")).join(", ")}`);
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
