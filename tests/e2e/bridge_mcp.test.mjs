// quor-mcp-bridge between the official MCP SDK client and the reference server,
// installed in a temporary registry from a signed test directory.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  LineClient, auditRows, chainIsIntact, decryptCapture, echoThroughSdk, freshHome, handshake, initialize, initialized, nodeDir, sdk,
  serverEverything, toolCall,
} from './mcp_peers.mjs';

const bridgePath = process.env.QUOR_BRIDGE;
const fixture = process.env.QUOR_BRIDGE_FIXTURE;
if (!bridgePath || !fixture) throw new Error('QUOR_BRIDGE and QUOR_BRIDGE_FIXTURE must be set');

// The signed manifest runs ./node_modules/.bin/mcp-server-everything, so the
// bridge runs in the npm folder.
function bridgeHome(files = {}) {
  const h = freshHome(files);
  fs.cpSync(fixture, path.join(h.quor, 'mcp', 'everything'), { recursive: true });
  h.env.QUOR_LOG = 'warn';
  return h;
}
const bridgeLine = (h) => new LineClient('/bin/sh', ['-c', 'cd "$0" && exec "$1" everything', nodeDir, bridgePath], h.env);
const notListed = "quor: tool 'get-env' not in manifest for 'everything'";

test('an allowed answer reaches the client exactly as the server wrote it', async () => {
  const h = bridgeHome();
  try {
    const script = [initialize(1), initialized, toolCall(2, 'echo', { message: 'h\u00e9llo "quoted" \\ line' }),
      JSON.stringify({ jsonrpc: '2.0', id: 3, method: 'tools/list' })];
    const answers = [];
    for (const c of [new LineClient(process.execPath, [serverEverything, 'stdio'], h.env), bridgeLine(h)]) {
      for (const line of script) c.send(line);
      answers.push([await c.response(1), await c.response(2), await c.response(3)]);
      assert.equal(await c.close(), 0);
    }
    assert.deepEqual(answers[1], answers[0]);
    assert.match(answers[1][1], /Echo: h\u00e9llo/);
  } finally {
    h.cleanup();
  }
});

test('the SDK client lists tools, makes an allowed call and gets the exact error for a blocked one', async () => {
  const h = bridgeHome();
  try {
    const { Client } = await sdk('client/index.js');
    const { StdioClientTransport } = await sdk('client/stdio.js');
    const transport = new StdioClientTransport({
      command: bridgePath, args: ['everything'], env: h.env, cwd: nodeDir, stderr: 'pipe',
    });
    const client = new Client({ name: 'quor-e2e', version: '1.0.0' });
    await client.connect(transport);
    const { tools } = await client.listTools();
    assert.ok(tools.some((t) => t.name === 'echo'));

    const echoed = await client.callTool({ name: 'echo', arguments: { message: 'through the bridge' } });
    assert.equal(echoed.content[0].text, 'Echo: through the bridge');
    await assert.rejects(client.callTool({ name: 'get-env', arguments: {} }), (e) => {
      assert.equal(e.code, -32600);
      assert.ok(e.message.includes(notListed), e.message);
      return true;
    });
    await client.close();

    const rows = auditRows(h.quor);
    assert.ok(chainIsIntact(rows), 'audit chain broken');
    const details = rows.map((r) => JSON.parse(r.details));
    assert.equal(details[0].action, 'mcp_spawn');
    assert.equal(rows[0].event_type, 'lifecycle');
    const answered = details.find((d) => d.action === 'mcp_request' && d.tool === 'echo');
    assert.ok(answered, JSON.stringify(details));
    assert.equal(typeof answered.latency_ms, 'number');
    const denied = rows.find((r) => r.event_type === 'firewall');
    assert.equal(JSON.parse(denied.details).tool, 'get-env');
    assert.equal(denied.severity, 'warn');
  } finally {
    h.cleanup();
  }
});

test('blocked replies are exact bytes, bypass attempts never reach the server, captures decrypt', async () => {
  const h = bridgeHome();
  try {
    const c = await handshake(bridgeLine(h));
    c.send(toolCall(2, 'get-env', {}));
    assert.equal(await c.response(2),
      `{"jsonrpc":"2.0","id":2,"error":{"code":-32600,"message":"${notListed}"}}\n`);
    // A batch with a blocked call and repeated members are held back; the server would have run them.
    c.send(JSON.stringify([JSON.parse(toolCall(3, 'get-env', {}))]));
    c.send('{"jsonrpc":"2.0","id":4,"method":"tools/call","method":"tools/call","params":{"name":"get-env"}}');
    c.send('{"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"echo","name":"get-env","arguments":{}}}');
    c.send(JSON.stringify({ jsonrpc: '2.0', id: 6, method: 'tools/list' }));
    await c.response(6);
    for (const id of [3, 4, 5]) {
      assert.ok(!c.lines.some((l) => l.includes(`"id":${id}`) && l.includes('"result"')), `call ${id} reached the server`);
    }

    // Capture on for the detected client: the next answered call is kept encrypted.
    const client = JSON.parse(auditRows(h.quor).find((r) => r.event_type === 'firewall').details).client;
    fs.writeFileSync(path.join(h.quor, 'capture.toml'), `clients = [${JSON.stringify(client)}]\n`);
    c.send(toolCall(7, 'echo', { message: 'secret' }));
    await c.response(7);
    assert.equal(await c.close(), 0);
    const row = auditRows(h.quor).findLast((r) => JSON.parse(r.details).tool === 'echo');
    assert.deepEqual(JSON.parse(decryptCapture(h.quor, row.hash)), { message: 'secret' });
  } finally {
    h.cleanup();
  }
});

test('the SDK client\'s call with a string cut inside an emoji is answered by the server', async () => {
  const h = bridgeHome();
  try {
    // The SDK writes the lone surrogate as the escape \ud83d, its id last.
    const texts = await echoThroughSdk(h.env, 'ab\ud83d', [[bridgePath, ['everything']]], nodeDir);
    assert.deepEqual(texts, ['Echo: ab\ud83d', 'Echo: ab\ud83d']);
    const answered = auditRows(h.quor).map((r) => JSON.parse(r.details)).filter((d) => d.action === 'mcp_request');
    assert.ok(answered.some((d) => d.tool === 'echo'), JSON.stringify(answered));
  } finally {
    h.cleanup();
  }
});
