// What the browser tests and the page benchmark start: race-explore --serve on a free port,
// and Debian's chromium through playwright-core.
import { spawn, execFileSync } from "node:child_process";
import { chromium } from "playwright-core";

export function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  try {
    return execFileSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).trim();
  } catch {
    throw new Error("chromium is not on PATH (apt-get install chromium), nor given in CHROMIUM");
  }
}

export function launchChromium() {
  return chromium.launch({
    executablePath: chromiumPath(),
    args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"],
  });
}

// A race-explore --serve of its own, on `port` (0: a free one), with `options` besides:
// `url` resolves to its address, "http://127.0.0.1:PORT/", once it serves; `stop` ends it.
export function startServer(explore, port = 0, options = []) {
  const child = spawn(explore, ["--serve", "--port", String(port), ...options],
                      { stdio: ["ignore", "pipe", "inherit"] });
  const url = new Promise((resolve, reject) => {
    let seen = "";
    child.stdout.on("data", (chunk) => {
      seen += chunk;
      const match = seen.match(/^race-explore: serving on (http:\/\/127\.0\.0\.1:\d+\/)\n/);
      if (match) resolve(match[1]);
    });
    child.on("exit", (code) => reject(new Error(`race-explore --serve ended with ${code}`)));
  });
  const ended = new Promise((resolve) => child.on("exit", resolve));
  return { child, url, stop: () => { child.kill("SIGTERM"); return ended; } };
}

// Resolves to the server and its address once it serves.
export async function serve(explore) {
  const started = startServer(explore);
  return { server: started.child, url: await started.url };
}
