// The Assistant's chat in the real app while an answer streams in: a stand-in agent sends 200 text
// deltas a second for 10 seconds, and the page's frame times are taken from requestAnimationFrame for
// as long as the answer grows. Run inside scripts/services.sh run, under X. Reports only.
import { installStandinAgents } from '../e2e/lib/agents.mjs';
import { byText, click, fill, openTable, PG, psql, waitText } from '../e2e/lib/ui.mjs';

const DELTAS = 2000;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const percentile = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
};

async function main() {
  if (!PG.host) {
    console.log('assistant_stream: skipped (needs the test PostgreSQL: run inside scripts/services.sh run)');
    return;
  }
  const ctx = await openTable('bench-assistant', {
    schema: 'bench_assistant',
    table: 'items',
    setupSql: `DROP SCHEMA IF EXISTS bench_assistant CASCADE; CREATE SCHEMA bench_assistant;
      CREATE TABLE bench_assistant.items (id int PRIMARY KEY); INSERT INTO bench_assistant.items VALUES (1);`,
  });
  try {
    installStandinAgents(ctx.home);
    const s = ctx.s;
    await click(s, await byText(s, '.btn', 'Assistant'));
    await waitText(s, 'Found · uses your Claude Code sign-in', 30000);
    await click(s, await byText(s, '.assistant-footer .btn', 'Start with Claude Code'));
    await waitText(s, 'Ask about');
    // The recorder runs in the page on its own; the test only polls for its result.
    await s.execute(`
      const log = () => document.querySelector('.assistant-transcript');
      const bench = (window.__streamBench = { result: null });
      const stamps = [];
      let started = false;
      const tick = (t) => {
        const text = log()?.textContent ?? '';
        if (!started && text.includes('word0')) started = true;
        if (started) stamps.push(t);
        if (text.includes('END-OF-STREAM')) {
          bench.result = { gaps: stamps.slice(1).map((x, i) => x - stamps[i]), nodes: document.getElementsByTagName('*').length };
          return;
        }
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
      return true;`);
    await fill(s, '#assistant-input', `stream ${DELTAS}`);
    await s.waitFor('return window.__streamBench.result !== null;', 120000);
    const r = await s.execute('return window.__streamBench.result;');
    const p95 = percentile(r.gaps, 95);
    console.log(
      `assistant_chat_stream_frame_p95_200_deltas_per_s: ${p95.toFixed(1)} ms (${r.gaps.length} frames over ${DELTAS} deltas, ` +
        `median ${median(r.gaps).toFixed(1)} ms, max ${Math.max(...r.gaps).toFixed(1)} ms, ${r.nodes} DOM nodes at the end; ` +
        `goal 16 ms; ratio ${(p95 / 16).toFixed(2)} vs goal)`,
    );
  } finally {
    await ctx.close();
    psql('DROP SCHEMA IF EXISTS bench_assistant CASCADE');
  }
}

main().catch((e) => {
  console.log(`assistant_stream: not measured (${String(e.message).split('\n')[0]})`);
});
