// Sentrova's page: the fleet of one sentrova-server, from its API only.
// Login is the browser's basic auth of the server; every URL is built from
// location.origin (a page opened with credentials in its URL cannot fetch
// relative ones).
"use strict";

const ORIGIN = location.origin;
const ROLES = { viewer: 1, operator: 2, admin: 3 };
const ROW_HEIGHT = 32;
const OVERSCAN = 8;
const STATES = ["OK", "Stale", "Unreachable", "Bad reply", "Resets off", "Not triggered",
  "Maintenance", "Maintenance overdue", "Waiting"];
const KINDS = ["resets_rose", "contact_lost", "contact_back", "triggers_stopped", "triggers_back",
  "stop_resets_on", "stop_resets_off", "settings_changed", "counters_fell", "maintenance_started",
  "maintenance_ended", "maintenance_overdue", "device_reset"];

const $ = (id) => document.getElementById(id);
const el = (tag, attrs, ...kids) => {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (k === "class") e.className = v; else if (k === "text") e.textContent = v; else e.setAttribute(k, v);
  }
  for (const k of kids) e.append(k);
  return e;
};
const svg = (tag, attrs) => {
  const e = document.createElementNS("http://www.w3.org/2000/svg", tag);
  for (const [k, v] of Object.entries(attrs || {})) e.setAttribute(k, v);
  return e;
};

let role = 0;
let fleet = [];          // the server's rows
let shown = [];          // filtered and sorted
let periodMs = 10000;
let lastEventId = null;
let sortKey = "name";
let sortDir = 1;
let selected = null;     // name of the watchdog in the detail panel
let lastLog = null;
const failures = new Set();

// ---- talking to the server ---------------------------------------------------------

class ApiError extends Error {
  constructor(status, text) { super(text); this.status = status; }
}

async function api(path, method, body) {
  const init = { method: method || "GET", credentials: "same-origin", cache: "no-store", headers: {} };
  if (body !== undefined) {
    init.headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(body);
  }
  let r;
  try {
    r = await fetch(ORIGIN + path, init);
  } catch (e) {
    lost("fetch", true);
    throw new ApiError(0, "the server cannot be reached");
  }
  lost("fetch", false);
  const text = await r.text();
  let json = null;
  try { json = text ? JSON.parse(text) : null; } catch (e) { json = null; }
  if (!r.ok) throw new ApiError(r.status, (json && json.error) || text || ("HTTP " + r.status));
  return json;
}

function lost(what, on) {
  if (on) failures.add(what); else failures.delete(what);
  $("lost").hidden = failures.size === 0;
}

const enc = encodeURIComponent;

// ---- formatting ---------------------------------------------------------------------

function duration(ms) {
  if (ms === null || ms === undefined) return "";
  let s = Math.floor(ms / 1000);
  if (s < 60) return (ms < 10000 ? (ms / 1000).toFixed(1) : s) + " s";
  const d = Math.floor(s / 86400); s -= d * 86400;
  const h = Math.floor(s / 3600); s -= h * 3600;
  const m = Math.floor(s / 60); s -= m * 60;
  if (d) return d + " d " + h + " h";
  if (h) return h + " h " + m + " min";
  return m + " min " + s + " s";
}
const localTime = (ms) => new Date(ms).toLocaleString(undefined, { dateStyle: "short", timeStyle: "medium" });
const stateClass = (s) => "dot s-" + String(s || "Waiting").replace(/ /g, "-");

// ---- the fleet -----------------------------------------------------------------------

