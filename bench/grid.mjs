// The result grid in the real app against the test PostgreSQL (run inside scripts/services.sh run, under X):
// - the time from run_sql's answer reaching the page to the first painted grid of 1,000 rows;
// - the 95th-percentile frame time while scrolling a table view that holds 100,000 browsed rows;
// - the page's DOM node count while those grids are shown;
// - the same web view scrolling a plain static table of the same rows (the view's own floor under Xvfb's
//   software drawing), and the grid's p95 against it; of fewer rows when the view cannot lay out 100,000
//   in reasonable time (it says so);
// - the whole process tree's PSS after 5 s idle with one console holding a 1,000-row result.
// Reports only; never fails on a figure.
import fs from 'node:fs';
import { spawnSync } from 'node:child_process';
import { byCss, byText, click, fill, openSqlView, openTable, PG, psql, RUN, typeSql } from '../e2e/lib/ui.mjs';

const RUNS = 7;
const SCROLL_FRAMES = 400;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const percentile = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
};
const line = (name, value, unit, goal, note) =>
  console.log(`${name}: ${value.toFixed(unit === 'nodes' ? 0 : 1)} ${unit} (${note}; goal ${goal} ${unit}; ratio ${(value / goal).toFixed(2)} vs goal)`);

// Installed in the page: stamps when the bridge parses a run_sql answer (the bridge reads every answer with
// JSON.parse), then when the console's grid first has rows in the DOM, then after the frame that shows them.
const HOOK = `
  if (!window.__gridBench) {
    const parse = JSON.parse;
    const bench = (window.__gridBench = { answeredAt: null, paintedAt: null, nodes: null });
    const watch = () => {
      const shown = () => document.querySelector('.console-output tr[data-row]');
      const painted = () => requestAnimationFrame(() => setTimeout(() => {
        bench.paintedAt = performance.now();
        bench.nodes = document.getElementsByTagName('*').length;
      }, 0));
      if (shown()) { painted(); return; }
      const observer = new MutationObserver(() => {
        if (!shown()) return;
        observer.disconnect();
        painted();
      });
      observer.observe(document.body, { childList: true, subtree: true });
    };
    JSON.parse = function (text, reviver) {
      const value = parse.call(this, text, reviver);
      if (typeof text === 'string' && text.length > 20000 && text.includes('"results"') && text.includes('"transaction"')) {
        bench.answeredAt = performance.now();
        bench.paintedAt = null;
        watch();
      }
      return value;
    };
  }
  return true;`;

async function answerToPaint(s) {
  await openSqlView(s);
  await typeSql(s, 'select * from bench_grid.rows order by id limit 1000;');
  await s.execute(HOOK);
  const times = [];
  let nodes = 0;
  for (let i = 0; i < RUNS; i++) {
    // Messages first, so that each run mounts a fresh grid.
    if (i > 0) await click(s, await byText(s, '.console-output [role=tab]', 'Messages1'));
    await s.execute('window.__gridBench.answeredAt = null; window.__gridBench.paintedAt = null; return true;');
    await click(s, await byCss(s, RUN));
    await s.waitFor('return window.__gridBench.paintedAt !== null;', 60000);
    const r = await s.execute('return window.__gridBench;');
    times.push(r.paintedAt - r.answeredAt);
    nodes = Math.max(nodes, r.nodes);
  }
  return { times, nodes };
}

// The app's processes: the driver's children (the app, its web and network processes).
function treePssMb(root) {
  const r = spawnSync('ps', ['-e', '-o', 'pid=,ppid='], { encoding: 'utf8' });
  const pairs = (r.stdout || '').trim().split('\n').map((l) => l.trim().split(/\s+/).map(Number));
  const pids = [root];
  for (let i = 0; i < pids.length; i++) for (const [pid, ppid] of pairs) if (ppid === pids[i]) pids.push(pid);
  let kb = 0;
  for (const pid of pids.slice(1)) {
    try {
      kb += Number(/Pss:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]);
    } catch {
      /* gone */
    }
  }
  return kb / 1024;
}

