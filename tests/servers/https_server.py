#!/usr/bin/env python3
"""A small HTTPS server on loopback for tests and demos (standard library only).

Prints its port as the first line of standard output, then serves until killed.

Files: GET /a/b serves ROOT/a/b (query ignored); files without an extension are
sent as application/json. A sidecar file ROOT/a/b.status holding a number sets
the status code. So a sample Mastodon instance is a folder of JSON files, e.g.
ROOT/api/v1/timelines/home and ROOT/api/v1/instance.

Answers that depend on the query: a file ROOT/a/b@QUERY (QUERY exactly as sent,
but without its supported_types[] parameters, which say what the client shows
rather than what it asks for and would make the name too long for a file) is
served instead of ROOT/a/b for that query, with its own .status sidecar. With
a sidecar ROOT/a/b.list, ROOT/a/b is a whole Mastodon list (a JSON array, newest
first) and the answer is the page Mastodon gives for the query: types[] keeps
those types, since_id the newest `limit` entries newer than it, min_id the
`limit` entries directly after it (newest first both), max_id older ones;
limit defaults to 20, ids of digits compare as numbers; with a further sidecar
ROOT/a/b.oldest-first each page is sent oldest first, as some servers do. A
sidecar ROOT/a/b.script
holding a scripted path with its query (e.g. `repeat?head=[&tail=]`) answers
ROOT/a/b as that /_/ path would, so a hostile answer can stand at a REST path.

Scripted paths for tests (query parameters in brackets):
  /_/echo                     the request as JSON: method, path, headers (names in
                              lower case), peer_port, alpn, tls_version
  /_/log                      JSON list of the paths requested so far (not itself, nor
                              the two below)
  /_/handshakes               JSON list of the TLS connections so far, oldest first, but
                              not the asking one: peer_port, at (the wall-clock time
                              of the handshake's end), version, reused (the
                              client resumed a session; null when the handshake
                              failed), and the bytes of the TLS records by
                              kind and direction as the server saw them
                              ("handshake" with the session tickets, "alert",
                              "application"; each {"in": client to server, "out"})
  /_/auth-log                 the same as [path, Authorization header or null] pairs
  /_/redirect/N [to, status]  N more redirects, then to `to` (default /_/echo)
  /_/redirect-to [url, status] one redirect to `url`
  /_/status/CODE [body, type] that status with that body
  /_/gzip [text]              `text` gzip-coded; /_/gzip-corrupt a broken gzip body
  /_/brotli [text]            `text` brotli-coded (needs the brotli command)
  /_/bytes [size, chunked]    `size` bytes, with Content-Length unless chunked=1
  /_/slow [pieces, delay, size] pieces of `size` bytes, `delay` seconds apart
  /_/endless [delay]          a chunked body that never ends
  /_/stall-head [delay]       waits before sending anything
  /_/broken [declared, sent]  declares `declared` bytes, sends `sent`, closes
  /_/excess [size, extra, apart] declares and sends `size` bytes, then `extra` more
                              (apart=1: 0.2 s later) and keeps the connection
  /_/repeat [head, item, count, tail, status, gzip, flushes, trailing]
                              head + count times item + tail (chunked), gzip-coded
                              when gzip=1, with `flushes` flushed blanks after
                              the head; trailing=1 then streams junk after the
                              gzip stream's end until the client goes away

POST: /_/... as above (a redirect is answered, never followed by the client;
/_/echo adds the body), and a sample instance's OAuth with fixed values (see
OAuth below): /api/v1/apps, /oauth/token, /oauth/revoke check the form fields
they receive and answer 422, 400 or 401 with a JSON "error" like Mastodon
(an unknown client_id or secret: 401 invalid_client at /oauth/token, 403
unauthorized_client at /oauth/revoke, as for a registration the instance
dropped); GET /api/v1/accounts/verify_credentials wants the issued token.
/oauth/token with grant_type=client_credentials (a registration's check)
issues the app token OAuth.APP_TOKEN, which no user's API call takes, and
refuses a redirect_uri there (snac drops a registration asked that way).
  /_/oauth                    JSON: the tokens issued (app tokens too) and
                              revoked so far, and "revocations": each
                              revocation's token and client_id, in order
  /_/refuse-echo [status]     that status (default 401) with a JSON "error" that
                              repeats the request's Authorization and body, as
                              careless servers do
--oauth-answers FILE (read at each request) changes the OAuth answers: a JSON
object from an endpoint's path ("client_credentials" for that grant) to
members merged into its answer, to {"echo": STATUS} to refuse like
/_/refuse-echo, or to {"refuse": [STATUS, ERROR]} to refuse with that
status and JSON "error".

--mastodon-heads adds the headers a Mastodon instance sends with every answer (its
security headers, rate limits, request id, an ETag and a Link), so that a head is
about a kilobyte as there.

--token TOKEN makes the server check the token as an instance does: every GET of
an /api/ path answers 401 unless it carries "Authorization: Bearer TOKEN" (all
but the public instance description and verify_credentials, which checks its
own), and a served file outside /api/ (a picture) answers 400 when it carries
any Authorization, since the token belongs to the instance's API alone.

--plain serves the same over plain HTTP; --both serves TLS and plain HTTP on one port. --proxy runs a plain-HTTP CONNECT proxy instead (loopback targets only); its
GET /_/log lists the CONNECT targets.
"""
import argparse
import gzip
import json
import mimetypes
import os
import select
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
import weakref
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "data")