const COLUMNS = [
  { key: "state", title: "State", width: "13em", get: (w) => w.state_text || w.state, sort: (w) => STATES.indexOf(w.state) },
  { key: "name", title: "Name", width: "12em", get: (w) => w.name },
  { key: "address", title: "Address", width: "11em", get: (w) => w.address },
  { key: "resets", title: "Resets", width: "5em", num: true, get: (w) => w.values ? w.values.resets : "" },
  { key: "triggers", title: "Triggers", width: "6em", num: true, get: (w) => w.values ? w.values.triggers : "" },
  { key: "last_trigger", title: "Last trigger", width: "7em", num: true,
    get: (w) => w.values ? duration(w.values.last_trigger_time) : "", sort: (w) => w.values ? w.values.last_trigger_time : -1 },
  { key: "run_time", title: "Run time", width: "7em", num: true,
    get: (w) => w.values ? duration(w.values.run_time * 1000) : "", sort: (w) => w.values ? w.values.run_time : -1 },
  { key: "age", title: "Last reply", width: "7em", num: true,
    get: (w) => w.last_reply_age_ms === null || w.last_reply_age_ms === undefined ? "never" : duration(w.last_reply_age_ms) + " ago",
    sort: (w) => w.last_reply_age_ms === null || w.last_reply_age_ms === undefined ? Infinity : w.last_reply_age_ms },
];

function buildHead() {
  const head = $("fleet-head");
  const cols = el("colgroup");
  for (const c of COLUMNS) {
    const col = el("col");
    col.style.width = c.width;
    cols.append(col);
    const b = el("button", { type: "button", text: c.title });
    b.addEventListener("click", () => {
      if (sortKey === c.key) sortDir = -sortDir; else { sortKey = c.key; sortDir = 1; }
      refreshShown();
    });
    head.append(el("th", { scope: "col", class: c.num ? "num" : "", "data-key": c.key }, b));
  }
  $("fleet").prepend(cols);
  updateSortMarks();
}

function updateSortMarks() {
  for (const th of $("fleet-head").children) {
    if (th.dataset.key === sortKey) th.setAttribute("aria-sort", sortDir > 0 ? "ascending" : "descending");
    else th.removeAttribute("aria-sort");
  }
}

function refreshShown() {
  const f = $("filter").value.trim().toLowerCase();
  shown = f ? fleet.filter((w) => w.name.toLowerCase().includes(f) || w.address.toLowerCase().includes(f)) : fleet.slice();
  const c = COLUMNS.find((x) => x.key === sortKey);
  const key = c.sort || c.get;
  shown.sort((a, b) => {
    const x = key(a), y = key(b);
    const r = typeof x === "number" && typeof y === "number" ? x - y
      : String(x).localeCompare(String(y), undefined, { numeric: true });
    return r * sortDir || a.name.localeCompare(b.name, undefined, { numeric: true });
  });
  updateSortMarks();
  summary();
  drawRows(true);
  if (selected) showDetail(selected, false);
}

function summary() {
  const counts = new Map();
  for (const w of fleet) counts.set(w.state, (counts.get(w.state) || 0) + 1);
  const s = $("summary");
  s.textContent = "";
  const filtered = shown.length !== fleet.length ? ` (${shown.length} shown)` : "";
  s.append(el("span", { class: "n", text: `${fleet.length} watchdogs${filtered}:` }), " ");
  for (const st of STATES) {
    if (!counts.get(st)) continue;
    s.append(el("span", { class: "n" }, el("span", { class: stateClass(st), "aria-hidden": "true" }), `${st} ${counts.get(st)}`), " ");
  }
}

let drawn = { from: -1, to: -1 };
function drawRows(force) {
  const box = $("fleet-box");
  const body = $("fleet-body");
  const headH = $("fleet-head").getBoundingClientRect().height || 0;
  const first = Math.max(0, Math.floor((box.scrollTop - headH) / ROW_HEIGHT) - OVERSCAN);
  const count = Math.ceil(box.clientHeight / ROW_HEIGHT) + 2 * OVERSCAN;
  const last = Math.min(shown.length, first + count);
  if (!force && first === drawn.from && last === drawn.to) return;
  drawn = { from: first, to: last };
  const frag = document.createDocumentFragment();
  const spacer = (h) => {
    const tr = el("tr", { class: "spacer", "aria-hidden": "true" }, el("td", { colspan: COLUMNS.length }));
    tr.style.height = h + "px";
    return tr;
  };
  if (first > 0) frag.append(spacer(first * ROW_HEIGHT));
  for (let i = first; i < last; ++i) frag.append(row(shown[i], i));
  if (last < shown.length) frag.append(spacer((shown.length - last) * ROW_HEIGHT));
  body.replaceChildren(frag);
}

