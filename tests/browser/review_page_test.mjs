// The review page in a real browser: Debian's chromium, headless, driven by
// playwright-core over the DevTools protocol. Makes a pair of trees from the
// repository's example images, runs tovarel --dirs --html on them, opens the
// page from file:// and checks what a reviewer sees and can do.
//
//   node review_page_test.mjs TOVAREL EXAMPLES_DIR [SCREENSHOT.png]
//   node review_page_test.mjs TOVAREL EXAMPLES_DIR --bench N
//
// The bench mode checks nothing: it makes N pairs (one in ten differing),
// writes their page and prints how long the run took and how long Chromium
// took to open the page.
//
// Exit status 0 when every check holds, 1 with the failures listed, 77 when
// playwright-core or chromium is not installed (scripts/test installs both).
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, linkSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";

const benchAt = process.argv.indexOf("--bench");
const benchPairs = benchAt > 0 ? Number(process.argv[benchAt + 1]) : 0;
const [tovarel, examples, screenshot] = process.argv
  .slice(2, benchAt > 0 ? benchAt : undefined)
  .map((arg) => resolve(arg));
const chromiumPath = process.env.CHROMIUM || "/usr/bin/chromium";
let chromium;
try {
  ({ chromium } = await import("playwright-core"));
} catch {
  console.log("skipped: playwright-core is not installed (cd tests/browser && npm ci)");
  process.exit(77);
}
if (!existsSync(chromiumPath)) {
  console.log(`skipped: no chromium at ${chromiumPath} (scripts/setup chromium)`);
  process.exit(77);
}

