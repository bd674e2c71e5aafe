#!/usr/bin/python3
"""Reads UMI model files with the struct module (little-endian, packed) and
prints one canonical line per file, so the test can compare it with what
the program meant to write. Usage: model_files.py FILE..."""
import struct
import sys


class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, fmt):
        size = struct.calcsize(fmt)
        if self.pos + size > len(self.data):
            raise ValueError("short file")
        vals = struct.unpack_from(fmt, self.data, self.pos)
        self.pos += size
        return vals


def describe(data):
    r = Reader(data)
    (name_len,) = r.take("<i")
    raw = r.take("<%ds" % name_len)[0]
    assert raw.endswith(b"\0"), "name without NUL"
    name = raw[:-1].decode()
    out = [name]
    if name in ("UMIBaseErrorModel", "UMIIndelErrorModel"):
        lo, hi, rows = r.take("<iii")
        out += ["groups %d %d" % (lo, hi), "rows %d" % rows]
        for _ in range(rows):
            (entries,) = r.take("<i")
            out.append("row %d" % entries)
            for _ in range(entries):
                (present,) = r.take("<i")
                if not present:
                    out.append("null")
                elif name == "UMIBaseErrorModel":
                    out.append("base %.17g" % r.take("<d"))
                else:
                    n, io, ie, dl, de, wc = r.take("<iddddi")
                    w = r.take("<%dd" % wc) if wc else ()
                    out.append("indel %d %.17g %.17g %.17g %.17g %d%s" %
                               (n, io, ie, dl, de, wc, "".join(" %.17g" % x for x in w)))
    elif name == "UMIBaseErrorModelByBigData":
        (m,) = r.take("<i")
        out.append("mu %d%s" % (m, "".join(" %.17g" % x for x in r.take("<%dd" % m))))
    elif name == "UMIIndelErrorModelByBigData":
        n, m = r.take("<ii")
        out.append("n %d mu %d%s" % (n, m, "".join(" %.17g" % x for x in r.take("<%dd" % m))))
    else:
        raise ValueError("unknown kind " + name)
    assert r.pos == len(data), "trailing bytes"
    return " | ".join(out) + " | size %d" % len(data)


for path in sys.argv[1:]:
    with open(path, "rb") as f:
        print(describe(f.read()))