function row(w, i) {
  const tr = el("tr", { class: "row" + (w.name === selected ? " sel" : ""), "aria-rowindex": i + 2 });
  for (const c of COLUMNS) {
    const td = el("td", { class: c.num ? "num" : "" });
    if (c.key === "state") {
      td.append(el("span", { class: stateClass(w.state), "aria-hidden": "true" }), c.get(w));
      td.dataset.state = w.state;
    } else if (c.key === "name") {
      td.className = "name";
      const b = el("button", { type: "button", text: w.name, title: "Details of " + w.name });
      b.addEventListener("click", () => showDetail(w.name, true));
      td.append(b);
    } else {
      td.textContent = c.get(w);
    }
    tr.append(td);
  }
  tr.addEventListener("click", (e) => { if (e.target.tagName !== "BUTTON") showDetail(w.name, true); });
  return tr;
}

let loading = false;
async function loadFleet() {
  if (loading) return;  // a slow read is not stacked on
  loading = true;
  try {
    const f = await api("/api/v1/fleet");
    fleet = f.watchdogs;
    periodMs = f.period_ms || periodMs;
    if (lastEventId === null) { lastEventId = f.last_event_id; openStream(); }
    refreshShown();
    fillWatchdogLists();
  } catch (e) {
    if (e.status) $("summary").textContent = "The fleet could not be read: " + e.message;
  } finally {
    loading = false;
  }
}

let refetchTimer = null;
function refetchSoon() {
  if (refetchTimer) return;
  // At most one read of the fleet a second however many events come (10 000
  // rows are a few MiB).
  refetchTimer = setTimeout(() => { refetchTimer = null; loadFleet(); }, 1000);
}

let stream = null;
function openStream() {
  const since = lastEventId === null ? "" : "?since=" + enc(lastEventId);
  stream = new EventSource(ORIGIN + "/api/v1/events/stream" + since, { withCredentials: true });
  stream.onopen = () => lost("stream", false);
  stream.onmessage = (m) => {
    lost("stream", false);
    if (m.lastEventId) lastEventId = m.lastEventId;
    refetchSoon();
    if (!$("view-events").hidden) loadEvents();
  };
  stream.onerror = () => {
    lost("stream", true);
    if (stream.readyState === EventSource.CLOSED) {
      // The browser gives up on some errors: open it again from the last id.
      stream = null;
      setTimeout(openStream, 3000);
    }
  };
}

let knownNames = "";
function fillWatchdogLists() {
  const names = fleet.map((w) => w.name);
  const key = names.join("\n");
  if (key === knownNames) return;
  knownNames = key;
  for (const id of ["ev-watchdog", "hi-watchdog"]) {
    const s = $(id);
    const keep = s.value;
    s.replaceChildren(s.options[0]);
    for (const n of names) s.append(el("option", { value: n, text: n }));
    s.value = keep;
  }
  const m = $("mt-watchdogs");
  const chosen = new Set(Array.from(m.selectedOptions, (o) => o.value));
  m.replaceChildren(...names.map((n) => { const o = el("option", { value: n, text: n }); o.selected = chosen.has(n); return o; }));
}

// ---- one watchdog ----------------------------------------------------------------------

