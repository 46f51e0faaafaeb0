#!/usr/bin/python3
"""A scriptable stand-in for the quor gateway service and its `quor` front end.

Tests only. Python 3 standard library, one file, so it can be copied or linked
wherever a test needs a `quor` (or another program) to exist.

State folder
    Everything goes through one folder: $QUOR_FAKE_GATEWAY_DIR, else
    $HOME/.quor-fake-gateway (created when missing). Tests always run with a
    temporary HOME, so either way nothing real is touched.

Starting the service (what a test does)
    QUOR_FAKE_GATEWAY_DIR=<dir> /usr/bin/python3 fake_gateway.py start --port 18400
    Serves HTTP on 127.0.0.1:<port> in the foreground until SIGTERM or SIGINT
    (exit status 0). `--port 0` picks a free port. Once it listens it writes
    <dir>/port (the port number, written to a temporary file and renamed), so a
    test waits for that file. Desktop tests run in a private network
    namespace, where port 18400 is free. From C++ use
    desktop/testing/fake_gateway.h, which does all of this.
    Two other ways to listen, for another account's programs in tests:
      --v6only   on [::]:<port> with IPV6_V6ONLY (takes no IPv4 connection)
      --once     accepts one connection, closes its listener, then answers it

Scripting answers: <dir>/answers.json (read afresh on every request)
    {"<path>": <answer> or [<answer>, ...], ...}
    The path is compared without its query. A list is answered in order, one
    entry per request to that path; its last entry then repeats (the position
    starts again when the file's content changes). An answer is an object:
      "status": 200            status code (reason text from the standard table)
      "headers": {"K": "V"}    extra headers
      "json": <value>          body: the value as compact JSON (application/json)
      "body": "text"           body: this text (UTF-8)
      "body_b64": "..."        body: these bytes
      "pad": N                 N spaces appended to the body
      "raw": "text"            the whole answer verbatim (no status line added)
      "raw_b64": "..."         the whole answer verbatim, as bytes
      "delay_ms": N            wait before answering
      "hang": true             read the request, never answer; hold the
                               connection until the client goes
      "close": true            read the request, close without a byte
      "events": ["text", ...]  an event stream: a chunked text/event-stream
                               answer, one chunk per entry ("data: x\n\n"),
                               then held open until the client goes
    Unscripted paths get the defaults below (DEFAULT_ANSWERS); others a 404.

Reading what was asked: <dir>/requests.jsonl
    One JSON line per request, written when its head (and a Content-Length
    body) has been read: {"seq": 1, "method": "GET", "path": "/health",
    "file": "requests/000001.bin", "time": <unix seconds>}. The file holds the
    request's bytes exactly as received. A connection closed before a whole
    head is recorded too, with "method": "" and what arrived.

WebSocket echo: GET /__fake/ws with a WebSocket handshake is answered 101
    and each text or binary message is sent back as it came; a close is
    answered with a close.

Page events: POST /__fake/event with any body appends one line to
    <dir>/events.jsonl ({"seq": n, "body": "<text>"}), so a page served here
    can report what it received.

The `quor` front end (the program's name is quor, or fake_gateway.py)
    start --port N     the service, as above
    init               creates $HOME/.quor (0700)
    mcp list           prints the installed servers (none)
    Each run is recorded in <dir>/commands.jsonl: {"program": "quor",
    "argv": [...], "cwd": "...", "env": {"HOME":..., "QUOR_LOG":..., "PATH":...}}
    (variables that are unset are left out). <dir>/front_end.json can script a
    command instead: {"init": {"exit": 3, "stdout": "..", "stderr": ".."}}; the
    key is the arguments joined by spaces ("mcp list"), or "start" for any start.

Any other program name (link this file as xdg-open, quor-setup, ...) records
    its run in commands.jsonl the same way and exits with status 0, or as
    scripted in front_end.json under "<program> <args>" or "<program>".
"""

import base64
import hashlib
import json
import os
import signal
import socket
import socketserver
import sys
import threading
import time
from http import HTTPStatus

STATUS_DEFAULT = {
    "status": "running",
    "tools_total": 0,
    "tools_protected": 0,
    "local_protected": 0,
    "remote_protected": 0,
    "total_calls": 0,
    "blocked_calls": 0,
    "nonshim_total": 0,
    "nonshim_tem_on": 0,
    "reachable": True,
}

PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>{title}</title></head>
<body><h1>{title}</h1></body></html>
"""

DEFAULT_ANSWERS = {
    "/health": {"status": 200, "json": {"status": "ok"}},
    "/api/consumer/status": {"status": 200, "json": STATUS_DEFAULT},
    "/api/consumer/version": {"status": 200, "json": {"out_of_date": False}},
    "/app": {"status": 200, "body": PAGE.format(title="quor dashboard"),
             "headers": {"Content-Type": "text/html; charset=utf-8"}},
    "/": {"status": 200, "body": PAGE.format(title="quor"),
          "headers": {"Content-Type": "text/html; charset=utf-8"}},
}

RECORDED_ENV = ("HOME", "QUOR_LOG", "PATH", "NO_COLOR")
HEAD_LIMIT = 1 << 20
READ_TIMEOUT = 30.0


def state_dir():
    d = os.environ.get("QUOR_FAKE_GATEWAY_DIR")
    if not d:
        d = os.path.join(os.environ.get("HOME") or "/nonexistent", ".quor-fake-gateway")
    os.makedirs(d, exist_ok=True)
    return d


class Journal:
    """Appends JSON lines to files of the state folder, one writer at a time."""

    def __init__(self, folder):
        self.folder = folder
        self.lock = threading.Lock()
        # A restarted service goes on counting where the last one stopped.
        self.seq = {name: self._lines(name + ".jsonl") for name in ("requests", "events")}

    def _lines(self, name):
        try:
            with open(os.path.join(self.folder, name), "rb") as f:
                return sum(1 for _ in f)
        except FileNotFoundError:
            return 0

    def _append(self, name, record):
        line = json.dumps(record, sort_keys=True) + "\n"
        with open(os.path.join(self.folder, name), "a", encoding="utf-8") as f:
            f.write(line)

    def request(self, method, path, data):
        with self.lock:
            seq = self.seq.get("requests", 0) + 1
            self.seq["requests"] = seq
            os.makedirs(os.path.join(self.folder, "requests"), exist_ok=True)
            rel = "requests/%06d.bin" % seq
            with open(os.path.join(self.folder, rel), "wb") as f:
                f.write(data)
            self._append("requests.jsonl", {"seq": seq, "method": method, "path": path,
                                            "file": rel, "time": time.time()})

    def event(self, body):
        with self.lock:
            seq = self.seq.get("events", 0) + 1
            self.seq["events"] = seq
            self._append("events.jsonl", {"seq": seq, "body": body.decode("utf-8", "replace")})


class Script:
    """The answers a test wrote, with each listed path's position."""

    def __init__(self, folder):
        self.path = os.path.join(folder, "answers.json")
        self.lock = threading.Lock()
        self.text = None
        self.positions = {}

    def answer_for(self, path):
        try:
            with open(self.path, "rb") as f:
                text = f.read()
        except FileNotFoundError:
            text = b""
        with self.lock:
            if text != self.text:
                self.text = text
                self.positions = {}
            try:
                answers = json.loads(text) if text.strip() else {}
            except ValueError as e:
                return {"status": 500, "body": "fake gateway: answers.json: %s" % e}
            answer = answers.get(path, DEFAULT_ANSWERS.get(path))
            if answer is None:
                return {"status": 404, "json": {"error": "not found"}}
            if isinstance(answer, list):
                if not answer:
                    return {"status": 404, "json": {"error": "not found"}}
                i = self.positions.get(path, 0)
                self.positions[path] = i + 1
                answer = answer[min(i, len(answer) - 1)]
            return answer


def answer_bytes(answer):
    if "raw_b64" in answer:
        return base64.b64decode(answer["raw_b64"])
    if "raw" in answer:
        return answer["raw"].encode("utf-8")
    headers = {}
    if "json" in answer:
        body = json.dumps(answer["json"], separators=(",", ":")).encode("utf-8")
        headers["Content-Type"] = "application/json"
    elif "body_b64" in answer:
        body = base64.b64decode(answer["body_b64"])
    else:
        body = answer.get("body", "").encode("utf-8")
        headers["Content-Type"] = "text/plain; charset=utf-8"
    body += b" " * int(answer.get("pad", 0))
    headers.update(answer.get("headers", {}))
    headers["Content-Length"] = str(len(body))
    headers["Connection"] = "close"
    status = int(answer.get("status", 200))
    try:
        reason = HTTPStatus(status).phrase
    except ValueError:
        reason = "Unknown"
    head = "HTTP/1.1 %d %s\r\n" % (status, reason)
    head += "".join("%s: %s\r\n" % kv for kv in headers.items()) + "\r\n"
    return head.encode("latin-1") + body


