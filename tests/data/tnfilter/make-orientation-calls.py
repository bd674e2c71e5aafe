#!/usr/bin/env python3
"""Somatic calls for the orientation filter on a reference with a planted
G>T F1R2 artifact (tests/data/orientation/make_orientation_fixture.py):
40 G>T records at G positions of the first contig, their alt reads all
F1R2 (even records) or split evenly between orientations (odd records),
3 to 10 alt reads each.

    make-orientation-calls.py REF.fa OUT.vcf

Writes OUT.vcf.gz (bgzip, tabix), OUT.vcf.gz.stats and OUT.tsv (position,
"f1r2" or "split")."""
import subprocess
import sys

ref_path, out = sys.argv[1:3]
seqs, name = {}, None
for line in open(ref_path):
    line = line.strip()
    if line.startswith('>'):
        name = line[1:].split()[0]
        seqs[name] = []
    else:
        seqs[name].append(line)
seqs = {k: ''.join(v).upper() for k, v in seqs.items()}
contig = next(iter(seqs))
seq = seqs[contig]
rows, kinds = [], []
pos = 20
while len(rows) < 40 and pos < len(seq) - 20:
    if seq[pos - 1] == 'G' and 'N' not in seq[pos - 2:pos + 1]:
        i = len(rows)
        k = 3 + i % 8
        kind = 'f1r2' if i % 2 == 0 else 'split'
        f1 = k if kind == 'f1r2' else k // 2
        ref_reads = 80 - k
        rows.append('\t'.join([contig, str(pos), '.', 'G', 'T', '.', '.',
                               'DP=80;ECNT=1;POPAF=6;TLOD=%.2f' % (4 + 1.3 * k), 'GT:AD:AF:F1R2:F2R1',
                               '0/1:%d,%d:%.3f:%d,%d:%d,%d' % (ref_reads, k, k / 80, ref_reads // 2, f1,
                                                              ref_reads - ref_reads // 2, k - f1)]))
        kinds.append((pos, kind))
        pos += 100
    else:
        pos += 1
with open(out, 'w') as f:
    f.write('##fileformat=VCFv4.2\n')
    for n, s in seqs.items():
        f.write('##contig=<ID=%s,length=%d>\n' % (n, len(s)))
    for key, num, typ in [('DP', '1', 'Integer'), ('ECNT', '1', 'Integer'), ('POPAF', 'A', 'Float'),
                          ('TLOD', 'A', 'Float')]:
        f.write('##INFO=<ID=%s,Number=%s,Type=%s,Description="%s">\n' % (key, num, typ, key))
    for key, num, typ in [('GT', '1', 'String'), ('AD', 'R', 'Integer'), ('AF', 'A', 'Float'),
                          ('F1R2', 'R', 'Integer'), ('F2R1', 'R', 'Integer')]:
        f.write('##FORMAT=<ID=%s,Number=%s,Type=%s,Description="%s">\n' % (key, num, typ, key))
    f.write('#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTUMOR\n')
    for r in rows:
        f.write(r + '\n')
subprocess.check_call(['bgzip', '-f', out])
subprocess.check_call(['tabix', '-f', '-p', 'vcf', out + '.gz'])
with open(out + '.gz.stats', 'w') as f:
    f.write('statistic\tvalue\ncallable\t%d\n' % sum(len(s) for s in seqs.values()))
with open(out.rsplit('.vcf', 1)[0] + '.tsv', 'w') as f:
    for p, kind in kinds:
        f.write('%d\t%s\n' % (p, kind))
