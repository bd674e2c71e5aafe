#!/usr/bin/env python3
"""Reads or edits a panel-of-normals HDF5 file with h5py, independently of the
code under test (tests/algo/cnv/PanelOfNormalsTest.cpp).

  pon_tool.py show FILE               every dataset: "PATH SHAPE v1 v2 ..."
  pon_tool.py delete FILE PATH        removes one dataset
  pon_tool.py doubles FILE PATH V...  replaces a dataset by these doubles
"""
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
else:
    sys.exit("unknown command " + cmd)
