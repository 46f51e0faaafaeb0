// Helpers for the end-to-end tests: a fresh home, a raw line client, the audit
// rows and the capture files.
import { spawn, execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

export const shimPath = process.env.QUOR_SHIM;
export const nodeDir = process.env.QUOR_NODE_DIR;
if (!shimPath || !nodeDir) throw new Error('QUOR_SHIM and QUOR_NODE_DIR must be set');
const modules = path.join(nodeDir, 'node_modules');
if (!fs.existsSync(path.join(modules, '@modelcontextprotocol/sdk'))) {
  throw new Error(`npm packages missing in ${nodeDir}: run scripts/install-node-deps ${nodeDir}`);
}
export const serverEverything = path.join(modules, '@modelcontextprotocol/server-everything/dist/index.js');
export const sdk = (p) => import(pathToFileURL(path.join(modules, '@modelcontextprotocol/sdk/dist/esm', p)).href);

// The text the server everything's `echo` tool answers to `message`, once
// straight from the server and once through each given command, each through
// a fresh SDK client.
export async function echoThroughSdk(env, message, commands, cwd = undefined) {
  const { Client } = await sdk('client/index.js');
  const { StdioClientTransport } = await sdk('client/stdio.js');
  const texts = [];
  for (const [command, args] of [[process.execPath, [serverEverything, 'stdio']], ...commands]) {
    const transport = new StdioClientTransport({ command, args, env, cwd, stderr: 'pipe' });
    const client = new Client({ name: 'quor-e2e', version: '1.0.0' });
    await client.connect(transport);
    const echoed = await client.callTool({ name: 'echo', arguments: { message } });
    texts.push(echoed.content[0].text);
    await client.close();
  }
  return texts;
}

// A temporary HOME with ~/.quor files; never the real one.
export function freshHome(files = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'quor-mcp-e2e-'));
  const home = path.join(root, 'home');
  for (const [rel, text] of Object.entries(files)) {
    const p = path.join(home, '.quor', rel);
    fs.mkdirSync(path.dirname(p), { recursive: true });
    fs.writeFileSync(p, text);
  }
  fs.mkdirSync(home, { recursive: true });
  const env = {
    PATH: process.env.PATH,
    HOME: home,
    QUOR_SERVER_ID: 'everything',
    QUOR_SOCKET: path.join(root, 'no-daemon.sock'),
    QUOR_LOG: 'quor_shim=warn',
    NO_COLOR: '1',
  };
  return { root, home, quor: path.join(home, '.quor'), env, cleanup: () => fs.rmSync(root, { recursive: true, force: true }) };
}

// Writes lines and collects the lines that come back, byte for byte.
export class LineClient {
  constructor(command, args, env) {
    this.child = spawn(command, args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
    this.lines = [];
    this.stderr = '';
    this.waiters = [];
    let pending = Buffer.alloc(0);
    this.child.stdout.on('data', (chunk) => {
      pending = Buffer.concat([pending, chunk]);
      let nl;
      while ((nl = pending.indexOf(10)) >= 0) {
        this.lines.push(pending.subarray(0, nl + 1).toString('utf8'));
        pending = pending.subarray(nl + 1);
      }
      this.waiters = this.waiters.filter((w) => !w());
    });
    this.child.stderr.on('data', (c) => { this.stderr += c; });
  }
  send(text) { this.child.stdin.write(text.endsWith('\n') ? text : text + '\n'); }
  // The first line (not yet taken) whose parsed id equals `id`.
  response(id, timeoutMs = 20000) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const line = this.lines.find((l) => { try { return JSON.parse(l).id === id; } catch { return false; } });
        if (line !== undefined) { resolve(line); return true; }
        return false;
      };
      if (check()) return;
      const timer = setTimeout(() => reject(new Error(`no response for id ${id}; stderr: ${this.stderr}`)), timeoutMs);
      this.waiters.push(() => { if (check()) { clearTimeout(timer); return true; } return false; });
    });
  }
  async close() {
    if (this.child.exitCode !== null) return this.child.exitCode;
    const done = new Promise((r) => this.child.once('exit', (code) => r(code)));
    this.child.stdin.end();
    const timer = setTimeout(() => this.child.kill('SIGKILL'), 10000);
    const code = await done;
    clearTimeout(timer);
    return code;
  }
}