function showDetail(name, focus) {
  const w = fleet.find((x) => x.name === name);
  if (!w) { $("detail").hidden = true; selected = null; return; }
  const changed = selected !== name;
  selected = name;
  $("detail").hidden = false;
  $("detail-title").textContent = w.name;
  const dl = $("detail-values");
  dl.textContent = "";
  const add = (k, v) => dl.append(el("dt", { text: k }), el("dd", { text: v === undefined || v === null ? "" : String(v) }));
  add("State", w.state_text);
  add("Address", w.address);
  if (w.values) {
    const v = w.values;
    add("Comm port", v.comm_port);
    add("Resets", v.resets);
    add("Triggers", v.triggers);
    add("Last trigger", duration(v.last_trigger_time));
    add("Run time", duration(v.run_time * 1000));
    add("Trigger time", duration(v.trigger_time));
    add("Reset time", duration(v.reset_time));
    add("Beeping", v.beeping ? "on" : "off");
    add("Stop resets", v.stop_resets ? "on" : "off");
    add("Log entries", v.log_entries);
  }
  add("Last reply", COLUMNS[7].get(w));
  if (w.error) add("Error", w.error);
  if (w.maintenance) add("Maintenance", `${w.maintenance.by}: ${w.maintenance.reason || ""} (until ${localTime(w.maintenance.planned_end_unix_ms)})`);
  if (changed) { $("detail-result").textContent = ""; $("detail-log").hidden = true; lastLog = null; }
  drawRows(true);
  if (focus) { $("detail").scrollIntoView({ block: "nearest" }); $("detail-close").focus({ preventScroll: true }); }
}

function result(id, text, bad) {
  $(id).textContent = text;
  $(id).classList.toggle("err", !!bad);
}

async function action(name, path, question) {
  if (question && !confirm(question)) return null;
  result("detail-result", "Asking " + name + "…");
  try {
    const r = await api("/api/v1/watchdogs/" + enc(name) + "/" + path, "POST", {});
    return r;
  } catch (e) {
    result("detail-result", `${name}: ${e.message} (${e.status || "no answer"})`, true);
    return null;
  }
}

function wireDetail() {
  $("detail-close").addEventListener("click", () => { selected = null; $("detail").hidden = true; drawRows(true); });
  $("act-status").addEventListener("click", async () => {
    const n = selected, r = await action(n, "status");
    if (r) { result("detail-result", n + " now: " + Object.entries(r.status).map(([k, v]) => k + " " + v).join(", ")); refetchSoon(); }
  });
  $("act-log").addEventListener("click", async () => {
    const n = selected, r = await action(n, "log");
    if (!r) return;
    lastLog = { name: n, entries: r.entries };
    result("detail-result", `${n}: ${r.entries.length} entries in the reset log`);
    $("log-body").replaceChildren(...r.entries.map((e) => el("tr", {},
      el("td", { text: e.entry }), el("td", { text: e.counter }), el("td", { text: duration(e.run_time * 1000) }), el("td", { text: e.date }))));
    $("detail-log").hidden = false;
  });
  $("act-csv").addEventListener("click", () => {
    if (!lastLog) return;
    const q = (s) => '"' + String(s).replace(/"/g, '""') + '"';
    const lines = ["entry,counter,run_time,date"].concat(lastLog.entries.map((e) => [e.entry, e.counter, e.run_time, q(e.date)].join(",")));
    const url = URL.createObjectURL(new Blob([lines.join("\r\n") + "\r\n"], { type: "text/csv" }));
    const a = el("a", { href: url, download: lastLog.name.replace(/[^A-Za-z0-9_-]+/g, "_") + "-reset-log.csv" });
    document.body.append(a); a.click(); a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 10000);
  });
  $("act-reset").addEventListener("click", async () => {
    const n = selected, r = await action(n, "reset", `Reset the host of watchdog "${n}" now? The host goes down.`);
    if (r) { result("detail-result", n + ": the device took the reset"); refetchSoon(); }
  });
  $("act-clear").addEventListener("click", async () => {
    const n = selected, r = await action(n, "clear-counters", `Clear the resets and triggers counters of watchdog "${n}"?`);
    if (r) { result("detail-result", n + ": counters cleared"); refetchSoon(); }
  });
}

// ---- events ----------------------------------------------------------------------------

async function loadEvents() {
  const q = ["limit=1000"];
  if ($("ev-watchdog").value) q.push("watchdog=" + enc($("ev-watchdog").value));
  if ($("ev-kind").value) q.push("kind=" + enc($("ev-kind").value));
  try {
    const r = await api("/api/v1/events?" + q.join("&"));
    const ev = r.events.slice().reverse();
    $("ev-note").textContent = `${ev.length} events, newest first` + (r.more ? "; older ones match too (narrow the filter)" : "");
    $("ev-body").replaceChildren(...ev.map((e) => el("tr", {},
      el("td", { text: localTime(e.unix_ms) }), el("td", { text: e.watchdog || "" }),
      el("td", { text: e.event || "" }), el("td", { text: e.text || "" }))));
  } catch (e) {
    $("ev-note").textContent = "The events could not be read: " + e.message;
  }
}

