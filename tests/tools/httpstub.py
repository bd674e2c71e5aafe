#!/usr/bin/env python3
"""Loopback stand-in servers for the remote-input tests and benchmarks.

  httpstub.py http   --root DIR [--tls CERT KEY] [--log FILE]
  httpstub.py proxy  [--auth USER:PASS] [--log FILE]
  httpstub.py socks5 [--auth USER:PASS] [--method N] [--reply N] [--bound-type N] [--log FILE]

Each listens on 127.0.0.1 (or --bind ::1) on a free port, prints the port on its first line
of standard output, and stops by itself after --lifetime seconds (default
900, past any test's timeout) or --max-requests requests (default 20000). Tunnels go to loopback
only: every target name is taken as 127.0.0.1.

The HTTP server serves files of --root with keep-alive, HEAD and Range, and
misbehaves on purpose for paths under these prefixes (REST is the rest of
the path, a file name or another prefix):
  /redir/CODE/N/REST     CODE redirect to /redir/CODE/N-1/REST; N=0 serves REST
  /abs/SCHEME/PORT/REST  302 to SCHEME://127.0.0.1:PORT/REST
  /hostonly/PORT/        302 to http://127.0.0.1:PORT (no path)
  /status/CODE/REST      always CODE
  /429once/REST          429 for the first request of each method, then REST
  /short/REST            GET: half the body, then close
  /nolength/REST         no Content-Length (HEAD and GET), close after body
  /chunked/REST          GET body chunked in 1000-byte chunks with extensions
  /chunkcut/REST         chunked, closed before the last chunk
  /folded/REST           repeated and folded headers, a 3000-byte header line
  /longline/REST         a 70000-byte header line
  /http10/REST           HTTP/1.0 answers
  /norange/REST          Range ignored: 200 with the whole file
  /otherrange/REST       206 whose Content-Range starts one byte later
  /stall/REST            no answer at all
  /stallbody/REST        GET: headers and half the body, then silence
  /drip/REST             GET: the body one byte every 0.2 s
A path that names a folder holding "_index" serves that file (metadata
listings such as /latest/meta-data/iam/security-credentials/).

With --store aws|oss the server is an object store for HOST names
BUCKET.s3.REGION+DOMAIN or BUCKET.oss-REGION+DOMAIN: every request's
signature is checked with cloudsign.py (403 and "DENIED why" in the log when
wrong), then the path is served as above, fault prefixes included.
Every request is logged as "METHOD PATH RANGE conn=N".
"""
import argparse
import base64
import email.utils
import os
import select
import socket
import socketserver
import ssl
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cloudsign  # noqa: E402

LOCK = threading.Lock()
STATE = {"requests": 0, "conns": 0, "seen429": set()}


def log(args, line):
    if args.log:
        with LOCK:
            with open(args.log, "a") as f:
                f.write(line + "\n")


def count_request(args):
    with LOCK:
        STATE["requests"] += 1
        if STATE["requests"] > args.max_requests:
            os._exit(0)


def next_conn():
    with LOCK:
        STATE["conns"] += 1
        return STATE["conns"]


def read_head(f):
    """Request line and headers (names lower-cased), or None at the end."""
    line = f.readline(65537)
    if not line:
        return None
    headers = {}
    raw = []
    while True:
        h = f.readline(65537)
        if not h or h in (b"\r\n", b"\n"):
            break
        k, _, v = h.decode("latin-1").partition(":")
        headers[k.strip().lower()] = v.strip()
        raw.append((k.strip(), v.strip()))
    return line.decode("latin-1").rstrip("\r\n"), headers, raw


