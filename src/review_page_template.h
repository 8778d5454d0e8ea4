// The review page's markup, style and script; the run's data goes where
// kDataMarker stands.
#ifndef TOVAREL_SRC_REVIEW_PAGE_TEMPLATE_H
#define TOVAREL_SRC_REVIEW_PAGE_TEMPLATE_H

#include <string_view>

namespace tovarel {

// The marker is replaced by the run's JSON inside a script element that browsers don't execute;
// the page's own script then parses that element's text. It must occur once in the page, as only
// its first occurrence is replaced. The script counts files by status, lists matches by name and
// gives the others sections, ranked by `order`, so each status must be one listed there. Clicking
// a region scales the picture by a whole factor from 1 to 32 that fits the region plus 8 pixels
// each side: 24x24 in a 720x360 panel gives min(18, 9) = 9.
inline constexpr std::string_view kDataMarker = "@@TOVAREL_DATA@@";

// Everything is built by the script from the data, names with textContent.
// A picture is asked for only when its file's section nears the view, and
// sections far from it are not laid out, so a page of thousands of files
// opens at once.
inline constexpr std::string_view kReviewPage = R"PAGE(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Tovarel review</title>
<style>
:root { --differ: #c2185b; --new: #1565c0; --deleted: #6d4c41; --failed: #b71c1c; --match: #2e7d32; }
body { font: 14px/1.4 system-ui, sans-serif; margin: 0; color: #222; background: #fafafa; }
header { padding: 12px 20px; background: #fff; border-bottom: 1px solid #ddd; position: sticky; top: 0; z-index: 2; }
h1 { font-size: 18px; margin: 0 0 6px; }
h2 { font-size: 15px; margin: 0; display: flex; gap: 8px; align-items: baseline; flex-wrap: wrap; }
h2 a { color: inherit; white-space: pre-wrap; word-break: break-all; }
main { padding: 12px 20px; }
.counts { display: flex; gap: 8px; flex-wrap: wrap; margin: 6px 0; }
.counts label { border: 1px solid #ccc; border-radius: 12px; padding: 2px 10px; cursor: pointer; background: #fff; }
.badge { color: #fff; border-radius: 10px; padding: 0 8px; font-size: 12px; }
.status-differ { background: var(--differ); } .status-new { background: var(--new); }
.status-deleted { background: var(--deleted); } .status-failed { background: var(--failed); }
.status-match { background: var(--match); }
.file { background: #fff; border: 1px solid #ddd; border-radius: 6px; padding: 10px 12px; margin: 0 0 14px; }
/* Sections far from the view are neither laid out nor painted. */
#changes > .file { content-visibility: auto; contain-intrinsic-size: auto 640px; }
.file.current { outline: 3px solid #ffb300; }
.file[hidden], [hidden] { display: none !important; }
.modes { margin: 8px 0; display: flex; gap: 4px; flex-wrap: wrap; }
.modes button[aria-pressed="true"] { background: #333; color: #fff; }
.pictures { display: grid; grid-template-columns: repeat(auto-fit, minmax(260px, 1fr)); gap: 10px; }
figure { margin: 0; } figcaption { font-size: 12px; color: #555; }
img { max-width: 100%; height: auto; display: block; background: repeating-conic-gradient(#eee 0 25%, #fff 0 50%) 0 0 / 16px 16px; }
.stack { display: grid; max-width: 960px; }
.stack > img { grid-area: 1 / 1; }
.controls { display: flex; gap: 8px; align-items: center; margin: 6px 0; }
.regions { display: flex; gap: 4px; flex-wrap: wrap; margin: 6px 0; padding: 0; list-style: none; }
.regions button { font: 12px monospace; }
.zoom { width: 100%; max-width: 720px; height: 360px; overflow: auto; border: 1px solid #999; margin-top: 6px; background: #000; }
.zoom img { max-width: none; image-rendering: pixelated; }
/* The changed pixels: their marks over the current picture dimmed to a
   third of its contrast over a dark grey. */
.marked { display: grid; background: #3c3c3c; justify-items: start; }
.marked > img { grid-area: 1 / 1; background: none; }
.marked > img.dimmed { opacity: 0.333; }
.error { color: var(--failed); white-space: pre-wrap; }
code { background: #f1f1f1; padding: 2px 4px; white-space: pre-wrap; word-break: break-all; }
.muted { color: #666; }
details ul { columns: 3 320px; }
</style>
</head>
<body>
<header>
<h1>Tovarel review</h1>
<div id="summary"></div>
<div class="counts" id="filters"></div>
<p class="muted">Keys: <kbd>j</kbd>/<kbd>n</kbd> next change, <kbd>k</kbd>/<kbd>p</kbd> previous change.</p>
</header>
<main>
<div id="changes"></div>
<details id="identical"><summary></summary><ul id="identical-list"></ul></details>
</main>
<script type="application/json" id="tovarel-data">@@TOVAREL_DATA@@</script>
<script>
"use strict";
(function () {
  const data = JSON.parse(document.getElementById("tovarel-data").textContent);
  const order = ["differ", "new", "deleted", "failed", "match"];

  // Every text goes in as a text node: a name is never markup.
  function el(tag, attributes, ...children) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(attributes || {})) {
      if (key === "text") node.textContent = value;
      else if (key === "class") node.className = value;
      else node.setAttribute(key, value);
    }
    for (const child of children) if (child !== null && child !== undefined) node.append(child);
    return node;
  }
  // Pictures load lazily: a picture's address is given only when its
  // section nears the view, as even an image marked lazy costs the browser
  // a request when its address is set.
  function picture(src, alt) {
    return el("img", { "data-src": src, alt: alt, decoding: "async" });
  }
  function reveal(node) {
    for (const image of node.querySelectorAll("img[data-src]")) {
      image.src = image.dataset.src;
      image.removeAttribute("data-src");
    }
  }
  const nearView = new IntersectionObserver((entries) => {
    for (const entry of entries) if (entry.isIntersecting) {
      entry.target.dataset.revealed = "";
      reveal(entry.target);
      nearView.unobserve(entry.target);
    }
  }, { rootMargin: "100% 0px" });

  const counts = Object.fromEntries(order.map((status) => [status, 0]));
  data.files.forEach((file) => { counts[file.status] += 1; });
  const summary = document.getElementById("summary");
  summary.append(el("span", { id: "total", text: data.files.length + " files" }),
    ", compared in ", el("span", { id: "seconds", text: data.seconds.toFixed(2) + " s" }),
    data.skipped ? el("span", { class: "muted", text: "; " + data.skipped + " skipped (hidden or not images)" }) : "",
    el("br"), el("span", { class: "muted", text: "BASELINE " + data.baseline + "  CURRENT " + data.current }));

  // Filter by status: a box per status hides or shows its files.
  const shown = new Set(order);
  const filters = document.getElementById("filters");
  for (const status of order) {
    const box = el("input", { type: "checkbox", "data-status": status });
    box.checked = true;
    box.addEventListener("change", () => {
      if (box.checked) shown.add(status); else shown.delete(status);
      for (const node of document.querySelectorAll(".file[data-status='" + status + "']")) node.hidden = !box.checked;
      document.getElementById("identical").hidden = !shown.has("match");
    });
    filters.append(el("label", { id: "count-" + status }, box, " ",
      el("span", { class: "badge status-" + status, text: status }), " " + counts[status]));
  }

  function zoomTo(panel, shown, region) {
    const images = shown.tagName === "IMG" ? [shown] : Array.from(shown.querySelectorAll("img"));
    const image = images[0];
    const show = () => {
      const pad = 8;
      const scale = Math.max(1, Math.min(32, Math.floor(Math.min(
        panel.clientWidth / (region.width + 2 * pad), panel.clientHeight / (region.height + 2 * pad)))));
      for (const each of images) each.style.width = image.naturalWidth * scale + "px";
      image.dataset.scale = String(scale);
      panel.scrollLeft = Math.max(0, (region.x - pad) * scale);
      panel.scrollTop = Math.max(0, (region.y - pad) * scale);
    };
    panel.hidden = false;
    reveal(panel);
    if (image.complete && image.naturalWidth) show(); else image.addEventListener("load", show, { once: true });
  }

  function regionList(title, regions, panel, image) {
    if (!regions || regions.length === 0) return null;
    const list = el("ol", { class: "regions" });
    regions.forEach((region) => {
      const button = el("button", { type: "button", class: "region",
        text: region.x + "," + region.y + " " + region.width + "\u00d7" + region.height });
      button.addEventListener("click", () => zoomTo(panel, image, region));
      list.append(el("li", {}, button));
    });
    return el("div", {}, el("span", { class: "muted", text: title }), list);
  }

  // The changed pixels' marks over the current picture, dimmed.
  function marked(p) {
    const under = picture(p.current, "current, dimmed");
    under.className = "dimmed";
    return el("div", { class: "marked" }, under, picture(p.changed, "changed pixels"));
  }

  function views(file) {
    const p = file.pictures;
    const box = el("div");
    const modes = el("div", { class: "modes" });
    const panes = {};
    panes.side = el("div", { class: "pictures view-side" },
      el("figure", {}, picture(p.baseline, "baseline"), el("figcaption", { text: "baseline" })),
      el("figure", {}, picture(p.current, "current"), el("figcaption", { text: "current" })),
      p.difference ? el("figure", {}, picture(p.difference, "difference"), el("figcaption", { text: "difference" })) : null,
      p.changed ? el("figure", {}, marked(p), el("figcaption", { text: "changed pixels" })) : null);

    // The other views are made when first asked for: a page of many changes
    // opens with the side-by-side pictures only.
    const makers = {
      swipe() {
        const top = picture(p.baseline, "baseline");
        const swipe = el("input", { type: "range", min: "0", max: "100", value: "50", class: "swipe", "aria-label": "swipe" });
        const clip = () => { top.style.clipPath = "inset(0 " + (100 - swipe.value) + "% 0 0)"; };
        swipe.addEventListener("input", clip); clip();
        return el("div", { class: "view-swipe" },
          el("div", { class: "controls" }, "baseline", swipe, "current"),
          el("div", { class: "stack" }, picture(p.current, "current"), top));
      },
      overlay() {
        const top = picture(p.current, "current");
        const opacity = el("input", { type: "range", min: "0", max: "100", value: "50", class: "opacity", "aria-label": "opacity" });
        const fade = () => { top.style.opacity = String(opacity.value / 100); };
        opacity.addEventListener("input", fade); fade();
        return el("div", { class: "view-overlay" },
          el("div", { class: "controls" }, "current's opacity", opacity),
          el("div", { class: "stack" }, picture(p.baseline, "baseline"), top));
      },
      toggle() {
        const first = picture(p.baseline, "baseline");
        const second = picture(p.current, "current");
        second.style.visibility = "hidden";
        const flip = el("button", { type: "button", class: "flip", text: "showing baseline: flip" });
        flip.addEventListener("click", () => {
          const toCurrent = second.style.visibility === "hidden";
          second.style.visibility = toCurrent ? "visible" : "hidden";
          first.style.visibility = toCurrent ? "hidden" : "visible";
          flip.textContent = (toCurrent ? "showing current" : "showing baseline") + ": flip";
        });
        return el("div", { class: "view-toggle" }, el("div", { class: "controls" }, flip),
          el("div", { class: "stack" }, first, second));
      },
    };
    const stage = el("div", {}, panes.side);

    const names = { side: "side by side", swipe: "swipe", overlay: "overlay", toggle: "toggle" };
    for (const mode of Object.keys(names)) {
      const button = el("button", { type: "button", "data-mode": mode, "aria-pressed": String(mode === "side"), text: names[mode] });
      button.addEventListener("click", () => {
        if (!panes[mode]) { panes[mode] = makers[mode](); stage.append(panes[mode]); reveal(panes[mode]); }
        for (const [other, otherPane] of Object.entries(panes)) otherPane.hidden = other !== mode;
        for (const b of modes.children) b.setAttribute("aria-pressed", String(b === button));
      });
      modes.append(button);
    }
    box.append(modes, stage);

    const zoomed = p.changed ? marked(p) : picture(p.current, "zoomed");
    const panel = el("div", { class: "zoom" }, zoomed);
    panel.hidden = true;
    box.append(regionList("regions boxed in the difference image:", file.regions, panel, zoomed),
      regionList("groups of changed pixels (click to zoom):", file.changed_regions, panel, zoomed), panel);
    return box;
  }

  function section(file, index) {
    const node = el("section", { class: "file", id: "file-" + index, "data-status": file.status },
      el("h2", {}, el("span", { class: "badge status-" + file.status, text: file.status }),
        el("a", { href: "#file-" + index, class: "name", text: file.path })));
    if (file.status === "differ" && file.pictures.baseline && file.pictures.current) node.append(views(file));
    else {
      const figures = el("div", { class: "pictures" });
      for (const role of ["baseline", "current", "difference", "changed"])
        if (file.pictures[role]) figures.append(el("figure", {},
          role === "changed" && file.pictures.current ? marked(file.pictures) : picture(file.pictures[role], role),
          el("figcaption", { text: role })));
      node.append(figures);
    }
    if (file.different_pixels !== undefined)
      node.append(el("p", { class: "muted", text: file.different_pixels + " of " + file.total_pixels + " pixels differ" }));
    if (file.error) node.append(el("p", { class: "error", text: file.error }));
    for (const problem of file.problems || []) node.append(el("p", { class: "error", text: problem }));
    if (file.status === "deleted") node.append(el("p", { class: "muted", text: "only in BASELINE: --update-baseline keeps it; remove it by hand if it is gone for good" }));
    if (file.accept) node.append(el("p", {}, "accept: ", el("code", { class: "accept", text: file.accept })));
    nearView.observe(node);
    return node;
  }

  const changes = document.getElementById("changes");
  const identical = document.getElementById("identical-list");
  const ranked = data.files.map((file, index) => [file, index])
    .sort((a, b) => order.indexOf(a[0].status) - order.indexOf(b[0].status) || a[1] - b[1]);
  for (const [file, index] of ranked) {
    if (file.status === "match") {
      identical.append(el("li", { class: "file", id: "file-" + index, "data-status": "match" },
        el("a", { href: file.pictures.current || "#file-" + index, class: "name", text: file.path })));
    } else changes.append(section(file, index));
  }
  document.querySelector("#identical summary").textContent = counts.match + " identical files";

  // Keyboard: the next or previous change among those shown.
  function go(step) {
    const all = Array.from(changes.querySelectorAll(".file")).filter((node) => !node.hidden);
    if (all.length === 0) return;
    const now = all.findIndex((node) => node.classList.contains("current"));
    const next = all[now < 0 ? (step > 0 ? 0 : all.length - 1) : Math.min(all.length - 1, Math.max(0, now + step))];
    for (const node of changes.querySelectorAll(".file.current")) node.classList.remove("current");
    next.classList.add("current");
    history.replaceState(null, "", "#" + next.id);
    next.scrollIntoView({ block: "start" });
  }
  document.addEventListener("keydown", (event) => {
    const typing = event.target instanceof HTMLTextAreaElement ||
      (event.target instanceof HTMLInputElement && !["checkbox", "range", "button"].includes(event.target.type));
    if (typing || event.ctrlKey || event.metaKey || event.altKey) return;
    if (event.key === "j" || event.key === "n") go(1);
    else if (event.key === "k" || event.key === "p") go(-1);
  });
  function follow() {
    const target = location.hash ? document.getElementById(location.hash.slice(1)) : null;
    if (!target) return;
    if (target.dataset.status === "match") document.getElementById("identical").open = true;
    for (const node of document.querySelectorAll(".file.current")) node.classList.remove("current");
    target.classList.add("current");
    target.scrollIntoView({ block: "start" });
  }
  window.addEventListener("hashchange", follow);
  follow();
})();
</script>
</body>
</html>
)PAGE";

} // namespace tovarel

#endif
