#!/usr/bin/python3
"""Why VOradudivera2 missed a planted variant or made a false call on the
somatic bench data (bench/make-somatic-data.sh):

  bench/somatic-misses.py CALLS.vcf.gz [DATA [N [ALGO_OPTION...]]]

DATA (default /tmp/somaticdata) holds ref.fa, tumor.bam, normal.bam and
somatic.truth.vcf.gz; CALLS were made from them with the ALGO_OPTIONs. The
misses and false calls are those of bench/genotyper.sh (normalised records,
same POS, REF and ALT). The first N misses (default 20) and every false call
are traced in one driver run (dbgloc bits 1, 4 and 0x100 on their sites), and
each gets one line:

  POS REF>ALT VAF  tumor ALT/depth (qualities)  normal ALT/depth | cause

with the cause one of
- "scan: inactive, log odds X < Y" (natural-log units, as traced): the
  active-locus scan saw too little evidence; no region;
- "no region": active, but no region of the trace covers it;
- "assembly: ..." : a region, but no assembled haplotype carries the ALT;
  for every k-mer graph of the region the ALT chains that leave or join
  the rest of the graph, as own/all multiplicity and log-odds at the
  graph's estimated error rate (the independent pruning model of
  tests/data/somatic/adaptive-pruning-ref.py), "kept" or "pruned", and
  whether ALT k-mers are left after the dangling-end recovery and lie on a
  path between the reference's ends;
- "genotyping: TLOD a, NLOD b": an ALT haplotype and the site's scores (the
  site is written when TLOD >= 3 and NLOD >= 2.2 with the defaults).
SNV ALT reads are pysam's base counts; indel ALT reads are reads aligned
with an indel of the same length within 8 bases. For false calls the
sources of the ALT reads (the simulated read sets named in the read names)
follow.

Environment: BUILD (build directory holding src/driver/driver).
"""
import os
import re
import subprocess
import sys
import importlib.util
import tempfile

import pysam

HERE = os.path.dirname(os.path.abspath(__file__))


def load_pruning():
    """The pruning model of the tests (its file name is no module name)."""
    path = os.path.join(HERE, '..', 'tests', 'data', 'somatic', 'adaptive-pruning-ref.py')
    found = importlib.util.spec_from_file_location('adaptive_pruning_ref', path)
    mod = importlib.util.module_from_spec(found)
    found.loader.exec_module(mod)
    return mod


def records(path):
    out = []
    text = subprocess.run(['bcftools', 'view', '-H', path], capture_output=True, text=True, check=True).stdout
    for line in text.splitlines():
        f = line.split('\t')
        out.append((f[0], int(f[1]), f[3], f[4], f[7]))
    return out


def misses(a, b, ref, tmp, name):
    out = os.path.join(tmp, name)
    subprocess.run([os.path.join(HERE, 'genotyper.sh'), 'misses', a, b, ref, out], check=True)
    return records(out)


def alt_reads(bam, chrom, pos, ref, alt):
    """(ALT reads, depth, ALT base qualities, ALT read sources)."""
    p = pos - 1
    n = a = 0
    quals, sources = [], []
    if len(ref) == len(alt) == 1:
        for col in bam.pileup(chrom, p, p + 1, truncate=True, min_base_quality=0, stepper='nofilter'):
            for r in col.pileups:
                if r.is_del or r.is_refskip:
                    continue
                n += 1
                if r.alignment.query_sequence[r.query_position] == alt:
                    a += 1
                    quals.append(r.alignment.query_qualities[r.query_position])
                    sources.append(r.alignment.query_name.split('_')[0])
        return a, n, quals, sources
    d = len(alt) - len(ref)
    for r in bam.fetch(chrom, p, p + 2):
        if r.is_secondary or r.is_supplementary or r.is_duplicate:
            continue
        if not (r.reference_start <= p and r.reference_end > p + 1):
            continue
        n += 1
        rp, hit = r.reference_start, False
        for op, ln in r.cigartuples:
            if op in (1, 2) and ln == abs(d) and (op == 1) == (d > 0) and abs(rp - pos) <= 8:
                hit = True
            if op in (0, 2, 3, 7, 8):
                rp += ln
        if hit:
            a += 1
            sources.append(r.query_name.split('_')[0])
    return a, n, quals, sources


