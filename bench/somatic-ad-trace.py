#!/usr/bin/python3
"""Where VOradudivera2 loses the tumor's good ALT reads of an SNV from its
FORMAT AD, on the somatic bench data (bench/make-somatic-data.sh):

  bench/somatic-ad-trace.py DATA [--tumor-only] CONTIG:POS:REF:ALT...
  bench/somatic-ad-trace.py DATA --summary CALLS.vcf.gz [MIN_VAF]

DATA holds ref.fa, tumor.bam and normal.bam (and pop.vcf.gz, the caller's
germline resource when present, as bench/tnfilter-recall.sh runs it). For each site, the good ALT
reads are counted with pysam: primary, not duplicates, MAPQ >= 20, the ALT
base at POS. The driver is then run over the sites (3 kb around each) with
the sites' regions traced (dbgloc bits 8, 0x10 and 0x100), and each good
ALT read gets the first step that drops it:

- "no clip": no clip of the read in the traced region around the site;
- "no likelihood row": a clip, but the pair-HMM skipped it (too short);
- "poorly modelled": no haplotype gives the clip a log10 likelihood of at
  least t = -4 x min(ceil(0.02 x clip length), 2). Beside the driver's
  verdict an independent recomputation: log10 of the sum, over ungapped
  placements of the clip on each haplotype, of 1/(haplotype length) times
  the product of (1 - e) per matching base and e/3 per mismatch, with e the
  base's error probability (qualities below 18 count as 6, as the pair-HMM
  takes them); its mismatches against the best haplotype with
  their qualities follow;
- "no row at the site": well modelled, but the genotyping gave it no row;
- "not informative": its best allele beats the next by 0.2 (log10) or less;
- "downsampled": removed by contamination downsampling;
- "counted": in AD.

It then prints the site's record (AD, F1R2, F2R1) from the traced run.

With --summary, for every planted SNV of DATA/somatic.truth.vcf.gz with VAF
>= MIN_VAF (default 0.2) that CALLS holds, the tumor's good REF and ALT reads
(as above) beside the tumor AD of the call: the shares of REF and of ALT
reads that AD keeps, pooled, and the sites where AD keeps under 75% of the
ALT reads.
Environment: BUILD (build directory holding src/driver/driver).
"""
import math
import os
import re
import subprocess
import sys
import tempfile

import pysam

HERE = os.path.dirname(os.path.abspath(__file__))
LN10 = 2.302585092994046


def good_reads_at(bam, contig, pos):
    """(read, base) of every good read with a base at pos."""
    with pysam.AlignmentFile(bam) as f:
        for col in f.pileup(contig, pos - 1, pos, truncate=True, min_base_quality=0, stepper='nofilter',
                            ignore_overlaps=False):
            for p in col.pileups:
                r = p.alignment
                if p.is_del or p.is_refskip or r.is_secondary or r.is_supplementary or r.is_duplicate:
                    continue
                if r.mapping_quality >= 20:
                    yield r, p.query_position


def good_alt_reads(bam, contig, pos, alt):
    reads = {}
    for r, q in good_reads_at(bam, contig, pos):
        if r.query_sequence[q] == alt:
            orient = 'F1R2' if r.is_reverse != r.is_read1 else 'F2R1'
            reads[(r.query_name, r.is_read1)] = (r.reference_start + 1, r.query_qualities[q], orient)
    return reads


