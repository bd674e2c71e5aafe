#!/usr/bin/env python3
"""Compares a ContaminationModel pileup table with bcftools mpileup's AD at
the same sites (an independent count), for
tests/algo/onco/ContaminationModelTest.cpp:

    compare_pileup.py REF BAM POP_VCF PILEUP_TABLE

bcftools runs once over all sites with the filters of the model's defaults
(mapping quality at least 50, any base quality, no BAQ, no overlap
handling, unmapped, secondary, QC-failed, duplicate and supplementary reads
dropped). Prints the number of sites compared and then one line per site
whose REF, ALT or other-base counts differ.
"""
import subprocess
import sys
import tempfile

ref, bam, pop, table = sys.argv[1:5]
alleles = {}
out = subprocess.run(['bcftools', 'query', '-f', '%CHROM\t%POS\t%REF\t%ALT\n', pop], capture_output=True,
                     text=True, check=True).stdout
for line in out.splitlines():
    c, p, r, a = line.split('\t')
    alleles[(c, int(p))] = (r, a)
ours = {}
for line in open(table):
    if line.startswith('#') or line.startswith('contig'):
        continue
    f = line.split('\t')
    ours[(f[0], int(f[1]))] = (int(f[2]), int(f[3]), int(f[4]))
with tempfile.NamedTemporaryFile('w', suffix='.txt') as sites:
    for c, p in sorted(ours):
        sites.write('%s\t%d\n' % (c, p))
    sites.flush()
    mp = subprocess.run(
        'bcftools mpileup -f %s -A -B -x -Q 0 -q 50 --ff UNMAP,SECONDARY,QCFAIL,DUP,SUPPLEMENTARY -a AD -T %s %s '
        '2>/dev/null | bcftools query -f "%%CHROM\\t%%POS\\t%%REF\\t%%ALT\\t[%%AD]\\n"' % (ref, sites.name, bam),
        shell=True, capture_output=True, text=True, check=True).stdout
seen = {}
for line in mp.splitlines():
    c, p, r, alts, ad = line.split('\t')
    p = int(p)
    alts = alts.split(',')
    ad = [int(x) for x in ad.split(',')]
    pr, pa = alleles[(c, p)]
    seen[(c, p)] = (ad[0] if r == pr else 0, sum(x for a, x in zip(alts, ad[1:]) if a == pa),
                    sum(x for a, x in zip(alts, ad[1:]) if a not in (pa, '<*>', 'N')))
print(len(ours))
for k in sorted(ours):
    # A site bcftools reports nothing at has no reads it counts.
    if ours[k] != seen.get(k, (0, 0, 0)):
        print('%s:%d ours %s bcftools %s' % (k[0], k[1], ours[k], seen.get(k)))
