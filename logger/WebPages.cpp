/*
 * Builds the two HTML pages and holds the style sheet and script they load. Both pages come from
 * Page: an empty body with a noscript text, a link to /static/fleet.css, a deferred
 * /static/fleet.js, and the chosen language's texts as a JSON data block. The script reads that
 * block and the body's data-page and data-name attributes, then builds the whole page with DOM
 * calls. It keeps the page current by polling the /api/v1 endpoints. The class names and element
 * ids the script sets are the ones the style sheet targets.
 */
#include "logger/WebPages.h"

#include "logger/StateJson.h"

namespace logger {

namespace {

// The language's texts as JSON that may stand inside a <script> element:
// "<" never appears as itself, so no "</script>" can end it early.
std::string TextsJson(const WebLanguage& language) {
    // The object's first member is "lang", followed by each key and text of language.page in
    // iteration order; the script reads them as T.KEY.
    std::string json = "{\"lang\":\"" + language.code + "\"";
    for (const auto& [key, text] : language.page) json += "," + JsonString(key) + ":" + JsonString(text);
    json += "}";
    std::string safe;
    for (char c : json) {
        if (c == '<')
            safe += "\\u003c";
        else
            safe += c;
    }
    return safe;
}

// HTML escaping for element text and double-quoted attribute values. Single quotes pass through
// unchanged; every attribute Page writes uses double quotes.
std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// title is escaped for the title element and name for the data-name attribute. The controller
// page's script reads that attribute back as the controller to ask the API about.
std::string Page(const WebLanguage& language, const std::string& title, const std::string& kind,
                 const std::string& name) {
    // kind goes in unescaped; FleetPage and ControllerPage pass only "fleet" or "controller". The
    // script is deferred, so it runs once the body and its data attributes have been parsed. Until
    // then the noscript text is the page's only content.
    return "<!DOCTYPE html>\n<html lang=\"" + language.code +
           "\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
           Escape(title) +
           "</title>\n<link rel=\"stylesheet\" href=\"/static/fleet.css\">\n"
           "<script id=\"texts\" type=\"application/json\">" +
           TextsJson(language) +
           "</script>\n<script src=\"/static/fleet.js\" defer></script>\n</head>\n<body data-page=\"" + kind +
           "\" data-name=\"" + Escape(name) + "\">\n<noscript>" + Escape(language.Get("WEB_NEEDS_SCRIPT")) +
           "</noscript>\n</body>\n</html>\n";
}

}  // namespace

std::string FleetPage(const WebLanguage& language) {
    // The fleet page names no controller, so data-name is empty.
    return Page(language, language.Get("WEB_TITLE"), "fleet", "");
}

std::string ControllerPage(const WebLanguage& language, const std::string& name) {
    // The title puts the controller first, as the name, " - ", then the WEB_TITLE text.
    return Page(language, name + " - " + language.Get("WEB_TITLE"), "controller", name);
}

// Tile borders follow the classes the script sets: green by default, then alarm, offline and lost.
// .alarmText appears in two rules, and the later one wins, so alarm texts get the warning colour
// and lost texts the red one. The canvas is stretched to full width while the script draws into a
// 1440 by 260 buffer, so the chart scales horizontally.
const char* const kFleetStyle = R"CSS(
:root { --ok: #1b7f3b; --bad: #b3261e; --warn: #9a6700; --muted: #5f6368; --line: #d0d7de; }
* { box-sizing: border-box; }
body { margin: 0; font: 14px/1.4 "Liberation Sans", "DejaVu Sans", Arial, sans-serif; color: #1f2328;
       background: #f6f8fa; }
header { display: flex; flex-wrap: wrap; align-items: center; gap: 8px 16px; padding: 10px 16px;
         background: #fff; border-bottom: 1px solid var(--line); position: sticky; top: 0; z-index: 1; }
header h1 { font-size: 18px; margin: 0 16px 0 0; }
header label { display: inline-flex; align-items: center; gap: 4px; }
header input[type=search] { width: 12em; }
#shown { color: var(--muted); }
#stale { color: #fff; background: var(--bad); padding: 2px 8px; border-radius: 4px; }
#stale[hidden] { display: none; }
main { padding: 12px 16px; }
.tiles { display: grid; grid-template-columns: repeat(auto-fill, minmax(250px, 1fr)); gap: 10px; }
.tile { background: #fff; border: 1px solid var(--line); border-left: 6px solid var(--ok); border-radius: 6px;
        padding: 8px 10px; min-width: 0; }
.tile.alarm { border-left-color: var(--warn); }
.tile.offline { border-left-color: var(--muted); background: #f0f0f0; }
.tile.lost { border-left-color: var(--bad); }
.tile h2 { font-size: 15px; margin: 0; display: flex; justify-content: space-between; gap: 6px; }
.tile h2 a { color: inherit; overflow-wrap: anywhere; }
.badge { font-size: 12px; font-weight: normal; padding: 0 6px; border-radius: 8px; color: #fff;
         background: var(--ok); white-space: nowrap; align-self: start; }
.badge.off { background: var(--muted); }
.row { margin-top: 3px; overflow-wrap: anywhere; }
.label { color: var(--muted); }
.lostText, .alarmText { color: var(--bad); }
.alarmText { color: var(--warn); }
section { background: #fff; border: 1px solid var(--line); border-radius: 6px; padding: 8px 12px;
          margin-bottom: 12px; }
section h2 { font-size: 16px; margin: 0 0 6px 0; }
.groups { display: grid; grid-template-columns: repeat(auto-fill, minmax(260px, 1fr)); gap: 8px 16px; }
table { border-collapse: collapse; width: 100%; }
th, td { text-align: left; padding: 2px 6px; border-bottom: 1px solid #eee; vertical-align: top; }
td.num { text-align: right; font-variant-numeric: tabular-nums; }
canvas { width: 100%; height: 260px; display: block; }
.legend span { margin-right: 14px; white-space: nowrap; }
.swatch { display: inline-block; width: 12px; height: 12px; margin-right: 4px; vertical-align: -1px; }
)CSS";

// The texts come from the #texts block and the page kind from data-page. poll schedules each
// request only after the previous answer, and any failure shows the stale banner until a request
// succeeds. The fleet polls /api/v1/controllers each second, and its sort and filter settings
// round-trip through the query string via replaceState. A tile is marked offline before lost
// before alarm. The controller page polls its state each second, events every 5 and the chart
// every 60 seconds. The chart clamps volts to 0 to 300, and a null sample lifts the pen.
const char* const kFleetScript = R"JS('use strict';
const T = JSON.parse(document.getElementById('texts').textContent);
const page = document.body.dataset.page;

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined && text !== null) e.textContent = String(text);
  return e;
}
function fmt(pattern, ...args) {
  return pattern.replace(/%(\d)/g, (m, n) => (args[n - 1] !== undefined ? args[n - 1] : m));
}
function when(iso) { return iso ? iso.substring(0, 19).replace('T', ' ') : ''; }
function duration(seconds) {
  if (seconds === null || seconds === undefined) return '';
  const h = Math.floor(seconds / 3600), m = Math.floor(seconds / 60) % 60, s = seconds % 60;
  return h + ':' + String(m).padStart(2, '0') + ':' + String(s).padStart(2, '0');
}
async function getJson(url) {
  const r = await fetch(url, { cache: 'no-store', credentials: 'same-origin' });
  if (!r.ok) throw new Error(url + ': ' + r.status);
  return r.json();
}
// Asks again ms after each answer (or failure): never two requests at once.
function poll(fn, ms) {
  const run = async () => {
    try { await fn(); stale(false); } catch (e) { stale(true); }
    setTimeout(run, ms);
  };
  run();
}
let staleBox = null;
function stale(on) { if (staleBox) staleBox.hidden = !on; }

function header(title, extra) {
  const h = el('header');
  h.appendChild(el('h1', null, title));
  for (const e of extra) h.appendChild(e);
  staleBox = el('span', null, T.WEB_STALE);
  staleBox.id = 'stale';
  staleBox.hidden = true;
  h.appendChild(staleBox);
  document.body.appendChild(h);
}

function eventText(e) {
  if (!e) return T.WEB_NONE;
  let text = e.kind_text + (e.detail ? ': ' + e.detail : '') + ', ' + when(e.start);
  if (e.state === 'end') text += ' \u2013 ' + when(e.end).substring(11);
  else text += ' (' + T.WEB_ONGOING + ')';
  return text;
}

// ---- the fleet: a tile per controller ----
function fleet() {
  const sort = el('select');
  sort.id = 'sort';
  for (const [v, k] of [['name', 'WEB_SORT_NAME'], ['alarms', 'WEB_SORT_ALARMS'], ['offline', 'WEB_SORT_OFFLINE']]) {
    const o = el('option', null, T[k]);
    o.value = v;
    sort.appendChild(o);
  }
  const sortLabel = el('label', null, T.WEB_SORT + ' ');
  sortLabel.appendChild(sort);
  const only = el('input');
  only.type = 'checkbox';
  only.id = 'onlyAlarms';
  const onlyLabel = el('label');
  onlyLabel.appendChild(only);
  onlyLabel.appendChild(document.createTextNode(T.WEB_ONLY_ALARMS));
  const filter = el('input');
  filter.type = 'search';
  filter.id = 'filter';
  const filterLabel = el('label', null, T.WEB_FILTER + ' ');
  filterLabel.appendChild(filter);
  const shown = el('span');
  shown.id = 'shown';
  header(T.WEB_TITLE, [sortLabel, onlyLabel, filterLabel, shown]);
  const main = el('main');
  const tiles = el('div', 'tiles');
  tiles.id = 'tiles';
  main.appendChild(tiles);
  document.body.appendChild(main);

  const params = new URLSearchParams(location.search);
  if (params.get('sort')) sort.value = params.get('sort');
  only.checked = params.get('alarms') === '1';
  filter.value = params.get('name') || '';
  let last = null;
  const draw = () => { if (last) render(last); };
  for (const c of [sort, only, filter]) c.addEventListener('input', () => {
    const p = new URLSearchParams();
    if (sort.value !== 'name') p.set('sort', sort.value);
    if (only.checked) p.set('alarms', '1');
    if (filter.value) p.set('name', filter.value);
    history.replaceState(null, '', p.toString() ? '?' + p.toString() : location.pathname);
    draw();
  });

  function render(data) {
    const all = data.controllers;
    let list = all.filter(c => (!only.checked || c.alarms.length > 0) &&
                               c.name.toLowerCase().includes(filter.value.toLowerCase()));
    const byName = (a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0);
    if (sort.value === 'alarms') list.sort((a, b) => (b.alarms.length > 0) - (a.alarms.length > 0) || byName(a, b));
    else if (sort.value === 'offline') list.sort((a, b) => a.online - b.online || byName(a, b));
    const frag = document.createDocumentFragment();
    for (const c of list) frag.appendChild(tile(c));
    tiles.replaceChildren(frag);
    shown.textContent = fmt(T.WEB_SHOWN, list.length, all.length);
  }
  function tile(c) {
    const lost = c.inputs.some(i => i.lost);
    const t = el('article', 'tile' + (!c.online ? ' offline' : lost ? ' lost' : c.alarms.length ? ' alarm' : ''));
    t.dataset.name = c.name;
    const h = el('h2');
    const a = el('a', null, c.name);
    a.href = '/c/' + encodeURIComponent(c.name);
    h.appendChild(a);
    h.appendChild(el('span', 'badge' + (c.online ? '' : ' off'), c.online ? T.WEB_ONLINE : T.WEB_OFFLINE));
    t.appendChild(h);
    const row = (label, text, cls) => {
      const r = el('div', 'row');
      r.appendChild(el('span', 'label', label + ': '));
      r.appendChild(el('span', cls || null, text));
      t.appendChild(r);
      return r;
    };
    row(T.WEB_LOAD_ON, c.source_text || '\u2013').classList.add('source');
    for (const i of c.inputs)
      row(i.name, (i.lost ? T.WEB_LOST : T.WEB_OK) + ', ' + T.WEB_WORST_PHASE + ' ' + i.worst_phase_volts + ' ' +
          T.WEB_VOLTS, i.lost ? 'lostText' : null).classList.add('input' + i.input);
    if (c.alarms.length) row(T.WEB_ALARMS, c.alarms.map(x => x.text).join('; '), 'alarmText').classList.add('alarms');
    else row(T.WEB_ALARMS, T.WEB_NO_ALARMS).classList.add('alarms');
    row(T.WEB_LAST_EVENT, eventText(c.last_event)).classList.add('lastEvent');
    const l = c.link;
    row(T.WEB_LINK, (l.success_rate === null ? '\u2013' : (l.success_rate * 100).toFixed(1) + ' % ' + T.WEB_SUCCESS) +
        (l.cycle_seconds === null ? '' : ', ' + T.WEB_CYCLE + ' ' + l.cycle_seconds.toFixed(3) + ' s'));
    return t;
  }
  let first = true;
  poll(async () => {
    last = await getJson('/api/v1/controllers');
    render(last);
    // For the benchmark: when the first tiles were drawn.
    if (first) performance.mark('ats-tiles-drawn');
    first = false;
  }, 1000);
}

// ---- one controller ----
function controller() {
  const name = document.body.dataset.name;
  const back = el('a', null, T.WEB_BACK);
  back.href = '/';
  const status = el('span', 'badge');
  status.id = 'status';
  header(name, [status, back]);
  const main = el('main');
  document.body.appendChild(main);
  const section = (title, id) => {
    const s = el('section');
    s.id = id;
    s.appendChild(el('h2', null, title));
    main.appendChild(s);
    return s;
  };
  const now = section(T.WEB_NOW, 'now');
  const nowBody = el('div');
  now.appendChild(nowBody);
  const chart = section(T.WEB_CHART, 'chart');
  const canvas = el('canvas');
  canvas.width = 1440;
  canvas.height = 260;
  chart.appendChild(canvas);
  const legend = el('div', 'legend');
  chart.appendChild(legend);
  const values = section(T.WEB_VALUES, 'values');
  const groups = el('div', 'groups');
  values.appendChild(groups);
  const events = section(T.WEB_TODAY, 'events');
  const eventsBody = el('div');
  events.appendChild(eventsBody);

  const api = '/api/v1/controllers/' + encodeURIComponent(name);
  poll(async () => {
    const c = await getJson(api);
    status.textContent = c.online ? T.WEB_ONLINE : T.WEB_OFFLINE;
    status.className = 'badge' + (c.online ? '' : ' off');
    const rows = [];
    rows.push([T.WEB_LOAD_ON, c.source_text || '\u2013']);
    for (const i of c.inputs)
      rows.push([i.name, (i.lost ? T.WEB_LOST : T.WEB_OK) + ', ' + T.WEB_WORST_PHASE + ' ' + i.worst_phase_volts + ' ' + T.WEB_VOLTS]);
    rows.push([T.WEB_ALARMS, c.alarms.length ? c.alarms.map(x => x.text).join('; ') : T.WEB_NO_ALARMS]);
    for (const e of c.ongoing) rows.push([T.WEB_ONGOING, eventText(e)]);
    rows.push([T.WEB_LAST_EVENT, eventText(c.last_event)]);
    rows.push([T.WEB_FIRMWARE, c.firmware]);
    nowBody.replaceChildren(table(null, rows));
    const byGroup = { in1: [], in2: [], other: [] };
    for (const [key, v] of Object.entries(c.values || {})) {
      const g = key.startsWith('in1_') ? 'in1' : key.startsWith('in2_') ? 'in2' : 'other';
      const shown = typeof v.value === 'boolean' ? (v.value ? '1' : '0') : String(v.value) + (v.unit ? ' ' + v.unit : '');
      byGroup[g].push([v.name, shown]);
    }
    const frag = document.createDocumentFragment();
    for (const [g, title] of [['in1', T.WEB_GROUP_IN1], ['in2', T.WEB_GROUP_IN2], ['other', T.WEB_GROUP_OTHER]]) {
      const d = el('div');
      d.appendChild(el('h3', null, title));
      d.appendChild(table(null, byGroup[g]));
      frag.appendChild(d);
    }
    groups.replaceChildren(frag);
  }, 1000);
  poll(async () => {
    const r = await getJson(api + '/events');
    if (!r.events.length) { eventsBody.replaceChildren(el('p', null, T.WEB_NO_EVENTS)); return; }
    const rows = r.events.slice().reverse().map(e =>
      [e.kind_text, when(e.start), e.end === null ? T.WEB_ONGOING : when(e.end), duration(e.seconds), e.detail]);
    eventsBody.replaceChildren(table([T.WEB_KIND, T.WEB_START, T.WEB_END, T.WEB_DURATION, T.WEB_DETAIL], rows));
  }, 5000);
  poll(async () => draw(await getJson(api + '/chart')), 60000);

  const colours = { input1: '#1f6feb', input2: '#d4762c', source: ['#bbbbbb', '#1f6feb', '#d4762c', '#8250df'] };
  legend.replaceChildren(...[[colours.input1, T.WEB_GROUP_IN1 + ', ' + T.WEB_WORST_PHASE],
    [colours.input2, T.WEB_GROUP_IN2 + ', ' + T.WEB_WORST_PHASE],
    [colours.source[3], T.WEB_SOURCE_BAND]].map(([colour, text]) => {
    const s = el('span');
    const w = el('span', 'swatch');
    w.style.background = colour;
    s.appendChild(w);
    s.appendChild(document.createTextNode(text));
    return s;
  }));
  function draw(d) {
    const g = canvas.getContext('2d');
    const W = canvas.width, H = canvas.height, band = 24, top = 10, bottom = H - band - 20;
    g.clearRect(0, 0, W, H);
    g.font = '12px sans-serif';
    g.fillStyle = '#5f6368';
    g.strokeStyle = '#e5e5e5';
    const vmax = 300;
    for (let v = 0; v <= vmax; v += 50) {
      const y = bottom - (bottom - top) * v / vmax;
      g.beginPath(); g.moveTo(40, y); g.lineTo(W, y); g.stroke();
      g.fillText(v + ' ' + T.WEB_VOLTS, 2, y + 4);
    }
    const x = i => 40 + (W - 40) * i / d.source.length;
    for (const key of ['input1', 'input2']) {
      g.strokeStyle = colours[key];
      g.lineWidth = 1.5;
      g.beginPath();
      let pen = false;
      d[key].forEach((v, i) => {
        if (v === null) { pen = false; return; }
        const y = bottom - (bottom - top) * Math.min(v, vmax) / vmax;
        if (pen) g.lineTo(x(i), y); else g.moveTo(x(i), y);
        pen = true;
      });
      g.stroke();
    }
    d.source.forEach((s, i) => {
      if (s === null) return;
      g.fillStyle = colours.source[s];
      g.fillRect(x(i), H - band - 14, Math.max(1, x(i + 1) - x(i)), band);
    });
    g.fillStyle = '#5f6368';
    g.fillText(when(d.start), 40, H - 2);
  }
}

function table(head, rows) {
  const t = el('table');
  if (head) {
    const tr = el('tr');
    for (const h of head) tr.appendChild(el('th', null, h));
    t.appendChild(tr);
  }
  for (const r of rows) {
    const tr = el('tr');
    for (const c of r) tr.appendChild(el('td', null, c));
    t.appendChild(tr);
  }
  return t;
}

if (page === 'fleet') fleet(); else controller();
)JS";

}  // namespace logger
