#!/usr/bin/env bash
# Rebuilds the seed corpora of the model, table and stage-file fuzz targets
# from the project's own runs on the test fixtures: RepeatModel, LocusCollector
# training, LongReadSV stages 0 and 1 and its training, VUdi, TNModelTrain,
# ContaminationModel and OrientationBias, CNV and TNcnv, VarCal, and
# DNAModelTrain (its bundle is taken from the DNAModelTrain test's scratch,
# see below). The first byte of some seeds picks the target's reader.
#
# Usage: tests/fuzz/make-table-corpus.sh BUILD_DIR [DNA_BUNDLE]
#   BUILD_DIR   a build tree with the driver and tests/tools/modelfile
#   DNA_BUNDLE  a bundle written by DNAModelTrain (for example a.bundle of the
#               DNAModelTrainTest's scratch directory); its seed is kept
#               when none is given
# CORPUS_DIR (default tests/fuzz/corpus) is where the seeds go.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$here/../..
data=$root/tests/data
build=$(cd "$1" && pwd)
drv=$build/src/driver/driver
modelfile=$build/tests/tools/modelfile
c=${CORPUS_DIR:-$here/corpus}
for t in repeat_model umi_model_line longread_sv model_payload model_trees sv_evidence tnfilter_tables \
  variant_expression cnv_coverage tncnv_inputs tranches recal_vcf; do
  mkdir -p "$c/$t"
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
payload() { "$modelfile" read "$1" /dev/null "$2"; }
# Streams are cut with sed, not head: under pipefail a writer that head
# leaves on a broken pipe would end the script.

# Repeat model.
"$drv" -t 4 -r "$data/repeat/ref.fa" -i "$data/repeat/A.lr.bam" --algo RepeatModel rm.txt
cp rm.txt "$c/repeat_model/repeatmodel_run"
printf 'A 10 1 20.0\nA 10 -1 30\nAC 6 2 12.5\n' > "$c/repeat_model/three_numbers"
printf 'AC\t8\t40\t41\t7:12.000000,8:0.500000,9:10.000000\nCA\t8\t40\t41\t7:12.000000,8:0.500000,9:10.000000\n' \
  > "$c/repeat_model/two_units"

# UMI error models trained on deep duplex families.
/usr/bin/python3 "$root/tests/tools/simulate_umi.py" fixture --out umi --duplex --molecules 1500 --reads 80000 \
  --seed 59 > /dev/null
"$drv" -t 8 -r umi/ref.fa -i umi/reads.bam --algo LocusCollector --consensus --umi_tag RX \
  --umi_err_model_mode 3 s.score.gz
gzip -cd s.score.gz | grep '^##consensus_mod_' > "$c/umi_model_line/trained_four"
gzip -cd s.score.gz | grep '^##consensus_mod_[13]' > "$c/umi_model_line/base_and_duplex"

# LongReadSV: signatures, candidates, a model without booster and a trained one.
mkdir lr tt
sh "$data/sv/make_longread_fixture.sh" lr > /dev/null
"$drv" -t 4 --traverse_param 50000/1000 -r lr/ref.fa -i lr/reads.bam --algo LongReadSV --stage 0 \
  --signature lr/sig.txt lr/out.vcf
"$drv" -t 4 -r lr/ref.fa --algo LongReadSV --stage 1 --signature lr/sig.txt --candidate lr/cand.txt lr/out.vcf
cp lr/sig.txt "$c/longread_sv/signatures"
cp lr/cand.txt "$c/longread_sv/candidates"
printf '{"model_id": "keep", "train_data": "", "valid_data": "", "other_options": {"call_mode": "1", "group_mode": "0"}}' \
  > lr/p.json
"$drv" -r lr/ref.fa --algo LongReadSV --train_param lr/p.json lr/keep.model
/usr/bin/python3 "$data/sv/make_training_tables.py" tt 9 > /dev/null
printf '{"model_id": "r", "train_data": "%s/tt/train.csv", "valid_data": "%s/tt/valid.csv", "hyper_param": {"num_trees": "8", "early_stopping_round": "3"}}' \
  "$tmp" "$tmp" > tt/p.json
