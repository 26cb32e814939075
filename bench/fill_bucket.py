#!/usr/bin/env python3
"""Fills a bucket of the loopback gateway with many small objects, fast, for the benchmarks.

Keys are PREFIX + "object-NNNNNN.bin" (zero-padded, so that name order is number order). The
endpoint and the keys come from the environment (S3_ENDPOINT, AWS_ACCESS_KEY_ID,
AWS_SECRET_ACCESS_KEY), never from the command line. Prints the wall time on stdout.

    fill_bucket.py BUCKET [--prefix data/] [--count 100000] [--processes 8] [--threads 16]
"""
import argparse
import hashlib
import http.client
import multiprocessing
import os
import sys
import threading
import time
import urllib.parse
from concurrent.futures import ThreadPoolExecutor

import boto3
from botocore.auth import SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.config import Config
from botocore.credentials import Credentials


def key_name(prefix, i):
    return f"{prefix}object-{i:06d}.bin"


# The boto3 client that checks the count afterwards.
def client(threads):
    return boto3.session.Session().client(
        "s3",
        endpoint_url=os.environ["S3_ENDPOINT"],
        region_name=os.environ.get("AWS_DEFAULT_REGION", "us-east-1"),
        config=Config(
            max_pool_connections=threads,
            s3={"addressing_style": "path"},
            retries={"max_attempts": 10, "mode": "standard"},
            request_checksum_calculation="when_required",
            response_checksum_validation="when_required",
        ),
    )


# One process puts every key whose number is `part` modulo `parts`, each thread over its own
# kept-alive connection. Requests are signed with botocore's SigV4 signer but sent without
# boto3's client machinery, which costs several times the gateway's own work per tiny object.
def fill_part(args):
    bucket, prefix, count, part, parts, threads = args
    endpoint = os.environ["S3_ENDPOINT"].rstrip("/")
    region = os.environ.get("AWS_DEFAULT_REGION", "us-east-1")
    where = urllib.parse.urlsplit(endpoint)
    creds = Credentials(os.environ["AWS_ACCESS_KEY_ID"], os.environ["AWS_SECRET_ACCESS_KEY"])
    local = threading.local()

    def put(i):
        if not hasattr(local, "conn"):
            local.conn = http.client.HTTPConnection(where.hostname, where.port, timeout=60)
        key = key_name(prefix, i)
        body = key.encode()
        path = f"/{bucket}/{urllib.parse.quote(key)}"
        for attempt in range(5):
            request = AWSRequest(
                method="PUT",
                url=endpoint + path,
                data=body,
                headers={"x-amz-content-sha256": hashlib.sha256(body).hexdigest()},
            )
            SigV4Auth(creds, "s3", region).add_auth(request)
            try:
                local.conn.request("PUT", path, body=body, headers=dict(request.headers.items()))
                answer = local.conn.getresponse()
                answer.read()
                if answer.status == 200:
                    return
                failure = f"HTTP {answer.status}"
            except (OSError, http.client.HTTPException) as e:
                failure = repr(e)
                local.conn.close()
                local.conn = http.client.HTTPConnection(where.hostname, where.port, timeout=60)
            time.sleep(0.05 * (attempt + 1))
        raise RuntimeError(f"PUT {key}: {failure}")

    with ThreadPoolExecutor(max_workers=threads) as pool:
        for _ in pool.map(put, range(part, count, parts), chunksize=64):
            pass
    return part


def main():
    p = argparse.ArgumentParser()
    p.add_argument("bucket")
    p.add_argument("--prefix", default="")
    p.add_argument("--count", type=int, default=100_000)
    p.add_argument("--processes", type=int, default=4)
    p.add_argument("--threads", type=int, default=16)
    a = p.parse_args()

    start = time.monotonic()
    jobs = [(a.bucket, a.prefix, a.count, i, a.processes, a.threads) for i in range(a.processes)]
    with multiprocessing.get_context("fork").Pool(a.processes) as pool:
        for _ in pool.imap_unordered(fill_part, jobs):
            pass
    elapsed = time.monotonic() - start

    # A short count would make every later figure meaningless.
    s3 = client(4)
    listed = 0
    for page in s3.get_paginator("list_objects_v2").paginate(
        Bucket=a.bucket, Prefix=a.prefix, Delimiter="/"
    ):
        listed += page.get("KeyCount", 0)
    if listed != a.count:
        sys.exit(f"fill_bucket: {listed} keys listed under {a.prefix!r}, {a.count} expected")
    print(f"{elapsed:.2f}")


if __name__ == "__main__":
    main()
