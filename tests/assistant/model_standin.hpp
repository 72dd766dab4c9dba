/*
 * Runs a small HTTP server as a node child process, so an agent program can go through a whole
 * tool-using turn with predictable replies. ModelServer writes the script it is handed into a
 * folder, starts it through popen and learns the port and process id from its first output line.
 * The script keeps only a message counter between requests; each reply is chosen from the
 * conversation the request itself carries. Destroying the object ends the process, so it must
 * outlive the agent that talks to it.
 */
#pragma once
// A stand-in model server for the real agent programs: a node script that answers the Messages API
// on loopback, first with a call of the agent's pelmora query tool, then, once the tool's result is
// in the conversation, with a text that quotes the result's first line. It prints its port and process id first.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "test_support.hpp"

namespace pelmora::testing {

// A request that offers a tool matching /pelmora.*query/ and carries no tool_result gets a
// tool_use reply; otherwise the reply is text and ends the turn. With several results the last one
// wins, and its first two lines are joined by a space. The request's stream flag picks between an
// event stream and one JSON object with the same content.
inline constexpr const char* kModelStandin = R"JS(
const http = require('http');
const send = (res, events) => {
  res.writeHead(200, { 'content-type': 'text/event-stream' });
  for (const e of events) res.write(`event: ${e.type}\ndata: ${JSON.stringify(e)}\n\n`);
  res.end();
};
let n = 0;
const server = http.createServer((req, res) => {
  let body = '';
  req.on('data', (d) => { body += d; });
  req.on('end', () => {
    if (!req.url.startsWith('/v1/messages') || req.url.includes('count_tokens')) {
      res.writeHead(200, { 'content-type': 'application/json' });
      return res.end(JSON.stringify({ input_tokens: 1 }));
    }
    const m = JSON.parse(body || '{}');
    const tool = (m.tools || []).find((t) => /pelmora.*query/.test(t.name));
    let toolResult = null;
    for (const msg of m.messages || [])
      if (Array.isArray(msg.content))
        for (const c of msg.content)
          if (c.type === 'tool_result') toolResult = Array.isArray(c.content) ? c.content.map((x) => x.text).join('') : String(c.content);
    const id = 'msg_' + ++n;
    const start = { type: 'message_start', message: { id, type: 'message', role: 'assistant', model: m.model || 'x',
      content: [], stop_reason: null, stop_sequence: null, usage: { input_tokens: 1, output_tokens: 1 } } };
    const end = (reason) => [{ type: 'message_delta', delta: { stop_reason: reason, stop_sequence: null }, usage: { output_tokens: 1 } },
      { type: 'message_stop' }];
    if (tool && toolResult === null) {
      const input = JSON.stringify({ sql: 'select 41 + 1 as answer' });
      if (!m.stream) { res.writeHead(200, { 'content-type': 'application/json' });
        return res.end(JSON.stringify({ ...start.message, content: [{ type: 'tool_use', id: 'toolu_1', name: tool.name, input: JSON.parse(input) }], stop_reason: 'tool_use' })); }
      return send(res, [start, { type: 'content_block_start', index: 0, content_block: { type: 'tool_use', id: 'toolu_1', name: tool.name, input: {} } },
        { type: 'content_block_delta', index: 0, delta: { type: 'input_json_delta', partial_json: input } },
        { type: 'content_block_stop', index: 0 }, ...end('tool_use')]);
    }
    const text = toolResult === null ? 'No tool here.' : 'The tool said: ' + toolResult.split('\n').slice(0, 2).join(' ');
    if (!m.stream) { res.writeHead(200, { 'content-type': 'application/json' });
      return res.end(JSON.stringify({ ...start.message, content: [{ type: 'text', text }], stop_reason: 'end_turn' })); }
    send(res, [start, { type: 'content_block_start', index: 0, content_block: { type: 'text', text: '' } },
      { type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text } },
      { type: 'content_block_stop', index: 0 }, ...end('end_turn')]);
  });
});
server.listen(0, '127.0.0.1', () => console.log(server.address().port + ' ' + process.pid));
)JS";

// The stand-in running for the life of the object.
class ModelServer {
 public:
  ModelServer(const std::filesystem::path& folder, const char* script) {
    const auto path = folder / "model.js";
    write_file_text(path, script);
    out_ = ::popen(fmt::format("exec node {}", path.string()).c_str(), "r");
    char line[64] = {};
    // fgets blocks until the listen callback prints, so the port already accepts connections when
    // the constructor returns. Without a usable line the defaults stay, and port() answers 0.
    if (out_ == nullptr || std::fgets(line, sizeof line, out_) == nullptr || std::strchr(line, ' ') == nullptr) return;
    // stoi stops at the space: "40123 5678" gives port 40123 here and process id 5678 below.
    port_ = std::stoi(line);
    pid_ = static_cast<pid_t>(std::stol(std::strchr(line, ' ') + 1));
  }
  ~ModelServer() {
    // The signal goes first because pclose waits for the child, and a listening server does not
    // exit by itself. The guard keeps the default -1 away from kill, which would take it as every
    // process the user may signal.
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    if (out_ != nullptr) ::pclose(out_);
  }
  // A copy would signal and close the same child a second time.
  ModelServer(const ModelServer&) = delete;
  ModelServer& operator=(const ModelServer&) = delete;
  int port() const { return port_; }

 private:
  FILE* out_ = nullptr;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace pelmora::testing