"$drv" -r lr/ref.fa --algo LongReadSV --train_param tt/p.json tt/lgbm.model
payload lr/keep.model keep.json
payload tt/lgbm.model lgbm.json
(printf '\x02'; cat keep.json) > "$c/model_payload/longread_keep_all"
(printf '\x02'; cat lgbm.json) > "$c/model_payload/longread_booster"

# SV evidence of VUdi.
mkdir sv
/usr/bin/python3 "$root/tests/tools/make_sv_fixture.py" sv 7 > /dev/null
"$drv" -t 4 -r sv/ref.fa -i sv/tn.bam --algo VUdi --tumor_sample TUMOR --normal_sample NORMAL sv/ev.vcf.gz
gzip -cd sv/ev.vcf.gz.data.vcf.gz > "$c/sv_evidence/breakpoints"
gzip -cd sv/ev.vcf.gz.mat.vcf.gz | sed -n 1,60p > "$c/sv_evidence/mates"

# A small somatic forest model over the fixture calls of the TNModelTrain test.
/usr/bin/python3 - <<'EOF'
import random
random.seed(8)
with open('fref.fa', 'w') as f:
    for n, l in (('chr1', 20000), ('chr2', 6000)):
        s = ''.join(random.choice('ACGT') for _ in range(l))
        f.write('>' + n + '\n' + ''.join(s[i:i + 60] + '\n' for i in range(0, l, 60)))
g = random.Random(8)
head = ('##fileformat=VCFv4.2\n##contig=<ID=chr1,length=20000>\n##contig=<ID=chr2,length=6000>\n'
        '##INFO=<ID=DP,Number=1,Type=Integer,Description="Depth">\n'
        '##INFO=<ID=TLOD,Number=A,Type=Float,Description="Tumor LOD">\n'
        '##FORMAT=<ID=AD,Number=R,Type=Integer,Description="Allele depths">\n'
        '##FORMAT=<ID=AF,Number=A,Type=Float,Description="Allele fraction">\n'
        '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n'
        '#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTUMOR\tNORMAL\n')
calls, truth = [head], [head]
for contig, end in (('chr1', 19900), ('chr2', 5900)):
    pos = 30
    while pos < end:
        tlod, dp = g.random() * 20, 20 + g.randrange(40)
        alt = int(dp * g.random())
        line = '%s\t%d\t.\tA\t%s\t%d\tPASS\tTLOD=%f;DP=%d\tGT:AD:AF\t0/1:%d,%d:%f\t0/0:%d,0:0\n' % (
            contig, pos, 'AT' if g.random() < 0.3 else 'G', int(tlod * 3), tlod, dp, dp - alt, alt, alt / dp, dp)
        calls.append(line)
        if (g.random() > 0.1) if tlod > 8 else (g.random() < 0.1):
            truth.append(line)
        pos += 15 + g.randrange(30)
open('calls.vcf', 'w').write(''.join(calls))
open('truth.vcf', 'w').write(''.join(truth))
EOF
samtools faidx fref.fa
for f in calls truth; do bgzip -f $f.vcf && tabix -p vcf $f.vcf.gz; done
printf '{"TruthVCF": "%s/truth.vcf.gz", "InputVCF": "%s/calls.vcf.gz", "Model_Params_File": "%s/small.model", "FeaturesSNP": "TLOD,AF<0>,DP", "FeaturesINDEL": "TLOD,AD<0>[1]/DP", "Preset_Params": {"max_depth": 3, "max_num_of_tree_in_the_forest": 3}}' \
  "$tmp" "$tmp" "$tmp" > tn.json
"$drv" -r fref.fa --algo TNModelTrain -p tn.json
payload small.model small.json
(printf '\x01'; cat small.json) > "$c/model_payload/somatic_forest"