// ---- history ---------------------------------------------------------------------------

async function loadHistory() {
  const days = Number($("hi-days").value);
  try {
    const rows = await api("/api/v1/history?days=" + days);
    const perDay = new Map();
    for (let i = days - 1; i >= 0; --i) {
      const d = new Date(); d.setHours(12, 0, 0, 0); d.setDate(d.getDate() - i);
      const key = d.getFullYear() + "-" + String(d.getMonth() + 1).padStart(2, "0") + "-" + String(d.getDate()).padStart(2, "0");
      perDay.set(key, 0);
    }
    let total = 0;
    const reset = new Set(rows.filter((r) => r.resets).map((r) => r.address)).size;
    for (const r of rows) { perDay.set(r.day, (perDay.get(r.day) || 0) + r.resets); total += r.resets; }
    $("hi-total").textContent = `${total} reset${total === 1 ? "" : "s"} in ${days} day${days > 1 ? "s" : ""}, ${reset} watchdog${reset === 1 ? "" : "s"} reset`;
    drawBars(Array.from(perDay.entries()).sort());
  } catch (e) {
    $("hi-total").textContent = "The history could not be read: " + e.message;
  }
  loadTimeline();
}

function drawBars(days) {
  const W = 800, H = 180, pad = 28;
  const max = Math.max(1, ...days.map((d) => d[1]));
  const s = svg("svg", { viewBox: `0 0 ${W} ${H}`, role: "img", "aria-label": "Resets per day: " + days.map((d) => d[0] + " " + d[1]).join(", ") });
  const bw = (W - pad) / days.length;
  s.append(svg("line", { x1: pad, y1: H - 20, x2: W, y2: H - 20, class: "axis" }));
  const t = svg("text", { x: 2, y: 12 }); t.textContent = String(max); s.append(t);
  days.forEach(([day, n], i) => {
    const h = (H - 40) * n / max;
    const r = svg("rect", { x: pad + i * bw + bw * 0.1, y: H - 20 - h, width: Math.max(1, bw * 0.8), height: h, class: "barr" });
    const title = svg("title"); title.textContent = `${day}: ${n} resets`; r.append(title);
    s.append(r);
    const every = Math.ceil(days.length / 10);
    if (i % every === 0) { const l = svg("text", { x: pad + i * bw, y: H - 5 }); l.textContent = day.slice(5); s.append(l); }
    if (n && days.length <= 31) { const l = svg("text", { x: pad + i * bw + bw * 0.3, y: H - 24 - h }); l.textContent = String(n); s.append(l); }
  });
  $("hi-bars").replaceChildren(s);
}

const SPAN_OF = { contact_lost: [0, "contact_back"], stop_resets_on: [1, "stop_resets_off"],
  triggers_stopped: [2, "triggers_back"], maintenance_started: [3, "maintenance_ended"] };

