"""Shared writers of the small SNV fixtures of this directory."""
import os


def write_reference(out, ref, alts, sites_name):
    """ref.fa (one contig "chr1", 60 bases a line) and a sites file of
    "POS REF ALT" lines (1-based, ascending) for the 0-based positions of
    alts (position -> ALT base) into the directory out."""
    with open(os.path.join(out, "ref.fa"), "w") as f:
        f.write(">chr1\n")
        for i in range(0, len(ref), 60):
            f.write(ref[i:i + 60] + "\n")
    with open(os.path.join(out, sites_name), "w") as f:
        for p in sorted(alts):
            f.write("%d %s %s\n" % (p + 1, ref[p], alts[p]))
