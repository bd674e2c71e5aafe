#!/usr/bin/python3
"""Seals a payload into a model bundle without the project's code: a random
AES-128 key wrapped for the certificate's RSA key by `openssl pkeyutl`, the
zlib stream encrypted by `openssl enc -aes-128-cbc`, base64 lines of 64
characters.

    seal_bundle.py CERT PAYLOAD BUNDLE_OUT"""
import base64
import os
import subprocess
import sys
import tempfile
import zlib


def main():
    cert, payload = sys.argv[1], open(sys.argv[2], "rb").read()
    key, iv = os.urandom(16), os.urandom(16)
    with tempfile.TemporaryDirectory() as d:
        kp, zp = os.path.join(d, "key"), os.path.join(d, "z")
        open(kp, "wb").write(key)
        open(zp, "wb").write(zlib.compress(payload))
        ek = subprocess.run(["openssl", "pkeyutl", "-encrypt", "-certin", "-inkey", cert, "-in", kp],
                            check=True, capture_output=True).stdout
        ct = subprocess.run(["openssl", "enc", "-aes-128-cbc", "-K", key.hex(), "-iv", iv.hex(), "-in", zp],
                            check=True, capture_output=True).stdout
    block = (b"MBND" + bytes([1, 1]) + len(payload).to_bytes(4, "big") + len(ek).to_bytes(2, "big") + ek +
             iv + ct)
    text = base64.b64encode(block).decode()
    with open(sys.argv[3], "w") as out:
        out.write("#sealed by a script\n")
        for i in range(0, len(text), 64):
            out.write(text[i:i + 64] + "\n")


main()