def parse_trace(lines):
    """Region blocks: clips (name, read1?) -> (sloc, bases, quals),
    haplotypes, well-modelled clips with their values, site rows."""
    blocks, cur, mode, pending = [], None, None, None
    clip_re = re.compile(r'R\d+\t[TN]\t(\S+)\t(\d+)\t(\d+)\t(\d+)\t([ACGTN]*)\t(\S*)$')
    hap_re = re.compile(r'(REF|HAP)\t(\d+)\t(\d+)\t\S+\t([ACGTN]+)$')
    dump_re = re.compile(r'R(\d+) (\S+)\t(\d+)\t(\d+)\t\S+\t[TN]$')
    for line in lines:
        line = line.rstrip('\n')
        if re.match(r'@\S+:\d+-\d+ \S+:\d+-\d+$', line):
            cur = {'clips': {}, 'haps': [], 'well': {}, 'sites': {}, 'down': set()}
            blocks.append(cur)
            mode = None
            continue
        if cur is None:
            continue
        if line == 'c reads before phmm':
            mode = 'before'
            continue
        if line == 'c reads after filtering:':
            mode = 'after'
            cur['rows'] = set()
            continue
        m = re.match(r'Events at loc (\d+)$', line)
        if m:
            site = int(m.group(1))
            cur['sites'][site] = {}
            mode = ('site', site)
            continue
        if line == 'org read likelihoods per allele':
            continue
        if line == 'read filtered by contamination downsample':
            mode = 'down'
            continue
        m = clip_re.match(line)
        if m and mode in ('before', 'after'):
            key = (m.group(1), (int(m.group(4)) & 0x40) != 0)
            if mode == 'before':
                cur['clips'][key] = (int(m.group(2)), m.group(5), [ord(c) - 33 for c in m.group(6)])
            else:
                cur['rows'].add(key)
            continue
        m = hap_re.match(line)
        if m and mode == 'before':
            cur['haps'].append((int(m.group(2)), m.group(4)))
            continue
        m = dump_re.match(line)
        if m:
            pending = (m.group(2), int(m.group(3)))
            continue
        if pending and line.startswith('\t'):
            vals = [float(v) / LN10 for v in line.split('\t')[1:]]
            if isinstance(mode, tuple):
                cur['sites'][mode[1]][pending] = vals
            else:
                cur['well'][pending] = vals
            pending = None
            continue
        if mode == 'down' and line.startswith('R'):
            f = line.split()
            cur['down'].add((f[1], int(f[2])))
    return blocks


def placement_log10(bases, quals, sloc, hap_start, hap):
    """Independent likelihood of a clip on a haplotype (see the header)."""
    total, best_mm = 0.0, None
    for off in range(0, len(hap) - len(bases) + 1):
        lp, mm = 0.0, []
        for i, (b, q) in enumerate(zip(bases, quals)):
            e = 10 ** (-(q if q >= 18 else 6) / 10.0)
            if b == hap[off + i]:
                lp += math.log10(1 - e)
            else:
                lp += math.log10(e / 3)
                mm.append('%d:%s>%s:Q%d' % (hap_start + off + i, hap[off + i], b, q))
        total += 10 ** lp
        if off == sloc - hap_start:
            best_mm = mm
    return math.log10(total / len(hap)) if total > 0 else -math.inf, best_mm or []


def good_reads(bam, contig, pos, ref, alt):
    n = {ref: 0, alt: 0}
    for r, q in good_reads_at(bam, contig, pos):
        b = r.query_sequence[q]
        if b in n:
            n[b] += 1
    return n[ref], n[alt]


def summary(data, calls, min_vaf):
    truth = {}
    with pysam.VariantFile(data + '/somatic.truth.vcf.gz') as f:
        for r in f:
            if len(r.ref) == 1 and len(r.alts[0]) == 1 and r.info['VAF'] >= min_vaf - 1e-9:
                truth[(r.chrom, r.pos, r.ref, r.alts[0])] = r.info['VAF']
    kept = [0, 0, 0, 0]
    low = []
    with pysam.VariantFile(calls) as f:
        for r in f:
            key = (r.chrom, r.pos, r.ref, r.alts[0] if r.alts else '')
            if key not in truth or len(r.alts) != 1:
                continue
            ad = r.samples['TUMOR']['AD']
            nr, na = good_reads(data + '/tumor.bam', r.chrom, r.pos, r.ref, r.alts[0])
            kept[0] += ad[0]
            kept[1] += nr
            kept[2] += ad[1]
            kept[3] += na
            if na and ad[1] < 0.75 * na:
                low.append('%s:%d %s>%s AD %d,%d of reads %d,%d' % (r.chrom, r.pos, r.ref, r.alts[0], ad[0], ad[1],
                                                                    nr, na))
    print('SNVs at VAF >= %g called: AD keeps %d of %d REF reads (%.3f) and %d of %d ALT reads (%.3f)' %
          (min_vaf, kept[0], kept[1], kept[0] / max(kept[1], 1), kept[2], kept[3], kept[2] / max(kept[3], 1)))
    for line in low:
        print('   ' + line)


