#!/usr/bin/python3
"""A small HTTPS server for the update tests.

Serves the files of a folder on 127.0.0.1 (port chosen by the system, written
to a file once listening). A path without a file gets 404 with a body. Every
request line is appended to a log file.

    https_server.py <root> <cert.pem> <key.pem> <port file> <request log>
"""
import http.server
import os
import ssl
import sys

root, cert, key, port_file, request_log = sys.argv[1:6]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        with open(request_log, "a") as log:
            log.write(self.requestline + "\n")
        path = os.path.join(root, self.path.lstrip("/").split("?")[0])
        if os.path.isfile(path):
            with open(path, "rb") as f:
                body = f.read()
            status = 200
        else:
            body = b"<h1>Not Found</h1>"
            status = 404
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
