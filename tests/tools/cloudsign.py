#!/usr/bin/env python3
"""Independent request signers for the object-store tests (hashlib, hmac).

  cloudsign.py check FILE   one JSON request per line, each with the
                            Authorization our signer gave it; prints one line
                            per request, "ok" or what differs, and exits 1 on
                            any difference.

A request is {"kind": "aws"|"oss", "method", "path", "query", "headers":
[[name, value], ...] as sent, "body", "secret", "region", "service",
"authorization"}. The object-store stub imports aws_authorization and
oss_authorization to check what it receives.
"""
import base64
import hashlib
import hmac
import json
import sys


def _trim(v):
    return v.strip(" \t")


def aws_authorization(method, path, query, headers, body, key_id, secret, region, service):
    """headers: (name, value) pairs in the client's stored order (byte order
    of the names); X-Amz-Date and X-Amz-Content-SHA256 among them."""
    canon = {}
    for name, value in sorted(headers, key=lambda h: h[0].encode()):
        low = name.lower()
        if low in ("host", "content-type") or low.startswith("x-amz-"):
            canon[low] = _trim(value)
    names = sorted(canon, key=lambda n: n.encode())
    signed = ";".join(names)
    payload = hashlib.sha256(body.encode("latin-1")).hexdigest()
    lines = [method.upper(), path, query] + ["%s:%s" % (n, canon[n]) for n in names]
    lines += ["", signed, payload]
    creq = hashlib.sha256("\n".join(lines).encode("latin-1")).hexdigest()
    stamp = canon.get("x-amz-date", "")
    date = stamp[:8]
    scope = "%s/%s/%s/aws4_request" % (date, region, service)

    def h(k, m):
        return hmac.new(k, m.encode("latin-1"), hashlib.sha256).digest()
    k = h(("AWS4" + secret).encode("latin-1"), date)
    for part in (region, service, "aws4_request"):
        k = h(k, part)
    sig = hmac.new(k, "\n".join(["AWS4-HMAC-SHA256", stamp, scope, creq]).encode("latin-1"),
                   hashlib.sha256).hexdigest()
    return "AWS4-HMAC-SHA256 Credential=%s/%s, SignedHeaders=%s, Signature=%s" % (key_id, scope, signed, sig)


def oss_string_to_sign(method, path, query, headers, bucket):
    get = {n: v for n, v in headers}
    md5 = get.get("Content-MD5", "")
    ctype = get.get("Content-Type", "") if md5 else ""
    canon = ""
    for name, value in sorted(headers, key=lambda h: h[0].encode()):
        if name.lower().startswith("x-oss-"):
            canon += "%s:%s\n" % (name.lower(), value)
    resource = "/" + bucket + (path or "/")
    if query:
        params = {}
        for pair in query.split("&"):
            n, _, v = pair.partition("=")
            params.setdefault(n, v)
        resource += "?" + "&".join("%s=%s" % (n, params[n]) for n in sorted(params, key=lambda x: x.encode()))
    return "%s\n%s\n%s\n%s\n%s%s" % (method.upper(), md5, ctype, get.get("Date", ""), canon, resource)


def oss_authorization(method, path, query, headers, key_id, secret, bucket):
    text = oss_string_to_sign(method, path, query, headers, bucket)
    sig = base64.b64encode(hmac.new(secret.encode("latin-1"), text.encode("latin-1"), hashlib.sha1).digest())
    return "OSS %s:%s" % (key_id, sig.decode())


def main():
    if len(sys.argv) != 3 or sys.argv[1] != "check":
        print(__doc__)
        return 2
    bad = 0
    with open(sys.argv[2]) as f:
        for n, line in enumerate(f):
            r = json.loads(line)
            headers = [tuple(h) for h in r["headers"]]
            key_id = r["authorization"].split(" ", 1)[1]
            if r["kind"] == "aws":
                key_id = key_id.split("=", 1)[1].split("/", 1)[0]
                want = aws_authorization(r["method"], r["path"], r["query"], headers, r["body"], key_id,
                                         r["secret"], r["region"], r["service"])
            else:
                key_id = key_id.split(":", 1)[0]
                host = dict(headers)["Host"]
                want = oss_authorization(r["method"], r["path"], r["query"], headers, key_id, r["secret"],
                                         host.split(".", 1)[0])
            if want == r["authorization"]:
                print("ok")
            else:
                bad += 1
                print("request %d differs: ours %s, python %s" % (n, r["authorization"], want))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
