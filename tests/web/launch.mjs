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

// Resolves to the server and its address, "http://127.0.0.1:PORT/", once it serves.
export function serve(explore) {
  return new Promise((resolve, reject) => {
    const server = spawn(explore, ["--serve", "--port", "0"], { stdio: ["ignore", "pipe", "inherit"] });
    let seen = "";
    server.stdout.on("data", (chunk) => {
      seen += chunk;
      const match = seen.match(/^race-explore: serving on (http:\/\/127\.0\.0\.1:\d+\/)\n/);
      if (match) resolve({ server, url: match[1] });
    });
    server.on("exit", (code) => reject(new Error(`race-explore --serve ended with ${code}`)));
  });
}
