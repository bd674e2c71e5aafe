// The error models of UMI consensus: the four a score file's header carries
// ("consensus_mod_1" to "consensus_mod_4": base, indel, duplex base and
// duplex indel, each a model file in base64), how the lines are checked and
// read, and how training fits the models and writes them back as lines.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "algo/umi/UMIParam.h"

namespace quiravel {

class VCFHeader;
namespace UMI_MODEL {
class LocusAlleleCount;
class UMIErrorModel;
} // namespace UMI_MODEL

struct UmiModels {
    std::shared_ptr<UMI_MODEL::UMIErrorModel> base, indel, duplexBase, duplexIndel;

    // True when the header carries a base model: consensus mode.
    static bool present(const VCFHeader& h);
    // The model lines of a score file's header: keys "consensus_mod_1" to
    // "consensus_mod_4", each at most once, the indel and duplex models
    // only beside the models training writes them with. Anything else ends
    // the run naming the score file and the key.
    static void checkLines(const VCFHeader& h, const std::string& scoreFile, const std::string& algoName);
    // The models the header carries. A value that is not base64, does not
    // decode to exactly one model file, does not load, or holds the other
    // kind of model ends the run naming the score file and the key.
    static UmiModels read(const VCFHeader& h, const std::string& scoreFile, const std::string& algoName,
                          const UMIModelParam& mp);
    // The base and indel fits on `counts` (as err_model_mode selects) and,
    // with duplex UMIs, the duplex models; `debug` reports the duplex
    // correction's terms.
    static UmiModels fit(const UMI_MODEL::LocusAlleleCount& counts, const UMIModelParam& mp, bool duplex,
                         int32_t debug);
    // The duplex models from the strands' disagreement in the training
    // counts, less what the simplex rates (may be null) explain.
    static void fitDuplex(const UMI_MODEL::LocusAlleleCount& counts, const UMIModelParam& mp,
                          const std::vector<double>* baseRates, const std::vector<double>* indelRates,
                          int32_t debug, UmiModels& into);
    // Adds an entry to the header for each model the fit filled, the indel
    // model only beside a base model and a duplex model only beside its
    // simplex one; false when there was no base model to write.
    bool write(VCFHeader& header, const std::string& algoName) const;
    // Debugging: the filled models saved to prefix + ".base", ".indel",
    // ".duplex.base" and ".duplex.indel", each named on standard error; a
    // file that cannot be written is reported and removed.
    void save(const std::string& prefix, const std::string& algoName) const;
};

} // namespace quiravel