def read_frame(conn, pending):
    """One client frame (opcode, unmasked payload, bytes after it), or None at the end."""
    def need(n):
        nonlocal pending
        while len(pending) < n:
            try:
                chunk = conn.recv(65536)
            except OSError:
                return False
            if not chunk:
                return False
            pending += chunk
        return True
    if not need(2):
        return None
    opcode, length = pending[0] & 0x0F, pending[1] & 0x7F
    at = 2
    if length == 126:
        if not need(4):
            return None
        length, at = int.from_bytes(pending[2:4], "big"), 4
    elif length == 127:
        if not need(10):
            return None
        length, at = int.from_bytes(pending[2:10], "big"), 10
    if not need(at + 4 + length):
        return None
    mask = pending[at:at + 4]
    payload = bytes(b ^ mask[i % 4] for i, b in enumerate(pending[at + 4:at + 4 + length]))
    return opcode, payload, pending[at + 4 + length:]


def frame_bytes(opcode, payload):
    if len(payload) < 126:
        size = bytes([len(payload)])
    elif len(payload) < 1 << 16:
        size = bytes([126]) + len(payload).to_bytes(2, "big")
    else:
        size = bytes([127]) + len(payload).to_bytes(8, "big")
    return bytes([0x80 | opcode]) + size + payload