async function loadTimeline() {
  const name = $("hi-watchdog").value;
  $("hi-line-title").textContent = name ? "Time line of " + name : "Time line (choose a watchdog)";
  if (!name) { $("hi-line").replaceChildren(); return; }
  const days = Number($("hi-days").value);
  const now = Date.now(), from = now - days * 86400000;
  let events = [];
  try {
    let since = null;
    for (let page = 0; page < 100; ++page) {  // 10000 events a page; a hundred pages is far past any journal's days
      const q = since === null ? `since_time=${from}` : `since=${since}`;
      const r = await api(`/api/v1/events?limit=10000&watchdog=${enc(name)}&${q}`);
      events = events.concat(r.events);
      if (!r.more || !r.events.length) break;
      since = r.last_id;
    }
  } catch (e) {
    $("hi-line").textContent = "The events could not be read: " + e.message;
    return;
  }
  const W = 800, H = 110, pad = 10;
  const x = (ms) => pad + (W - 2 * pad) * (Math.min(now, Math.max(from, ms)) - from) / (now - from);
  const s = svg("svg", { viewBox: `0 0 ${W} ${H}`, role: "img", "aria-label": `Time line of ${name}: ${events.length} events` });
  s.append(svg("line", { x1: pad, y1: H - 20, x2: W - pad, y2: H - 20, class: "axis" }));
  const open = {};
  const span = (k, a, b, text) => {
    const r = svg("rect", { x: x(a), y: 10 + k * 16, width: Math.max(2, x(b) - x(a)), height: 12, class: "sp-" + k });
    const t = svg("title"); t.textContent = text; r.append(t); s.append(r);
  };
  for (const e of events) {
    if (SPAN_OF[e.event]) open[SPAN_OF[e.event][1]] = { k: SPAN_OF[e.event][0], at: e.unix_ms, text: e.text };
    else if (open[e.event]) { const o = open[e.event]; span(o.k, o.at, e.unix_ms, o.text); delete open[e.event]; }
    if (e.event === "resets_rose" || e.event === "device_reset") {
      const m = svg("line", { x1: x(e.unix_ms), y1: 6, x2: x(e.unix_ms), y2: H - 20, class: "mark" });
      const t = svg("title"); t.textContent = localTime(e.unix_ms) + ": " + (e.text || e.event); m.append(t); s.append(m);
    }
  }
  for (const o of Object.values(open)) span(o.k, o.at, now, o.text + " (still)");
  for (let i = 0; i <= 4; ++i) {
    const ms = from + (now - from) * i / 4;
    const l = svg("text", { x: Math.min(W - 90, x(ms)), y: H - 5 });
    l.textContent = days > 1 ? new Date(ms).toLocaleDateString() : new Date(ms).toLocaleTimeString();
    s.append(l);
  }
  $("hi-line").replaceChildren(s);
}

// ---- maintenances ------------------------------------------------------------------------

async function loadMaintenances() {
  try {
    const r = await api("/api/v1/maintenances");
    $("mt-body").replaceChildren(...r.maintenances.map((m) => {
      const names = (m.watchdogs || []).map((w) => typeof w === "string" ? w : w.name).join(", ");
      const start = m.start_unix_ms || m.next_start_unix_ms;
      const end = m.planned_end_unix_ms ? localTime(m.planned_end_unix_ms) : m.seconds ? duration(m.seconds * 1000) : "";
      const cell = el("td");
      if (role >= ROLES.operator && m.state !== "ended" && m.state !== "held_elsewhere") {
        const b = el("button", { type: "button", text: m.state === "scheduled" ? "Cancel" : "End",
          "aria-label": (m.state === "scheduled" ? "Cancel" : "End") + " the maintenance of " + names });
        b.addEventListener("click", () => endMaintenance(m.id));
        cell.append(b);
      }
      return el("tr", {}, el("td", { text: m.state + (m.every ? " (" + m.every + ")" : "") }), el("td", { text: names }),
        el("td", { text: m.by || m.user || "" }), el("td", { text: m.reason || "" }),
        el("td", { text: start ? localTime(start) : "" }), el("td", { text: end }), cell);
    }));
    if (!r.maintenances.length) $("mt-body").append(el("tr", {}, el("td", { colspan: 7, text: "No maintenance." })));
  } catch (e) {
    result("mt-result", "The maintenances could not be read: " + e.message, true);
  }
}

async function endMaintenance(id) {
  try {
    const r = await api("/api/v1/maintenances/" + enc(id), "DELETE");
    result("mt-result", "Maintenance " + r.state + ".");
  } catch (e) {
    result("mt-result", e.message, true);
  }
  loadMaintenances();
  refetchSoon();
}

