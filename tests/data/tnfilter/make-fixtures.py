#!/usr/bin/env python3
"""Fixtures of the TNfilter tests: a reference, a somatic call set that
carries every key the filters read, the caller's statistics file, a
contamination table, a tumor segments table, an orientation prior table and
crafted records that each trip one filter (or show one rule on odd input).

    make-fixtures.py OUTDIR [--bulk N] [--seed S]

Writes OUTDIR/ref.fa(.fai), calls.vcf.gz(.tbi), calls.vcf.gz.stats,
contamination.table, segments.table, priors.table and crafted.tsv (one
line per crafted record: position on chr2, the FILTER set expected with
the options of crafted-options.txt, what it shows). Bulk records are
somatic calls on chr1 drawn from allele-fraction clusters at 0.15 and 0.40
and a flat background; N of them (default 400).
"""
import argparse
import os
import random
import subprocess

p = argparse.ArgumentParser()
p.add_argument('out')
p.add_argument('--bulk', type=int, default=400)
p.add_argument('--seed', type=int, default=70)
a = p.parse_args()
os.makedirs(a.out, exist_ok=True)
rng = random.Random(a.seed)

CHR1 = max(200000, a.bulk * 40)
CHR2 = 60000
seqs = {'chr1': ''.join(rng.choices('ACGT', k=CHR1)), 'chr2': ''.join(rng.choices('ACGT', k=CHR2))}
with open(os.path.join(a.out, 'ref.fa'), 'w') as f:
    for name, s in seqs.items():
        f.write('>%s\n' % name)
        for i in range(0, len(s), 60):
            f.write(s[i:i + 60] + '\n')
subprocess.check_call(['samtools', 'faidx', os.path.join(a.out, 'ref.fa')])

OTHER = {'A': 'C', 'C': 'G', 'G': 'T', 'T': 'A'}


def record(contig, pos, ref, alts, info, tumor, normal):
    """pos 1-based; tumor/normal: dicts of FORMAT values (AD, AF, F1R2, F2R1, extra)."""
    keys = ['GT', 'AD', 'AF', 'DP', 'F1R2', 'F2R1']
    extra = [k for k in ('PGT', 'PID') if k in tumor]
    keys += extra

    def col(s, gt):
        vals = {'GT': gt, 'DP': str(sum(s['AD']))}
        for k in ('AD', 'F1R2', 'F2R1'):
            vals[k] = ','.join(str(x) for x in s[k])
        vals['AF'] = ','.join(('%.3g' % x) for x in s['AF'])
        for k in extra:
            vals[k] = s.get(k, '.')
        return ':'.join(vals[k] for k in keys)
    n = len(alts)
    info_text = ';'.join(k if v is None else '%s=%s' % (k, v) for k, v in info)
    return '\t'.join([contig, str(pos), '.', ref, ','.join(alts) if alts else '.', '.', '.', info_text,
                      ':'.join(keys), col(normal, '0/0'), col(tumor, '0/' + '/'.join(str(i + 1) for i in range(n)) if n else '0')])