def main():
    args = sys.argv[1:]
    if len(args) < 2:
        sys.exit(__doc__)
    data = args.pop(0)
    if args[0] == '--summary':
        summary(data, args[1], float(args[2]) if len(args) > 2 else 0.2)
        return
    tumor_only = '--tumor-only' in args
    sites = []
    for a in args:
        if a == '--tumor-only':
            continue
        c, p, r, al = a.split(':')
        sites.append((c, int(p), r, al))
    build = os.environ.get('BUILD', os.path.join(HERE, '..', 'build'))
    driver = os.path.join(build, 'src', 'driver', 'driver')
    out = tempfile.mktemp(suffix='.vcf.gz')
    where = ','.join('%s:%d-%d' % (c, p - 1, p + 1) for c, p, _, _ in sites)
    interval = ','.join('%s:%d-%d' % (c, max(1, p - 1500), p + 1500) for c, p, _, _ in sites)
    cmd = [driver, '-t', '2', '-r', data + '/ref.fa', '-i', data + '/tumor.bam']
    if not tumor_only:
        cmd += ['-i', data + '/normal.bam']
    cmd += ['--interval', interval, '--algo', 'VOradudivera2', '--tumor_sample', 'TUMOR']
    if not tumor_only:
        cmd += ['--normal_sample', 'NORMAL']
    if os.path.exists(data + '/pop.vcf.gz'):
        cmd += ['--germline_vcf', data + '/pop.vcf.gz']
    proc = subprocess.run(cmd + [out], env=dict(os.environ, dbgloc=where + '#280'), stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True)
    if proc.returncode != 0:
        sys.exit('the traced driver run failed:\n' + proc.stderr[-2000:])
    blocks = parse_trace(proc.stderr.splitlines())
    records = subprocess.run(['bcftools', 'query', '-f', '%CHROM:%POS:%REF:%ALT\t[%SAMPLE AD=%AD F1R2=%F1R2 '
                              'F2R1=%F2R1 ]\t%TLOD\n', out], capture_output=True, text=True).stdout
    for f in (out, out + '.tbi', out + '.stats'):
        if os.path.exists(f):
            os.remove(f)
    for c, p, r, al in sites:
        reads = good_alt_reads(data + '/tumor.bam', c, p, al)
        blk = next((b for b in blocks if p in b['sites']), None)
        print('== %s:%d %s>%s: %d good ALT reads' % (c, p, r, al, len(reads)))
        for line in records.splitlines():
            if line.startswith('%s:%d:' % (c, p)):
                print('   record: ' + line)
        if blk is None:
            print('   no traced region genotypes the site')
            continue
        t_counts = {}
        for (name, r1), (start, bq, orient) in sorted(reads.items(), key=lambda kv: kv[1][0]):
            key = (name, r1)
            label = '%s %s start %d BQ %d %s' % (name, 'r1' if r1 else 'r2', start, bq, orient)
            if key not in blk['clips']:
                why = 'no clip'
            elif key not in blk['rows']:
                why = 'no likelihood row'
            else:
                sloc, bases, quals = blk['clips'][key]
                t = -4.0 * min(math.ceil(0.02 * len(bases)), 2)
                vals = [placement_log10(bases, quals, sloc, hs, h) for hs, h in blk['haps']]
                best = max(range(len(vals)), key=lambda i: vals[i][0])
                well = blk['well'].get((name, sloc))
                if well is None:
                    why = 'poorly modelled: recomputed best %.2f < t %.0f, mismatches %s' % (
                        vals[best][0], t, ' '.join(vals[best][1]))
                else:
                    row = blk['sites'][p].get((name, sloc))
                    if row is None:
                        why = 'no row at the site'
                    elif (name, sloc) in blk['down']:
                        why = 'downsampled'
                    else:
                        top = sorted(row, reverse=True)
                        why = 'counted' if top[0] - top[1] > 0.2 else 'not informative (%s)' % row
                    why += ' (driver best %.2f, recomputed %.2f)' % (max(well), vals[best][0])
            step = why.split(':')[0].split(' (')[0]
            t_counts[step] = t_counts.get(step, 0) + 1
            print('   %-70s %s' % (label, why))
        print('   ' + ', '.join('%s %d' % kv for kv in sorted(t_counts.items())))


if __name__ == '__main__':
    main()
