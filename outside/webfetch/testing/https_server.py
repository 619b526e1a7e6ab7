#!/usr/bin/env python3
"""A file server for the download tests, on loopback only.

https_server.py ROOT [--cert CERT --key KEY]   (without --cert: plain HTTP)

Serves the files under ROOT: a request path is split at "/", empty segments are dropped and the
query is ignored, so "/v//bin/a.dll/?x=1" serves ROOT/v/bin/a.dll. Segments "." and ".." are
refused. Beside a served file FILE, these files script faults:
  FILE.status   an HTTP status number: sent with FILE's bytes as an error page
  FILE.cut-at   a byte count N: the full length is announced, N bytes sent, the connection closed
  FILE.stall-at a byte count N: the full length is announced, N bytes sent, then nothing until the
                client goes (at most 60 s)
  FILE.redirect an address: answered "302 Found" with that address as its Location
Prints "port N" on its standard output once it listens, then one line per request
("GET <path with query>"); ends when its standard input ends.
"""
import http.server
import os
import socketserver
import ssl
import sys
import threading


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        print("GET " + self.path, flush=True)
        path = self.path.split("?", 1)[0]
        segments = [s for s in path.split("/") if s]
        if any(s in (".", "..") for s in segments):
            return self.reply(403, b"forbidden")
        target = os.path.join(self.server.root, *segments)
        if not os.path.isfile(target):
            return self.reply(404, b"<html>not found</html>")
        with open(target, "rb") as f:
            body = f.read()
        if os.path.isfile(target + ".redirect"):
            with open(target + ".redirect") as f:
                location = f.read().strip()
            self.send_response(302)
            self.send_header("Location", location)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if os.path.isfile(target + ".status"):
            with open(target + ".status") as f:
                return self.reply(int(f.read().strip()), body)
        if os.path.isfile(target + ".cut-at"):
            with open(target + ".cut-at") as f:
                cut = int(f.read().strip())
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body[:cut])
            self.wfile.flush()
            self.close_connection = True
            return
        if os.path.isfile(target + ".stall-at"):
            with open(target + ".stall-at") as f:
                stall = int(f.read().strip())
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body[:stall])
            self.wfile.flush()
            self.connection.settimeout(60)
            try:
                self.connection.recv(1)
            except OSError:
                pass
            self.close_connection = True
            return
        self.reply(200, body)

    def reply(self, status, body):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    args = sys.argv[1:]
    root = args[0]
    cert = key = None
    if "--cert" in args:
        cert = args[args.index("--cert") + 1]
        key = args[args.index("--key") + 1]
    server = Server(("127.0.0.1", 0), Handler)
    server.root = root
    if cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("port %d" % server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