function wireMaintenance() {
  const days = $("mt-days");
  for (const d of ["mon", "tue", "wed", "thu", "fri", "sat", "sun"])
    days.append(el("label", {}, el("input", { type: "checkbox", value: d }), " " + d));
  $("mt-every").addEventListener("change", () => { days.hidden = $("mt-every").value !== "weekly"; });
  $("mt-form").addEventListener("submit", async (ev) => {
    ev.preventDefault();
    const body = { watchdogs: Array.from($("mt-watchdogs").selectedOptions, (o) => o.value) };
    if (!body.watchdogs.length) { result("mt-result", "Choose at least one watchdog.", true); return; }
    const mode = document.querySelector('input[name="mt-end"]:checked').value;
    body[mode] = $("mt-end-value").value.trim();
    if ($("mt-at").value.trim()) body.at = $("mt-at").value.trim();
    const every = $("mt-every").value;
    if (every === "daily") body.every = "daily";
    if (every === "weekly") {
      const chosen = Array.from(days.querySelectorAll("input:checked"), (i) => i.value);
      if (!chosen.length) { result("mt-result", "Choose the days of the week.", true); return; }
      body.every = "weekly:" + chosen.join(",");
    }
    if ($("mt-reason").value.trim()) body.reason = $("mt-reason").value.trim();
    result("mt-result", "Starting…");
    try {
      const r = await api("/api/v1/maintenances", "POST", body);
      result("mt-result", `Maintenance ${r.state} for ${body.watchdogs.join(", ")}.`);
    } catch (e) {
      result("mt-result", e.message, true);
    }
    loadMaintenances();
    refetchSoon();
  });
}

// ---- tabs and start ------------------------------------------------------------------------

const VIEWS = { fleet: () => drawRows(true), events: loadEvents, history: loadHistory, maintenance: loadMaintenances };

function showView(name) {
  for (const v of Object.keys(VIEWS)) {
    $("tab-" + v).setAttribute("aria-selected", String(v === name));
    $("tab-" + v).tabIndex = v === name ? 0 : -1;
    $("view-" + v).hidden = v !== name;
  }
  VIEWS[name]();
}

function wireTabs() {
  const names = Object.keys(VIEWS);
  names.forEach((v, i) => {
    const t = $("tab-" + v);
    t.addEventListener("click", () => showView(v));
    t.addEventListener("keydown", (e) => {
      const step = e.key === "ArrowRight" ? 1 : e.key === "ArrowLeft" ? -1 : 0;
      if (!step) return;
      const next = names[(i + step + names.length) % names.length];
      showView(next);
      $("tab-" + next).focus();
    });
  });
}

async function start() {
  buildHead();
  wireTabs();
  wireDetail();
  wireMaintenance();
  for (const k of KINDS) $("ev-kind").append(el("option", { value: k, text: k }));
  $("ev-watchdog").addEventListener("change", loadEvents);
  $("ev-kind").addEventListener("change", loadEvents);
  $("ev-refresh").addEventListener("click", loadEvents);
  $("hi-days").addEventListener("change", loadHistory);
  $("hi-watchdog").addEventListener("change", loadTimeline);
  $("filter").addEventListener("input", refreshShown);
  let frame = 0;
  $("fleet-box").addEventListener("scroll", () => {
    if (!frame) frame = requestAnimationFrame(() => { frame = 0; drawRows(false); });
  }, { passive: true });
  addEventListener("resize", () => drawRows(true));
  try {
    const me = await api("/api/v1/me");
    role = ROLES[me.role] || 0;
    $("who").textContent = (me.user || "anonymous") + " (" + me.role + ")";
  } catch (e) {
    $("who").textContent = "not signed in: " + e.message;
  }
  // What the role may not do is not offered (the server refuses it anyway).
  for (const e of document.querySelectorAll("[data-role]")) if (role < ROLES[e.dataset.role]) e.remove();
  if (role < ROLES.operator) $("detail-actions").remove();
  await loadFleet();
  document.body.dataset.ready = "1";
  // For docs/BENCHMARKS.md: when the first rows were on screen.
  requestAnimationFrame(() => performance.mark("sentrova-fleet-drawn"));
  // Ages move without events: read the fleet every period anyway.
  setInterval(loadFleet, Math.max(1000, periodMs));
}

start();
