#!/usr/bin/python3
"""An object store for the remote tests that checks requests as S3 does.

Serves the files under --root path style (/BUCKET/KEY), with byte ranges,
on 127.0.0.1 only. With --key-id and --secret every request must be signed
with AWS Signature Version 4: the signature is recomputed with botocore's own
SigV4 code from the headers the request names as signed, and the request is
refused the way S3 refuses it:
  - no Authorization header: 403 AccessDenied
  - no x-amz-content-sha256 header: 400 InvalidRequest (S3's "Missing
    required header for this request: x-amz-content-sha256"); present but
    not signed, or a signed header missing: 403 SignatureDoesNotMatch
  - a payload hash other than that of the empty body or UNSIGNED-PAYLOAD:
    400 XAmzContentSHA256Mismatch
  - another key id: 403 InvalidAccessKeyId; another region or service in the
    credential scope: 403 AuthorizationHeaderMalformed
  - x-amz-date more than 15 minutes off: 403 RequestTimeTooSkewed
  - with --token, a missing, wrong or unsigned x-amz-security-token: 403
    InvalidToken
  - any other signature: 403 SignatureDoesNotMatch
--slow-down N answers the first N requests with 503 SlowDown (429
SlowDown with --too-many-requests), --fail-after N every request after the
first N; --reset N closes the connection of the N requests after the
slowed-down ones without a word.
With --cert and --key it speaks HTTPS.

The port it listens on is written to --port-file once it accepts
connections. Every request is logged to --log, one line each:
  METHOD|TARGET|STATUS|BODY_BYTES|RANGE|CONNECTION|ERROR_CODE
where TARGET is the path and query as sent and CONNECTION numbers the
connections in the order they were accepted.
"""
import argparse
import datetime
import hashlib
import http.server
import os
import re
import socketserver
import ssl
import sys
import threading
import urllib.parse

from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

EMPTY_SHA256 = hashlib.sha256(b"").hexdigest()
AUTH_RE = re.compile(
    r"^AWS4-HMAC-SHA256 Credential=([^/,]+)/(\d{8})/([^/,]+)/([^/,]+)/aws4_request,\s*"
    r"SignedHeaders=([a-z0-9;\-]+),\s*Signature=([0-9a-f]{64})$")


class Store:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.requests = 0
        self.connections = 0
        self.log = open(args.log, "a", buffering=1)

    def next_request(self):
        with self.lock:
            self.requests += 1
            return self.requests

    def next_connection(self):
        with self.lock:
            self.connections += 1
            return self.connections

    def write_log(self, fields):
        with self.lock:
            self.log.write("|".join(str(f) for f in fields) + "\n")


def check_signature(store, handler):
    """None when the request is signed as S3 wants it; else (status, code)."""
    args = store.args
    auth = handler.headers.get("Authorization")
    if auth is None:
        return 403, "AccessDenied"
    m = AUTH_RE.match(auth)
    if m is None:
        return 400, "AuthorizationHeaderMalformed"
    key_id, day, region, service, signed, signature = m.groups()
    if key_id != args.key_id:
        return 403, "InvalidAccessKeyId"
    if region != args.region or service != "s3":
        return 403, "AuthorizationHeaderMalformed"
    sha = handler.headers.get("x-amz-content-sha256")
    if sha is None:
        return 400, "InvalidRequest"
    if sha not in (EMPTY_SHA256, "UNSIGNED-PAYLOAD"):
        return 400, "XAmzContentSHA256Mismatch"
    names = signed.split(";")
    if "x-amz-content-sha256" not in names or "host" not in names:
        return 403, "SignatureDoesNotMatch"
    amz_date = handler.headers.get("x-amz-date", "")
    try:
        when = datetime.datetime.strptime(amz_date, "%Y%m%dT%H%M%SZ")
    except ValueError:
        return 403, "AccessDenied"
    now = datetime.datetime.utcnow()
    if abs((now - when).total_seconds()) > 15 * 60:
        return 403, "RequestTimeTooSkewed"
    if day != amz_date[:8]:
        return 403, "SignatureDoesNotMatch"
    if args.token is not None:
        if handler.headers.get("x-amz-security-token") != args.token \
                or "x-amz-security-token" not in names:
            return 403, "InvalidToken"
    headers = {}
    for name in names:
        values = handler.headers.get_all(name)
        if values is None:
            return 403, "SignatureDoesNotMatch"
        headers[name] = ",".join(v.strip() for v in values)
    scheme = "https" if args.cert else "http"
    request = AWSRequest(method=handler.command,
                         url=scheme + "://" + headers["host"] + handler.path,
                         headers=headers)
    request.context["timestamp"] = amz_date
    signer = S3SigV4Auth(Credentials(args.key_id, args.secret, args.token), "s3", region)
    canonical = signer.canonical_request(request)
    expected = signer.signature(signer.string_to_sign(request, canonical), request)
    if expected != signature:
        return 403, "SignatureDoesNotMatch"
    return None