// A plain table of rows × the same seven columns, put in place of the page: built and laid out in one
// call, scrolled in another, so that neither runs into the WebDriver client's 300 s limit on one request.
const STATIC_TABLE_BUILD = `
  const done = arguments[arguments.length - 1];
  const rows = arguments[0];
  const started = performance.now();
  document.body.innerHTML = '';
  const box = document.createElement('div');
  box.id = 'static-table';
  box.style.cssText = 'position:fixed;inset:0;overflow:auto;font:13px system-ui';
  const table = document.createElement('table');
  table.style.cssText = 'table-layout:fixed;width:100%;border-collapse:collapse';
  const body = document.createElement('tbody');
  const pad = (i) => 'x'.repeat(i % 40);
  const parts = [];
  for (let i = 1; i <= rows; i++)
    parts.push('<tr><td>' + i + '</td><td>name ' + i + '</td><td>' + (i % 97) + '</td><td>' + (i * 1.37).toFixed(2) +
      '</td><td>2024-01-01 00:00:00+00</td><td>' + (i % 3 === 0) + '</td><td>' + (i % 5 === 0 ? 'NULL' : pad(i)) + '</td></tr>');
  body.innerHTML = parts.join('');
  table.appendChild(body);
  box.appendChild(table);
  document.body.appendChild(box);
  const laidOut = box.scrollHeight;
  // two frames, so that the table is painted before the clock of the scroll starts
  requestAnimationFrame(() => requestAnimationFrame(() =>
    done({ ms: performance.now() - started, rowHeight: laidOut / rows })));`;

// The same rAF-driven scroll as the grid's, the same number of rows a frame; a table shorter than the
// grid's rows starts again at the top when it reaches the end. A scroll that has not drawn its frames by
// the deadline stops and says so (a large table can take seconds a frame under load), so that the request
// returns well within WebDriver's limit and the session stays usable.
const STATIC_TABLE_SCROLL = `
  const done = arguments[arguments.length - 1];
  const [rowsPerFrame, frames, deadlineMs] = arguments;
  const box = document.getElementById('static-table');
  const rowH = box.scrollHeight / box.querySelectorAll('tr').length;
  const step = Math.max(1, Math.round(rowsPerFrame * rowH));
  const end = box.scrollHeight - box.clientHeight;
  const started = performance.now();
  const stamps = [];
  const tick = (t) => {
    stamps.push(t);
    const gaps = () => stamps.slice(1).map((x, i) => x - stamps[i]);
    if (stamps.length > frames) {
      done({ gaps: gaps(), complete: true });
      return;
    }
    if (performance.now() - started > deadlineMs) {
      done({ gaps: gaps(), complete: false });
      return;
    }
    box.scrollTop = box.scrollTop + step > end ? (box.scrollTop + step) % end : box.scrollTop + step;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);`;

// Builds the reference table at growing sizes up to the grid's 100,000 rows, as long as the next size is
// expected to be laid out well within the limit of one request (a request the page does not answer in
// 300 s ends the WebDriver session; under load the view's table layout grows up to about as the square
// of the rows), and scrolls each size right after building it. The largest size whose scroll finished
// is the reference; a size whose scroll does not finish in time ends the climb, and the table measured
// before it stands (never built again: tearing down a table too large to scroll can outlast a request).
const STATIC_SIZES = [10000, 20000, 50000, 100000];
const STATIC_BUDGET_MS = 80000;
const STATIC_SCROLL_DEADLINE_MS = 90000;
async function staticTable(s, rowsPerFrame) {
  await s.cmd('POST', '/timeouts', { script: 280000 });
  const built = [];
  const tooSlow = [];
  let best = null;
  for (const rows of STATIC_SIZES) {
    const last = built.at(-1);
    if (last && last.ms * (rows / last.rows) ** 2 > STATIC_BUDGET_MS) break;
    const { ms } = await s.executeAsync(STATIC_TABLE_BUILD, rows);
    built.push({ rows, ms });
    console.log(`static_table_build_${rows}_rows: ${(ms / 1000).toFixed(1)} s (parsed, laid out and painted)`);
    const { gaps, complete } = await s.executeAsync(STATIC_TABLE_SCROLL, rowsPerFrame, SCROLL_FRAMES, STATIC_SCROLL_DEADLINE_MS);
    if (!complete) {
      tooSlow.push({ rows, frames: gaps.length });
      console.log(
        `static_table_scroll_${rows}_rows: given up (${gaps.length} of ${SCROLL_FRAMES} frames in ${STATIC_SCROLL_DEADLINE_MS / 1000} s)`,
      );
      break;
    }
    best = { rows, gaps };
  }
  if (!best) throw new Error(`no static table size scrolls ${SCROLL_FRAMES} frames within ${STATIC_SCROLL_DEADLINE_MS / 1000} s`);
  return { ...best, built, tooSlow };
}

