#!/usr/bin/env python3
"""The floor of an upload with one part in flight, for bench/compare.sh to set kel against:
CreateMultipartUpload, then the file in 10 MiB UploadParts one after another, then
CompleteMultipartUpload, all on one kept-alive connection, signed with botocore's SigV4 signer.

    parts_upload.py FILE BUCKET KEY [--signed]

UNSIGNED-PAYLOAD by default; with --signed each part's SHA-256 is signed instead, as a client
must over plain http to keep the body from being changed on the way. The delayed-ACK stall of
a kept-alive connection is kept out the way kel keeps it out (TCP_QUICKACK around each
request). Keys and endpoint come from the environment (S3_ENDPOINT, AWS_ACCESS_KEY_ID,
AWS_SECRET_ACCESS_KEY, AWS_DEFAULT_REGION). Prints the median time per part to stderr, and
writes the seconds from CreateMultipartUpload to the end of Complete to PARTS_TIME_FILE when
that is set: Python's own start (about 0.3 s for botocore's imports) is no part of the loop.
"""
import hashlib
import http.client
import os
import re
import socket
import sys
import time
import urllib.parse
from xml.sax.saxutils import escape

from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

PART = 10 * 1024 * 1024


class Signer(S3SigV4Auth):
    """botocore's S3 signer with the payload hash given, never computed over the body again."""

    def __init__(self, credentials, region, payload_hash):
        super().__init__(credentials, "s3", region)
        self.payload_hash = payload_hash

    def payload(self, request):
        return self.payload_hash


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    signed = "--signed" in sys.argv
    path, bucket, key = args
    endpoint = urllib.parse.urlsplit(os.environ["S3_ENDPOINT"])
    creds = Credentials(os.environ["AWS_ACCESS_KEY_ID"], os.environ["AWS_SECRET_ACCESS_KEY"])
    region = os.environ["AWS_DEFAULT_REGION"]
    conn = http.client.HTTPConnection(endpoint.hostname, endpoint.port)
    conn.connect()
    conn.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def quickack():
        conn.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_QUICKACK, 1)

    def call(method, query, body=b"", payload_hash="UNSIGNED-PAYLOAD"):
        url = f"{endpoint.scheme}://{endpoint.netloc}/{bucket}/{urllib.parse.quote(key)}"
        if query:
            url += "?" + query
        req = AWSRequest(method=method, url=url)
        Signer(creds, region, payload_hash).add_auth(req)
        quickack()
        conn.putrequest(method, req.url[len(f"{endpoint.scheme}://{endpoint.netloc}"):],
                        skip_host=True, skip_accept_encoding=True)
        conn.putheader("Host", endpoint.netloc)
        for name, value in req.headers.items():
            conn.putheader(name, value)
        conn.putheader("Content-Length", str(len(body)))
        conn.endheaders(body)
        quickack()
        resp = conn.getresponse()
        quickack()
        data = resp.read()
        if resp.status != 200:
            sys.exit(f"{method} {query}: {resp.status} {data[:200]!r}")
        return resp, data

    began = time.monotonic()
    _, data = call("POST", "uploads=")
    upload_id = re.search(rb"<UploadId>([^<]+)</UploadId>", data).group(1).decode()
    parts = []
    times = []
    # One buffer for every part, as kel has: a fresh 10 MiB object per part would cost its page
    # faults on every part.
    buffer = bytearray(PART)
    with open(path, "rb", buffering=0) as f:
        number = 1
        while True:
            start = time.monotonic()
            filled = 0
            while filled < PART:
                n = f.readinto(memoryview(buffer)[filled:])
                if not n:
                    break
                filled += n
            if not filled:
                break
            chunk = memoryview(buffer)[:filled]
            digest = hashlib.sha256(chunk).hexdigest() if signed else "UNSIGNED-PAYLOAD"
            q = f"partNumber={number}&uploadId={urllib.parse.quote(upload_id, safe='')}"
            resp, _ = call("PUT", q, chunk, digest)
            parts.append((number, resp.getheader("ETag")))
            times.append(time.monotonic() - start)
            number += 1
    body = "<CompleteMultipartUpload>" + "".join(
        f"<Part><PartNumber>{n}</PartNumber><ETag>{escape(e)}</ETag></Part>" for n, e in parts
    ) + "</CompleteMultipartUpload>"
    raw = body.encode()
    call("POST", f"uploadId={urllib.parse.quote(upload_id, safe='')}", raw,
         hashlib.sha256(raw).hexdigest())
    elapsed = time.monotonic() - began
    if os.environ.get("PARTS_TIME_FILE"):
        with open(os.environ["PARTS_TIME_FILE"], "w") as out:
            out.write(f"{elapsed:.3f}\n")
    times.sort()
    if times:
        print(f"{len(times)} parts, median {times[len(times) // 2] * 1000:.1f} ms per part",
              file=sys.stderr)


if __name__ == "__main__":
    main()
