#!/usr/bin/env python3
"""Labels calls against a one-sample truth list by position and alleles.

Usage: label-calls.py CALLS.vcf TRUTH.vcf LABELLED.vcf TRUTH2.vcf

LABELLED.vcf: the calls with INFO LABEL (copies of the ALT in the truth: 0, 1
or 2). TRUTH2.vcf: a two-sample truth in the comparison layout the trainer
reads: sample TRUTH with the true GT, sample QUERY with BD=TP for a call the
truth holds and BD=FP (true GT 0/0) for one it does not.
"""
import sys

calls, truth, labelled, truth2 = sys.argv[1:5]
known = {}
for line in open(truth):
    if line.startswith('#'):
        continue
    f = line.rstrip('\n').split('\t')
    af = dict(kv.split('=', 1) for kv in f[7].split(';') if '=' in kv).get('AF', '0.5')
    known[(f[0], int(f[1]), f[3], f[4])] = 2 if float(af) >= 1.0 else 1

out = open(labelled, 'w')
t2 = open(truth2, 'w')
for line in open(calls):
    if line.startswith('##'):
        out.write(line)
        t2.write(line) if line.startswith(('##fileformat', '##contig')) else None
        continue
    if line.startswith('#CHROM'):
        out.write('##INFO=<ID=LABEL,Number=1,Type=Integer,Description="Truth label">\n')
        out.write(line)
        t2.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
        t2.write('##FORMAT=<ID=BD,Number=1,Type=String,Description="Decision">\n')
        t2.write('#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTRUTH\tQUERY\n')
        continue
    f = line.rstrip('\n').split('\t')
    alts = f[4].split(',')
    copies = [known.get((f[0], int(f[1]), f[3], a), 0) for a in alts]
    f[7] = f[7] + ';LABEL=%d' % max(copies)
    out.write('\t'.join(f) + '\n')
    if max(copies) > 0:
        a = copies.index(max(copies))
        gt = '1/1' if copies[a] == 2 else '0/1'
        t2.write('\t'.join([f[0], f[1], '.', f[3], alts[a], '.', '.', '.', 'GT:BD', gt, '.:TP']) + '\n')
    else:
        t2.write('\t'.join([f[0], f[1], '.', f[3], f[4], '.', '.', '.', 'GT:BD', '0/0', '.:FP']) + '\n')