async function scrollFrames(s) {
  await click(s, await byText(s, '.segment', 'Data'));
  await fill(s, 'input[aria-label="limit"]', '100000');
  await s.waitFor('return document.body.innerText.includes("showing 1–100000");', 180000);
  await s.cmd('POST', '/timeouts', { script: 180000 });
  return s.executeAsync(`
    const done = arguments[arguments.length - 1];
    const frames = arguments[0];
    const el = document.querySelector('.table-data .grid-scroll');
    const step = Math.max(1, Math.floor((el.scrollHeight - el.clientHeight) / frames));
    const stamps = [];
    const idle = [];
    let nodes = 0;
    // Whether the rows in the page cover the view at the start of each frame, that is in the frame just
    // painted: a grid that draws its rows a frame late shows empty space on every frame of this scroll.
    const rowH = el.querySelector('tr[data-row]').getBoundingClientRect().height;
    const headH = el.querySelector('thead').getBoundingClientRect().height;
    let covered = 0;
    // Frames at rest first: the frame rate this display gives without any work.
    const rest = (t) => {
      idle.push(t);
      if (idle.length <= 60) requestAnimationFrame(rest);
      else requestAnimationFrame(tick);
    };
    const tick = (t) => {
      if (stamps.length > 0) {
        const drawn = el.querySelectorAll('tr[data-row]');
        const first = drawn.length ? Number(drawn[0].getAttribute('data-row')) : 0;
        const last = drawn.length ? Number(drawn[drawn.length - 1].getAttribute('data-row')) : -1;
        const top = el.scrollTop;
        if (first * rowH <= top + 1 && (last + 1) * rowH >= top + el.clientHeight - headH - 1) covered += 1;
      }
      stamps.push(t);
      if (stamps.length % 20 === 0) nodes = Math.max(nodes, document.getElementsByTagName('*').length);
      if (stamps.length > frames) {
        const gaps = stamps.slice(1).map((x, i) => x - stamps[i]);
        const idleGaps = idle.slice(1).map((x, i) => x - idle[i]);
        done({ gaps, idleGaps, nodes, covered, rows: el.getAttribute('aria-rowcount'), drawn: el.querySelectorAll('tr[data-row]').length, top: el.scrollTop });
        return;
      }
      el.scrollTop += step;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(rest);`, SCROLL_FRAMES);
}

