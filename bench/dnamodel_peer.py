#!/usr/bin/python3
"""Peer side of bench/dnamodel.sh (python3-xgboost, sklearn, numpy).

  dnamodel_peer.py bundle BUNDLE OUT_JSON_PREFIX
      writes the SNP and INDEL model texts of an unsealed bundle
  dnamodel_peer.py train ROWS_PREFIX THREADS PARAMS_JSON OUT_MODEL
      trains the SNP model with xgboost from the kept rows; prints
      "load SECONDS" and "train SECONDS"
  dnamodel_peer.py predict MODEL QUERY_TSV NCOL OUT_TSV
      predicts the rows of a bcftools query table (first 4 columns the site)
  dnamodel_peer.py quality APPLIED_VCF TRUTH_COUNT
      AUC and F1 of the applied calls against their LABEL
  dnamodel_peer.py logloss OUR_MODEL TRAIN_ROWS TEST_ROWS
      test log-loss of our model and of sklearn's HistGradientBoosting
"""
import base64, json, sys, time, zlib
import numpy as np


def rows(path):
    d = np.loadtxt(path, delimiter=',', ndmin=2)
    return d[:, 1:], d[:, 0].astype(int)


def bundle(path, prefix):
    body = ''.join(l for l in open(path) if not l.startswith('#')).replace('\n', '')
    block = base64.b64decode(body)
    assert block[:4] == b'MBND' and block[5] == 0, 'only unsealed bundles'
    doc = json.loads(zlib.decompress(block[10:]).decode().rstrip('\0'))
    for k in ('SNP', 'INDEL'):
        open(prefix + '.' + k + '.json', 'w').write(doc[k + '_model'].rstrip('\0'))


def train(prefix, threads, params_path, out):
    import xgboost as xgb
    p = json.load(open(params_path))
    load = boost = 0.0
    for kind in ('SNP', 'INDEL'):
        t0 = time.time()
        xt, yt = rows(prefix + '.' + kind + '.train')
        xv, yv = rows(prefix + '.' + kind + '.valid')
        wt = np.loadtxt(prefix + '.' + kind + '.train.weight', ndmin=1)
        wv = np.loadtxt(prefix + '.' + kind + '.valid.weight', ndmin=1)
        dt = xgb.DMatrix(xt, yt, weight=wt, missing=np.nan)
        dv = xgb.DMatrix(xv, yv, weight=wv, missing=np.nan)
        t1 = time.time()
        indel = kind == 'INDEL'
        params = {'objective': 'multi:softprob', 'num_class': 4, 'eta': p['learning_rate'],
                  'max_leaves': p['num_leaves'], 'tree_method': 'hist', 'grow_policy': 'lossguide',
                  'max_depth': 7 if indel else 0, 'colsample_bytree': 0.6, 'subsample': 0.8,
                  'min_child_weight': 1 if indel else 10, 'gamma': 0, 'alpha': 1.3 if indel else 0.5,
                  'lambda': 3 if indel else 0.07, 'seed': 2019, 'nthread': int(threads),
                  'eval_metric': ['mlogloss', 'merror'], 'verbosity': 0}
        b = xgb.train(params, dt, p['num_trees'], evals=[(dv, 'v')],
                      early_stopping_rounds=p['early_stopping_round'], verbose_eval=False)
        boost += time.time() - t1
        load += t1 - t0
        b.save_model(out + '.' + kind + '.json')
    print('load %.3f' % load)
    print('train %.3f' % boost)


def predict(model, table, ncol, out):
    import xgboost as xgb
    b = xgb.Booster()
    b.load_model(model)
    sites, vals = [], []
    for line in open(table):
        f = line.rstrip('\n').split('\t')
        sites.append(f[:4])
        v = [float(x) if x not in ('.', '') else np.nan for x in f[4:]]
        v = (v + [np.nan] * int(ncol))[:int(ncol)]
        vals.append(v)
    p = b.predict(xgb.DMatrix(np.array(vals, dtype=float), missing=np.nan))
    with open(out, 'w') as o:
        for s, q in zip(sites, p):
            o.write('\t'.join(s) + '\t%.2f\n' % q[0])


def quality(vcf, truth_count):
    import pysam
    lab, ml, qual, rej = [], [], [], []
    for r in pysam.VariantFile(vcf):
        lab.append(1 if r.info.get('LABEL', 0) > 0 else 0)
        ml.append(1 - r.info['ML_PROB'])
        qual.append(r.qual if r.qual is not None else 0)
        rej.append('MLrejected' in r.filter.keys())
    lab, ml, qual, rej = map(np.array, (lab, ml, qual, rej))
    from sklearn.metrics import roc_auc_score
    def f1(keep):
        tp = int(((lab == 1) & keep).sum()); fp = int(((lab == 0) & keep).sum())
        prec = tp / max(tp + fp, 1); rec = tp / max(int(truth_count), 1)
        return 2 * prec * rec / max(prec + rec, 1e-12)
    print('auc_ml %.4f' % roc_auc_score(lab, ml))
    print('auc_qual %.4f' % roc_auc_score(lab, qual))
    print('f1_unfiltered %.4f' % f1(np.ones(len(lab), bool)))
    print('f1_ml %.4f' % f1(~rej))
    print('f1_qual20 %.4f' % f1(qual >= 20))


def logloss(model, train_rows, test_rows):
    import xgboost as xgb
    from sklearn.ensemble import HistGradientBoostingClassifier
    from sklearn.metrics import log_loss
    xt, yt = rows(train_rows)
    xs, ys = rows(test_rows)
    b = xgb.Booster()
    b.load_model(model)
    ours = log_loss(ys, b.predict(xgb.DMatrix(xs, missing=np.nan)), labels=[0, 1, 2, 3])
    h = HistGradientBoostingClassifier(random_state=0).fit(xt, yt)
    p = np.zeros((len(ys), 4))
    p[:, h.classes_] = h.predict_proba(xs)
    print('logloss_ours %.4f' % ours)
    print('logloss_sklearn %.4f' % log_loss(ys, np.clip(p, 1e-15, 1), labels=[0, 1, 2, 3]))


if __name__ == '__main__':
    {'bundle': bundle, 'train': train, 'predict': predict, 'quality': quality, 'logloss': logloss}[sys.argv[1]](
        *sys.argv[2:])
