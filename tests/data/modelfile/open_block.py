#!/usr/bin/python3
"""Opens the binary block of a model bundle (its base64 body already
decoded) without the project's code: the preamble by hand, a sealed block
with the openssl command (pkeyutl unwraps the AES key, enc decrypts), the
payload with Python's zlib.

    open_block.py BLOCK PAYLOAD_OUT [PRIVATE_KEY]

Prints the scheme (0 or 1); exits 1 when the block does not hold what its
preamble says."""
import os
import subprocess
import sys
import tempfile
import zlib


def main():
    block = open(sys.argv[1], "rb").read()
    if block[:4] != b"MBND" or block[4] != 1:
        sys.exit("bad magic or version")
    scheme = block[5]
    length = int.from_bytes(block[6:10], "big")
    rest = block[10:]
    if scheme == 1:
        ekl = int.from_bytes(rest[:2], "big")
        ek, iv, ct = rest[2:2 + ekl], rest[2 + ekl:18 + ekl], rest[18 + ekl:]
        with tempfile.TemporaryDirectory() as d:
            ekp, ctp = os.path.join(d, "ek"), os.path.join(d, "ct")
            open(ekp, "wb").write(ek)
            open(ctp, "wb").write(ct)
            key = subprocess.run(["openssl", "pkeyutl", "-decrypt", "-inkey", sys.argv[3], "-in", ekp],
                                 check=True, capture_output=True).stdout
            rest = subprocess.run(["openssl", "enc", "-d", "-aes-128-cbc", "-K", key.hex(), "-iv", iv.hex(),
                                   "-in", ctp], check=True, capture_output=True).stdout
    elif scheme != 0:
        sys.exit("unknown scheme")
    d = zlib.decompressobj()
    payload = d.decompress(rest) + d.flush()
    if not d.eof or d.unused_data or len(payload) != length:
        sys.exit("stream does not match the recorded length")
    open(sys.argv[2], "wb").write(payload)
    print(scheme)


main()
