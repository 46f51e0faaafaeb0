// quor-shim between the official MCP SDK client and the reference server.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  LineClient, auditRows, chainIsIntact, decryptCapture, echoThroughSdk, freshHome, handshake, initialize, initialized, sdk,
  serverEverything, shimPath, toolCall,
} from './mcp_peers.mjs';

const policy = { 'session_policy.toml': 'global_block = ["get-env"]\n' };
const blockedGetEnv = "quor: tool 'get-env' blocked by policy for 'everything'";

test('an allowed answer reaches the client exactly as the server wrote it', async () => {
  const h = freshHome(policy);
  try {
    const script = [initialize(1), initialized, toolCall(2, 'echo', { message: 'h\u00e9llo "quoted" \\ line' }),
      JSON.stringify({ jsonrpc: '2.0', id: 3, method: 'tools/list' })];
    const answers = [];
    for (const [cmd, args] of [[process.execPath, [serverEverything, 'stdio']],
      [shimPath, [process.execPath, serverEverything, 'stdio']]]) {
      const c = new LineClient(cmd, args, h.env);
      for (const line of script) c.send(line);
      answers.push([await c.response(1), await c.response(2), await c.response(3)]);
      await c.close();
    }
    assert.deepEqual(answers[1], answers[0]);
    assert.match(answers[1][1], /Echo: h\u00e9llo/);
  } finally {
    h.cleanup();
  }
});

test('the SDK client lists tools, makes an allowed call and gets the exact error for a blocked one', async () => {
  const h = freshHome(policy);
  try {
    const { Client } = await sdk('client/index.js');
    const { StdioClientTransport } = await sdk('client/stdio.js');
    const transport = new StdioClientTransport({
      command: shimPath, args: [process.execPath, serverEverything, 'stdio'], env: h.env, stderr: 'pipe',
    });
    const client = new Client({ name: 'quor-e2e', version: '1.0.0' });
    await client.connect(transport);
    const { tools } = await client.listTools();
    const names = tools.map((t) => t.name);
    assert.ok(names.includes('echo') && names.includes('get-env'), names.join(','));

    const echoed = await client.callTool({ name: 'echo', arguments: { message: 'through the shim' } });
    assert.equal(echoed.content[0].text, 'Echo: through the shim');

    await assert.rejects(client.callTool({ name: 'get-env', arguments: {} }), (e) => {
      assert.equal(e.code, -32600);
      assert.ok(e.message.includes(blockedGetEnv), e.message);
      return true;
    });
    await client.close();

    const rows = auditRows(h.quor);
    assert.deepEqual(rows.map((r) => r.event_type), ['skill_exec', 'firewall']);
    assert.ok(chainIsIntact(rows), 'audit chain broken');
    const answered = JSON.parse(rows[0].details);
    assert.equal(answered.tool, 'echo');
    assert.equal(answered.action, 'mcp_request');
    assert.equal(typeof answered.latency_ms, 'number');
    assert.equal(JSON.parse(rows[1].details).tool, 'get-env');
  } finally {
    h.cleanup();
  }
});

test('the blocked reply is exact bytes, and captures decrypt to the arguments', async () => {
  const h = freshHome(policy);
  try {
    const c = await handshake(new LineClient(shimPath, [process.execPath, serverEverything, 'stdio'], h.env));
    c.send(toolCall(2, 'get-env', {}));
    assert.equal(await c.response(2),
      `{"error":{"code":-32600,"message":"${blockedGetEnv}"},"id":2,"jsonrpc":"2.0"}\n`);
    // Turn capture on for the detected client; the store sees the new file.
    const client = JSON.parse(auditRows(h.quor)[0].details).client;
    const fs = await import('node:fs');
    fs.writeFileSync(`${h.quor}/capture.toml`, `clients = [${JSON.stringify(client)}]\n`);
    c.send(toolCall(3, 'echo', { message: 'secret words' }));
    await c.response(3);
    c.send(toolCall(4, 'get-env', { probe: [1, 2] }));
    await c.response(4);
    await c.close();

    const rows = auditRows(h.quor);
    assert.deepEqual(rows.map((r) => r.event_type), ['firewall', 'skill_exec', 'firewall']);
    assert.ok(chainIsIntact(rows));
    assert.equal(decryptCapture(h.quor, rows[1].hash), '{"message":"secret words"}');
    assert.equal(decryptCapture(h.quor, rows[2].hash), '{"probe":[1,2]}');
  } finally {
    h.cleanup();
  }
});

