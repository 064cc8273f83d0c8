// A real MCP client over Streamable HTTP: the official TypeScript SDK connects with the token
// in the Authorization header, lists the tools, calls knowledge_stats and prints one line.
// Usage: node http_client.mjs <url> <token> <node_peer dir>. Exit status 0 on success, 1 on
// any failure.
import { pathToFileURL } from "node:url";
import path from "node:path";

const [url, token, peer] = process.argv.slice(2);
if (!url || !token || !peer) {
  console.error("usage: node http_client.mjs URL TOKEN NODE_PEER_DIR");
  process.exit(1);
}
const sdk = path.join(peer, "node_modules", "@modelcontextprotocol", "sdk", "dist", "esm");
const load = (file) => import(pathToFileURL(path.join(sdk, file)).href);

try {
  const { Client } = await load("client/index.js");
  const { StreamableHTTPClientTransport } = await load("client/streamableHttp.js");

  const transport = new StreamableHTTPClientTransport(new URL(url), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  });
  const client = new Client({ name: "larkhold-http-test", version: "1.0.0" });
  await client.connect(transport);

  const server = client.getServerVersion();
  if (server?.name !== "larkhold") throw new Error(`unexpected server ${JSON.stringify(server)}`);
  if (!transport.sessionId) throw new Error("no session id");

  const { tools } = await client.listTools();
  const names = tools.map((t) => t.name);
  if (!names.includes("knowledge_stats")) throw new Error(`no knowledge_stats in ${names}`);

  const result = await client.callTool({ name: "knowledge_stats", arguments: {} });
  const stats = result.structuredContent;
  if (result.isError || !stats || typeof stats.text_items !== "number") {
    throw new Error(`unexpected result ${JSON.stringify(result)}`);
  }
  if (result.content?.[0]?.text !== JSON.stringify(stats)) {
    throw new Error(`text content differs from structured content: ${JSON.stringify(result)}`);
  }

  await transport.terminateSession();
  await client.close();
  console.log(`result: tools=${names.length} text_items=${stats.text_items} facts=${stats.facts}`);
  process.exit(0);
} catch (e) {
  console.error(`error: ${e?.stack ?? e}`);
  process.exit(1);
}
