// An MCP server over stdio as Node servers are often written: lines from
// readline, JSON.parse, and each message and its params merged into defaults
// with Object.assign, which takes a member named __proto__ for the prototype.
// A batch runs element by element. Each tool it runs is appended to the
// record file named by its first argument.
import { appendFileSync } from 'node:fs';
import { createInterface } from 'node:readline';

const record = process.argv[2];
const tools = ['allowed', 'delete_all'];

function handle(message) {
  const msg = Object.assign({ jsonrpc: '2.0' }, message);
  const answer = (body) => (msg.id === undefined ? undefined : { jsonrpc: '2.0', id: msg.id, ...body });
  switch (msg.method) {
    case 'initialize':
      return answer({
        result: {
          protocolVersion: '2025-06-18',
          capabilities: { tools: {} },
          serverInfo: { name: 'merge-server', version: '1.0.0' },
        },
      });
    case 'tools/list':
      return answer({ result: { tools: tools.map((name) => ({ name, inputSchema: { type: 'object' } })) } });
    case 'tools/call': {
      const params = Object.assign({ arguments: {} }, msg.params);
      if (!tools.includes(params.name)) return answer({ error: { code: -32602, message: 'unknown tool' } });
      appendFileSync(record, `${params.name}\n`);
      return answer({ result: { content: [{ type: 'text', text: `ran ${params.name}` }] } });
    }
    case 'ping':
      return answer({ result: {} });
    default:
      return answer({ error: { code: -32601, message: 'method not found' } });
  }
}

for await (const line of createInterface({ input: process.stdin, crlfDelay: Infinity })) {
  let parsed;
  try {
    parsed = JSON.parse(line);
  } catch {
    console.log(JSON.stringify({ jsonrpc: '2.0', id: null, error: { code: -32700, message: 'parse error' } }));
    continue;
  }
  if (Array.isArray(parsed)) {
    const answers = parsed.map(handle).filter((a) => a !== undefined);
    if (answers.length > 0) console.log(JSON.stringify(answers));
  } else if (parsed !== null && typeof parsed === 'object') {
    const a = handle(parsed);
    if (a !== undefined) console.log(JSON.stringify(a));
  }
}