async function main() {
  if (!PG.host) {
    console.log('grid: skipped (needs the test PostgreSQL: run inside scripts/services.sh run)');
    return;
  }
  const ctx = await openTable('bench-grid', {
    schema: 'bench_grid',
    table: 'rows',
    setupSql: `DROP SCHEMA IF EXISTS bench_grid CASCADE; CREATE SCHEMA bench_grid;
      CREATE TABLE bench_grid.rows (id int PRIMARY KEY, name text, qty int, price numeric(12, 2), created timestamptz, flag boolean, note text);
      INSERT INTO bench_grid.rows SELECT i, 'name ' || i, i % 97, (i * 1.37)::numeric(12, 2), timestamptz '2024-01-01' + i * interval '1 minute',
        i % 3 = 0, CASE WHEN i % 5 = 0 THEN NULL ELSE repeat('x', i % 40) END FROM generate_series(1, 100000) i;
      ANALYZE bench_grid.rows;`,
  });
  try {
    const paint = await answerToPaint(ctx.s);
    line('grid_answer_to_first_paint_1000_rows', median(paint.times), 'ms', 150,
      `median of ${paint.times.length}, from the answer reaching the page; runs ${paint.times.map((t) => t.toFixed(0)).join('/')} ms`);
    line('grid_dom_nodes_1000_rows', paint.nodes, 'nodes', 3000, 'whole page, console with 1,000 rows');
    await new Promise((r) => setTimeout(r, 5000));
    const pss = treePssMb(ctx.app.driver.proc.pid);
    console.log(
      `process_tree_pss_console_1000_rows: ${pss.toFixed(0)} MB (after 5 s idle, one console holding 1,000 rows, under WebDriver; goal 220 MB, ratio ${(pss / 220).toFixed(2)})`,
    );
    const scroll = await scrollFrames(ctx.s);
    line('grid_scroll_frame_p95_100000_rows', percentile(scroll.gaps, 95), 'ms', 16,
      `${scroll.gaps.length} frames, median ${median(scroll.gaps).toFixed(1)} ms, max ${Math.max(...scroll.gaps).toFixed(1)} ms; ` +
        `frames at rest: median ${median(scroll.idleGaps).toFixed(1)} ms, p95 ${percentile(scroll.idleGaps, 95).toFixed(1)} ms; ` +
        `rows drawn over the whole view in ${scroll.covered} of ${scroll.gaps.length} frames; ${scroll.drawn} of ${scroll.rows} rows drawn`);
    line('grid_dom_nodes_100000_rows', scroll.nodes, 'nodes', 3000, 'whole page while scrolling the table view');
    const grid95 = percentile(scroll.gaps, 95);
    const verdict = (name, ok, text) => console.log(`goal ${name}: ${ok ? 'met' : 'missed'} (${text})`);
    verdict('grid scroll p95', grid95 <= 16, `${grid95.toFixed(1)} ms, goal 16 ms${grid95 > 16 ? `, missed by ${(grid95 - 16).toFixed(1)} ms` : ''}`);
    if (process.env.PELMORA_BENCH_SKIP_STATIC_TABLE === '1') console.log('static_table_scroll_frame_p95_100000_rows: skipped');
    else
      try {
        const rowsPerFrame = Math.ceil(100000 / SCROLL_FRAMES);
        const plain = await staticTable(ctx.s, rowsPerFrame);
        const n = plain.rows;
        const sizes = plain.built.map((b) => `${b.rows.toLocaleString('en')} in ${(b.ms / 1000).toFixed(1)} s`).join(', ');
        if (n < 100000) {
          const why = plain.tooSlow.length
            ? `the web view laid out ${sizes} but could not scroll ${plain.tooSlow.map((t) => t.rows.toLocaleString('en')).join(' or ')} rows ${SCROLL_FRAMES} frames within ${STATIC_SCROLL_DEADLINE_MS / 1000} s`
            : `the web view would not lay out 100,000 rows × 7 cells within ${STATIC_BUDGET_MS / 1000} s here; laid out ${sizes}`;
          console.log(`static_table_scroll_frame_p95_100000_rows: not measured (${why}); measured at ${n.toLocaleString('en')} rows instead`);
        }
        const plain95 = percentile(plain.gaps, 95);
        console.log(
          `static_table_scroll_frame_p95_${n}_rows: ${plain95.toFixed(1)} ms (the same web view scrolling a plain table of ${n.toLocaleString('en')} rows × 7 cells, ` +
            `${rowsPerFrame} rows a frame like the grid; median ${median(plain.gaps).toFixed(1)} ms; built and laid out: ${sizes}; ` +
            `the grid's p95 is ${(grid95 / plain95).toFixed(2)}x this, goal 1.25x)`,
        );
        verdict('grid scroll vs static table', grid95 / plain95 <= 1.25, `ratio ${(grid95 / plain95).toFixed(2)}, goal 1.25`);
      } catch (e) {
        console.log(`static_table_scroll_frame_p95: not measured (${String(e.message).split('\n')[0]})`);
      }
    verdict('PSS with a 1,000-row console', pss <= 220, `${pss.toFixed(0)} MB, goal 220 MB${pss > 220 ? `, missed by ${(pss - 220).toFixed(0)} MB` : ''}`);
  } finally {
    await ctx.close();
    psql('DROP SCHEMA IF EXISTS bench_grid CASCADE');
  }
}

main().catch((e) => {
  console.log(`grid: not measured (${String(e.message).split('\n')[0]})`);
});
