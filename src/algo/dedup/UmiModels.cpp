/*
 * Moves the UMI error models between the training counts, the shared objects in UmiModels and the
 * base64 lines of a score file's header. Training runs fit(), which leaves the duplex half to
 * fitDuplex(), and then write(); on the reading side checkLines() judges the set of keys and
 * read() judges what each one holds. Both directions keep one rule: models 2 and 3 need model 1,
 * and model 4 needs model 2. Bit 1 of err_model_mode selects the base models and bit 2 the indel
 * models. A null or empty slot means that there is no such model.
 */
#include "algo/dedup/UmiModels.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "algo/umi/LocusAlleleCount.h"
#include "algo/umi/MutationRateFit.h"
#include "algo/umi/UMIErrorModel.h"
#include "algo/umi/UMIErrorModelByBigData.h"
#include "base/Exception.h"
#include "base/base64.h"
#include "readdata/vcf/VCFHeader.h"

namespace quiravel {

// The base line alone decides, because checkLines() refuses the other three without it, directly
// or, for consensus_mod_4, by way of consensus_mod_2.
bool UmiModels::present(const VCFHeader& h) {
    size_t at = 0;
    return h.getLine("consensus_mod_1", at) != nullptr;
}

void UmiModels::checkLines(const VCFHeader& h, const std::string& scoreFile, const std::string& algoName) {
    // A damaged key would drop its model, or consensus mode, without a word.
    std::set<int> seen;
    for (const std::string& line : h.meta) {
        // The test takes the prefix without its last underscore, so that a mangled key is caught
        // and not passed over: consensus_mod1 (14 characters) and consensus_mod_12 (16) both get
        // through to the key check below and end the run there.
        if (line.compare(0, 13, "consensus_mod") != 0) continue;
        // Without a '=' in the line, find() gives npos and the whole line becomes the key, which
        // the length test then judges.
        const std::string key = line.substr(0, line.find('='));
        if (key.size() != 15 || key.compare(0, 14, "consensus_mod_") != 0 || key[14] < '1' || key[14] > '4')
            throw InvalidArgument(err_msg("%s: %s: the header line %s is none of consensus_mod_1 to 4\n",
                                          algoName.c_str(), scoreFile.c_str(), key.c_str()));
        if (!seen.insert(key[14] - '0').second)
            throw InvalidArgument(err_msg("%s: %s: a second %s header line\n", algoName.c_str(),
                                          scoreFile.c_str(), key.c_str()));
    }
    // Training writes the indel and duplex models only beside the base
    // model, and the duplex indel model only beside the indel model.
    const int needs[5] = {0, 0, 1, 1, 2};
    // needs[n] is the model that model n depends on, 0 for none. The set {1, 3} passes and so does
    // {1, 2, 4}, while {1, 3, 4} ends the run because 4 asks for 2. Looking one step down is
    // enough: the 2 that 4 asks for is in the set and is itself checked for 1.
    for (int n : seen)
        if (needs[n] && !seen.count(needs[n]))
            throw InvalidArgument(err_msg("%s: %s: consensus_mod_%d without consensus_mod_%d\n",
                                          algoName.c_str(), scoreFile.c_str(), n, needs[n]));
}

UmiModels UmiModels::read(const VCFHeader& h, const std::string& scoreFile, const std::string& algoName,
                          const UMIModelParam& mp) {
    UmiModels models;
    // A slot's index is its key number less one. write() and save() number the models in the same
    // order, so a change here has to be made there too.
    std::shared_ptr<UMI_MODEL::UMIErrorModel>* slots[4] = {&models.base, &models.indel, &models.duplexBase,
                                                           &models.duplexIndel};
    for (int n = 1; n <= 4; ++n) {
        const std::string key = "consensus_mod_" + std::to_string(n);
        size_t at = 0;
        const char* value = h.getLine(key.c_str(), at);
        if (!value) continue;
        const std::string where = scoreFile + ": " + key;
        std::vector<unsigned char> bytes;
        const long decoded = base64Decode(value, bytes);
        // Zero counts as a failure as well: an empty value would leave the loader nothing to read.
        if (decoded <= 0)
            throw InvalidArgument(err_msg("%s: %s is not a base64 model\n", algoName.c_str(), where.c_str()));
        // Only the decoded bytes: the buffer is longer than they are.
        std::istringstream in(std::string(bytes.begin(), bytes.begin() + decoded));
        std::unique_ptr<UMI_MODEL::UMIErrorModel> m(UMI_MODEL::loadErrorModel(mp, in, where.c_str()));
        // The kind and the dimensions recorded in the model give its size:
        // bytes beyond it are a damaged or joined line.
        const std::streamoff used = in.tellg();
        if (used != static_cast<std::streamoff>(decoded))
            throw InvalidArgument(err_msg("%s: %s holds %ld bytes where its model takes %ld\n",
                                          algoName.c_str(), where.c_str(), decoded, static_cast<long>(used)));
        // Odd numbers (1 and 3) are the base kind, even ones (2 and 4) the indel kind.
        const bool base = n % 2 == 1;
        // The casts accept derived classes too. A null from the loader also gives a null cast and
        // is refused here, before m->empty() is called on it.
        const bool right = base ? dynamic_cast<UMI_MODEL::UMIBaseErrorModel*>(m.get()) != nullptr
                                : dynamic_cast<UMI_MODEL::UMIIndelErrorModel*>(m.get()) != nullptr;
        if (!right)
            throw InvalidArgument(err_msg("%s: %s holds no %s error model\n", algoName.c_str(), where.c_str(),
                                          base ? "base" : "indel"));
        // A fit without data writes no entry, so an empty model here was
        // not written by a training run.
        if (m->empty())
            throw InvalidArgument(err_msg("%s: %s holds an empty model\n", algoName.c_str(), where.c_str()));
        // Ownership passes to the shared slot only after the checks above, so a model that failed
        // one never gets into `models`.
        slots[n - 1]->reset(m.release());
    }
    return models;
}

UmiModels UmiModels::fit(const UMI_MODEL::LocusAlleleCount& counts, const UMIModelParam& mp, bool duplex,
                         int32_t debug) {
    UmiModels models;
    // Mode 1 fits the base model, 2 the indel model and 3 both; a kind that is not selected keeps
    // its null slot.
    if (mp.err_model_mode & 1) {
        auto b = std::make_shared<UMI_MODEL::UMIBaseErrorModelByBigData>(mp);
        UMI_MODEL::calc_mu_base(*b, counts);
        models.base = std::move(b);
    }
    if (mp.err_model_mode & 2) {
        auto i = std::make_shared<UMI_MODEL::UMIIndelErrorModelByBigData>(mp);
        UMI_MODEL::calc_mu_indel(*i, counts);
        models.indel = std::move(i);
    }
    if (duplex) {
        // These point into the models just fitted. They stay valid through fitDuplex() because
        // `models` owns those objects and the call assigns only the two duplex slots. They stay
        // null when a model was not selected or has no rates, and the correction is then zero.
        const std::vector<double>* baseRates = nullptr;
        const std::vector<double>* indelRates = nullptr;
        if (auto* b = dynamic_cast<UMI_MODEL::UMIBaseErrorModelByBigData*>(models.base.get()))
            if (!b->empty() && !b->mu.empty()) baseRates = &b->mu;
        if (auto* i = dynamic_cast<UMI_MODEL::UMIIndelErrorModelByBigData*>(models.indel.get()))
            if (!i->empty() && !i->mu.empty()) indelRates = &i->mu;
        fitDuplex(counts, mp, baseRates, indelRates, debug, models);
    }
    return models;
}

void UmiModels::fitDuplex(const UMI_MODEL::LocusAlleleCount& counts, const UMIModelParam& mp,
                          const std::vector<double>* baseRates, const std::vector<double>* indelRates,
                          int32_t debug, UmiModels& into) {
    const UMI_MODEL::DuplexCount& d = counts.duplexCount;
    // Family sizes beyond the table take its last rate: with 8 entries, size 5 reads entry 5 and
    // size 17 reads entry 7.
    auto rate = [](const std::vector<double>* v, int i) {
        if (!v || v->empty()) return 0.0;
        return i < (int)v->size() ? (*v)[(size_t)i] : v->back();
    };
    // The part of the strands' disagreement that errors shared by several
    // reads of one strand explain, by family size.
    auto correction = [&](const std::vector<double>* rates, bool report) {
        double c = 0;
        if (!rates || d.nBasePair == 0) return c;
        for (int i = 2; i <= 17; ++i) {
            const double w = (double)d.famSize[i - 2] / (double)d.nBasePair;
            if (report && debug)
                fprintf(stderr, "grpCnt[%d] = %ld w %g err %g\n", i - 2, (long)d.famSize[i - 2], w,
                        rate(rates, i));
            c += 2 * w * rate(rates, i);
        }
        return c;
    };
    if ((mp.err_model_mode & 1) && d.nBasePair > 0) {
        const double c = correction(baseRates, true);
        // Half the disagreement rate, less the correction: 40 differences in 100000 pairs give
        // 0.0002, and a correction of 0.00006 leaves 0.00014. The floor of 1e-9 keeps the rate
        // positive when the correction is the larger of the two.
        const double e = std::max(1e-9, 0.5 * (double)d.nBaseDiff / (double)d.nBasePair - c);
        fprintf(stderr, "duplex base cnt: nobs %ld nsub %ld err_rate %f correction -%f\n", (long)d.nBasePair,
                (long)d.nBaseDiff, e, c);
        auto m = std::make_shared<UMI_MODEL::UMIBaseErrorModel>(mp);
        const double r[1] = {e};
        m->setSingleModel(m->createErrorModel(r, 1));
        into.duplexBase = std::move(m);
    }
    // Needs the duplex base model, so the base block has to come first; in mode 2 alone neither
    // duplex model is made.
    if ((mp.err_model_mode & 2) && into.duplexBase && d.nIndelPair > 0) {
        const double c = correction(indelRates, false);
        const double e = std::max(1e-9, (double)(d.nIns + d.nDel) / (4.0 * (double)d.nIndelPair) - c);
        fprintf(stderr, "duplex indel cnt: nobs %ld nins %ld %f ndel %ld %f err_rate %f correction -%f\n",
                (long)d.nIndelPair, (long)d.nIns, (double)d.nIns / (double)d.nIndelPair, (long)d.nDel,
                (double)d.nDel / (double)d.nIndelPair, e, c);
        auto m = std::make_shared<UMI_MODEL::UMIIndelErrorModel>(mp);
        const double r[4] = {1e-10, 0.25, 1e-10, 0.25};
        m->setSingleModel(m->createErrorModel(r, 4));
        into.duplexIndel = std::move(m);
    }
}

bool UmiModels::write(VCFHeader& header, const std::string& algoName) const {
    // The whole model file, in memory: an entry is written only for a
    // model the fit filled.
    auto entry = [&](int n, const UMI_MODEL::UMIErrorModel* m) {
        // Nothing to store is an ordinary false, while a filled model that fails to serialize
        // throws, so a header does not silently lose a model.
        if (!m || m->empty()) return false;
        std::ostringstream out;
        if (!m->save(out) || out.str().empty())
            throw RuntimeError(err_msg("%s: Failed to store the %s error model\n", algoName.c_str(),
                                       n % 2 == 1 ? "base" : "indel"));
        const std::string bytes = out.str();
        header.add(("consensus_mod_" + std::to_string(n)).c_str(),
                   base64Encode(bytes.data(), bytes.size(), true).c_str());
        return true;
    };
    // Each result gates the entries that depend on it, in the order of checkLines()' table. After
    // an indel-only fit entry 1 is missing, so nothing is written and the caller gets false.
    const bool ok1 = entry(1, base.get());
    const bool ok2 = ok1 && entry(2, indel.get());
    if (ok1) entry(3, duplexBase.get());
    if (ok2) entry(4, duplexIndel.get());
    return ok1;
}

void UmiModels::save(const std::string& prefix, const std::string& algoName) const {
    const UMI_MODEL::UMIErrorModel* models[4] = {base.get(), indel.get(), duplexBase.get(),
                                                 duplexIndel.get()};
    static const char* const kDumps[4][2] = {{".base", "base"},
                                             {".indel", "indel"},
                                             {".duplex.base", "duplex base"},
                                             {".duplex.indel", "duplex indel"}};
    for (int n = 0; n < 4; ++n) {
        // A fit without data has nothing to save, as in the score file.
        if (!models[n] || models[n]->empty()) continue;
        const std::string path = prefix + kDumps[n][0];
        std::ofstream out(path, std::ios::binary);
        // A debugging aid: a dump that cannot be written is reported, removed, and the run goes on.
        if (!out || !models[n]->save(out) || !out.flush()) {
            fprintf(stderr, "%s: Failed to write to file %s\n", algoName.c_str(), path.c_str());
            // Closed before it is removed, since some platforms refuse to delete an open file.
            out.close();
            std::remove(path.c_str());
            continue;
        }
        fprintf(stderr, "dump %s model to %s\n", kDumps[n][1], path.c_str());
    }
}

} // namespace quiravel