async function bench(count) {
  const work = mkdtempSync(join(tmpdir(), "tovarel-page-bench-"));
  try {
    for (let k = 0; k < count; ++k) {
      const folder = `screens/${Math.floor(k / 100)}`;
      mkdirSync(join(work, "baseline", folder), { recursive: true });
      mkdirSync(join(work, "current", folder), { recursive: true });
      linkSync(join(examples, "before.png"), join(work, "baseline", folder, `${k}.png`));
      linkSync(join(examples, k % 10 === 9 ? "after.png" : "before.png"), join(work, "current", folder, `${k}.png`));
    }
    let started = Date.now();
    execFileSync(tovarel, ["--dirs", "baseline", "current", "--html", "report", "--junit", "junit.xml"], { cwd: work, stdio: "ignore" });
    console.log(`${count} pairs: tovarel --dirs --html --junit ${Date.now() - started} ms`);
    const browser = await chromium.launch({ executablePath: chromiumPath, args: ["--no-sandbox"] });
    const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    started = Date.now();
    await page.goto(pathToFileURL(join(work, "report", "index.html")).href);
    console.log(`${count} pairs: the page opened in Chromium in ${Date.now() - started} ms`);
    await browser.close();
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}
if (benchPairs > 0) {
  await bench(benchPairs);
  process.exit(0);
}

const failures = [];
function check(condition, what) {
  if (!condition) failures.push(what);
  console.log(`${condition ? "ok  " : "FAIL"} ${what}`);
}

const work = mkdtempSync(join(tmpdir(), "tovarel-page-"));
const markup = "<img src=x onerror=alert(1)>.png";
try {
  // The trees: every status, nested folders and a name that is markup.
  const before = join(examples, "before.png");
  const after = join(examples, "after.png");
  for (const folder of ["baseline/screens/home", "current/screens/home", "baseline/screens/cart", "current/screens/cart"])
    mkdirSync(join(work, folder), { recursive: true });
  const both = (path, first, second) => {
    copyFileSync(first, join(work, "baseline", path));
    copyFileSync(second, join(work, "current", path));
  };
  both("screens/home/header.png", before, after);
  both("screens/cart/summary.png", before, after);
  both(markup, before, after);
  both("screens/home/footer.png", before, before);
  both("screens/cart/empty.png", after, after);
  both("screens/login.png", before, before);
  copyFileSync(after, join(work, "current", "screens/checkout.png"));
  copyFileSync(before, join(work, "baseline", "screens/legacy.png"));
  writeFileSync(join(work, "baseline", "screens/broken.png"), "not an image\n");
  // Enough changes that most sections start far below the view, where the
  // page asks for no picture until they come near.
  mkdirSync(join(work, "baseline/screens/list"));
  mkdirSync(join(work, "current/screens/list"));
  for (let k = 0; k < 20; ++k) both(`screens/list/item-${String(k).padStart(2, "0")}.png`, before, after);
  copyFileSync(before, join(work, "current", "screens/broken.png"));

  const out = execFileSync(tovarel, ["--dirs", "baseline", "current", "--html", "report", "--details"], {
    cwd: work,
    encoding: "utf8",
  });
  const lines = out.trim().split("\n").map((line) => JSON.parse(line));
  const reportDir = join(work, "report");
  const reportUrl = pathToFileURL(reportDir).href + "/";

  const browser = await chromium.launch({ executablePath: chromiumPath, args: ["--no-sandbox"] });
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  const consoleErrors = [];
  const outside = [];
  const dialogs = [];
  page.on("console", (message) => { if (message.type() === "error") consoleErrors.push(message.text()); });
  page.on("pageerror", (error) => consoleErrors.push(String(error)));
  page.on("dialog", async (dialog) => { dialogs.push(dialog.message()); await dialog.dismiss(); });
  page.on("request", (request) => {
    if (!request.url().startsWith(reportUrl) && !request.url().startsWith("data:")) outside.push(request.url());
  });
  await page.addInitScript(() => { window.__ran = []; window.alert = (text) => window.__ran.push(String(text)); });
  const started = Date.now();
  await page.goto(reportUrl + "index.html");
  console.log(`page loaded in ${Date.now() - started} ms`);

  // Counts and names are the run's.
  const counts = {};
  for (const line of lines) counts[line.status] = (counts[line.status] || 0) + 1;
  check((await page.textContent("#total")) === `${lines.length} files`, `the total is ${lines.length} files`);
  const summary = await page.textContent("#summary");
  check(/compared in \d+\.\d\d s/.test(summary) && !summary.includes("null"), `the run's time is shown (${summary.split("BASELINE")[0]})`);
  for (const status of ["differ", "new", "deleted", "failed", "match"]) {
    const text = await page.textContent(`#count-${status}`);
    check(text.trim().endsWith(` ${counts[status] || 0}`), `${status}: ${counts[status] || 0} shown (${text.trim()})`);
  }
  const names = await page.$$eval(".name", (nodes) => nodes.map((node) => node.textContent).sort());
  check(JSON.stringify(names) === JSON.stringify(lines.map((line) => line.path).sort()), "every file's name is shown, as its line has it");
  check(names.includes(markup), "the markup name is shown as text");
  const firstSections = await page.$$eval("#changes > .file", (nodes) => nodes.map((node) => node.dataset.status));
  const firstMatch = firstSections.indexOf("match");
  check(firstMatch === -1 && firstSections.length === lines.length - (counts.match || 0), "files that need a look come first; identical ones are folded");

  // Far sections' pictures are not asked for at first; every picture shown
  // loads once its section is scrolled to.
  const unasked = await page.evaluate(() => Array.from(document.images).filter((image) => !image.getAttribute("src")).length);
  check(unasked > 0, `pictures far below the view are not asked for yet (${unasked})`);
  const pictures = await page.evaluate(async () => {
    const shown = Array.from(document.images).filter((image) => image.offsetParent !== null);
    const broken = [];
    for (const image of shown) {
      image.scrollIntoView();
      for (let frame = 0; frame < 120 && !image.getAttribute("src"); ++frame)
        await new Promise((done) => requestAnimationFrame(done));
      if (!image.complete) await new Promise((done) => {
        image.addEventListener("load", done, { once: true });
        image.addEventListener("error", done, { once: true });
        setTimeout(done, 10000);
      });
      if (image.naturalWidth === 0) broken.push(image.getAttribute("src") || image.dataset.src);
    }
    window.scrollTo(0, 0);
    return { shown: shown.length, broken };
  });
  check(pictures.shown > 0 && pictures.broken.length === 0, `all ${pictures.shown} shown pictures loaded (${pictures.broken.join(", ")})`);

  // The views of the first differing file.
  const differ = page.locator("#changes > .file[data-status='differ']").first();
  await differ.locator("button[data-mode='swipe']").click();
  const swipeTop = differ.locator(".view-swipe .stack img").nth(1);
  const clipBefore = await swipeTop.evaluate((image) => image.style.clipPath);
  await differ.locator("input.swipe").fill("20");
  const clipAfter = await swipeTop.evaluate((image) => image.style.clipPath);
  check(clipBefore !== clipAfter && clipAfter.includes("80%"), `the swipe slider moves the cut (${clipBefore} -> ${clipAfter})`);
  check(await differ.locator(".view-side").isHidden(), "a view replaces the side-by-side one");

  await differ.locator("button[data-mode='overlay']").click();
  await differ.locator("input.opacity").fill("0");
  check((await differ.locator(".view-overlay .stack img").nth(1).evaluate((image) => image.style.opacity)) === "0", "the overlay's opacity follows its slider");

  await differ.locator("button[data-mode='toggle']").click();
  const secondBefore = await differ.locator(".view-toggle .stack img").nth(1).evaluate((image) => image.style.visibility);
  await differ.locator("button.flip").click();
  const secondAfter = await differ.locator(".view-toggle .stack img").nth(1).evaluate((image) => image.style.visibility);
  check(secondBefore === "hidden" && secondAfter === "visible", "the toggle flips from baseline to current");
  await differ.locator("button[data-mode='side']").click();

  // A region: zoomed, unsmoothed.
  await differ.locator("button.region").first().click();
  await page.waitForFunction(() => document.querySelector(".zoom:not([hidden]) img[data-scale]") !== null);
  const zoom = await page.evaluate(() => {
    const images = Array.from(document.querySelectorAll(".zoom:not([hidden]) img"));
    const image = images[0];
    return { scale: Number(image.dataset.scale), rendering: getComputedStyle(image).imageRendering, width: image.getBoundingClientRect().width, natural: image.naturalWidth,
      layers: images.length, aligned: images.every((each) => each.getBoundingClientRect().width === image.getBoundingClientRect().width && each.getBoundingClientRect().top === image.getBoundingClientRect().top) };
  });
  check(zoom.scale > 1 && zoom.width === zoom.natural * zoom.scale && zoom.rendering === "pixelated", `a region click zooms ${zoom.scale}x, pixelated (${zoom.rendering})`);
  check(zoom.layers === 2 && zoom.aligned, "the zoom shows the changed pixels' marks exactly over the dimmed current picture");

  // Filter by status.
  await page.locator("#count-differ input").uncheck();
  const hiddenDiffer = await page.$$eval("#changes > .file[data-status='differ']", (nodes) => nodes.every((node) => node.hidden));
  const shownNew = await page.$$eval("#changes > .file[data-status='new']", (nodes) => nodes.every((node) => !node.hidden));
  check(hiddenDiffer && shownNew, "unticking differ hides the differing files only");
  await page.locator("#count-differ input").check();

  // Keyboard: next and previous change, with a link to each.
  const order = await page.$$eval("#changes > .file", (nodes) => nodes.map((node) => node.id));
  await page.keyboard.press("j");
  const first = await page.evaluate(() => location.hash);
  await page.keyboard.press("j");
  const second = await page.evaluate(() => location.hash);
  await page.keyboard.press("k");
  const back = await page.evaluate(() => location.hash);
  check(first === `#${order[0]}` && second === `#${order[1]}` && back === first, `j and k walk the changes (${first} ${second} ${back})`);
  const linked = await browser.newPage();
  await linked.goto(reportUrl + "index.html" + second);
  check(await linked.locator(second).evaluate((node) => node.classList.contains("current")), "a file's link opens the page at that file");
  await linked.close();

  check(dialogs.length === 0 && (await page.evaluate(() => window.__ran.length)) === 0, "the markup name ran nothing");
  check((await page.locator("img[src='x']").count()) === 0, "no element was made from the markup name");
  check(consoleErrors.length === 0, `no console errors (${consoleErrors.join("; ")})`);
  check(outside.length === 0, `no requests outside the report folder (${outside.join(", ")})`);

  if (screenshot) {
    // The page as a reviewer first sees it.
    const fresh = await browser.newPage({ viewport: { width: 1280, height: 1000 } });
    await fresh.goto(reportUrl + "index.html");
    await fresh.evaluate(async () => {
      // The sections in view ask for their pictures after the first frame.
      for (let frame = 0; frame < 2; ++frame) await new Promise((done) => requestAnimationFrame(done));
      await Promise.all(Array.from(document.images).filter((image) => image.getAttribute("src") && !image.complete)
        .map((image) => new Promise((done) => {
          image.addEventListener("load", done, { once: true });
          image.addEventListener("error", done, { once: true });
        })));
    });
    await fresh.screenshot({ path: screenshot });
    console.log(`screenshot: ${screenshot}`);
  }
  await browser.close();
} finally {
  rmSync(work, { recursive: true, force: true });
}
if (failures.length > 0) {
  console.log(`${failures.length} check(s) failed`);
  process.exit(1);
}
console.log("all checks passed");
