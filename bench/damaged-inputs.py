#!/usr/bin/env python3
"""Damages real inputs the way storage and transfers damage them and runs the
driver on every damaged copy; prints a table of what became of the cases.

  damaged-inputs.py DRIVER WORKDIR [JOBS] [KINDS]

KINDS is a comma-separated subset of cram,gvcf,known (default: all).
Inputs: a CRAM of the packaged C. elegans excerpt (samtools, several
containers) read by ReadWriter; a gVCF written by Haplotyper and read by
GVCFtyper; a known-sites VCF (a site every third base) given to Genotyper
--dbsnp with --emit_mode all, so that every known site shows as an ID.
Damage: cuts at and inside blocks or containers, dropped and swapped blocks
under the old index and re-indexed, two lines joined, a line without its
last column, no #CHROM line, END moved, flipped bytes (CRAM: with and without
the CRC32s computed again).

Each case ends as one of:
  error      non-zero exit, nothing published under the output's name
  same       exit 0, records equal to the undamaged run's
  legal      exit 0, records differ, and the damaged copy is a file the
             other tool (samtools, bcftools) reads without a complaint and
             decodes to what we wrote: no reader can tell
  LOSS       exit 0 and records differ otherwise (lost, changed)
  UNREADABLE exit 0 and the output is a file the other tool refuses
  LEFTOVER   a failed run left a file under the output's name
Needs samtools, bcftools, bgzip, tabix and htslib-test's ce.fa.
"""
import concurrent.futures
import gzip
import os
import random
import shutil
import struct
import subprocess
import sys
import zlib

CE = "/usr/share/htslib-test/test/"
HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "tests", "data")
sys.path.insert(0, os.path.join(DATA, "cram"))
from cram_walk import block_header, container_header  # noqa: E402


