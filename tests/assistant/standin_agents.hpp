/*
 * Two node scripts, and a helper that installs them as executables, give the tests real child
 * processes to start, feed and read. Both answer --version before looking at any setting or input.
 * Otherwise they find the tool server's address in their arguments, call one tool over JSON-RPC
 * and put the first line of its result into their answer, so the output shows that the tool was
 * reached. The Claude script can take many turns in one process, the Codex script takes one. When
 * STANDIN_LOG is set, runs past the version check append their arguments and working folder to
 * that file.
 */
#pragma once
// Stand-in agent programs for the tests: small node scripts named claude and codex that print their
// version, read their input the way the real tools do, call the tool server with the token from
// PELMORA_MCP_TOKEN and answer in the tools' own stream formats. What they do is steered by the
// user's text: "hang" never answers, "die" writes to standard error and exits 3, "leak" prints its
// token on standard error and exits, "selfkill" kills itself.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "test_support.hpp"

namespace pelmora::testing {

// Input is one JSON message per line, buffered until its newline arrives. Turns are chained on one
// promise, so a second line waits for the first turn to finish, and the exit at end of input waits
// for them all; after "hang" neither ever comes. The token placeholder in the configured
// Authorization header is filled in from the environment here. The counter n serves both the call
// id and the message id, so the first turn is msg_1. The closing assistant record repeats that id
// with other text, which makes a reader that reports a streamed message twice visible.
inline constexpr const char* kClaudeStandin = R"JS(#!/usr/bin/env node
const fs = require('fs');
const args = process.argv.slice(2);
if (args[0] === '--version') { console.log('2.1.3 (Claude Code)'); process.exit(0); }
const log = process.env.STANDIN_LOG;
if (log) fs.appendFileSync(log, JSON.stringify({ agent: 'claude', args, token: process.env.PELMORA_MCP_TOKEN || null,
  claudecode: process.env.CLAUDECODE || null, cwd: process.cwd() }) + '\n');
const config = JSON.parse(args[args.indexOf('--mcp-config') + 1]);
const server = config.mcpServers.pelmora;
const auth = server.headers.Authorization.replace('${PELMORA_MCP_TOKEN}', process.env.PELMORA_MCP_TOKEN);
const out = (o) => process.stdout.write(JSON.stringify(o) + '\n');
const resume = args.indexOf('--resume') >= 0 ? args[args.indexOf('--resume') + 1] : null;
out({ type: 'system', subtype: 'init', session_id: resume || 'sess-' + process.pid });
let n = 0;
async function call(name, a) {
  const r = await fetch(server.url, { method: 'POST', headers: { 'Content-Type': 'application/json', Authorization: auth },
    body: JSON.stringify({ jsonrpc: '2.0', id: ++n, method: 'tools/call', params: { name, arguments: a } }) });
  return (await r.json()).result.content[0].text;
}
async function turn(line) {
  const text = JSON.parse(line).message.content;
  if (text === 'hang') return new Promise(() => {});
  if (text === 'die') { process.stderr.write('fatal: model unavailable\n'); process.exit(3); }
  if (text === 'leak') { process.stderr.write('bad token ' + process.env.PELMORA_MCP_TOKEN + '\n'); process.exit(1); }
  if (text === 'selfkill') process.kill(process.pid, 'SIGKILL');
  const toolText = await call('query', { sql: 'select 1 as a' });
  const id = 'msg_' + n;
  out({ type: 'stream_event', event: { type: 'message_start', message: { id } } });
  out({ type: 'stream_event', event: { type: 'content_block_start', index: 0, content_block: { type: 'text', text: '' } } });
  out({ type: 'stream_event', event: { type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text: 'You said ' + text + '. ' } } });
  out({ type: 'stream_event', event: { type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text: toolText.split('\n')[0] } } });
  out({ type: 'stream_event', event: { type: 'content_block_stop', index: 0 } });
  out({ type: 'assistant', message: { id, content: [{ type: 'text', text: 'the same again' }] } });
  out({ type: 'result', is_error: false, result: 'done' });
}
let buf = '';
let chain = Promise.resolve();
process.stdin.on('data', (d) => {
  buf += d;
  for (let i; (i = buf.indexOf('\n')) >= 0;) { const line = buf.slice(0, i); buf = buf.slice(i + 1); chain = chain.then(() => turn(line)); }
});
process.stdin.on('end', () => chain.then(() => process.exit(0)));
)JS";

// Nothing happens until standard input ends, since the whole input is one prompt. Settings arrive
// as key=value arguments whose value is JSON, and the token takes two steps: one setting names the
// environment variable, which then holds the token. For a resumed thread the id is the second
// argument from the end. The steering words of the Claude script have no effect here; input ending
// in "fail" does, giving an error record whose message is itself JSON and then a turn.failed with
// an empty error, so the reason stands only in the earlier record.
inline constexpr const char* kCodexStandin = R"JS(#!/usr/bin/env node
const fs = require('fs');
const args = process.argv.slice(2);
if (args[0] === '--version') { console.log('codex-cli 0.58.0'); process.exit(0); }
const log = process.env.STANDIN_LOG;
const setting = (key) => { const a = args.find((x) => x.startsWith(key + '=')); return a ? JSON.parse(a.slice(key.length + 1)) : null; };
const url = setting('mcp_servers.pelmora.url');
const token = process.env[setting('mcp_servers.pelmora.bearer_token_env_var')];
const out = (o) => process.stdout.write(JSON.stringify(o) + '\n');
let input = '';
process.stdin.on('data', (d) => { input += d; });
process.stdin.on('end', async () => {
  if (log) fs.appendFileSync(log, JSON.stringify({ agent: 'codex', args, input, cwd: process.cwd() }) + '\n');
  const resume = args[1] === 'resume' ? args[args.length - 2] : null;
  out({ type: 'thread.started', thread_id: resume || 'thread-' + process.pid });
  if (input.endsWith('fail')) { out({ type: 'error', message: '{"error":{"message":"quota reached"}}' }); out({ type: 'turn.failed', error: {} }); return; }
  const r = await fetch(url, { method: 'POST', headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + token },
    body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name: 'list_tables', arguments: { schema: 'sales' } } }) });
  const toolText = (await r.json()).result.content[0].text;
  out({ type: 'item.started', item: { id: 'item_0', type: 'agent_message', text: '' } });
  out({ type: 'item.updated', item: { id: 'item_0', type: 'agent_message', text: 'Looking' } });
  out({ type: 'item.completed', item: { id: 'item_0', type: 'agent_message', text: 'Found ' + toolText.split('\n')[0] } });
  out({ type: 'turn.completed', usage: {} });
});
)JS";

// Writes both stand-ins into the folder and answers the folder.
inline std::filesystem::path write_standins(const std::filesystem::path& folder) {
  // An existing folder is no error, so the helper can be called again on the same one; the scripts
  // are then overwritten.
  std::filesystem::create_directories(folder);
  // The bare file names let the scripts be found as programs called claude and codex. Their first
  // line names node as interpreter, but they can only be started directly once the execute bits
  // are set below.
  write_file_text(folder / "claude", kClaudeStandin);
  write_file_text(folder / "codex", kCodexStandin);
  ::chmod((folder / "claude").c_str(), 0755);
  ::chmod((folder / "codex").c_str(), 0755);
  return folder;
}

}  // namespace pelmora::testing