class HTTPHandler(socketserver.StreamRequestHandler):
    def handle(self):
        self.conn_id = next_conn()
        try:
            while self.one_request():
                pass
        except (ConnectionError, BrokenPipeError, ssl.SSLError, OSError):
            pass

    def send(self, status, reason, headers, body=b"", version="HTTP/1.1"):
        out = "%s %d %s\r\n" % (version, status, reason)
        for k, v in headers:
            out += "%s: %s\r\n" % (k, v)
        self.wfile.write(out.encode("latin-1") + b"\r\n" + body)
        self.wfile.flush()

    def one_request(self):
        args = self.server.args
        got = read_head(self.rfile)
        if got is None:
            return False
        line, headers, raw = got
        count_request(args)
        method, target, _ = line.split(" ", 2)
        path, _, query = target.partition("?")
        log(args, "%s %s %s conn=%d" % (method, path, headers.get("range", "-"), self.conn_id))
        if args.store:
            return self.object_store(method, path, query, headers, raw)
        return self.route(method, path, headers, [])

    def object_store(self, method, path, query, headers, raw):
        """Checks the signature with the independent signer, answers 403 when
        it is wrong and 301 with the bucket's region when the host names
        another region, then serves the key from --root."""
        args = self.server.args
        host = headers.get("host", "")
        auth = headers.get("authorization", "")
        keys = dict(k.split(":", 1) for k in args.keys.split(","))
        label = host[: -len(args.domain)] if host.endswith(args.domain) else ""
        bucket, _, rest = label.partition(".")
        why = None
        if not label or bucket != args.bucket:
            why = "host %s" % host
        elif args.store == "aws":
            region = rest[len("s3."):] if rest.startswith("s3.") else ""
            cred = auth.partition("Credential=")[2].split(",")[0].split("/")
            if len(cred) != 5 or cred[0] not in keys:
                why = "credential"
            elif not args.no_check:
                want = cloudsign.aws_authorization(method, path, query, raw, "", cred[0], keys[cred[0]], cred[2],
                                                   cred[3])
                if want != auth or cred[2] != region:
                    why = "signature"
            if not why and args.token and headers.get("x-amz-security-token") != args.token:
                why = "token"
            if not why and args.region and region != args.region:
                log(args, "REDIRECT %s" % args.region)
                self.send(301, "Moved Permanently", [("x-amz-bucket-region", args.region),
                                                     ("Content-Length", "0")])
                return True
        else:
            key_id = auth[len("OSS "):].split(":", 1)[0] if auth.startswith("OSS ") else ""
            if key_id not in keys:
                why = "credential"
            elif not args.no_check:
                if cloudsign.oss_authorization(method, path, query, raw, key_id, keys[key_id], bucket) != auth:
                    why = "signature"
            if not why and args.token and headers.get("x-oss-security-token") != args.token:
                why = "token"
        if why:
            log(args, "DENIED %s" % why)
            body = b"<Error><Code>AccessDenied</Code></Error>"
            self.send(403, "Forbidden", [("Content-Length", str(len(body)))], body if method != "HEAD" else b"")
            return True
        return self.route(method, path, headers, [])

    def route(self, method, path, headers, faults):
        parts = path.lstrip("/").split("/")
        head = parts[0]
        port = self.server.server_address[1]
        if head == "redir":
            code, n, rest = int(parts[1]), int(parts[2]), "/".join(parts[3:])
            if n == 0:
                return self.route(method, "/" + rest, headers, faults)
            loc = "/redir/%d/%d/%s" % (code, n - 1, rest)
            self.send(code, "Moved", [("Location", loc), ("Content-Length", "0")])
            return True
        if head == "abs":
            loc = "%s://127.0.0.1:%s/%s" % (parts[1], parts[2], "/".join(parts[3:]))
            self.send(302, "Found", [("Location", loc), ("Content-Length", "0")])
            return True
        if head == "hostonly":
            self.send(302, "Found", [("Location", "http://127.0.0.1:%s" % parts[1]), ("Content-Length", "0")])
            return True
        if head == "status":
            body = b"stub status\n"
            self.send(int(parts[1]), "Stub", [("Content-Length", str(len(body)))], body if method != "HEAD" else b"")
            return True
        if head == "429once":
            key = (method, path)
            with LOCK:
                first = key not in STATE["seen429"]
                STATE["seen429"].add(key)
            if first:
                self.send(429, "Too Many Requests", [("Content-Length", "0")])
                return True
        if head in ("429once", "short", "nolength", "chunked", "chunkcut", "folded", "longline", "http10",
                    "norange", "otherrange", "stall", "stallbody", "drip"):
            return self.route(method, "/" + "/".join(parts[1:]), headers, faults + [head])
        return self.serve_file(method, path, headers, faults)

    def serve_file(self, method, path, headers, faults):
        args = self.server.args
        if "stall" in faults:
            time.sleep(args.stall)
            return False
        name = os.path.normpath(os.path.join(args.root, path.lstrip("/")))
        if os.path.isdir(name) and os.path.isfile(os.path.join(name, "_index")):
            name = os.path.join(name, "_index")  # a listing, as metadata services give
        if not name.startswith(os.path.abspath(args.root)) or not os.path.isfile(name):
            self.send(404, "Not Found", [("Content-Length", "0")])
            return True
        size = os.path.getsize(name)
        status, reason, start, end = 200, "OK", 0, size
        rng = headers.get("range")
        if rng and rng.startswith("bytes=") and "norange" not in faults:
            a, _, b = rng[6:].partition("-")
            start = int(a)
            end = min(size, int(b) + 1) if b else size
            status, reason = 206, "Partial Content"
        # Only the asked range is read: benchmark files are large.
        body = b""
        if method != "HEAD":
            with open(name, "rb") as f:
                f.seek(start)
                body = f.read(max(0, end - start))
        version = "HTTP/1.0" if "http10" in faults else "HTTP/1.1"
        hdrs = [("Last-Modified", email.utils.formatdate(os.path.getmtime(name), usegmt=True)),
                ("Accept-Ranges", "bytes")]
        if status == 206:
            shift = 1 if "otherrange" in faults else 0
            hdrs.append(("Content-Range", "bytes %d-%d/%d" % (start + shift, end - 1 + shift, size)))
        if "folded" in faults:
            hdrs += [("X-Stub", "one"), ("x-STUB", "two"), ("X-Fold", "first\r\n  second"),
                     ("Set-Cookie", "c=" + "x" * 3000)]
        if "longline" in faults:
            hdrs.append(("Set-Cookie", "c=" + "x" * 70000))
        chunked = "chunked" in faults or "chunkcut" in faults
        if "nolength" in faults:
            hdrs.append(("Connection", "close"))
        elif chunked and method != "HEAD":
            hdrs.append(("Transfer-Encoding", "chunked"))
        else:
            hdrs.append(("Content-Length", str(end - start)))
        if method == "HEAD":
            self.send(status, reason, hdrs, version=version)
            return "nolength" not in faults and version == "HTTP/1.1"
        if "short" in faults:
            self.send(status, reason, hdrs, body[: len(body) // 2], version=version)
            return False
        if "stallbody" in faults:
            self.send(status, reason, hdrs, body[: len(body) // 2], version=version)
            time.sleep(args.stall)
            return False
        if "drip" in faults:
            self.send(status, reason, hdrs, version=version)
            for i in range(len(body)):
                self.wfile.write(body[i:i + 1])
                self.wfile.flush()
                time.sleep(0.2)
            return True
        if chunked:
            self.send(status, reason, hdrs, version=version)
            out = b""
            for i in range(0, len(body), 1000):
                piece = body[i:i + 1000]
                out += b"%x;ext=%d\r\n" % (len(piece), i) + piece + b"\r\n"
            if "chunkcut" in faults:
                self.wfile.write(out)
                self.wfile.flush()
                return False
            self.wfile.write(out + b"0\r\nX-Trailer: t\r\n\r\n")
            self.wfile.flush()
            return True
        self.send(status, reason, hdrs, body, version=version)
        return "nolength" not in faults and version == "HTTP/1.1"


def relay(a, b, timeout):
    socks = [a, b]
    while True:
        r, _, _ = select.select(socks, [], [], timeout)
        if not r:
            return
        for s in r:
            data = s.recv(65536)
            if not data:
                return
            (b if s is a else a).sendall(data)


def loopback(port):
    return socket.create_connection(("127.0.0.1", port), timeout=600)


class ProxyHandler(socketserver.StreamRequestHandler):
    def handle(self):
        args = self.server.args
        conn_id = next_conn()
        got = read_head(self.rfile)
        if got is None:
            return
        count_request(args)
        line, headers, _ = got
        method, target, _ = line.split(" ", 2)
        auth = headers.get("proxy-authorization")
        log(args, "%s %s auth=%s conn=%d" % (method, target, "yes" if auth else "no", conn_id))
        if method != "CONNECT":
            self.wfile.write(b"HTTP/1.1 405 Only CONNECT\r\nContent-Length: 0\r\n\r\n")
            return
        if args.auth:
            want = "Basic " + base64.b64encode(args.auth.encode()).decode()
            if auth != want:
                body = b"proxy credentials needed\n"
                self.wfile.write(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                                 b"Proxy-Authenticate: " + args.challenge.encode() + b"\r\n"
                                 b"Content-Length: %d\r\n\r\n" % len(body) + body)
                return
        port = int(target.rsplit(":", 1)[1])
        try:
            up = loopback(port)
        except OSError:
            self.wfile.write(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        self.wfile.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
        self.wfile.flush()
        relay(self.connection, up, args.lifetime)
        up.close()


class SocksHandler(socketserver.StreamRequestHandler):
    def handle(self):
        args = self.server.args
        conn_id = next_conn()
        c = self.connection
        f = self.rfile

        def need(n):
            d = f.read(n)
            if len(d) != n:
                raise ConnectionError
            return d

        try:
            ver, nmeth = need(2)
            methods = need(nmeth)
            count_request(args)
            method = args.method if args.method is not None else (2 if args.auth else 0)
            c.sendall(bytes([5, method]))
            user = "-"
            if method == 2:
                _, ul = need(2)
                user = need(ul).decode()
                pl = need(1)[0]
                password = need(pl).decode()
                ok = args.auth == user + ":" + password
                c.sendall(bytes([1, 0 if ok else 1]))
                if not ok:
                    log(args, "SOCKS auth-failed user=%s conn=%d" % (user, conn_id))
                    return
            elif method != 0:
                return
            _, cmd, _, atyp = need(4)
            if atyp == 1:
                host = socket.inet_ntop(socket.AF_INET, need(4))
            elif atyp == 4:
                host = socket.inet_ntop(socket.AF_INET6, need(16))
            else:
                host = need(need(1)[0]).decode()
            port = struct.unpack("!H", need(2))[0]
            log(args, "SOCKS atyp=%d host=%s port=%d user=%s methods=%s conn=%d"
                % (atyp, host, port, user, methods.hex(), conn_id))
            bt = args.bound_type
            bound = {1: bytes(4), 4: bytes(16), 3: bytes([200]) + b"b" * 200}.get(bt, b"")
            if args.reply != 0:
                c.sendall(bytes([5, args.reply, 0, bt]) + bound + b"\0\0")
                return
            up = loopback(port)
            c.sendall(bytes([5, 0, 0, bt]) + bound + b"\0\0")
            relay(c, up, args.lifetime)
            up.close()
        except (ConnectionError, OSError, ValueError):
            pass


class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # a client that hangs up or fails its handshake is expected


def main():
    p = argparse.ArgumentParser()
    p.add_argument("kind", choices=["http", "proxy", "socks5"])
    p.add_argument("--root", default=".")
    p.add_argument("--bind", default="127.0.0.1", help="127.0.0.1 or ::1")
    p.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    p.add_argument("--log")
    p.add_argument("--auth")
    p.add_argument("--challenge", default='Basic realm="stub"')
    p.add_argument("--method", type=int)
    p.add_argument("--reply", type=int, default=0)
    p.add_argument("--bound-type", type=int, default=1)
    p.add_argument("--stall", type=float, default=30.0)
    p.add_argument("--lifetime", type=float, default=900.0)
    p.add_argument("--max-requests", type=int, default=20000)
    p.add_argument("--store", choices=["aws", "oss"], help="an object store on the http server")
    p.add_argument("--keys", default="", help="ID:SECRET[,ID:SECRET...] the store accepts")
    p.add_argument("--domain", default=".invalid")
    p.add_argument("--bucket", default="bucket")
    p.add_argument("--region", help="aws: answer 301 with this region to hosts of other regions")
    p.add_argument("--token", help="the session token the store requires")
    p.add_argument("--no-check", action="store_true", help="accept any signature (benchmarks)")
    args = p.parse_args()
    args.root = os.path.abspath(args.root)
    handler = {"http": HTTPHandler, "proxy": ProxyHandler, "socks5": SocksHandler}[args.kind]
    if ":" in args.bind:
        Server.address_family = socket.AF_INET6
    srv = Server((args.bind, 0), handler)
    srv.args = args
    if args.tls:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.tls[0], args.tls[1])

        def sni(sock, name, context):
            log(args, "SNI %s" % (name or "-"))
        ctx.sni_callback = sni
        srv.socket = ctx.wrap_socket(srv.socket, server_side=True, do_handshake_on_connect=False)
        # Handshake in the handler thread, so a failing client blocks no one.
        orig = HTTPHandler.setup

        def setup(self):
            self.request.settimeout(args.lifetime)
            try:
                self.request.do_handshake()
            except (ssl.SSLError, OSError):
                self.request.close()
                raise ConnectionError
            orig(self)
        HTTPHandler.setup = setup
    print(srv.server_address[1], flush=True)
    timer = threading.Timer(args.lifetime, lambda: os._exit(0))
    timer.daemon = True
    timer.start()
    srv.serve_forever()


if __name__ == "__main__":
    main()