def read_request(conn):
    """The request's bytes: the head, and a body as long as Content-Length says."""
    data = b""
    while True:
        end = data.find(b"\r\n\r\n")
        sep = 4
        if end < 0:
            end = data.find(b"\n\n")
            sep = 2
        if end >= 0:
            break
        if len(data) > HEAD_LIMIT:
            return data, False
        chunk = conn.recv(65536)
        if not chunk:
            return data, False
        data += chunk
    head = data[:end].decode("latin-1")
    length = 0
    for line in head.splitlines()[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "content-length":
            try:
                length = int(value.strip())
            except ValueError:
                length = 0
    while len(data) < end + sep + length:
        chunk = conn.recv(65536)
        if not chunk:
            break
        data += chunk
    return data, True


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        conn = self.request
        conn.settimeout(READ_TIMEOUT)
        journal, script = self.server.journal, self.server.script
        try:
            data, whole = read_request(conn)
        except OSError:
            return
        line = data.split(b"\n", 1)[0].decode("latin-1").strip()
        parts = line.split(" ")
        method = parts[0] if whole and parts else ""
        target = parts[1] if whole and len(parts) > 1 else ""
        path = target.split("?", 1)[0]
        journal.request(method, path, data)
        if not whole:
            return
        if method == "POST" and path == "/__fake/event":
            end = data.find(b"\r\n\r\n")
            body = data[end + 4:] if end >= 0 else data[data.find(b"\n\n") + 2:]
            journal.event(body)
            self._send(answer_bytes({"status": 204}))
            return
        if method == "GET" and path == "/__fake/ws":
            self._echo_websocket(conn, data)
            return
        answer = script.answer_for(path)
        if answer.get("delay_ms"):
            time.sleep(answer["delay_ms"] / 1000.0)
        if answer.get("close"):
            return
        if answer.get("hang"):
            self._hold(conn)
            return
        if "events" in answer:
            self._stream_events(conn, answer)
            return
        self._send(answer_bytes(answer))

    def _stream_events(self, conn, answer):
        headers = {"Content-Type": "text/event-stream", "Cache-Control": "no-cache"}
        headers.update(answer.get("headers", {}))
        headers["Transfer-Encoding"] = "chunked"
        head = "HTTP/1.1 200 OK\r\n" + "".join("%s: %s\r\n" % kv for kv in headers.items()) + "\r\n"
        payload = head.encode("latin-1")
        for event in answer["events"]:
            chunk = event.encode("utf-8")
            payload += b"%x\r\n%s\r\n" % (len(chunk), chunk)
        self._send(payload)
        self._hold(conn)

    def _echo_websocket(self, conn, data):
        head = data[:data.find(b"\r\n\r\n")].decode("latin-1")
        fields = {}
        for line in head.split("\r\n")[1:]:
            name, _, value = line.partition(":")
            fields[name.strip().lower()] = value.strip()
        if fields.get("upgrade", "").lower() != "websocket" or "sec-websocket-key" not in fields:
            self._send(answer_bytes({"status": 400}))
            return
        accept = base64.b64encode(hashlib.sha1(
            (fields["sec-websocket-key"] + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest()).decode()
        self._send(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Accept: %s\r\n\r\n" % accept).encode("latin-1"))
        pending = data[data.find(b"\r\n\r\n") + 4:]
        while not self.server.stopping.is_set():
            frame = read_frame(conn, pending)
            if frame is None:
                return
            opcode, payload, pending = frame
            if opcode == 0x8:
                self._send(bytes([0x88, 0]))
                return
            if opcode in (0x1, 0x2):
                self._send(frame_bytes(opcode, payload))

    def _send(self, payload):
        try:
            self.request.sendall(payload)
        except OSError:
            pass

    def _hold(self, conn):
        # Until the client gives up or the service stops.
        conn.settimeout(0.2)
        while not self.server.stopping.is_set():
            try:
                if not conn.recv(65536):
                    return
            except socket.timeout:
                continue
            except OSError:
                return


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64


class V6OnlyServer(Server):
    address_family = socket.AF_INET6

    def server_bind(self):
        self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        super().server_bind()


def serve_once(port, folder):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(8)
    server = type("OnceServer", (), {})()
    server.journal = Journal(folder)
    server.script = Script(folder)
    server.stopping = threading.Event()
    signal.signal(signal.SIGTERM, lambda _s, _f: sys.exit(0))
    print("fake gateway listening once on 127.0.0.1:%d" % port, flush=True)
    write_atomically(os.path.join(folder, "port"), "%d\n" % listener.getsockname()[1])
    conn, address = listener.accept()
    listener.close()
    with conn:
        Handler(conn, address, server)
    # Stays up without a listener until stopped.
    while True:
        time.sleep(1)


def write_atomically(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.rename(tmp, path)


def serve(port, folder, v6only=False):
    if v6only:
        server = V6OnlyServer(("::", port), Handler)
    else:
        server = Server(("127.0.0.1", port), Handler)
    server.journal = Journal(folder)
    server.script = Script(folder)
    server.stopping = threading.Event()

    def stop(_signum, _frame):
        server.stopping.set()
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    actual = server.server_address[1]
    print("fake gateway listening on port %d" % actual, flush=True)
    write_atomically(os.path.join(folder, "port"), "%d\n" % actual)
    server.serve_forever(poll_interval=0.05)
    server.server_close()
    return 0


def record_command(folder, program, args):
    env = {k: os.environ[k] for k in RECORDED_ENV if k in os.environ}
    record = {"program": program, "argv": args, "cwd": os.getcwd(), "env": env}
    with open(os.path.join(folder, "commands.jsonl"), "a", encoding="utf-8") as f:
        f.write(json.dumps(record, sort_keys=True) + "\n")


def scripted(folder, keys):
    try:
        with open(os.path.join(folder, "front_end.json"), encoding="utf-8") as f:
            table = json.load(f)
    except FileNotFoundError:
        return None
    for key in keys:
        if key in table:
            return table[key]
    return None


def run_scripted(entry):
    sys.stdout.write(entry.get("stdout", ""))
    sys.stderr.write(entry.get("stderr", ""))
    sys.stdout.flush()
    sys.stderr.flush()
    return int(entry.get("exit", 0))


def front_end(folder, args):
    entry = scripted(folder, [" ".join(args)] + (["start"] if args[:1] == ["start"] else []))
    if entry is not None:
        return run_scripted(entry)
    if args[:1] == ["start"]:
        port = 18400
        if "--port" in args:
            i = args.index("--port")
            if i + 1 >= len(args):
                print("error: --port needs a value", file=sys.stderr)
                return 2
            port = int(args[i + 1])
        if "--once" in args:
            return serve_once(port, folder)
        return serve(port, folder, v6only="--v6only" in args)
    if args == ["init"]:
        home = os.environ.get("HOME")
        if not home:
            print("error: HOME is not set", file=sys.stderr)
            return 1
        os.makedirs(os.path.join(home, ".quor"), mode=0o700, exist_ok=True)
        print("Initialized ~/.quor")
        return 0
    if args == ["mcp", "list"]:
        print("No MCP servers installed.")
        return 0
    print("usage: quor <start --port N | init | mcp list>", file=sys.stderr)
    return 2


def main():
    program = os.path.basename(sys.argv[0])
    args = sys.argv[1:]
    folder = state_dir()
    if program in ("quor", "fake_gateway.py"):
        record_command(folder, "quor", args)
        return front_end(folder, args)
    record_command(folder, program, args)
    entry = scripted(folder, [" ".join([program] + args), program])
    return run_scripted(entry) if entry is not None else 0


if __name__ == "__main__":
    sys.exit(main())
