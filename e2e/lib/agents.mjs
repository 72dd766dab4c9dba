// Stand-in agent programs for the app's PATH, like those of the backend's tests: node scripts
// named claude and codex that print their version, read the user's message the way the real tools
// do, call the app's tool server with the token from PELMORA_MCP_TOKEN, and answer in the tools'
// stream formats. The Claude Code stand-in's answer is steered by the message:
//   "hang"            streams a first sentence, then never ends the turn
//   "rows"            reads rows with the query tool (asks for approval while values are not shared)
//   "WHERE field"     (an inline condition ask) answers with a where block for the named table
//   "Change it so"    (an inline SQL ask) answers with the SQL and one line added
//   "propose"         answers with prose, a where block and an sql block
//   "stream N"        streams N short deltas at 200 a second, then "END-OF-STREAM"
//   anything else     lists the tables of the schema "e2e" (a tool step) and streams an answer
import path from 'node:path';

const CLAUDE = String.raw`#!/usr/bin/env node
const args = process.argv.slice(2);
if (args[0] === '--version') { console.log('2.1.3 (Claude Code)'); process.exit(0); }
const config = JSON.parse(args[args.indexOf('--mcp-config') + 1]);
const server = config.mcpServers.pelmora;
const auth = server.headers.Authorization.replace('${'$'}{PELMORA_MCP_TOKEN}', process.env.PELMORA_MCP_TOKEN);
const out = (o) => process.stdout.write(JSON.stringify(o) + '\n');
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const resume = args.indexOf('--resume') >= 0 ? args[args.indexOf('--resume') + 1] : null;
out({ type: 'system', subtype: 'init', session_id: resume || 'sess-' + process.pid });
let n = 0;
async function call(name, a) {
  const r = await fetch(server.url, { method: 'POST', headers: { 'Content-Type': 'application/json', Authorization: auth },
    body: JSON.stringify({ jsonrpc: '2.0', id: ++n, method: 'tools/call', params: { name, arguments: a } }) });
  return (await r.json()).result.content[0].text;
}
async function stream(pieces, { end = true } = {}) {
  const id = 'msg_' + n + '_' + Date.now();
  out({ type: 'stream_event', event: { type: 'message_start', message: { id } } });
  out({ type: 'stream_event', event: { type: 'content_block_start', index: 0, content_block: { type: 'text', text: '' } } });
  for (const text of pieces) {
    out({ type: 'stream_event', event: { type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text } } });
    await pause(15);
  }
  if (!end) return new Promise(() => {});
  out({ type: 'stream_event', event: { type: 'content_block_stop', index: 0 } });
  out({ type: 'assistant', message: { id, content: [{ type: 'text', text: pieces.join('') }] } });
  out({ type: 'result', is_error: false, result: 'done' });
}
const fence = '\u0060\u0060\u0060';
async function turn(line) {
  const text = JSON.parse(line).message.content;
  if (text.startsWith('hang')) return stream(['Thinking about ', 'it…'], { end: false });
  if (text.includes('WHERE field')) {
    const table = /WHERE field of the table (\S+) holds/.exec(text)[1];
    return stream(['Only the first three:\n\n', fence + 'where ' + table + '\n', 'id <= 3\n', fence + '\n']);
  }
  if (text.includes('Change it so that')) {
    const sql = text.split(fence + 'sql\n')[1].split('\n' + fence)[0].replace(/\s+$/, '');
    return stream(['Added a count:\n\n', fence + 'sql\n', sql + '\nselect count(*) from e2e.items;\n', fence + '\n']);
  }
  if (text.startsWith('rows')) {
    const rows = await call('query', { sql: 'select id, name from e2e.items order by id', limit: 3 });
    return stream(['The first rows: ', rows.split('\n')[0]]);
  }
  if (text.startsWith('stream ')) {
    const count = Number(text.slice(7));
    const id = 'msg_stream';
    out({ type: 'stream_event', event: { type: 'message_start', message: { id } } });
    out({ type: 'stream_event', event: { type: 'content_block_start', index: 0, content_block: { type: 'text', text: '' } } });
    const start = Date.now();
    for (let i = 0; i < count; i++) {
      const word = i % 40 === 39 ? 'word' + i + '.\n\n' : i % 9 === 8 ? '\u0060code' + i + '\u0060 ' : 'word' + i + ' ';
      out({ type: 'stream_event', event: { type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text: word } } });
      const wait = start + (i + 1) * 5 - Date.now();
      if (wait > 0) await pause(wait);
    }
    out({ type: 'stream_event', event: { type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text: 'END-OF-STREAM' } } });
    out({ type: 'stream_event', event: { type: 'content_block_stop', index: 0 } });
    out({ type: 'result', is_error: false, result: 'done' });
    return;
  }
  if (text.startsWith('propose')) {
    return stream(['Two options.\n\n', fence + 'where e2e.items\nid > 100\n' + fence + '\n\n', fence + 'sql\nselect name from e2e.items where id > 100;\n' + fence + '\n']);
  }
  const tables = await call('list_tables', { schema: 'e2e' });
  return stream(['You asked: ' + text + '. ', 'The schema holds ', '**' + tables.split('\n').length + '** lines of tables, ', 'starting with ' + tables.split('\n')[0] + '.']);
}
let buf = '';
let chain = Promise.resolve();
process.stdin.on('data', (d) => {
  buf += d;
  for (let i; (i = buf.indexOf('\n')) >= 0;) { const line = buf.slice(0, i); buf = buf.slice(i + 1); chain = chain.then(() => turn(line)); }
});
process.stdin.on('end', () => chain.then(() => process.exit(0)));
`;

const CODEX = `#!/usr/bin/env node
if (process.argv[2] === '--version') { console.log('codex-cli 0.58.0'); process.exit(0); }
process.stdout.write(JSON.stringify({ type: 'thread.started', thread_id: 'thread-' + process.pid }) + '\\n');
process.stdout.write(JSON.stringify({ type: 'turn.completed', usage: {} }) + '\\n');
`;

/** Writes both stand-ins into the app home's bin folder, which is first on the app's PATH. */
export function installStandinAgents(home) {
  home.writeBin('claude', CLAUDE);
  home.writeBin('codex', CODEX);
  return path.join(home.bin, 'claude');
}
