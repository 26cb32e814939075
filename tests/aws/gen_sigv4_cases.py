#!/usr/bin/env python3
"""Writes sigv4_cases.json: requests signed by botocore's SigV4 signers, the reference that
the signer tests compare kel's signatures with. Run it again after changing the table:

    python3 tests/aws/gen_sigv4_cases.py > tests/aws/sigv4_cases.json
"""
import datetime
import json
import sys
import urllib.parse

import botocore.auth as auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

KEY_ID = "AKIDEXAMPLE"
SECRET = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"
TOKEN = "IQoJb3JpZ2luX2VjEXAMPLE//token+with/odd=chars"

# name, service, method, scheme, host, bucket (path style) or None, key, query pairs,
# headers, body, signed payload, session token, time
CASES = [
    ("plain get", "s3", "GET", "https", "s3.us-east-1.amazonaws.com", "bucket-a", "photo.jpg",
     [], {}, b"", False, False, (2024, 1, 2, 3, 4, 5)),
    ("key with blanks plus and percent", "s3", "PUT", "http", "127.0.0.1:7480", "bucket-a",
     "a b+c%20d.txt", [], {"Content-Type": "text/plain"}, b"hello world", True, False,
     (2024, 2, 29, 23, 59, 59)),
    ("unicode key", "s3", "GET", "https", "bucket-a.s3.eu-west-1.amazonaws.com", None,
     "größe/日本語 😀.bin", [], {}, b"", False, True, (2025, 6, 30, 12, 0, 0)),
    ("double slash and dot dot kept", "s3", "DELETE", "http", "localhost:9000", "bkt",
     "x//y/../z/./w", [], {}, b"", True, True, (2024, 1, 2, 3, 4, 5)),
    ("leading slash key", "s3", "HEAD", "https", "bkt.s3.amazonaws.com", None, "/abs/key", [], {},
     b"", False, False, (2024, 12, 31, 23, 59, 59)),
    ("list query canonicalised", "s3", "GET", "http", "127.0.0.1:7480", "bucket-a", "",
     [("list-type", "2"), ("prefix", "dir with blank/ü+%"), ("delimiter", "/"),
      ("encoding-type", "url"), ("continuation-token", "1/abc+def=="), ("max-keys", "1000")],
     {}, b"", True, False, (2024, 3, 10, 8, 30, 0)),
    ("multipart part with session token", "s3", "PUT", "http", "127.0.0.1:7480", "bucket-a",
     "big file.bin", [("uploadId", "2~abc.DEF_-x"), ("partNumber", "7")], {},
     bytes(range(256)) * 40, True, True, (2024, 7, 1, 0, 0, 1)),
    ("create multipart with metadata", "s3", "POST", "https", "bucket-b.s3.amazonaws.com", None,
     "k", [("uploads", "")],
     {"Content-Type": "image/png", "x-amz-meta-Owner": "  Ada   Lovelace ",
      "x-amz-storage-class": "STANDARD_IA"}, b"", False, False, (2024, 1, 2, 3, 4, 5)),
    ("copy with range and source", "s3", "PUT", "https", "s3.us-west-2.amazonaws.com", "dst",
     "copy of/ünï", [("partNumber", "1"), ("uploadId", "u")],
     {"x-amz-copy-source": "src/dir%20a/%C3%BC%2B", "x-amz-copy-source-range": "bytes=0-52428799"},
     b"", False, True, (2024, 1, 2, 3, 4, 5)),
    ("get with range", "s3", "GET", "http", "127.0.0.1:7480", "bucket-a", "tilde~file",
     [], {"Range": "bytes=0--1"}, b"", True, False, (2024, 1, 2, 3, 4, 5)),
    ("sts assume role", "sts", "POST", "https", "sts.us-east-1.amazonaws.com", None, None, [],
     {"Content-Type": "application/x-www-form-urlencoded; charset=utf-8"},
     b"Action=AssumeRole&Version=2011-06-15&RoleArn=arn%3Aaws%3Aiam%3A%3A123%3Arole%2FR"
     b"&RoleSessionName=kel-chain-0-1700000000", True, False, (2024, 1, 2, 3, 4, 5)),
    ("sts with session token", "sts", "POST", "http", "127.0.0.1:7520", None, None, [],
     {"Content-Type": "application/x-www-form-urlencoded; charset=utf-8"},
     b"Action=AssumeRole&Version=2011-06-15", True, True, (2024, 1, 2, 3, 4, 5)),
]


def fixed_clock(when):
    class Fixed(datetime.datetime):
        @classmethod
        def utcnow(cls):
            return cls(*when)

        @classmethod
        def now(cls, tz=None):
            return cls(*when, tzinfo=tz)

    return Fixed


def main():
    real_datetime = auth.datetime.datetime
    out = []
    for (name, service, method, scheme, host, bucket, key, query, headers, body, signed,
         token, when) in CASES:
        if service == "s3":
            path = "/"
            if bucket is not None:
                path += urllib.parse.quote(bucket, safe="")
                if key:
                    path += "/"
            path += urllib.parse.quote(key, safe="/~")
        else:
            path = "/"
        url = scheme + "://" + host + path
        if query:
            url += "?" + "&".join(urllib.parse.quote(n, safe="-_.~") + "=" +
                                  urllib.parse.quote(v, safe="-_.~") for n, v in query)
        creds = Credentials(KEY_ID, SECRET, TOKEN if token else None)
        request = AWSRequest(method=method, url=url, data=body, headers=dict(headers))
        auth.datetime.datetime = fixed_clock(when)
        try:
            if service == "s3":
                signer = auth.S3SigV4Auth(creds, service, "us-east-1")
                signer._should_sha256_sign_payload = lambda r, s=signed: s
            else:
                signer = auth.SigV4Auth(creds, service, "us-east-1")
            signer.add_auth(request)
            authorization = request.headers["Authorization"]
            del request.headers["Authorization"]
            canonical = signer.canonical_request(request)
        finally:
            auth.datetime.datetime = real_datetime
        added = {h: request.headers[h] for h in
                 ("X-Amz-Date", "X-Amz-Content-SHA256", "X-Amz-Security-Token")
                 if h in request.headers}
        out.append({
            "name": name, "service": service, "method": method, "scheme": scheme,
            "host": host, "bucket": bucket, "key": key, "path": path,
            "query": [list(q) for q in query], "headers": [list(h) for h in headers.items()],
            "body_hex": body.hex(), "signed_payload": signed,
            "session_token": TOKEN if token else None,
            "time": "%04d-%02d-%02dT%02d:%02d:%02dZ" % when,
            "expected_headers": added, "authorization": authorization,
            "canonical_request": canonical,
        })
    json.dump({"access_key_id": KEY_ID, "secret_access_key": SECRET, "region": "us-east-1",
               "cases": out}, sys.stdout, indent=1, ensure_ascii=True)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
