#!/usr/bin/env bash
# The driver runs that every TNcnv test reads, made once per build tree:
# a panel of the four normals, the tumor called against it, and TNcnv at one
# and at eight threads into t1/ and t8/.
#
# usage: run_tncnv_fixture.sh DRIVER DATA_DIR OUT_DIR   (DATA_DIR from make_tncnv_data.py)
set -euo pipefail
drv=$1 data=$2 out=$3
cp "$data"/* "$out"/
cd "$out"
"$drv" -t 1 -r ref.fa -i pon1.bam -i pon2.bam -i pon3.bam -i pon4.bam --algo CNV --target t.bed --create_pon pon.h5
"$drv" -t 1 -r ref.fa -i tumor.bam --algo CNV --pon pon.h5 tumor.seg
for t in 1 8; do
  mkdir -p "t$t"
  "$drv" -t "$t" -r ref.fa -i tumor.bam -i normal.bam --interval t.bed --algo TNcnv --tumor_sample T \
    --normal_sample N --tan_normal tumor.seg.tn.tsv --cnv tumor.seg "t$t/out"
done