def somatic(contig, pos, k, depth, ndepth, **over):
    """A clean SNV call with k alt reads in `depth`; `over` replaces INFO keys
    (None removes one) or FORMAT parts (tumor_/normal_ prefixes)."""
    ref = seqs[contig][pos - 1]
    alt = OTHER[ref]
    f1 = k // 2
    rf = (depth - k) // 2
    info = {'AS_SB_TABLE': '%d,%d|%d,%d' % (rf, depth - k - rf, max(f1, 1) if k else 0, k - max(f1, 1) if k else 0),
            'AS_UNIQ_ALT_READ_COUNT': str(k), 'DP': str(depth + ndepth), 'ECNT': '1', 'MBQ': '30,30',
            'MFRL': '400,405', 'MMQ': '60,60', 'MPOS': '30', 'NALOD': '2.1', 'NCount': '0', 'NLOD': '8.5',
            'POPAF': '6', 'TLOD': '%.2f' % (2 + 1.3 * k)}
    tumor = {'AD': [depth - k, k], 'AF': [k / depth], 'F1R2': [(depth - k) // 2, f1],
             'F2R1': [depth - k - (depth - k) // 2, k - f1]}
    normal = {'AD': [ndepth, 0], 'AF': [0.01], 'F1R2': [ndepth // 2, 0], 'F2R1': [ndepth - ndepth // 2, 0]}
    refs, alts = ref, [alt]
    for key, v in over.items():
        if key == 'REF':
            refs = v
        elif key == 'ALTS':
            alts = v
        elif key.startswith('tumor_'):
            tumor[key[6:]] = v
        elif key.startswith('normal_'):
            normal[key[7:]] = v
        elif v is None:
            info.pop(key, None)
        else:
            info[key] = v
    items = sorted(info.items())
    return record(contig, pos, refs, alts, [(k2, None if v == '' else v) for k2, v in items], tumor, normal)


if a.bulk > 20000:
    # Large sets (the benchmark's) draw their counts with numpy.
    import numpy as np
    nrng = np.random.default_rng(a.seed)

    def draw(n, p):
        return int(nrng.binomial(n, p))
else:
    def draw(n, p):
        return sum(1 for _ in range(n) if rng.random() < p)

lines = []
# Bulk: clusters at 0.15 and 0.40 on a flat background.
positions = sorted(rng.sample(range(200, CHR1 - 200), a.bulk))
for pos in positions:
    depth = rng.randint(60, 120)
    u = rng.random()
    af = 0.15 if u < 0.45 else 0.40 if u < 0.9 else rng.uniform(0.02, 0.98)
    k = max(2, draw(depth, af))
    lines.append(somatic('chr1', pos, k, depth, rng.randint(30, 50)))

# Crafted records on chr2, 1000 bases apart; (position, expected, label, line).
crafted = []
at = [1000]


def craft(expected, label, **over):
    pos = at[0]
    at[0] += 1000
    k = over.pop('k', 30)
    depth = over.pop('depth', 100)
    crafted.append((pos, expected, label, somatic('chr2', pos, k, depth, 40, **over)))
    return pos


craft('PASS', 'clean')
craft('base_qual', 'base_qual', MBQ='30,10')
craft('clustered_events', 'clustered_events', ECNT='5')
craft('contamination', 'contamination', k=6, POPAF='0.3', NLOD='20', TLOD='12', tumor_AF=[0.06])
craft('duplicate', 'duplicate', AS_UNIQ_ALT_READ_COUNT='0')
craft('fragment', 'fragment', MFRL='300,20000')
craft('germline', 'germline', k=50, POPAF='0.1', NLOD='0', TLOD='60', tumor_AF=[0.5])
craft('low_allele_frac', 'low_allele_frac', tumor_AF=[0.01])
craft('map_qual', 'map_qual', MMQ='60,20')
# Two ALT alleles that both pass the tumor log odds.
pos = at[0]
r = seqs['chr2'][pos - 1]
alts2 = [OTHER[r], OTHER[OTHER[r]]]
craft('multiallelic', 'multiallelic', ALTS=alts2, TLOD='40,40', tumor_AD=[40, 30, 30], tumor_AF=[0.3, 0.3],
      tumor_F1R2=[20, 15, 15], tumor_F2R1=[20, 15, 15], normal_AD=[40, 0, 0], normal_AF=[0.01, 0.01],
      normal_F1R2=[20, 0, 0], normal_F2R1=[20, 0, 0], MBQ='30,30,30', MMQ='60,60,60', MPOS='30,30',
      MFRL='400,405,405', NALOD='2,2', NLOD='8,8', POPAF='6,6', AS_SB_TABLE='20,20|15,15|15,15',
      AS_UNIQ_ALT_READ_COUNT='30,30')
craft('n_ratio', 'n_ratio', NCount='50', normal_AD=[5, 0])
craft('normal_artifact', 'normal_artifact', k=20, normal_AD=[30, 5], NLOD='10', NALOD='-1')
# Planted orientation context: the base before, the base and the base after.
opos = craft('orientation', 'orientation', k=12, tumor_F1R2=[44, 12], tumor_F2R1=[44, 0])
planted = seqs['chr2'][opos - 2:opos + 1]
planted_alt = OTHER[seqs['chr2'][opos - 1]]
craft('panel_of_normals', 'panel_of_normals', PON='')
craft('position', 'position', MPOS='0')
# One repeat unit more in an A-run: an insertion of one A.
# Without POPAF no contaminant explains the reads.
craft('slippage', 'slippage', REF='A', ALTS=['AA'], RU='A', RPA='10,11', k=10, POPAF=None)
# One strand only: the hard rule agrees.
craft('strand_bias,strict_strand', 'strand_bias', k=30, AS_SB_TABLE='35,35|30,0')
craft('strict_strand', 'strict_strand', k=6, AS_SB_TABLE='47,47|6,0', TLOD='12')
craft('weak_evidence', 'weak_evidence', k=2, TLOD='0.3', POPAF=None, tumor_AF=[0.2])
# Two phased records 50 bases apart; the second trips base_qual, so the
# first, otherwise clean, shares its haplotype's verdict.
hp = at[0]
crafted.append((hp, 'haplotype', 'haplotype', somatic('chr2', hp, 30, 100, 40, tumor_PGT='0|1', tumor_PID='h1')))
crafted.append((hp + 50, 'base_qual,haplotype', 'haplotype partner',
                somatic('chr2', hp + 50, 30, 100, 40, MBQ='30,10', tumor_PGT='0|1', tumor_PID='h1')))
at[0] += 1000
# Odd input: a key whose values are missing reads as absent; no ALT allele;
# nothing any filter can judge.
craft('PASS', 'missing values', MBQ='.', MMQ='.,.')
pos = at[0]
at[0] += 1000
crafted.append((pos, 'FAIL', 'no ALT allele', '\t'.join(
    ['chr2', str(pos), '.', seqs['chr2'][pos - 1], '.', '.', '.', 'DP=50', 'GT:AD', '0/0:40', '0/0:50'])))
pos = at[0]
at[0] += 1000
crafted.append((pos, 'PASS', 'nothing to judge', '\t'.join(
    ['chr2', str(pos), '.', seqs['chr2'][pos - 1], OTHER[seqs['chr2'][pos - 1]], '.', '.', 'DP=50', 'GT', '0/0',
     '0/1'])))
# Records of the planted orientation context with all alt reads F1R2, and
# with the same counts split evenly between orientations, for the rates of
# the orientation filter (orientation.tsv: position, "f1r2" or "split").
orient = []
pos = 30000
while len(orient) < 40 and pos < CHR2 - 100:
    if seqs['chr2'][pos - 2:pos + 1] == planted:
        k = 3 + len(orient) % 8
        kind = 'f1r2' if len(orient) % 2 == 0 else 'split'
        f1 = k if kind == 'f1r2' else k // 2
        orient.append((pos, kind, somatic('chr2', pos, k, 80, 40, tumor_F1R2=[38, f1], tumor_F2R1=[80 - k - 38, k - f1],
                                          TLOD='%.2f' % (4 + 1.3 * k))))
        pos += 300
    else:
        pos += 1
with open(os.path.join(a.out, 'orientation.tsv'), 'w') as f:
    for opos2, kind, _ in orient:
        f.write('%d\t%s\n' % (opos2, kind))
with open(os.path.join(a.out, 'crafted.tsv'), 'w') as f:
    for pos, exp, label, _ in crafted:
        f.write('%d\t%s\t%s\n' % (pos, exp, label))
with open(os.path.join(a.out, 'crafted-options.txt'), 'w') as f:
    f.write('--threshold_strategy constant --threshold 0.5 --unique_alt_reads 1 --min_tumor_af 0.05 '
            '--max_n_ratio 0.5 --min_alt_reads_per_strand 1 --contamination contamination.table '
            '--tumor_segments segments.table --orientation_priors priors.table\n')

with open(os.path.join(a.out, 'calls.vcf'), 'w') as f:
    f.write('##fileformat=VCFv4.2\n')
    for name, s in seqs.items():
        f.write('##contig=<ID=%s,length=%d>\n' % (name, len(s)))
    for key, num, typ in [('AS_SB_TABLE', '1', 'String'), ('AS_UNIQ_ALT_READ_COUNT', 'A', 'Integer'),
                          ('DP', '1', 'Integer'), ('ECNT', '1', 'Integer'), ('MBQ', 'R', 'Integer'),
                          ('MFRL', 'R', 'Integer'), ('MMQ', 'R', 'Integer'), ('MPOS', 'A', 'Integer'),
                          ('NALOD', 'A', 'Float'), ('NCount', '1', 'Integer'), ('NLOD', 'A', 'Float'),
                          ('POPAF', 'A', 'Float'), ('TLOD', 'A', 'Float'), ('RPA', 'R', 'Integer'),
                          ('RU', '1', 'String')]:
        f.write('##INFO=<ID=%s,Number=%s,Type=%s,Description="%s">\n' % (key, num, typ, key))
    f.write('##INFO=<ID=PON,Number=0,Type=Flag,Description="PON">\n')
    for key, num, typ in [('GT', '1', 'String'), ('AD', 'R', 'Integer'), ('AF', 'A', 'Float'),
                          ('DP', '1', 'Integer'), ('F1R2', 'R', 'Integer'), ('F2R1', 'R', 'Integer'),
                          ('PGT', '1', 'String'), ('PID', '1', 'String')]:
        f.write('##FORMAT=<ID=%s,Number=%s,Type=%s,Description="%s">\n' % (key, num, typ, key))
    f.write('#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tNORMAL\tTUMOR\n')
    for line in lines:
        f.write(line + '\n')
    for _, _, _, line in crafted:
        f.write(line + '\n')
    for _, _, line in orient:
        f.write(line + '\n')
vcf = os.path.join(a.out, 'calls.vcf')
subprocess.check_call(['bgzip', '-f', vcf])
subprocess.check_call(['tabix', '-f', '-p', 'vcf', vcf + '.gz'])
with open(vcf + '.gz.stats', 'w') as f:
    f.write('statistic\tvalue\ncallable\t%d\n' % (CHR1 + CHR2))
with open(os.path.join(a.out, 'contamination.table'), 'w') as f:
    f.write('sample\tcontamination\terror\nTUMOR\t0.05\t0.005\nOTHER\t0.3\t0.01\n')
with open(os.path.join(a.out, 'segments.table'), 'w') as f:
    f.write('#<METADATA>SAMPLE=TUMOR\ncontig\tstart\tend\tminor_allele_fraction\n')
    f.write('chr1\t1\t%d\t0.45\nchr2\t1\t%d\t0.5\n' % (CHR1, CHR2))
# Orientation priors: every context mostly hom_ref with rare artifacts; the
# planted context's F1R2 artifact towards the planted alt base is common.
with open(os.path.join(a.out, 'priors.table'), 'w') as f:
    f.write('#<METADATA>SAMPLE=TUMOR\n')
    f.write('context\trev_comp\tf1r2_a\tf1r2_c\tf1r2_g\tf1r2_t\tf2r1_a\tf2r1_c\tf2r1_g\tf2r1_t\thom_ref\t'
            'germline_het\tsomatic_het\thom_var\tnum_examples\tnum_alt_examples\n')
    comp = {'A': 'T', 'C': 'G', 'G': 'C', 'T': 'A'}
    for x in 'ACGT':
        for y in 'ACGT':
            for z in 'ACGT':
                ctx = x + y + z
                rc = ''.join(comp[b] for b in reversed(ctx))
                art = [0.0 if b == y else 1e-4 for b in 'ACGT']
                f1, f2 = list(art), list(art)
                if ctx == planted:
                    f1['ACGT'.index(planted_alt)] = 0.05
                rest = 1 - sum(f1) - sum(f2)
                vals = f1 + f2 + [rest * 0.98, rest * 0.01, rest * 0.009, rest * 0.001]
                f.write('%s\t%s\t%s\t1000\t10\n' % (ctx, rc, '\t'.join('%g' % v for v in vals)))
