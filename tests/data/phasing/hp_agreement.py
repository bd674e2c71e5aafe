# Agreement of the HP tags of a tagged BAM with the reads' haplotype of
# origin (read names start with h1_ or h2_), over the primary mapped reads
# that cover a SNV of the VCF with a base of quality 20 or more.
# Prints: eligible agreeing tagged
import sys

import pysam

bam_path, vcf_path = sys.argv[1], sys.argv[2]
snvs = {}
for rec in pysam.VariantFile(vcf_path):
    snvs.setdefault(rec.chrom, set()).add(rec.pos - 1)

eligible = agreeing = tagged = 0
with pysam.AlignmentFile(bam_path) as bam:
    for r in bam:
        if r.is_unmapped or r.is_secondary or r.is_supplementary:
            continue
        if r.has_tag("HP"):
            tagged += 1
        sites = snvs.get(r.reference_name, ())
        covered = any(
            rpos in sites and r.query_qualities[q] >= 20
            for q, rpos in r.get_aligned_pairs(matches_only=True))
        if not covered:
            continue
        eligible += 1
        if r.has_tag("HP") and r.get_tag("HP") == int(r.query_name[1]):
            agreeing += 1
print(eligible, agreeing, tagged)