def trace(data, sites, opts):
    """Runs the driver with the sites debugged; returns the per-locus scan
    lines of the sites' positions and the region blocks of the trace."""
    build = os.environ.get('BUILD', os.path.join(HERE, '..', 'build'))
    driver = os.path.join(build, 'src', 'driver', 'driver')
    where = ','.join('%s:%d-%d' % (c, p - 1, p + len(r) + 1) for c, p, r in sites)
    wanted = set()
    for _, p, r in sites:
        wanted.update(range(p, p + len(r) + 1))
    env = dict(os.environ, dbgloc=where + '#261')
    out = tempfile.mktemp(suffix='.vcf.gz')
    cmd = [driver, '-t', '8', '-r', data + '/ref.fa', '-i', data + '/tumor.bam', '-i', data + '/normal.bam',
           '--algo', 'VOradudivera2', '--tumor_sample', 'TUMOR', '--normal_sample', 'NORMAL'] + opts + [out]
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    loci, blocks, cur = {}, [], None
    locus = re.compile(r'(?:At locus|Locus) (\d+) ')
    for line in proc.stderr:
        line = line.rstrip('\n')
        m = locus.match(line)
        if m:
            if int(m.group(1)) in wanted:
                loci.setdefault(int(m.group(1)), []).append(line)
            continue
        m = re.match(r'@(\S+):(\d+)-(\d+) \S+:(\d+)-(\d+)$', line)
        if m:
            cur = {'s': int(m.group(2)), 'e': int(m.group(3)), 'ps': int(m.group(4)), 'lines': []}
            blocks.append(cur)
        elif cur is not None:
            cur['lines'].append(line)
    if proc.wait() != 0:
        sys.exit('the traced driver run failed')
    for f in (out, out + '.tbi', out + '.stats'):
        if os.path.exists(f):
            os.remove(f)
    return loci, blocks


def assembly(block, pos, ref, alt, pruning):
    """Whether a haplotype carries the ALT, and the ALT chains per graph."""
    lines = block['lines']
    refhap = next((l.split('bases=')[1].split(',')[0] for l in lines if l.startswith('refHaplotype')), '')
    off = pos - block['ps']
    altseq = refhap[:off] + alt + refhap[off + len(ref):]
    ctx = altseq[max(0, off - 15):off + len(alt) + 15]
    haps = [m.group(1) for m in (re.match(r'\d+ : bases=([ACGTN]+),', l) for l in lines) if m]
    carried = any(ctx in h for h in haps)
    notes = []
    for name, body in pruning.dumps(lines):
        if not name.endswith('.0.0.raw_readthreading_graph.dot'):
            continue
        g = pruning.Graph(body)
        if not g.kmer:
            continue
        k = len(next(iter(g.kmer.values())))
        refk = {refhap[i:i + k] for i in range(len(refhap) - k + 1)}
        altk = {altseq[i:i + k] for i in range(max(0, off - k + 1), off + len(alt))} - refk
        kept, e1, chains = g.prune(100, 0.001, 1.0, 4.0)
        eps = pruning.quantised(e1)
        parts = []
        for c in chains:
            if not any(g.kmer[g.edges[e][1]] in altk for e in c):
                continue
            left, right, (of, fa), (ol, la) = g.scores(c, eps)
            ends = []
            if len(g.outs[g.edges[c[0]][0]]) > 1:
                ends.append('%d/%d %.2f' % (of, fa, left))
            if len(g.ins[g.edges[c[-1]][1]]) > 1:
                ends.append('%d/%d %.2f' % (ol, la, right))
            if ends:
                state = 'kept' if all((g.edges[e][0], g.edges[e][1]) in kept for e in c) else 'pruned'
                parts.append(' '.join(ends) + ' ' + state)
        note = 'k%d e%.4f: %s' % (k, eps, '; '.join(parts) if parts else 'no ALT chain at a fork')
        recovered = next((b for nm, b in pruning.dumps(lines) if nm == name.replace(
            'raw_readthreading_graph.dot', 'recoverDanglingHeads.dot')), None)
        if recovered is not None:
            note += '; after end recovery ' + connection(pruning.Graph(recovered), altk)
        notes.append(note)
    return carried, notes


