#include "algo/tnmodel/ForestTrainer.h"

#include "base/Exception.h"
#include "base/thread_coop.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>

namespace quiravel {

namespace {

std::mutex progressMutex;

// Runs body(k) for k in [0, n): one task per k on the queue when it has
// more than one worker, else in turn here. Every task ends before a failure
// is passed on, since all of them use the caller's frame.
template <class Body>
void runTasks(thread_coop* coop, size_t n, const Body& body) {
    if (!coop || coop->numThreads() <= 1 || n <= 1) {
        for (size_t k = 0; k < n; ++k) body(k);
        return;
    }
    std::vector<std::future<void>> tasks;
    tasks.reserve(n);
    for (size_t k = 0; k < n; ++k) tasks.push_back(coop->submit([&body, k] { body(k); }));
    for (auto& t : tasks) coop->wait(t);
    for (auto& t : tasks) t.get();
}

} // namespace

void ForestTrainer::shuffle(std::vector<int32_t>& list) {
    for (size_t i = 1; i < list.size(); ++i) {
        size_t j = (size_t)rand() % (i + 1);
        if (i != j) std::swap(list[i], list[j]);
    }
}

void ForestTrainer::split(const std::vector<int32_t>& shuffled, float percentage,
                          std::vector<int32_t>& training, std::vector<int32_t>& test,
                          std::vector<int32_t>& validation) {
    const size_t n = shuffled.size();
    training.clear();
    test.clear();
    validation.clear();
    if (percentage == 1.0f) {
        size_t t = (size_t)std::ceil((double)n * 0.8);
        training.assign(shuffled.begin(), shuffled.begin() + (std::ptrdiff_t)t);
        test.assign(shuffled.begin() + (std::ptrdiff_t)t, shuffled.end());
    } else if (percentage > 1.0f) {
        training = shuffled;
        test = shuffled;
    } else {
        size_t t = (size_t)std::ceil((float)n * percentage);
        if (t > n) t = n;
        size_t h = (n - t) / 2;
        training.assign(shuffled.begin(), shuffled.begin() + (std::ptrdiff_t)t);
        test.assign(shuffled.begin() + (std::ptrdiff_t)t, shuffled.begin() + (std::ptrdiff_t)(t + h));
        validation.assign(shuffled.begin() + (std::ptrdiff_t)(t + h), shuffled.end());
    }
}

std::vector<float> ForestTrainer::cutoffs() {
    std::vector<float> out;
    for (float c = 0.02f; (double)c <= 0.98; c = (float)((double)c + 0.02)) out.push_back(c);
    return out;
}

std::vector<float> ForestTrainer::performances(const std::vector<float>& probabilities,
                                               const std::vector<int32_t>& labels,
                                               const std::vector<float>& cutoffs, std::ostream* tuning) {
    std::vector<float> out;
    for (float c : cutoffs) {
        int64_t tp = 0, tn = 0, fp = 0, fn = 0;
        for (size_t i = 0; i < probabilities.size(); ++i) {
            int predicted = probabilities[i] > c ? 1 : 0;
            if (labels[i] == 1)
                (predicted ? tp : fn) += 1;
            else
                (predicted ? fp : tn) += 1;
        }
        float sensitivity = (float)tp / (float)(tp + fn);
        float specificity = (float)tn / (float)(tn + fp);
        float performance = sensitivity + specificity - 1;
        out.push_back(performance);
        if (tuning) {
            float precision1 = (float)tp / (float)(fp + tp);
            float precision0 = (float)tn / (float)(fn + tn);
            *tuning << "============prediction: TP " << tp << ", TN " << tn << ", FP " << fp << ", FN " << fn
                    << "\n"
                    << "============cutoff is  " << c << "\n"
                    << "============performance is " << performance << "\n"
                    << "1-PRECISION " << precision1 << std::endl
                    << "1-RECALL " << sensitivity << std::endl
                    << "1-Fscore " << 2 * sensitivity * precision1 / (sensitivity + precision1) << std::endl
                    << "0-PRECISION " << precision0 << std::endl
                    << "0-RECALL " << specificity << std::endl
                    << "0-Fscore " << 2 * specificity * precision0 / (specificity + precision0) << std::endl;
        }
    }
    return out;
}

float ForestTrainer::choose(const std::vector<float>& cutoffs, const std::vector<float>& performances) {
    float best = 0, cutoff = 0;
    for (size_t i = 0; i < cutoffs.size() && i < performances.size(); ++i) {
        if (!std::isnan(performances[i]) && performances[i] > best) {
            best = performances[i];
            cutoff = cutoffs[i];
        }
    }
    return cutoff;
}

void ForestTrainer::train(const RowSet& rows, const ForestParams& params, const uint32_t* seeds,
                          std::ostream* tuning, thread_coop* coop, TrainedModel& out) {
    const size_t n = rows.rows.size();
    const size_t f = n ? rows.rows.front().size() : 0;
    std::vector<float> X(n * f);
    std::vector<uint8_t> M(n * f, 0);
    std::vector<int32_t> Y(n);
    int64_t positives = 0;
    for (size_t i = 0; i < n; ++i) {
        Y[i] = rows.labels[i];
        positives += Y[i] == 1;
        for (size_t j = 0; j < f && j < rows.rows[i].size(); ++j) {
            double v = rows.rows[i][j];
            X[i * f + j] = (float)v;
            if (std::isnan(v)) M[i * f + j] = 1;
        }
    }
    const float ratio = (float)positives / (float)n;

    std::vector<int32_t> all(n);
    for (size_t i = 0; i < n; ++i) all[i] = (int32_t)i;
    shuffle(all);
    std::vector<int32_t> training, test, validation;
    split(all, params.trainingPercentage, training, test, validation);

    CvRTParams p = params.forest;
    if (p.nactive_vars < 1) p.nactive_vars = (int)std::ceil(std::sqrt((double)f));

    if ((double)ratio < 0.2 || (double)ratio > 0.8) {
        if (tuning)
            *tuning << "WARNING: The input data are highly imbalanced."
                    << " Positive cases percentage is: " << ratio << " This might lead to prediction failure."
                    << " The software will rebalance the training sample." << std::endl;
        std::vector<int32_t> pos, neg;
        for (int32_t i : training) (Y[(size_t)i] == 1 ? pos : neg).push_back(i);
        std::vector<int32_t> next;
        if (pos.size() < neg.size()) {
            size_t k = std::min(neg.size(), 2 * pos.size());
            shuffle(neg);
            next.assign(neg.begin(), neg.begin() + (std::ptrdiff_t)k);
            next.insert(next.end(), pos.begin(), pos.end());
            if (tuning)
                *tuning << "REBALANCE: positive cases-" << pos.size() << " | negative cases-" << k
                        << " | total-" << next.size() << std::endl;
        } else {
            size_t k = std::min(pos.size(), 2 * neg.size());
            shuffle(pos);
            next.assign(pos.begin(), pos.begin() + (std::ptrdiff_t)k);
            next.insert(next.end(), neg.begin(), neg.end());
            if (tuning)
                *tuning << "REBALANCE: positive cases-" << k << " | negative cases-" << neg.size()
                        << " | total-" << next.size() << std::endl;
        }
        training.swap(next);
    }
    const int trees = p.max_num_of_trees_in_the_forest;
    if (tuning)
        *tuning << "Params used:"
                << " max depth: " << p.max_depth << ", "
                << "min sample count: " << p.min_sample_count << ", "
                << "regression accuracy: " << p.regression_accuracy << ", "
                << "use surrogates: " << (p.use_surrogates ? 1 : 0) << ", "
                << "max categories: " << p.max_categories << ", "
                << "cal var importance: " << (p.calc_var_importance ? 1 : 0) << ", "
                << "nactive vars: " << p.nactive_vars << ", "
                << "max num of tree in the forest: " << trees << ", "
                << "forest accuracy: " << p.forest_accuracy << ", "
                << "training sample number: " << training.size() << ", " << std::endl
                << "Dimension of X " << n << "," << f << std::endl
                << "Dimension of Y " << n << ",1" << std::endl
                << "Dimension of X_train " << training.size() << "," << f << std::endl
                << "Dimension of Y_train " << training.size() << ",1" << std::endl;

    std::vector<float> Xt(training.size() * f), Yt(training.size());
    std::vector<uint8_t> Mt(training.size() * f);
    for (size_t r = 0; r < training.size(); ++r) {
        size_t i = (size_t)training[r];
        std::copy(X.begin() + (std::ptrdiff_t)(i * f), X.begin() + (std::ptrdiff_t)((i + 1) * f),
                  Xt.begin() + (std::ptrdiff_t)(r * f));
        std::copy(M.begin() + (std::ptrdiff_t)(i * f), M.begin() + (std::ptrdiff_t)((i + 1) * f),
                  Mt.begin() + (std::ptrdiff_t)(r * f));
        Yt[r] = (float)Y[i];
    }
    std::vector<uint8_t> types(f + 1, 0);
    types[f] = 1;
    CvRTParams one = p;
    one.max_num_of_trees_in_the_forest = 1;
    one.termcrit_type = 1;

    std::vector<std::string> texts((size_t)trees);
    std::atomic<int> done{0};
    const int step = (int)std::ceil(trees * 0.1);
    std::atomic<int> threshold{step};
    runTasks(coop, (size_t)trees, [&](size_t k) {
        CvRTrees::setThreadSeed((uint64_t)(int64_t)(int32_t)seeds[k]);
        CvRTrees tree;
        if (!tree.train(Xt.data(), (int)training.size(), (int)f, Yt.data(), types.data(), Mt.data(), one))
            throw RuntimeError(err_msg("Failed to train model"));
        texts[k] = tree.write("my_model");
        int now = ++done;
        if (now >= threshold) {
            std::lock_guard<std::mutex> lock(progressMutex);
            if (now >= threshold) {
                fprintf(stderr, "progress %d%%\n", (int)std::ceil(now * 100.0 / trees));
                threshold = now >= trees ? trees + 1 : std::min(trees, threshold + step);
            }
        }
    });
    out.forest.read(mergeForests(texts), "my_model");
    out.modelType = "RF";

    auto predictList = [&](const std::vector<int32_t>& list, std::vector<float>& probs,
                           std::vector<int32_t>& labels) {
        probs.assign(list.size(), 0.0f);
        labels.resize(list.size());
        for (size_t i = 0; i < list.size(); ++i) labels[i] = Y[(size_t)list[i]];
        const size_t chunk = 1000;
        runTasks(coop, (list.size() + chunk - 1) / chunk, [&](size_t c) {
            for (size_t i = c * chunk; i < list.size() && i < (c + 1) * chunk; ++i)
                probs[i] = out.forest.predict_prob(&X[(size_t)list[i] * f]);
        });
    };
    std::vector<float> cuts = cutoffs(), probs;
    std::vector<int32_t> labels;
    predictList(test, probs, labels);
    out.cutoff = choose(cuts, performances(probs, labels, cuts, tuning));
    if (!validation.empty()) {
        if (tuning) *tuning << "Testing data performance:-------" << std::endl;
        predictList(validation, probs, labels);
        performances(probs, labels, {out.cutoff}, tuning);
    }
    if (tuning) *tuning << "*******Best cutoff chosen is " << out.cutoff << std::endl;
}

} // namespace quiravel
