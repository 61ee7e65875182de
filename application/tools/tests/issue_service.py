#!/usr/bin/env python3
"""A loopback HTTPS stand-in for the issue-report service, for the tools tests.

Usage: issue_service.py CERT KEY FOLDER

Serves on 127.0.0.1 (a free port, written to FOLDER/port once listening). Every request is appended as one JSON line
to FOLDER/requests.jsonl: method, path, headers (in order) and the body size; a PUT body is saved to
FOLDER/upload-<n>.bin, a POST body is logged as text. Replies come from FOLDER/replies.json, read at each request:
{"ticket": <JSON text>, "report": <JSON text>, "upload_status": <int>}; "{url}" in the ticket text is replaced by
https://127.0.0.1:<port>/storage/object. The server stops when its standard input closes or after 300 s.
"""
import http.server
import json
import os
import ssl
import sys
import threading

cert, key, folder = sys.argv[1:4]
lock = threading.Lock()
counter = [0]


def replies():
    with open(os.path.join(folder, "replies.json")) as f:
        return json.load(f)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self, entry):
        with lock:
            with open(os.path.join(folder, "requests.jsonl"), "a") as f:
                f.write(json.dumps(entry) + "\n")

    def read_body(self, sink=None):
        length = int(self.headers.get("Content-Length", "0") or 0)
        size = 0
        data = b""
        while size < length:
            chunk = self.rfile.read(min(1 << 20, length - size))
            if not chunk:
                break
            size += len(chunk)
            if sink:
                sink.write(chunk)
            else:
                data += chunk
        return size, data

    def reply(self, status, text):
        body = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def entry(self):
        return {"method": self.command, "path": self.path, "headers": [[k, v] for k, v in self.headers.items()]}

    def do_GET(self):
        self.record(self.entry())
        port = self.server.server_address[1]
        ticket = replies()["ticket"].replace("{url}", "https://127.0.0.1:%d/storage/object" % port)
        ticket = ticket.replace("{port}", str(port))
        self.reply(200, ticket)

    def do_PUT(self):
        with lock:
            counter[0] += 1
            n = counter[0]
        path = os.path.join(folder, "upload-%d.bin" % n)
        with open(path, "wb") as sink:
            size, _ = self.read_body(sink)
        entry = self.entry()
        entry.update({"size": size, "file": path})
        self.record(entry)
        status = int(replies().get("upload_status", 200))
        self.reply(status, "<Error/>" if status >= 300 else "")

    def do_POST(self):
        size, data = self.read_body()
        entry = self.entry()
        entry.update({"size": size, "body": data.decode("utf-8", "replace")})
        self.record(entry)
        self.reply(200, replies()["report"])


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
server.daemon_threads = True
with open(os.path.join(folder, "port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))


def watch():
    sys.stdin.read()
    server.shutdown()


threading.Thread(target=watch, daemon=True).start()
threading.Timer(300, server.shutdown).start()
server.serve_forever()
os._exit(0)
