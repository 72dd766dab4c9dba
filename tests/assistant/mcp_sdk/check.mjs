// Connects to the tool server with the MCP TypeScript SDK's Streamable HTTP client, lists the tools
// and calls one; prints what it got as one JSON line. URL, token and call come from the environment.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const url = new URL(process.env.PELMORA_MCP_URL);
const transport = new StreamableHTTPClientTransport(url, {
  requestInit: { headers: { Authorization: `Bearer ${process.env.PELMORA_MCP_TOKEN}` } },
});
const client = new Client({ name: 'pelmora-check', version: '1.0.0' });
try {
  await client.connect(transport);
  const tools = await client.listTools();
  const call = JSON.parse(process.env.PELMORA_MCP_CALL);
  const result = await client.callTool(call);
  console.log(JSON.stringify({
    server: client.getServerVersion(),
    protocol: transport.protocolVersion ?? null,
    tools: tools.tools.map((t) => t.name),
    result,
  }));
  await client.close();
} catch (e) {
  console.log(JSON.stringify({ error: String(e && e.message ? e.message : e) }));
  process.exit(1);
}