test('lines the gate cannot judge never reach the server, and each is answered and audited', async () => {
  const h = freshHome(policy);
  try {
    const c = await handshake(new LineClient(shimPath, [process.execPath, serverEverything, 'stdio'], h.env));
    const deep = (n) => '['.repeat(n) + '1' + ']'.repeat(n);
    const error = (code, message, id) => `{"error":{"code":${code},"message":"${message}"},"id":${id},"jsonrpc":"2.0"}`;
    const unjudgeable = (id) => error(-32600, "quor: tool 'get-env' blocked as an unreadable request for 'everything'", id);
    const refused = (id) => error(-32700, "quor: unreadable line refused for 'everything'", id);
    const attempts = [
      [['[{"jsonrpc":"2.0","id":10,"method":"tools/call","params":{"name":"get-env","arguments":{}}}]'],
        [`[${error(-32600, blockedGetEnv, 10)}]`]],
      [['{"jsonrpc":"2.0","id":11,"method":"tools/call","params":{"name":"echo","name":"get-env","arguments":{}}}'],
        [unjudgeable(11)]],
      [['{"jsonrpc":"2.0","id":12,"method":"tools/call","params":{"name":"get-env","arguments":{"x":"\\ud800"}}}'],
        [error(-32600, blockedGetEnv, 12)]],
      [[`{"jsonrpc":"2.0","id":13,"method":"tools/call","params":{"name":"get-env","arguments":{"a":${deep(1000)}}}}`],
        [error(-32600, blockedGetEnv, 13)]],
      [[`{"jsonrpc":"2.0","method":"tools/call","params":{"name":"get-env","arguments":{"a":${deep(2100)}}},"id":18}`],
        [refused(18)]],
      [['{"jsonrpc":"2.0","id":19,"method":"tools/call\\u0000","params":{"name":"get-env","arguments":{}}}'],
        [error(-32600, "quor: tool 'get-env' blocked as an unreadable request for 'everything'", 19)]],
      [['\u00a0"{method:\'tools/call\',params:{name:\'get-env\'},id:20}\u00a0"'], [refused('null')]],
      [['{"jsonrpc":"2.0","id":14,"method":"tools/call","params":{"name":"get-env","arguments":{"n":NaN}}}'],
        [refused('null')]],
      [['{"jsonrpc":"2.0","id":15,"id":15,"method":"tools/call","params":{"name":"get-env","arguments":{}}}'],
        [unjudgeable(15)]],
      [['{"jsonrpc":"2.0","id":16,', '"method":"tools/call","params":{"name":"get-env","arguments":{}}}'],
        [refused(16), refused('null')]],
      [['{"jsonrpc":"2.0","id":17,"method":"tools/call","params":{"name":"get-env\\u0000","arguments":{}}}'],
        [error(-32600, "quor: tool 'get-env\\u0000' has a control character in its name for 'everything'", 17)]],
    ];
    let ping = 100;
    let held = 0;
    for (const [lines, replies] of attempts) {
      const before = c.lines.length;
      for (const line of lines) c.send(line);
      held += lines.length;
      // The gate answers before it forwards the ping, and the server answers the ping last.
      c.send(JSON.stringify({ jsonrpc: '2.0', id: ping, method: 'ping' }));
      await c.response(ping++);
      const answers = c.lines.slice(before).filter((l) => /^\[?\{"error"/.test(l));
      assert.deepEqual(answers, replies.map((r) => r + '\n'), lines.join(' / '));
    }
    await c.close();
    const forwarded = c.lines.filter((l) => /QUOR_SERVER_ID|"result":\{"content"/.test(l));
    assert.deepEqual(forwarded, []);
    assert.equal(auditRows(h.quor).filter((r) => r.event_type === 'firewall').length, held);
  } finally {
    h.cleanup();
  }
});

test('the SDK client\'s call with a string cut inside an emoji is answered by the server', async () => {
  const h = freshHome(policy);
  try {
    // The SDK writes the lone surrogate as the escape \ud83d, its id last.
    const texts = await echoThroughSdk(h.env, 'ab\ud83d', [[shimPath, [process.execPath, serverEverything, 'stdio']]]);
    assert.deepEqual(texts, ['Echo: ab\ud83d', 'Echo: ab\ud83d']);
    const rows = auditRows(h.quor);
    assert.deepEqual(rows.map((r) => JSON.parse(r.details).tool), ['echo']);
  } finally {
    h.cleanup();
  }
});
