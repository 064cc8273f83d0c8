// Drives larkhold with the official MCP TypeScript SDK client over stdio. The SDK checks the
// initialize answer, and validates every tool's structured content against its output schema,
// so this checks our schemas with an independent validator.
//
//   node stdio_client.mjs <node_peer prefix> <larkhold binary> <db dir>
// Prints one JSON line with what it saw; exits 1 on any failure.
import { createRequire } from 'node:module';
import path from 'node:path';

const [prefix, binary, dbDir] = process.argv.slice(2);
const require = createRequire(path.join(prefix, 'package.json'));
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StdioClientTransport } = require('@modelcontextprotocol/sdk/client/stdio.js');

const client = new Client({ name: 'larkhold-test', version: '1.0.0' });
const transport = new StdioClientTransport({ command: binary, args: ['-db-path', dbDir], stderr: 'inherit' });

function structured(result) {
  if (result.isError) throw new Error('tool error: ' + JSON.stringify(result));
  const text = result.content[0].text;
  if (text !== JSON.stringify(result.structuredContent)) {
    throw new Error('text and structured content differ: ' + text);
  }
  return result.structuredContent;
}

try {
  await client.connect(transport);
  const tools = await client.listTools();
  const call = async (name, args) => structured(await client.callTool({ name, arguments: args }));
  const added = await call('knowledge_add_text', { title: 'Paris', text: 'Paris is the capital of France', tags: ['geo'] });
  const again = await call('knowledge_add_text', { title: 'Other', text: 'Paris is the capital of France' });
  const fact = await call('knowledge_add_fact', { subject: 'Ada', predicate: 'lives in', value: 'Paris' });
  const found = await call('knowledge_search', { query: 'paris', limit: 10 });
  const updated = await call('knowledge_update', { id: added.id, tags: [] });
  const deleted = await call('knowledge_delete', { kind: 'fact', id: fact.id });
  const stats = await call('knowledge_stats', {});
  const refused = await client.callTool({ name: 'knowledge_add_text', arguments: { title: ' ', text: 'x' } });
  console.log(JSON.stringify({
    server: client.getServerVersion(),
    tools: tools.tools.map((t) => t.name),
    added, again, found, updated, deleted,
    stats: { text_items: stats.text_items, facts: stats.facts },
    refused,
  }));
  await client.close();
} catch (e) {
  console.error(String(e && e.stack || e));
  process.exit(1);
}