def error_body(code):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>%s</Code>'
            '<Message>%s</Message></Error>' % (code, code)).encode()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    store = None

    def setup(self):
        super().setup()
        self.connection_number = self.store.next_connection()

    def log_message(self, *args):
        pass

    def answer(self, status, code, body=b"", headers=()):
        if code is not None:
            body = error_body(code)
            headers = list(headers) + [("Content-Type", "application/xml")]
        # Logged before it is sent: a client that has its answer finds the
        # request in the log.
        self.store.write_log([self.command, self.path, status,
                              len(body) if self.command != "HEAD" else 0,
                              self.headers.get("Range", "-"), self.connection_number,
                              code or "-"])
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def serve(self):
        args = self.store.args
        n = self.store.next_request()
        if n <= args.slow_down or 0 <= args.fail_after < n:
            return self.answer(429 if args.too_many_requests else 503, "SlowDown")
        if n <= args.slow_down + args.reset:
            self.store.write_log([self.command, self.path, "reset", 0,
                                  self.headers.get("Range", "-"), self.connection_number, "-"])
            self.close_connection = True
            self.connection.shutdown(2)
            return
        if args.key_id is not None:
            refused = check_signature(self.store, self)
            if refused is not None:
                return self.answer(refused[0], refused[1])
        path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
        parts = [p for p in path.split("/") if p]
        if len(parts) < 2 or ".." in parts or "." in parts:
            return self.answer(404, "NoSuchKey")
        file = os.path.join(args.root, *parts)
        if not os.path.isfile(file):
            return self.answer(404, "NoSuchKey")
        with open(file, "rb") as f:
            data = f.read()
        size = len(data)
        wanted = self.headers.get("Range")
        if wanted is None:
            return self.answer(200, None, data)
        m = re.match(r"^bytes=(\d+)-(\d*)$", wanted)
        if m is None:
            return self.answer(200, None, data)
        first = int(m.group(1))
        last = int(m.group(2)) if m.group(2) else size - 1
        if first >= size:
            return self.answer(416, "InvalidRange",
                               headers=[("Content-Range", "bytes */%d" % size)])
        last = min(last, size - 1)
        return self.answer(206, None, data[first:last + 1],
                           [("Content-Range", "bytes %d-%d/%d" % (first, last, size))])

    def do_GET(self):
        self.serve()

    def do_HEAD(self):
        self.serve()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--root", required=True)
    p.add_argument("--port-file", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--key-id")
    p.add_argument("--secret")
    p.add_argument("--token")
    p.add_argument("--region", default="us-east-1")
    p.add_argument("--slow-down", type=int, default=0)
    p.add_argument("--reset", type=int, default=0)
    p.add_argument("--too-many-requests", action="store_true")
    p.add_argument("--fail-after", type=int, default=-1)
    p.add_argument("--cert")
    p.add_argument("--key")
    args = p.parse_args()
    Handler.store = Store(args)
    server = Server(("127.0.0.1", 0), Handler)
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n" % server.server_address[1])
    os.rename(tmp, args.port_file)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