def sh(cmd, cwd=None):
    p = subprocess.run(cmd, shell=True, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return p.returncode, p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace")


def must(cmd, cwd=None):
    rc, out, err = sh(cmd, cwd)
    if rc != 0:
        sys.exit("failed: %s\n%s" % (cmd, err))
    return out


# ---------------------------------------------------------------- BGZF


def bgzf_block(data):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    z = c.compress(data) + c.flush()
    head = b"\x1f\x8b\x08\x04\0\0\0\0\0\xff\x06\0BC\x02\0" + struct.pack("<H", len(z) + 25)
    return head + z + struct.pack("<II", zlib.crc32(data) & 0xFFFFFFFF, len(data))


EOF_BLOCK = bgzf_block(b"")


def bgzf_lines(text, per_block):
    """Text as BGZF blocks of per_block lines each (no end-of-file block)."""
    lines = text.splitlines(keepends=True)
    head = [l for l in lines if l.startswith("#")]
    body = [l for l in lines if not l.startswith("#")]
    chunks = ["".join(head)] + ["".join(body[i:i + per_block]) for i in range(0, len(body), per_block)]
    return [bgzf_block(c.encode()) for c in chunks if c]


# ---------------------------------------------------------------- CRAM


def cram_containers(d):
    """(offset, header end, end, block spans [(start, crc offset)]) of each container of a CRAM 3.0 file."""
    out, p = [], 26
    while p < len(d):
        length, _, _, crc_at = container_header(d, p)
        body = crc_at + 4
        blocks, b = [], body
        while b < body + length:
            start = b
            _, stored, b = block_header(d, b)
            b += stored
            blocks.append((start, b))
            b += 4
        out.append((p, crc_at, body + length, blocks))
        p = body + length
    return out


def cram_fix_crcs(d):
    for start, crc_at, _, blocks in cram_containers(d):
        d[crc_at:crc_at + 4] = struct.pack("<I", zlib.crc32(bytes(d[start:crc_at])) & 0xFFFFFFFF)
        for s, e in blocks:
            d[e:e + 4] = struct.pack("<I", zlib.crc32(bytes(d[s:e])) & 0xFFFFFFFF)


# ---------------------------------------------------------------- running


class Case:
    def __init__(self, kind, name, path, algo_args, pre_args=(), structural=False):
        self.kind, self.name, self.path = kind, name, path
        self.algo_args, self.pre_args = list(algo_args), list(pre_args)
        self.structural = structural  # damage no sound file shows (cut, dropped block)


def records_of(kind, path, fa):
    if kind == "cram":
        rc, out, err = sh("samtools view -T %s %s" % (fa, path))
        out = "\n".join("\t".join(f for f in l.split("\t") if not f.startswith(("MD:Z:", "NM:i:")))
                        for l in out.splitlines())
        return rc, out, err
    rc, out, err = sh("bcftools view -H %s" % path)
    return rc, out, err


def peer_view(kind, path, fa):
    """What the other tool makes of the damaged input: (clean, records)."""
    if kind == "cram":
        rc, out, err = records_of("cram", path, fa)
    else:
        rc, out, err = sh("bcftools view -H %s" % path)
    clean = rc == 0 and not any(w in err.lower() for w in ("warn", "error", "fail", "trunc", "corrupt"))
    return clean, out


def run_case(driver, work, c, fa, base_records):
    out_dir = os.path.join(work, "out", c.kind + "-" + c.name)
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    out = os.path.join(out_dir, "out.bam" if c.kind == "cram" else "out.vcf.gz")
    cmd = [driver, "-r", fa] + c.pre_args + c.algo_args + [out]
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    err = p.stderr.decode(errors="replace")
    sanitizer = "runtime error" in err or "AddressSanitizer" in err or "LeakSanitizer" in err
    if p.returncode != 0:
        left = [f for f in os.listdir(out_dir)]
        shutil.rmtree(out_dir, ignore_errors=True)
        return ("LEFTOVER" if left else "error"), sanitizer, err.strip().splitlines()[-1:] if err else []
    rc, recs, rerr = records_of(c.kind, out, fa)
    shutil.rmtree(out_dir, ignore_errors=True)
    if rc != 0:
        return "UNREADABLE", sanitizer, rerr.strip().splitlines()[-1:]
    if recs == base_records:
        return "same", sanitizer, []
    if not c.structural and c.kind == "cram":
        clean, peer = peer_view(c.kind, c.path, fa)
        if clean and peer == recs:
            return "legal", sanitizer, []
    elif not c.structural:
        clean, _ = peer_view(c.kind, c.path, fa)
        if clean:
            return "legal", sanitizer, []
    a, b = set(base_records.splitlines()), set(recs.splitlines())
    return "LOSS", sanitizer, ["%d of %d records kept, %d new" % (len(a & b), len(a), len(b - a))]


# ---------------------------------------------------------------- the three inputs


def cram_cases(work, driver):
    d = os.path.join(work, "cram")
    os.makedirs(d, exist_ok=True)
    fa = CE + "ce.fa"
    must("samtools sort '%sce#1000.sam' 2>/dev/null | samtools addreplacerg -r ID:g1 -r SM:s1 -o in.bam - && "
         "samtools view --no-PG -C -T %s "
         "--output-fmt-option seqs_per_slice=100 -o base.cram in.bam && samtools index base.cram" % (CE, fa), d)
    orig = bytearray(open(os.path.join(d, "base.cram"), "rb").read())
    cont = cram_containers(orig)
    cases = []

    def write(name, data, index="base", structural=False, interval=None):
        path = os.path.join(d, name + ".cram")
        open(path, "wb").write(bytes(data))
        if index == "base":
            shutil.copy(os.path.join(d, "base.cram.crai"), path + ".crai")
        elif index == "new":
            if sh("samtools index %s" % path)[0] != 0:
                return
        pre = ["-i", path] + (["--interval", interval] if interval else [])
        cases.append(Case("cram", name, path, ["--algo", "ReadWriter"], pre, structural))

    eof_at = cont[-1][0]
    for k, (start, _, end, _) in enumerate(cont[1:], 1):
        write("cut-at-container-%d" % k, orig[:start], "base", True)
        for frac in (0.25, 0.5, 0.9):
            write("cut-in-container-%d-%g" % (k, frac), orig[:start + int((end - start) * frac)], "base", True)
    data = cont[1:-1]
    for k, (start, _, end, _) in enumerate(data, 1):
        dropped = orig[:start] + orig[end:]
        write("drop-container-%d" % k, dropped, "new", True)
        write("drop-container-%d-old-index" % k, dropped, "base", True, "CHROMOSOME_I:1-1000000")
        if k < len(data):
            s2, _, e2, _ = data[k]
            write("swap-containers-%d" % k, orig[:start] + orig[s2:e2] + orig[start:end] + orig[e2:], "new", True)
    rnd = random.Random(47)
    body = range(cont[1][0], eof_at)
    for n, at in enumerate(sorted(rnd.sample(body, 60))):
        for fix in (False, True):
            c = bytearray(orig)
            c[at] ^= 1 << rnd.randrange(8)
            if fix:
                try:
                    cram_fix_crcs(c)
                except (IndexError, struct.error):
                    continue
            write("flip-%d%s" % (at, "-crc" if fix else ""), c, "base")
    return fa, os.path.join(d, "base.cram"), ["-i", os.path.join(d, "base.cram")], ["--algo", "ReadWriter"], cases


def vcf_cases(work, kind, driver):
    d = os.path.join(work, kind)
    os.makedirs(d, exist_ok=True)
    fa = os.path.join(DATA, "genotyper", "ref.fa")
    bam = os.path.join(DATA, "genotyper", "sample.bam")
    if kind == "gvcf":
        must("samtools view -b -r rg1 -o s1.bam %s && samtools index s1.bam && %s -r %s -i s1.bam --algo Haplotyper "
             "--emit_mode gvcf hc.g.vcf.gz" % (bam, driver, fa), d)
        text = gzip.open(os.path.join(d, "hc.g.vcf.gz"), "rt").read()
        per_block = 6
    else:
        seqs, name = {}, None
        for l in open(fa):
            if l.startswith(">"):
                name = l[1:].split()[0]
                seqs[name] = []
            else:
                seqs[name].append(l.strip())
        out = ["##fileformat=VCFv4.2\n"]
        out += ["##contig=<ID=%s,length=%d>\n" % (n, len("".join(s))) for n, s in seqs.items()]
        out.append("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
        rs = 0
        for n, s in seqs.items():
            s = "".join(s).upper()
            for i in range(0, len(s), 3):
                rs += 1
                alt = "A" if s[i] != "A" else "C"
                out.append("%s\t%d\trs%d\t%s\t%s\t.\t.\t.\n" % (n, i + 1, rs, s[i], alt))
        text = "".join(out)
        per_block = 25
    blocks = bgzf_lines(text, per_block)
    base = os.path.join(d, "base.vcf.gz")
    open(base, "wb").write(b"".join(blocks) + EOF_BLOCK)
    must("tabix -f -p vcf %s" % base)

    def algo(path):
        if kind == "gvcf":
            return ["--algo", "GVCFtyper", "-v", path]
        return ["--algo", "Genotyper", "--dbsnp", path, "--emit_mode", "all"]

    pre = [] if kind == "gvcf" else ["-i", bam]
    cases = []

    def write(name, data, index="new", structural=False):
        path = os.path.join(d, name + ".vcf.gz")
        open(path, "wb").write(data)
        if index == "base":
            shutil.copy(base + ".tbi", path + ".tbi")
        elif sh("tabix -f -p vcf %s" % path)[0] != 0:
            if os.path.exists(path + ".tbi"):
                os.unlink(path + ".tbi")
        cases.append(Case(kind, name, path, algo(path), pre, structural))

    for k in range(1, len(blocks)):
        write("cut-at-block-%d" % k, b"".join(blocks[:k]), "base", True)
        write("cut-in-block-%d" % k, b"".join(blocks[:k]) + blocks[k][:len(blocks[k]) // 2], "base", True)
    for k in range(1, len(blocks)):
        rest = b"".join(blocks[:k] + blocks[k + 1:]) + EOF_BLOCK
        write("drop-block-%d-old-index" % k, rest, "base", True)
        write("drop-block-%d-reindexed" % k, rest, "new", True)
    lines = text.splitlines(keepends=True)
    data = [i for i, l in enumerate(lines) if not l.startswith("#")]
    rnd = random.Random(47)

    def text_case(name, new_lines):
        write(name, b"".join(bgzf_lines("".join(new_lines), per_block)) + EOF_BLOCK, "new")

    text_case("no-chrom-line", [l for l in lines if not l.startswith("#CHROM")])
    for i in sorted(rnd.sample(data[:-1], min(25, len(data) - 1))):
        text_case("join-%d" % i, lines[:i] + [lines[i].rstrip("\n") + lines[i + 1]] + lines[i + 2:])
        text_case("last-column-lost-%d" % i, lines[:i] + [lines[i].rsplit("\t", 1)[0] + "\n"] + lines[i + 1:])
    if kind == "gvcf":
        ends = [i for i in data if "END=" in lines[i]]
        for i in sorted(rnd.sample(ends, min(15, len(ends)))):
            f = lines[i].split("\t")
            pos = int(f[1])
            for label, end in (("before-pos", pos - 1), ("past-contig", 100000)):
                g = list(f)
                g[7] = ";".join("END=%d" % end if x.startswith("END=") else x for x in f[7].split(";"))
                text_case("end-%s-%d" % (label, i), lines[:i] + ["\t".join(g)] + lines[i + 1:])
    return fa, base, pre, algo(base), cases


def main():
    driver, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    jobs = int(sys.argv[3]) if len(sys.argv) > 3 else 2
    kinds = sys.argv[4].split(",") if len(sys.argv) > 4 else ["cram", "gvcf", "known"]
    os.makedirs(work, exist_ok=True)
    for kind in kinds:
        fa, base, pre, algo, cases = cram_cases(work, driver) if kind == "cram" else vcf_cases(work, kind, driver)
        ref_case = Case(kind, "undamaged", base, algo, pre)
        out = os.path.join(work, "base-" + kind + (".bam" if kind == "cram" else ".vcf.gz"))
        must(" ".join([driver, "-r", fa] + pre + algo + [out]))
        base_records = records_of(kind, out, fa)[1]
        tally, notes, sanitizer = {}, [], 0
        with concurrent.futures.ThreadPoolExecutor(jobs) as ex:
            results = list(ex.map(lambda c: (c, run_case(driver, work, c, fa, base_records)), cases))
        for c, (res, san, why) in results:
            tally[res] = tally.get(res, 0) + 1
            sanitizer += san
            if res not in ("error", "same", "legal") or san:
                notes.append("  %-10s %s %s" % (res, c.name, " ".join(why)))
        print("%s: %d cases: %s; sanitizer reports: %d" % (
            kind, len(cases), ", ".join("%s %d" % kv for kv in sorted(tally.items())), sanitizer))
        print("\n".join(notes))
        sys.stdout.flush()


main()