class OAuth:
    """The fixed values of the sample instance's OAuth: one client, one code."""
    CLIENT_ID = "beispiel-client-id"
    CLIENT_SECRET = "beispiel-client-geheimnis"
    CODE = "beispiel-code"
    TOKEN = "beispiel-zugangstoken"
    APP_TOKEN = "beispiel-app-token"
    REDIRECT = "urn:ietf:wg:oauth:2.0:oob"


# The API paths an instance answers without a token, or checks on its own.
PUBLIC_API = ("/api/v1/instance", "/api/v1/accounts/verify_credentials")


def token_refusal(token, path, authorization):
    """The (status, body) with which --token refuses a GET, or None."""
    if token is None:
        return None
    if path.startswith("/api/"):
        if path in PUBLIC_API or authorization == "Bearer " + token:
            return None
        return 401, {"error": "The access token is invalid"}
    if authorization is not None:
        return 400, {"error": "Authorization outside the API"}
    return None


def missing_fields(form, wanted):
    return [k for k, v in wanted.items() if form.get(k) != v]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):  # quiet
        pass

    def send_body(self, status, body, content_type="text/plain", headers=()):
        if isinstance(body, str):
            body = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in list(headers) + self.server.extra_headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def send_chunk(self, data):
        self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
        self.wfile.flush()

    def do_GET(self):
        self.body = b""  # not the last POST's on this connection
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        if url.path not in ("/_/log", "/_/auth-log", "/_/handshakes"):
            with self.server.lock:
                self.server.requests.append(self.path)
                self.server.auth.append([self.path, self.headers.get("Authorization")])
        if url.path.startswith("/_/"):
            return self.scripted(url.path[3:], query)
        refusal = token_refusal(self.server.token, url.path, self.headers.get("Authorization"))
        if refusal is not None:
            return self.send_json(*refusal)
        if url.path == "/api/v1/accounts/verify_credentials":
            return self.verify_credentials()
        return self.serve_file(url.path, url.query)

    def do_POST(self):
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        length = int(self.headers.get("Content-Length", "0"))
        self.body = self.rfile.read(min(length, 65536))
        with self.server.lock:
            self.server.requests.append("POST " + self.path)
        if url.path.startswith("/_/"):
            return self.scripted(url.path[3:], query)
        form = {}
        if self.headers.get("Content-Type", "").startswith("application/x-www-form-urlencoded"):
            form = dict(urllib.parse.parse_qsl(self.body.decode("utf-8", "replace"),
                                               keep_blank_values=True))
        handler = {"/api/v1/apps": self.register_app, "/oauth/token": self.issue_token,
                   "/oauth/revoke": self.revoke_token}.get(url.path)
        if handler is None:
            return self.send_json(404, {"error": "Not Found"})
        return handler(form)

    def send_json(self, status, value):
        return self.send_body(status, json.dumps(value), "application/json")

    def oauth_answer(self, path, answer):
        """Sends `answer` as changed by --oauth-answers; True when sent."""
        answer.update(self.answer_change(path))
        self.send_json(200, answer)
        return True

    def answer_change(self, path):
        name = self.server.oauth_answers
        if not name or not os.path.isfile(name):
            return {}
        with open(name) as f:
            return json.load(f).get(path, {})

    def refuse_echo(self, status):
        body = self.body.decode("utf-8", "replace")
        said = " ".join(x for x in (self.headers.get("Authorization", ""), body) if x)
        return self.send_json(int(status), {"error": "abgelehnt: " + said})

    def register_app(self, form):
        if self.echoed("/api/v1/apps"):
            return
        bad = missing_fields(form, {"client_name": "vandrell", "redirect_uris": OAuth.REDIRECT,
                                    "scopes": "read"})
        if bad:
            return self.send_json(422, {"error": "Validation failed: " + ", ".join(bad)})
        return self.oauth_answer("/api/v1/apps", {
            "id": "7", "name": "vandrell", "website": None, "redirect_uri": OAuth.REDIRECT,
            "client_id": OAuth.CLIENT_ID, "client_secret": OAuth.CLIENT_SECRET})

    def issue_token(self, form):
        if self.echoed("/oauth/token"):
            return
        if missing_fields(form, {"client_id": OAuth.CLIENT_ID, "client_secret": OAuth.CLIENT_SECRET}):
            return self.send_json(401, {"error": "invalid_client",
                                        "error_description": "Client authentication failed."})
        if form.get("grant_type") == "client_credentials":
            return self.grant_app_token(form)
        bad = missing_fields(form, {"grant_type": "authorization_code", "code": OAuth.CODE,
                                    "redirect_uri": OAuth.REDIRECT, "scope": "read"})
        if bad:
            return self.send_json(400, {"error": "invalid_grant",
                                        "error_description": "The provided authorization grant "
                                        "is invalid: " + ", ".join(bad)})
        with self.server.lock:
            self.server.issued.append(OAuth.TOKEN)
            # Issued anew, as an instance would issue a fresh token.
            self.server.withdrawn.discard(OAuth.TOKEN)
        return self.oauth_answer("/oauth/token", {"access_token": OAuth.TOKEN, "token_type": "Bearer",
                                                  "scope": "read", "created_at": 1700000000})

    def grant_app_token(self, form):
        if self.echoed("client_credentials"):
            return
        if "redirect_uri" in form or form.get("scope") != "read":
            return self.send_json(400, {"error": "invalid_request"})
        with self.server.lock:
            self.server.issued.append(OAuth.APP_TOKEN)
        return self.oauth_answer("client_credentials", {
            "access_token": OAuth.APP_TOKEN, "token_type": "Bearer", "scope": "read",
            "created_at": 1700000000})

    def revoke_token(self, form):
        if self.echoed("/oauth/revoke"):
            return
        if missing_fields(form, {"client_id": OAuth.CLIENT_ID, "client_secret": OAuth.CLIENT_SECRET}):
            return self.send_json(403, {"error": "unauthorized_client"})
        with self.server.lock:
            self.server.revoked.append(form.get("token", ""))
            self.server.withdrawn.add(form.get("token", ""))
            self.server.revocations.append({"token": form.get("token", ""),
                                            "client_id": form.get("client_id", "")})
        return self.send_json(200, {})

    def echoed(self, path):
        """Refuses (with an echo, or a given error) when --oauth-answers says
        so for `path`."""
        change = self.answer_change(path)
        if "echo" in change:
            self.refuse_echo(change["echo"])
            return True
        if "refuse" in change:
            status, error = change["refuse"]
            self.send_json(int(status), {"error": error})
            return True
        return False

    def verify_credentials(self):
        if self.echoed("/api/v1/accounts/verify_credentials"):
            return
        token = self.headers.get("Authorization", "")
        with self.server.lock:
            valid = token == "Bearer " + OAuth.TOKEN and OAuth.TOKEN not in self.server.withdrawn
        if not valid:
            return self.send_json(401, {"error": "The access token is invalid"})
        return self.oauth_answer("/api/v1/accounts/verify_credentials",
                                 {"id": "1", "username": "anna", "acct": self.server.acct})

    def serve_file(self, path, query=""):
        root = os.path.realpath(self.server.root or "/nonexistent")
        target = os.path.realpath(os.path.join(root, urllib.parse.unquote(path).lstrip("/")))
        query = "&".join(part for part in query.split("&")
                         if not part.startswith("supported_types[]="))
        if query and os.path.isfile(target + "@" + query):
            target += "@" + query
        if target.startswith(root + os.sep) and os.path.isfile(target + ".script"):
            script = urllib.parse.urlsplit(open(target + ".script").read().strip())
            return self.scripted(script.path, dict(urllib.parse.parse_qsl(script.query, keep_blank_values=True)))
        if not target.startswith(root + os.sep) or not os.path.isfile(target):
            return self.send_body(404, json.dumps({"error": "Not Found"}), "application/json")
        status = 200
        if os.path.isfile(target + ".status"):
            status = int(open(target + ".status").read().strip())
        kind = mimetypes.guess_type(target)[0]
        if kind is None:
            kind = "application/json" if "." not in os.path.basename(target) else "application/octet-stream"
        with open(target, "rb") as f:
            body = f.read()
        if os.path.isfile(target + ".list"):
            page = list_page(json.loads(body), urllib.parse.parse_qs(query))
            if os.path.isfile(target + ".oldest-first"):
                page.reverse()
            body = json.dumps(page).encode()
        self.send_body(status, body, kind)

    def scripted(self, name, q):
        if name == "echo":
            tls = self.connection
            info = {"method": self.command, "path": self.path,
                    "headers": {k.lower(): v for k, v in self.headers.items()},
                    "peer_port": self.client_address[1],
                    "alpn": tls.selected_alpn_protocol() if hasattr(tls, "version") else None,
                    "tls_version": tls.version() if hasattr(tls, "version") else None}
            if self.command == "POST":
                info["body"] = self.body.decode("utf-8", "replace")
            return self.send_body(200, json.dumps(info), "application/json")
        if name == "refuse-echo":
            return self.refuse_echo(q.get("status", "401"))
        if name == "oauth":
            with self.server.lock:
                return self.send_json(200, {"issued": self.server.issued,
                                            "revoked": self.server.revoked,
                                            "revocations": self.server.revocations})
        if name == "handshakes":
            return self.send_json(200, self.server.handshakes(exclude=self.connection))
        if name == "log":
            with self.server.lock:
                return self.send_body(200, json.dumps(self.server.requests), "application/json")
        if name == "auth-log":
            with self.server.lock:
                return self.send_body(200, json.dumps(self.server.auth), "application/json")
        if name.startswith("redirect/"):
            n = int(name.split("/")[1])
            rest = urllib.parse.urlencode(q)
            location = ("/_/redirect/%d?%s" % (n - 1, rest)) if n > 0 else q.get("to", "/_/echo")
            return self.send_body(int(q.get("status", "302")), "moved", headers=[("Location", location)])
        if name == "redirect-to":
            return self.send_body(int(q.get("status", "302")), "moved", headers=[("Location", q["url"])])
        if name.startswith("status/"):
            return self.send_body(int(name.split("/")[1]), q.get("body", "").encode("latin-1"),
                                  q.get("type", "text/plain"))
        if name == "gzip":
            return self.send_body(200, gzip.compress(q.get("text", "").encode()), "application/json",
                                  [("Content-Encoding", "gzip")])
        if name == "gzip-corrupt":
            body = bytearray(gzip.compress(b"[1, 2, 3]" * 100))
            body[20:30] = b"\xff" * 10
            return self.send_body(200, bytes(body), "application/json", [("Content-Encoding", "gzip")])
        if name == "brotli":
            coded = subprocess.run(["brotli", "-c"], input=q.get("text", "").encode(),
                                   stdout=subprocess.PIPE, check=True).stdout
            return self.send_body(200, coded, "application/json", [("Content-Encoding", "br")])
        if name == "bytes":
            body = bytes(i % 251 for i in range(int(q.get("size", "0"))))
            if q.get("chunked") != "1":
                return self.send_body(200, body, "application/octet-stream")
            self.start_chunked()
            for i in range(0, len(body), 16384):
                self.send_chunk(body[i:i + 16384])
            return self.send_chunk(b"")
        if name in ("slow", "endless"):
            self.start_chunked()
            pieces = int(q.get("pieces", "3")) if name == "slow" else None
            delay = float(q.get("delay", "0.2"))
            size = int(q.get("size", "10"))
            sent = 0
            while pieces is None or sent < pieces:
                self.send_chunk(b"x" * size)
                sent += 1
                time.sleep(delay)
            return self.send_chunk(b"")
        if name == "stall-head":
            time.sleep(float(q.get("delay", "5")))
            return self.send_body(200, "late")
        if name == "broken":
            self.send_response(200)
            self.send_header("Content-Length", q.get("declared", "1000"))
            self.end_headers()
            self.wfile.write(b"y" * int(q.get("sent", "10")))
            self.wfile.flush()
            self.close_connection = True
            return self.connection.close()
        if name == "excess":
            # Keeps the connection for the next request, as a careless
            # server does after sending more than it declared.
            size = int(q.get("size", "10"))
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            if q.get("apart") == "1":
                self.wfile.write(b"x" * size)
                self.wfile.flush()
                time.sleep(0.2)
                self.wfile.write(b"z" * int(q.get("extra", "20")))
            else:
                self.wfile.write(b"x" * size + b"z" * int(q.get("extra", "20")))
            return self.wfile.flush()
        if name == "repeat":
            return self.repeat(q)
        return self.send_body(404, "no such script")

    def repeat(self, q):
        coder = zlib.compressobj(9, zlib.DEFLATED, 16 + zlib.MAX_WBITS) if q.get("gzip") == "1" else None
        code = (lambda b: coder.compress(b)) if coder else (lambda b: b)
        self.start_chunked(int(q.get("status", "200")), [("Content-Encoding", "gzip")] if coder else [])
        item = q.get("item", "").encode()
        count = int(q.get("count", "0"))
        try:
            self.send_chunk(code(q.get("head", "").encode())) if q.get("head") else None
            for _ in range(int(q.get("flushes", "0"))):  # many coded bytes for one blank each
                self.send_chunk(coder.compress(b" ") + coder.flush(zlib.Z_FULL_FLUSH))
            batch = max(1, 65536 // max(1, len(item)))
            for start in range(0, count, batch):
                data = code(item * min(batch, count - start))
                if data:
                    self.send_chunk(data)
            data = code(q.get("tail", "").encode()) + (coder.flush() if coder else b"")
            if data:
                self.send_chunk(data)
            while q.get("trailing") == "1":
                self.send_chunk(b"\0" * 65536)
            self.send_chunk(b"")
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            self.close_connection = True

    def start_chunked(self, status=200, headers=()):
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Transfer-Encoding", "chunked")
        for name, value in list(headers) + self.server.extra_headers:
            self.send_header(name, value)
        self.end_headers()


# What a Mastodon 4 instance sends with an API answer besides the body's own
# headers: with the server's Date, Server, Content-Type and Content-Length a
# head of about a kilobyte.
MASTODON_HEADERS = [
    ("Vary", "Accept, Origin"),
    ("Cache-Control", "private, no-store"),
    ("ETag", 'W/"6b4d1c8f2e7a9b3c5d0e1f2a3b4c5d6e"'),
    ("Referrer-Policy", "same-origin"),
    ("Content-Security-Policy", "default-src 'none'; frame-ancestors 'none'; form-action 'none'"),
    ("X-Content-Type-Options", "nosniff"),
    ("X-Frame-Options", "DENY"),
    ("X-XSS-Protection", "0"),
    ("Permissions-Policy", "interest-cohort=()"),
    ("Link", '<https://mastodon.example/api/v1/timelines/home?max_id=113576093617440215>; rel="next", '
             '<https://mastodon.example/api/v1/timelines/home?min_id=113576112387765873>; rel="prev"'),
    ("X-RateLimit-Limit", "300"),
    ("X-RateLimit-Remaining", "299"),
    ("X-RateLimit-Reset", "2026-12-15T08:05:00.128193Z"),
    ("X-Request-Id", "3f2c9a1e-7b4d-4e8a-9c61-2d5f0b8e7a13"),
    ("X-Runtime", "0.052144"),
    ("Strict-Transport-Security", "max-age=63072000; includeSubDomains"),
    ("Access-Control-Allow-Origin", "*"),
    ("Access-Control-Allow-Methods", "POST, PUT, DELETE, GET, PATCH, OPTIONS"),
    ("Access-Control-Expose-Headers", "Link, X-RateLimit-Reset, X-RateLimit-Limit, "
                                      "X-RateLimit-Remaining, X-Request-Id"),
    ("Access-Control-Max-Age", "0"),
]


class TlsRecords:
    """The TLS connections of a server and the bytes of their records, counted from
    OpenSSL's message callback: each record's header gives its size on the wire, the
    inner content type of an encrypted TLS 1.3 record what it carries."""
    HEADER, INNER_TYPE = 256, 257
    KINDS = {20: "handshake", 21: "alert", 22: "handshake", 23: "application"}

    def __init__(self):
        self.lock = threading.Lock()
        self.connections = []
        self.by_socket = weakref.WeakKeyDictionary()

    def entry(self, tls):
        with self.lock:
            entry = self.by_socket.get(tls)
            if entry is None:
                entry = {"peer_port": None, "version": None, "reused": None,
                         "bytes": {k: {"in": 0, "out": 0} for k in ("handshake", "alert", "application")}}
                self.by_socket[tls] = entry
                self.connections.append(entry)
            return entry

    def on_message(self, tls, direction, version, content_type, msg_type, data):
        entry = self.entry(tls)
        way = "in" if direction == "read" else "out"
        with self.lock:
            if content_type == self.HEADER and len(data) >= 5:
                kind = self.KINDS.get(data[0], "application")
                size = 5 + int.from_bytes(data[3:5], "big")
                entry["bytes"][kind][way] += size
                entry["last"] = (way, kind, size)
            elif content_type == self.INNER_TYPE and data and entry.get("last"):
                # An encrypted record: move it to what it really carries.
                last_way, kind, size = entry.pop("last")
                real = self.KINDS.get(data[0], "application")
                entry["bytes"][kind][last_way] -= size
                entry["bytes"][real][last_way] += size

    def handshake_done(self, tls, peer_port):
        entry = self.entry(tls)
        with self.lock:
            entry.update(peer_port=peer_port, at=time.time(), version=tls.version(),
                         reused=tls.session_reused)

    def listing(self, exclude=None):
        with self.lock:
            own = self.by_socket.get(exclude) if exclude is not None else None
            return [{k: v for k, v in e.items() if k != "last"} for e in self.connections if e is not own]


def id_key(entry_id):
    text = str(entry_id)
    return (0, len(text), text) if text.isdigit() else (1, 0, text)


def list_page(entries, query):
    """The page of `entries` (newest first) that Mastodon answers to `query`."""
    def first(name):
        return query.get(name, [None])[0]

    limit = int(first("limit") or 20)
    if "types[]" in query:
        entries = [e for e in entries if e.get("type") in query["types[]"]]
    if first("max_id") is not None:
        entries = [e for e in entries if id_key(e.get("id")) < id_key(first("max_id"))]
    if first("min_id") is not None:
        newer = [e for e in entries if id_key(e.get("id")) > id_key(first("min_id"))]
        return newer[-limit:]
    if first("since_id") is not None:
        entries = [e for e in entries if id_key(e.get("id")) > id_key(first("since_id"))]
    return entries[:limit]


class TlsServer(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, context, root, acct="anna", both=False, token=None,
                 oauth_answers=None, extra_headers=()):
        super().__init__(address, Handler)
        self.token = token
        self.oauth_answers = oauth_answers
        self.context = context
        self.root = root
        self.acct = acct
        self.both = both
        self.extra_headers = list(extra_headers)
        self.lock = threading.Lock()
        self.requests = []
        self.auth = []
        self.issued = []
        self.revoked = []
        self.revocations = []
        self.withdrawn = set()  # revoked and not issued again since
        self.tls = TlsRecords()
        if context is not None:
            # Python's hook for OpenSSL's message callback (no public name).
            context._msg_callback = self.tls.on_message

    def handshakes(self, exclude=None):
        return self.tls.listing(exclude)

    def finish_request(self, request, client_address):
        try:
            # With --both a connection is TLS when it opens with a handshake record.
            tls = self.context is not None and (
                not self.both or request.recv(1, socket.MSG_PEEK) == b"\x16")
            if tls:
                request = self.context.wrap_socket(request, server_side=True)
                self.tls.handshake_done(request, client_address[1])
        except (ssl.SSLError, OSError):
            return  # the client refused us (unknown CA and such): nothing to serve
        try:
            super().finish_request(request, client_address)
        except (ssl.SSLError, OSError):
            pass


class ProxyHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with self.server.lock:
            body = json.dumps(self.server.requests).encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_CONNECT(self):
        host, _, port = self.path.rpartition(":")
        with self.server.lock:
            self.server.requests.append(self.path)
        if host.strip("[]") not in ("127.0.0.1", "localhost", "::1"):
            self.send_response(403)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        upstream = socket.create_connection((host.strip("[]"), int(port)))
        self.send_response(200, "Connection established")
        self.end_headers()
        self.wfile.flush()
        sockets = [self.connection, upstream]
        try:
            while True:
                readable, _, _ = select.select(sockets, [], [], 30)
                if not readable:
                    break
                for s in readable:
                    data = s.recv(65536)
                    if not data:
                        return
                    (upstream if s is self.connection else self.connection).sendall(data)
        finally:
            upstream.close()
            self.close_connection = True


class ProxyServer(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address):
        super().__init__(address, ProxyHandler)
        self.lock = threading.Lock()
        self.requests = []


def exit_with_parent():
    # A test that dies must not leave its server behind.
    parent = os.getppid()
    while os.getppid() == parent:
        time.sleep(0.5)
    os._exit(0)


def main():
    threading.Thread(target=exit_with_parent, daemon=True).start()
    parser = argparse.ArgumentParser()
    parser.add_argument("--root")
    parser.add_argument("--cert", default=os.path.join(DATA, "server.pem"))
    parser.add_argument("--key", default=os.path.join(DATA, "server-key.pem"))
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--proxy", action="store_true")
    parser.add_argument("--plain", action="store_true", help="plain HTTP, no TLS")
    parser.add_argument("--both", action="store_true", help="TLS and plain HTTP on one port")
    parser.add_argument("--acct", default="anna", help="the account verify_credentials names")
    parser.add_argument("--mastodon-heads", action="store_true",
                        help="the headers of a Mastodon instance on every answer")
    parser.add_argument("--token", help="the token every /api/ GET must carry")
    parser.add_argument("--oauth-answers", help="JSON file of changed OAuth answers")
    args = parser.parse_args()
    if args.proxy:
        server = ProxyServer((args.host, args.port))
    else:
        heads = MASTODON_HEADERS if args.mastodon_heads else ()
        context = None
        if not args.plain:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(args.cert, args.key)
            context.set_alpn_protocols(["http/1.1"])
        server = TlsServer((args.host, args.port), context, args.root, args.acct,
                           args.both and not args.plain, args.token, args.oauth_answers, heads)
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