def connection(g, altk):
    """Whether the ALT k-mers left in a graph lie on a path from the
    reference's first k-mer to its last."""
    alts = [v for v, km in g.kmer.items() if km in altk]
    if not alts:
        return 'no ALT k-mer left'
    ref_out = {g.edges[i][0] for i in g.ref}
    ref_in = {g.edges[i][1] for i in g.ref}
    sources, sinks = ref_out - ref_in, ref_in - ref_out

    def reach(starts, step):
        seen, todo = set(starts), list(starts)
        while todo:
            v = todo.pop()
            for w in step(v):
                if w not in seen:
                    seen.add(w)
                    todo.append(w)
        return seen

    down = reach(sources, lambda v: [g.edges[i][1] for i in g.outs[v]])
    up = reach(sinks, lambda v: [g.edges[i][0] for i in g.ins[v]])
    on = sum(1 for v in alts if v in down and v in up)
    if on:
        return '%d of %d ALT k-mers between the reference ends' % (on, len(alts))
    return '%d ALT k-mers, none reachable from the reference start%s' % (
        len(alts), '' if any(v in up for v in alts) else ' or reaching its end')


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    calls = sys.argv[1]
    data = sys.argv[2] if len(sys.argv) > 2 else '/tmp/somaticdata'
    n = int(sys.argv[3]) if len(sys.argv) > 3 else 20
    opts = sys.argv[4:]
    truth, ref = data + '/somatic.truth.vcf.gz', data + '/ref.fa'
    pruning = load_pruning()
    with tempfile.TemporaryDirectory() as tmp:
        fn = misses(calls, truth, ref, tmp, 'fn.vcf.gz')[:n]
        fp = misses(truth, calls, ref, tmp, 'fp.vcf.gz')
    vaf = {p: info for _, p, _, _, info in records(truth)}
    call_info = {p: info for _, p, _, _, info in records(calls)}
    sites = [(c, p, r) for c, p, r, _, _ in fn + fp]
    loci, blocks = trace(data, sites, opts)
    tumor, normal = pysam.AlignmentFile(data + '/tumor.bam'), pysam.AlignmentFile(data + '/normal.bam')
    for title, rows, is_fp in (('misses', fn, False), ('false calls', fp, True)):
        print('== %s' % title)
        for chrom, pos, r, a, _ in rows:
            ta, tn, tq, tsrc = alt_reads(tumor, chrom, pos, r, a)
            na, nn, _, _ = alt_reads(normal, chrom, pos, r, a)
            v = next((vaf[q] for d in range(13) for q in (pos - d, pos + d) if q in vaf), '')
            v = re.search(r'VAF=([0-9.]+)', v)
            head = '%d %s>%s %s tumor %d/%d %s normal %d/%d' % (
                pos, r, a, ('VAF ' + v.group(1)) if v and not is_fp else '', ta, tn,
                ('Q' + ','.join(map(str, tq))) if tq else '', na, nn)
            cause = cause_of(pos, r, a, loci, blocks, pruning)
            if is_fp:
                t = re.search(r'TLOD=([^;]+)', call_info.get(pos, ''))
                cause = 'TLOD %s; ALT read sources %s | %s' % (t.group(1) if t else '?', ','.join(sorted(tsrc)),
                                                              cause)
            print('%s | %s' % (head, cause))


def cause_of(pos, r, a, loci, blocks, pruning):
    lines = [l for p in range(pos, pos + len(r) + 1) for l in loci.get(p, [])]
    if not any(l.endswith(' is active') for l in lines):
        why = [l.split('due to ')[1] for l in lines if 'due to' in l]
        return 'scan: inactive, %s' % (why[0] if why else 'no evidence line')
    covering = [b for b in blocks if b['s'] <= pos + len(r) and pos <= b['e'] + 1]
    if not covering:
        return 'no region'
    out = []
    for b in covering:
        carried, notes = assembly(b, pos, r, a, pruning)
        if not carried:
            out.append('assembly: no ALT haplotype; ' + ' | '.join(notes))
            continue
        # The scores of the traced site nearest to the position.
        sites = {}
        at = None
        for l in b['lines']:
            m = re.match(r'Events at loc (\d+)$', l)
            if m:
                at = int(m.group(1))
            for key, label in (('Calculated tumor LOD :', 'TLOD'), ('Calculated normal LOD :', 'NLOD')):
                if at is not None and l.startswith(key):
                    sites.setdefault(at, []).append(label + ' ' + ' '.join(
                        '%.2f' % (float(x) / 2.302585092994046) for x in l.split('\t')[1:]))
        near = min(sites, key=lambda q: abs(q - pos)) if sites else None
        out.append('genotyping: ' + (', '.join(sites[near]) if near is not None and abs(near - pos) <= 10 else
                                     'an ALT haplotype but no site scored'))
    return ' || '.join(out)


if __name__ == '__main__':
    main()