# Germline genotype model: the booster texts of a DNAModelTrain bundle.
if [ $# -ge 2 ]; then
  payload "$2" dna.json
  (printf '\x00'; cat dna.json) > "$c/model_payload/germline"
fi
/usr/bin/python3 - "$c" <<'EOF'
import json, sys
c = sys.argv[1]
d = json.loads(open(c + '/model_payload/germline', 'rb').read()[1:])
open(c + '/model_trees/germline_snp', 'wb').write(b'\x00' + d['SNP_model'].encode())
l = json.load(open('lgbm.json'))
open(c + '/model_trees/longread', 'wb').write(b'\x00' + l['LGBM'].encode())
m = json.load(open('small.json'))['Models']['INDEL']
open(c + '/model_trees/somatic_indel_forest', 'wb').write(b'\x01' + m[m.get('ModelType', 'RF')].encode())
EOF

# TNfilter's tables, and calls for the feature expressions, from the somatic CI set.
bash "$data/somatic/make-somatic-ci.sh" som > /dev/null
d="$drv -t 4 -r som/ref.fa"
$d -i som/tumor.bam -i som/normal.bam --algo VOradudivera2 --tumor_sample TUMOR --normal_sample NORMAL \
  --germline_vcf som/pop.vcf.gz tn.vcf.gz
$d -i som/tumor.bam -i som/normal.bam --algo ContaminationModel --tumor_sample TUMOR --normal_sample NORMAL \
  --vcf som/pop.vcf.gz --tumor_segments segs.tsv cont.tsv
$d -i som/tumor.bam --algo OrientationBias --tumor_sample TUMOR priors.tsv
(printf '\x00'; cat cont.tsv) > "$c/tnfilter_tables/contamination"
(printf '\x01'; cat segs.tsv) > "$c/tnfilter_tables/segments"
(printf '\x02'; cat priors.tsv) > "$c/tnfilter_tables/priors"
(printf 'TLOD,AD<0>[1]/DP,(QUAL + 1) * 2\n'; gzip -cd tn.vcf.gz | sed -n 1,120p) > "$c/variant_expression/tumor_normal_calls"

# CNV coverage and TNcnv's inputs.
mkdir cnv
/usr/bin/python3 "$data/cnv/make_tncnv_data.py" cnv > /dev/null
mkdir cnvrun
bash "$data/cnv/run_tncnv_fixture.sh" "$drv" cnv cnvrun > /dev/null 2>&1
head -60 cnvrun/tumor.seg.tn.tsv > "$c/cnv_coverage/tangent_normal"
head -40 cnvrun/pon.h5.targetWeights > "$c/cnv_coverage/panel_weights"
head -40 cnvrun/tumor.seg.targetWeights > "$c/cnv_coverage/sample_weights"
(cat cnvrun/tumor.seg.tn.tsv; echo ===; cat cnvrun/tumor.seg; echo ===; head -60 cnvrun/t1/out_tumor.het) \
  > "$c/tncnv_inputs/tncnv_run"

# Recalibration of the synthetic VQSR set.
mkdir vq
/usr/bin/python3 "$root/tests/tools/make_vqsr_synthetic.py" vq --sites 4000 --dims 3 --seed 9 --indels 0.3 > /dev/null
for t in SNP INDEL; do
  "$drv" -t 4 -r vq/ref.fa --algo VarCal --vcf vq/calls.vcf.gz --resource vq/train.vcf.gz \
    --resource_param train,training=true,truth=true,prior=15 --annotation QD --annotation MQ --annotation FS \
    --var_type $t --tranches_file vq/$t.tranches vq/$t.recal.vcf.gz
done
cp vq/SNP.tranches "$c/tranches/snp"
cp vq/INDEL.tranches "$c/tranches/indel"
gzip -cd vq/SNP.recal.vcf.gz | sed -n 1,80p > "$c/recal_vcf/snp_head"