export const initialize = (id = 1) => JSON.stringify({
  jsonrpc: '2.0', id, method: 'initialize',
  params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'quor-e2e', version: '1.0.0' } },
});
export const initialized = JSON.stringify({ jsonrpc: '2.0', method: 'notifications/initialized' });
export const toolCall = (id, name, args) => JSON.stringify({ jsonrpc: '2.0', id, method: 'tools/call', params: { name, arguments: args } });

// Opens the MCP session on a line client: initialize, its answer, initialized.
export async function handshake(c) {
  c.send(initialize(1));
  await c.response(1);
  c.send(initialized);
  return c;
}

export function auditRows(quorDir) {
  const db = path.join(quorDir, 'audit.db');
  if (!fs.existsSync(db)) return [];
  const out = execFileSync('sqlite3', ['-json', db, 'SELECT * FROM audit_chain ORDER BY id'], { encoding: 'utf8' });
  return out.trim() === '' ? [] : JSON.parse(out);
}

// Each row's hash over its own text and the previous row's hash.
export function chainIsIntact(rows) {
  let previous = '0'.repeat(64);
  for (const r of rows) {
    if (r.previous_hash !== previous) return false;
    const h = crypto.createHash('sha256').update(`${r.timestamp}|${r.event_type}|${r.details}|${r.previous_hash}`).digest('hex');
    if (h !== r.hash) return false;
    previous = r.hash;
  }
  return true;
}

function hchacha20(key, nonce16) {
  const s = new Uint32Array(16);
  s.set([0x61707865, 0x3320646e, 0x79622d32, 0x6b206574]);
  for (let i = 0; i < 8; i++) s[4 + i] = key.readUInt32LE(4 * i);
  for (let i = 0; i < 4; i++) s[12 + i] = nonce16.readUInt32LE(4 * i);
  const rotl = (v, n) => ((v << n) | (v >>> (32 - n))) >>> 0;
  const qr = (a, b, c, d) => {
    s[a] += s[b]; s[d] = rotl(s[d] ^ s[a], 16);
    s[c] += s[d]; s[b] = rotl(s[b] ^ s[c], 12);
    s[a] += s[b]; s[d] = rotl(s[d] ^ s[a], 8);
    s[c] += s[d]; s[b] = rotl(s[b] ^ s[c], 7);
  };
  for (let i = 0; i < 10; i++) {
    qr(0, 4, 8, 12); qr(1, 5, 9, 13); qr(2, 6, 10, 14); qr(3, 7, 11, 15);
    qr(0, 5, 10, 15); qr(1, 6, 11, 12); qr(2, 7, 8, 13); qr(3, 4, 9, 14);
  }
  const out = Buffer.alloc(32);
  for (let i = 0; i < 4; i++) out.writeUInt32LE(s[i], 4 * i);
  for (let i = 0; i < 4; i++) out.writeUInt32LE(s[12 + i], 16 + 4 * i);
  return out;
}

// XChaCha20-Poly1305: 24-byte nonce, ciphertext, 16-byte tag.
export function decryptCapture(quorDir, hash) {
  const key = fs.readFileSync(path.join(quorDir, 'keys', 'capture.key'));
  const blob = fs.readFileSync(path.join(quorDir, 'capture', `${hash}.bin`));
  const nonce = blob.subarray(0, 24);
  const tag = blob.subarray(blob.length - 16);
  const subkey = hchacha20(key, nonce.subarray(0, 16));
  const iv = Buffer.concat([Buffer.alloc(4), nonce.subarray(16, 24)]);
  const d = crypto.createDecipheriv('chacha20-poly1305', subkey, iv, { authTagLength: 16 });
  d.setAuthTag(tag);
  return Buffer.concat([d.update(blob.subarray(24, blob.length - 16)), d.final()]).toString('utf8');
}
