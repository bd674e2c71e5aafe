#!/usr/bin/env python3
"""Reads or edits a panel-of-normals HDF5 file with h5py, independently of the
code under test (tests/algo/cnv/PanelOfNormalsTest.cpp).

  pon_tool.py show FILE               every dataset: "PATH SHAPE v1 v2 ..."
  pon_tool.py delete FILE PATH        removes one dataset
  pon_tool.py doubles FILE PATH V...  replaces a dataset by these doubles
  pon_tool.py floats FILE PATH V...   the same, as 32-bit numbers
  pon_tool.py fixed FILE PATH         replaces a string dataset by fixed-length strings
  pon_tool.py heap FILE PATH FIELD    damages the global heap reference of the first
                                      string of PATH (offsets of 8 bytes):
      object-size      the heap object's size gets bit 44
      collection-size  the collection's size runs past the end of the file
      ref-index        the reference names an object the collection lacks
      ref-length       the reference's length is one more than the object's
  pon_tool.py flip FILE PATH SEEDS N  for each seed 1..SEEDS, writes FILE.SEED with N bits,
                                      chosen by the seed, flipped in the object headers of
                                      the heap collection of PATH's first string
  pon_tool.py flipdata FILE SEEDS N   for each seed 1..SEEDS, writes FILE.SEED with N bits
                                      flipped in the bytes of the values the reader uses
                                      (numbers, and string characters in their heap objects)
  pon_tool.py localheap FILE          the first local heap (the root group's names) claims
                                      a data segment of 2^49 bytes
"""
import random
import struct
import sys

import h5py


def show(f):
    def visit(name, obj):
        if isinstance(obj, h5py.Dataset):
            values = obj[()].flatten()
            text = [v.decode() if isinstance(v, bytes) else repr(float(v)) for v in values]
            print("/" + name, "x".join(str(d) for d in obj.shape), " ".join(text))

    f.visititems(visit)


cmd, path = sys.argv[1], sys.argv[2]
if cmd == "show":
    with h5py.File(path, "r") as f:
        show(f)
elif cmd == "delete":
    with h5py.File(path, "a") as f:
        del f[sys.argv[3]]
elif cmd == "doubles":
    with h5py.File(path, "a") as f:
        del f[sys.argv[3]]
        f.create_dataset(sys.argv[3], data=[float(v) for v in sys.argv[4:]], dtype="f8")
elif cmd == "floats":
    with h5py.File(path, "a") as f:
        del f[sys.argv[3]]
        f.create_dataset(sys.argv[3], data=[float(v) for v in sys.argv[4:]], dtype="f4")
elif cmd == "fixed":
    with h5py.File(path, "a") as f:
        values = [v for v in f[sys.argv[3]][()]]
        del f[sys.argv[3]]
        f.create_dataset(sys.argv[3], data=values, dtype="S%d" % max(len(v) for v in values))
elif cmd == "localheap":
    data = bytearray(open(path, "rb").read())
    at = data.find(b"HEAP")
    struct.pack_into("<Q", data, at + 8, struct.unpack_from("<Q", data, at + 8)[0] | (1 << 49))
    open(path, "wb").write(bytes(data))
elif cmd in ("heap", "flip"):
    with h5py.File(path, "r") as f:
        ref_at = f[sys.argv[3]].id.get_offset()
    data = bytearray(open(path, "rb").read())
    length, collection, index = struct.unpack_from("<IQI", data, ref_at)
    assert data[collection:collection + 4] == b"GCOL"
    size = struct.unpack_from("<Q", data, collection + 8)[0]
    # The objects: index, reference count, reserved, size, data padded to 8.
    headers, obj_at, at = [], None, collection + 16
    while at + 16 <= collection + size:
        idx, obj_size = struct.unpack_from("<H", data, at)[0], struct.unpack_from("<Q", data, at + 8)[0]
        headers.append(at)
        if idx == index:
            obj_at = at
        if idx == 0:
            break
        at += 16 + (obj_size + 7) // 8 * 8
    if cmd == "heap":
        field = sys.argv[4]
        if field == "object-size":
            struct.pack_into("<Q", data, obj_at + 8, length | (1 << 44))
        elif field == "collection-size":
            struct.pack_into("<Q", data, collection + 8, len(data) + 4096)
        elif field == "ref-index":
            struct.pack_into("<I", data, ref_at + 12, 60000)
        elif field == "ref-length":
            struct.pack_into("<I", data, ref_at, length + 1)
        else:
            sys.exit("unknown field " + field)
        open(path, "wb").write(bytes(data))
    else:
        spots = [collection + i for i in range(16)] + [h + i for h in headers for i in range(16)]
        for seed in range(1, int(sys.argv[4]) + 1):
            rng, copy = random.Random(seed), bytearray(data)
            for _ in range(int(sys.argv[5])):
                copy[rng.choice(spots)] ^= 1 << rng.randrange(8)
            open("%s.%d" % (path, seed), "wb").write(bytes(copy))
elif cmd == "flipdata":
    # Copies PATH.1 .. PATH.N, each with B bits flipped in the bytes of the
    # values the reader uses (numbers, and the characters of strings in
    # their heap objects), where no structural check can see them.
    data = bytearray(open(path, "rb").read())
    spots = []

    def heap_object(collection, index):
        size = struct.unpack_from("<Q", data, collection + 8)[0]
        at = collection + 16
        while at + 16 <= collection + size:
            idx, obj_size = struct.unpack_from("<H", data, at)[0], struct.unpack_from("<Q", data, at + 8)[0]
            if idx == index:
                return at + 16
            if idx == 0:
                break
            at += 16 + (obj_size + 7) // 8 * 8
        return None

    def visit(name, obj):
        if not isinstance(obj, h5py.Dataset) or name.split("/")[0] in (
                "num_target_cols", "data_digest", "run_tag"):
            return
        at = obj.id.get_offset()
        if obj.dtype.kind == "f":
            spots.extend(range(at, at + obj.id.get_storage_size()))
            return
        for i in range(obj.shape[0]):
            length, collection, index = struct.unpack_from("<IQI", data, at + 16 * i)
            start = heap_object(collection, index)
            spots.extend(range(start, start + length))

    with h5py.File(path, "r") as f:
        f.visititems(visit)
    for seed in range(1, int(sys.argv[3]) + 1):
        rng, copy = random.Random(seed), bytearray(data)
        for _ in range(int(sys.argv[4])):
            copy[rng.choice(spots)] ^= 1 << rng.randrange(8)
        open("%s.%d" % (path, seed), "wb").write(bytes(copy))
else:
    sys.exit("unknown command " + cmd)
