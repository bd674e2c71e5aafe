/*
 * Turns variant calls into labelled feature rows, fits one boosted model for SNPs and one for
 * INDELs, and packs both with their metadata into the output. The constructor reads options and
 * checks inputs; in NonTraversal mode it packs a bundle from a parameter file and stops there.
 * Otherwise init() opens the run's data files, each Engine writes its rows to part files of its
 * own, merge() appends those, and finish() closes the data and trains if asked to. Inputs, truths,
 * weights and headers are paired by index, and dataSuffix() fixes the file numbering that the
 * engines, merge() and train() rely on.
 */
#include "algo/vmodel/DNAModelTrain.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoOptionTable.h"
#include "algo/HyperParams.h"
#include "algo/ModelFile.h"
#include "algo/OptionParser.h"
#include "algo/VariantGetter.h"
#include "algo/vmodel/BoosterTrainer.h"
#include "base/Exception.h"
#include "base/NumberText.h"
#include "base/PausePoint.h"
#include "base/thread_coop.h"
#include "external/json/LimitedJson.h"
#include "readdata/io/OutputFile.h"
#include "readdata/io/RunInputs.h"
#include "readdata/io/TempFiles.h"
#include "readdata/vcf/VCFContigCheck.h"

namespace quiravel {

namespace {

using nlohmann::json;

TemplateAlgoBuilder<DNAModelTrain> dnaModelTrainBuilder("DNAModelTrain", kHiddenAlgoLabel);

const char kUsage[] = "Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n"
                      "         --algo %s [algo_options] output_model\n\n";

// A weight is written as a number, which must be positive once it is a
// float (a NaN is a number, and not positive).
double readWeightNumber(const Algo& a, const char*, const char* text, double, double) {
    // The range arguments are ignored because addWeight() makes the check on the value. Only text
    // that is no number stops here: a NaN arrives as EINVAL with d set to NaN and is let through,
    // so that it gets the message about positive weights instead.
    double d = 0;
    if (parseWholeDouble(text, d) == EINVAL && !std::isnan(d))
        throw InvalidArgument(a.name + ": Invalid weights input, only numbers are allowed");
    return d;
}

void addWeight(DNAModelTrain& t, double d) {
    const float f = static_cast<float>(d);
    // The test is made on the float that is stored, not on the double: 1e-60 is positive as a
    // double but becomes 0 as a float and is refused. The form !(f > 0) also catches NaN, which f
    // <= 0 would let pass.
    if (!(f > 0)) throw InvalidArgument(t.name + ": Invalid weights input, weight must be positive");
    t.param.weights.push_back(f);
}

// The value decides what finish() does with the data files: 0 trains and then deletes them, 1
// keeps them and trains nothing, 2 trains and keeps them. The words true and false stand for 1 and
// 0 in either letter case; other text must be a decimal from 0 to 2.
void readOutMat(DNAModelTrain& t, const char* v) {
    if (strcasecmp(v, "true") == 0) {
        t.out_mat = 1;
        return;
    }
    if (strcasecmp(v, "false") == 0) {
        t.out_mat = 0;
        return;
    }
    long n = 0;
    if (parseWholeLongInRange(v, IntDigits::Decimal, 0, 2, n) != 0)
        throw InvalidArgument(t.name + ": Invalid out_mat value");
    t.out_mat = static_cast<int>(n);
}

const NumberRule kTrainNumbers(optionValueMessages("%s: Unkown option"));
const NumberRule kWeightNumbers{nullptr, readWeightNumber, optionValueMessages("%s: Unkown option")};

// The cast is unchecked. It holds because the constructor hands *this to the table's read(), so
// the Algo that reaches the rows is a DNAModelTrain.
DNAModelTrain& trainOf(Algo& a) {
    return static_cast<DNAModelTrain&>(a);
}

// Each option's effect: a list it appends to, a path it replaces, or a
// value parsed by its own reader.
const AlgoOptionTable& trainOptions() {
    // Built on the first call and then shared; the row functions capture nothing, so the table
    // belongs to no single run. The truth, vcf and weight rows append, which makes their order on
    // the command line matter: the second weight and the second truth file go with the second vcf.
    static const AlgoOptionTable table(
        {
            AlgoOptionRow{
                {"truth", 1, 't', "Truth File"},
                ValueKind::ReadPath,
                0,
                0,
                [](Algo& a, const OptionValue& v) { trainOf(a).param.truth_vcfs.push_back(v.text); },
                kVcfIndexSuffixes}
                .listOfFiles(),
            AlgoOptionRow{
                {"vcf", 1, 'v', "Input VCF file for model prediction"},
                ValueKind::ReadPath,
                0,
                0,
                [](Algo& a, const OptionValue& v) { trainOf(a).param.input_vcfs.push_back(v.text); },
                kVcfIndexSuffixes}
                .listOfFiles(),
            {{"param", 1, 'p', nullptr},
             ValueKind::ReadPath,
             0,
             0,
             [](Algo& a, const OptionValue& v) { trainOf(a).param_path = v.text; }},
            {{"model", 1, 'm', "Model Stencil"},
             ValueKind::ReadPath,
             0,
             0,
             [](Algo& a, const OptionValue& v) { trainOf(a).model_path = v.text; }},
            {{"weight", 1, 'w', "Sample weights"},
             ValueKind::Real,
             -kAnyReal,
             kAnyReal,
             [](Algo& a, const OptionValue& v) { addWeight(trainOf(a), v.real); },
             nullptr,
             &kWeightNumbers},
            {{"hyper_param", 1, 'h', "Model hyperparameters"},
             ValueKind::ReadPath,
             0,
             0,
             [](Algo& a, const OptionValue& v) { trainOf(a).hyper_path = v.text; }},
            {{"out_mat", 1, 0, nullptr},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) { readOutMat(trainOf(a), v.text); }},
            {{"holdout", 1, 0, "The holdout chromosome for testing"},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) { trainOf(a).param.holdout = v.text; }},
        },
        kTrainNumbers);
    return table;
}

// The keys of a parameter file that packs a bundle, and of a stencil: those
// of a model bundle.
const char* const kBundleKeys[] = {"model_ID",       "algo_name",     "algo_param",
                                   "model_params",   "model_version", "SNP_features",
                                   "INDEL_features", "SNP_model",     "INDEL_model"};
// The keys of a parameter file that a training run reads.
const char* const kFeatureKeys[] = {"SNP_features", "INDEL_features"};

template <size_t N>
std::string joinKeys(const char* const (&keys)[N]) {
    // The separator is added only once out holds something, so {"a", "b"} gives "a, b" with no
    // comma at either end. The array length N is deduced from the argument, so a key added to a
    // list needs no count changed elsewhere.
    std::string out;
    for (const char* k : keys) out += std::string(out.empty() ? "" : ", ") + k;
    return out;
}

// The keys of the object `doc` that are not among `known`, joined; empty
// when there are none. A key no reader takes, a misspelt one above all,
// would be dropped without a word.
template <size_t N>
std::string unknownKeys(const json& doc, const char* const (&known)[N]) {
    std::string out;
    // A document that is not an object yields the same empty answer as one whose keys are known,
    // so callers that need an object must test for that themselves.
    if (!doc.is_object()) return out;
    for (auto& kv : doc.items())
        if (std::find(std::begin(known), std::end(known), kv.key()) == std::end(known))
            out += (out.empty() ? "" : ", ") + LimitedJson::shown(kv.key());
    return out;
}

// The keys of a bundle's model_params that its readers take.
const char* const kModelParamKeys[] = {"mirror"};

// Refuses a model_params key no reader takes: a misspelt "mirror" would
// leave the mirror mode at its version's default without a word.
void refuseUnknownModelParams(const json& doc, const std::string& name, const std::string& file) {
    if (!doc.is_object() || !doc.contains("model_params")) return;
    const std::string unknown = unknownKeys(doc["model_params"], kModelParamKeys);
    if (!unknown.empty())
        throw InvalidArgument(name + ": Unknown key " + unknown + " (in model_params) in " + file +
                              ": model_params holds " + joinKeys(kModelParamKeys));
}

// The hyperparameters a user may change. readHyperParamFile() refuses a key outside this list, and
// train() copies only these over its own settings, so a new tunable key has to be added here to
// have an effect.
const char* const kUserSettable[] = {"early_stopping_round", "num_trees",    "learning_rate",    "num_leaves",
                                     "feature_fraction",     "bagging_freq", "bagging_fraction", "seed"};

// Looks up with find() at both levels, so asking for an absent sample or key adds nothing to vc.
// The result refers either to kEmptyValues or into vc itself, and must be used before vc is parsed
// again.
const ValueList& formatOf(const VariantContext& vc, const std::string& sample, const char* key) {
    auto s = vc.format.find(sample);
    if (s == vc.format.end()) return kEmptyValues;
    auto k = s->second.find(key);
    return k == s->second.end() ? kEmptyValues : k->second;
}

// Puts a value list back into its comma-separated text: {"1", "2"} becomes "1,2", and an empty
// list becomes "", which then equals none of the BD values compared later.
std::string joinValues(const ValueList& v) {
    std::string s;
    for (size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + v[i];
    return s;
}

// Builds the head line that goes in front of the model text. It uses the local date, so packing
// the same content on two different days gives different bytes.
std::string headerDate() {
    char buf[256];
    const time_t now = time(nullptr);
    struct tm tmv;
    localtime_r(&now, &tmv);
    strftime(buf, sizeof buf, "##Created on %F by Quiravel Inc\n", &tmv);
    return buf;
}

std::string readWhole(const std::string& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    // The flag is taken before reading and tells only whether the file opened. An empty file
    // therefore returns "" with ok true, and callers must look at ok, not at the text, to find a
    // missing file.
    ok = static_cast<bool>(in);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

[[noreturn]] void throwWriteFailure(const std::string& owner, const std::string& path, int err);

// A short count from fwrite is reported at once, while errno still belongs to it. Output is
// buffered, so a full disk may show up only when the file is closed; that is why closeAll() and
// finish() check again there.
void writeChecked(FILE* f, const std::string& text, const std::string& owner, const std::string& path) {
    if (fwrite(text.data(), 1, text.size(), f) != text.size()) throwWriteFailure(owner, path, errno);
}

[[noreturn]] void throwWriteFailure(const std::string& owner, const std::string& path, int err) {
    throw RuntimeError(
        err_msg("%s: Failed to write to file %s: %s", owner.c_str(), path.c_str(), strerror(err)));
}

[[noreturn]] void throwCreateFailure(const std::string& owner, const std::string& path, int err) {
    throw RuntimeError(
        err_msg("%s: failed to create output file %s: %s", owner.c_str(), path.c_str(), strerror(err)));
}

} // namespace

// Splits k into type (k / 6), split (k % 6 / 2) and an odd bit for the weight file. For k = 9 that
// is 1, 1 and odd, giving ".INDEL.valid.weight". writeRecords() and train() compute the same
// numbering by hand, so the three must change together.
std::string DNAModelTrain::dataSuffix(int k) {
    static const char* const type[2] = {".SNP", ".INDEL"};
    static const char* const split[3] = {".train", ".valid", ".test"};
    return std::string(type[k / 6]) + split[(k % 6) / 2] + (k % 2 ? ".weight" : "");
}

// Writes the label first and then the chosen columns of the record's type, comma separated.
// train() depends on this layout: it declares column 0 as the label and says there is no header.
// The label is followed by features in the order of snp_columns or indel_columns, which also fixes
// the categorical indexes.
std::string formatTrainingRow(const DNAModelData& data, const DNAModelData::Record& r) {
    double full[DNAModelData::kFeatureCount];
    data.fullFeatures(r, full);
    std::string row = std::to_string(r.label);
    char buf[64];
    for (const DNAModelData::Column& c : r.type == 0 ? data.snp_columns : data.indel_columns) {
        snprintf(buf, sizeof buf, ",%g", full[c.index]);
        row += buf;
    }
    return row;
}

// Decides whether two REF/ALT pairs written with different amounts of trailing reference describe
// the same change. Both must start at the same position, which the caller ensures. Truth A>AT
// matches input AC>ATC: the lengths agree (2 + 2 = 1 + 3), AT is a prefix of ATC, and the leftover
// C equals the leftover C of the longer REF.
bool allelesMatch(const std::string& refT, const std::string& altT, const std::string& refI,
                  const std::string& altI) {
    // Equal sums mean both pairs change the length by the same amount. A pair that inserts one
    // base can never match one that inserts two, whatever the letters are.
    if (refI.size() + altT.size() != refT.size() + altI.size()) return false;
    const bool truthShorter = altT.size() <= altI.size();
    const std::string& shorter = truthShorter ? altT : altI;
    const std::string& longer = truthShorter ? altI : altT;
    const std::string& ownRef = truthShorter ? refI : refT;
    const std::string& otherRef = truthShorter ? refT : refI;
    if (longer.compare(0, shorter.size(), shorter) != 0) return false;
    const std::string tail = longer.substr(shorter.size());
    // What the longer REF has beyond the shorter one. The longer ALT must end in exactly these
    // bases; otherwise its extra letters are part of the variant and not mere context.
    const std::string refTail = otherRef.size() <= ownRef.size() ? ownRef.substr(otherRef.size()) : "";
    return tail == refTail;
}

// ---------------------------------------------------------------------------
// Engine.

class DNAModelTrain::Result : public Algo::Result {
public:
    // Names only: the part files themselves stay on disk, and destroying a Result does not delete
    // them. merge() removes each one after copying it.
    std::string data_prefix;
    std::string data_paths[kDataFiles];
};

// Collects the training rows of one shard. It builds its own VCFCache objects from the
// algorithm's, so setContig() and advance() are called on objects that no other engine holds,
// while parameters, headers and model_data are reached through t and shared.
class DNAModelTrain::Engine : public Algo::Engine {
public:
    Engine(const AlgoContext& ctx, DNAModelTrain& a) : Algo::Engine(ctx, a), t(a) {
        for (auto& c : a.truth_caches) truth.push_back(std::make_unique<VCFCache>(*c));
        for (auto& c : a.input_caches) input.push_back(std::make_unique<VCFCache>(*c));
    }
    // Removes part files that were never handed over. After result() the names are empty and
    // nothing is deleted here; if exec() or result() throws, they are still set and the files go
    // with the engine.
    ~Engine() override {
        closeAll(false);
        for (const std::string& p : paths)
            if (!p.empty()) unlink(p.c_str());
        if (!prefix.empty()) unlink(prefix.c_str());
    }

    void init() override {
        Algo::Engine::init();
        for (auto& c : input) c->setContig(ctx->shard.contig);
        for (auto& c : truth) c->setContig(ctx->shard.contig);
        prefix = tempfileIn(t.scratch.path(), t.param.output, 0);
        for (int k = 0; k < kDataFiles; ++k) {
            // The same dataSuffix(k) names the part file here and the run's file in init(), so
            // part k always lands in data file k when merged.
            paths[k] = prefix + dataSuffix(k);
            files[k] = TempFiles::openPrivate(paths[k]);
            if (!files[k]) throwCreateFailure(t.name, paths[k], errno);
        }
    }

    void exec(Locus s, Locus e) override;

    Algo::Result* result() override {
        // Closing comes before the names are passed on, so that buffered rows have been written
        // out when merge() opens the files. It may throw, and the names are cleared only
        // afterwards, which leaves the clean-up to the destructor in that case.
        closeAll(true);
        auto r = std::make_unique<DNAModelTrain::Result>();
        r->data_prefix = prefix;
        for (int k = 0; k < kDataFiles; ++k) r->data_paths[k] = paths[k];
        prefix.clear();
        for (std::string& p : paths) p.clear();
        return r.release();
    }

private:
    void closeAll(bool checked) {
        for (int k = 0; k < kDataFiles; ++k) {
            if (!files[k]) continue;
            // The error flag has to be read before fclose(), which ends the life of the handle.
            // The pointer is then nulled before a possible throw, so that the destructor's second
            // pass does not close the same file again.
            const bool failed = ferror(files[k]) != 0;
            const int rc = fclose(files[k]);
            files[k] = nullptr;
            // A part file that did not reach the disk whole would train on
            // truncated rows.
            if (checked && (failed || rc != 0)) throwWriteFailure(t.name, paths[k], errno);
        }
    }
    void gatherLabelled(size_t i, Locus lo, Locus hi);
    void gatherTruth(size_t i, Locus lo, Locus hi);
    void labelAgainstTruth(size_t i, const VCFCache::Event& ev,
                           const std::vector<const VCFCache::Event*>& pending);
    void writeRecords(Locus s, Locus e, float weight);

    DNAModelTrain& t;
    std::vector<std::unique_ptr<VCFCache>> truth, input;
    std::string prefix;
    std::string paths[kDataFiles];
    FILE* files[kDataFiles] = {};
    // Records of the input file being worked on, including those from the margins around the
    // range. exec() empties the list before each input, so neighbour features never mix two
    // samples.
    std::vector<DNAModelData::Record> records;
    VariantContext vc, tvc;
};

// Gathers a window 1000 wider than [s, e) on both sides but writes only records inside it. For s =
// 5000 and e = 6000 it reads 4000 to 7000. The lower edge stops at 0 instead of going below it.
// Without truth files the labels come from the input itself, otherwise from comparison with the
// truth.
void DNAModelTrain::Engine::exec(Locus s, Locus e) {
    start = e;
    const Locus lo = s < 1000 ? 0 : s - 1000;
    const Locus hi = e + 1000;
    for (size_t i = 0; i < input.size(); ++i) {
        records.clear();
        if (truth.empty())
            gatherLabelled(i, lo, hi);
        else
            gatherTruth(i, lo, hi);
        t.model_data.setDbPresent(records, t.input_has_db[i]);
        // Must run while the margin records are still in the list: a record just inside s or e has
        // neighbours outside the range. writeRecords() leaves the margins out afterwards, so
        // adjacent ranges do not write the same row twice.
        t.model_data.computeNeighborFeatures(records);
        writeRecords(s, e, t.param.weights[i]);
    }
}

void DNAModelTrain::Engine::gatherLabelled(size_t i, Locus lo, Locus hi) {
    std::vector<const VCFCache::Event*> events;
    input[i]->advance(lo, hi);
    input[i]->fetch(lo, hi, events);
    const VCFHeader& h = t.input_headers[i];
    for (const VCFCache::Event* ev : events) {
        // The fetch can return an event that starts before the window and reaches into it. Such
        // events are dropped, so that a record belongs to the window by its start alone.
        if (static_cast<Locus>(ev->pos) < lo) continue;
        parseVariantContext(*ev, h, vc);
        DNAModelData::Record r;
        t.model_data.extractFeatures(vc, h, r);
        const ValueList& label = vc.getInfo("LABEL");
        // A record without LABEL stays in the list with -1. It still counts as a neighbour of
        // others, but writeRecords() gives it no row.
        r.label = -1;
        if (!label.empty()) {
            try {
                r.label = static_cast<int>(std::stol(label[0]));
            } catch (const std::logic_error&) {
                throw RuntimeError(err_msg("%s: Invalid LABEL %s at %s:%d", t.name.c_str(), label[0].c_str(),
                                           vc.chrom.c_str(), vc.pos + 1));
            }
        }
        records.push_back(std::move(r));
    }
}

// Merges truth and input events into one list ordered by position and walks it once, holding the
// truth records of the current position in pending. Each input event is labelled against what
// pending holds at that moment, so the sort order decides which truth records it sees.
void DNAModelTrain::Engine::gatherTruth(size_t i, Locus lo, Locus hi) {
    std::vector<const VCFCache::Event*> te, ie;
    truth[i]->advance(lo, hi);
    truth[i]->fetch(lo, hi, te);
    input[i]->advance(lo, hi);
    input[i]->fetch(lo, hi, ie);
    std::vector<std::pair<int, const VCFCache::Event*>> events;
    for (auto* e : te) events.emplace_back(0, e);
    for (auto* e : ie) events.emplace_back(1, e);
    using C = VCFCache::Event::Column;
    std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) {
        if (a.second->pos != b.second->pos) return a.second->pos < b.second->pos;
        // The end is compared before the tag, so an input event meets the truth events at its
        // position whose end is not beyond its own. At equal ends the truth, tag 0, comes first
        // and is already pending when the input event is reached.
        if (a.second->end != b.second->end) return a.second->end < b.second->end;
        if (a.first != b.first) return a.first < b.first;
        return strcmp(a.second->column(C::ALT), b.second->column(C::ALT)) < 0;
    });
    std::vector<const VCFCache::Event*> pending;
    for (auto& [tag, ev] : events) {
        if (static_cast<Locus>(ev->pos) < lo) continue;
        // The events in pending share one position, so testing the front is enough. Once the walk
        // moves on, the old truth records can no longer match, since allelesMatch() is valid only
        // for equal starts.
        if (!pending.empty() && pending.front()->pos < ev->pos) pending.clear();
        if (tag == 0) {
            pending.push_back(ev);
            continue;
        }
        // An input event with no truth at its position gets no record at all, so unlike an
        // unlabelled one it does not count as a neighbour either.
        if (pending.empty()) continue;
        labelAgainstTruth(i, *ev, pending);
    }
}

// Derives a label from the truth records at the event's position. A truth record marked TP
// confirms the input's own genotype, whose allele counts are then used. One marked FP supplies its
// own genotype instead, carried over to the input's ALT alleles through allelesMatch(). Records
// with another mark are ignored.
void DNAModelTrain::Engine::labelAgainstTruth(size_t i, const VCFCache::Event& ev,
                                              const std::vector<const VCFCache::Event*>& pending) {
    const VCFHeader& h = t.input_headers[i];
    const VCFHeader& th = t.truth_headers[i];
    parseVariantContext(ev, h, vc);
    const std::string refI = alleleString(vc.ref);
    std::vector<std::string> altsI;
    for (const Allele& a : vc.alts) altsI.push_back(alleleString(a));
    // Copies counted per allele: slot 0 is the reference and slot k + 1 belongs to ALT number k.
    // The extra slot keeps genotype numbers usable as indexes, and the labels below read only the
    // slots from 1 up.
    std::vector<int> counts(altsI.size() + 1, 0);
    int matched = 0, unmatched = 0;
    const std::string sample = h.samples.empty() ? std::string() : h.samples[0];
    for (const VCFCache::Event* te : pending) {
        parseVariantContext(*te, th, tvc);
        const std::string bd = th.samples.size() > 1 ? joinValues(formatOf(tvc, th.samples[1], "BD")) : "";
        if (bd == "TP") {
            countGenotypeAlleles(joinValues(formatOf(vc, sample, "GT")), counts, t.name, vc);
            matched = 1;
            // A confirmed record settles the matter, so misses counted from earlier truth records
            // are wiped and the remaining ones are not looked at.
            unmatched = 0;
            break;
        }
        if (bd != "FP") continue;
        const std::string refT = alleleString(tvc.ref);
        std::vector<int> tc(tvc.alts.size() + 1, 0);
        // The genotype is read from the truth file's first sample and the BD mark from its second,
        // which is why the constructor insists on two samples.
        countGenotypeAlleles(joinValues(formatOf(tvc, th.samples[0], "GT")), tc, t.name, tvc);
        for (size_t j = 0; j < tvc.alts.size(); ++j) {
            const std::string altT = alleleString(tvc.alts[j]);
            int hits = 0;
            for (size_t k = 0; k < altsI.size(); ++k) {
                if (allelesMatch(refT, altT, refI, altsI[k])) {
                    // Copies add up, because several truth alleles or records may describe the
                    // same input ALT. A truth genotype 1/1 that matches the second ALT adds 2 to
                    // counts[2].
                    counts[k + 1] += tc[j + 1];
                    ++hits;
                }
            }
            if (hits)
                ++matched;
            else if (tc[j + 1] != 0)
                ++unmatched;
        }
    }
    // The parse above is the training record's again only after the loop.
    parseVariantContext(ev, h, vc);
    DNAModelData::Record r;
    t.model_data.extractFeatures(vc, h, r);
    int altSum = 0;
    for (size_t k = 1; k < counts.size(); ++k) altSum += counts[k];
    const size_t nAlt = altsI.size();
    // More copies than a diploid truth holds: the record stays unlabelled.
    if (matched == 0 || unmatched > 0 || altSum > 2 || nAlt == 0 || nAlt > 2) {
        // Kept despite having no label, because the record is still a neighbour of the others;
        // writeRecords() skips it on the negative value.
        r.label = -1;
        records.push_back(std::move(r));
        return;
    }
    if (nAlt == 1) {
        // With a single ALT the label is simply its copy number, 0, 1 or 2; the check on altSum
        // above has ruled out more.
        r.label = counts[1];
        records.push_back(std::move(r));
        return;
    }
    const bool het12 = counts[1] == 1 && counts[2] == 1;
    // With two ALTs, label 3 means one copy of each. Otherwise a record of ploidy 2 is labelled by
    // the copies of its first ALT and the mirrored record by those of the second: counts of 0 and
    // 2 give labels 0 and 2. Labels 0 to 3 are the four classes set in train().
    r.label = het12 ? 3 : r.ploidy <= 1 ? counts[1] + counts[2] : counts[1];
    // The copy has to be taken before r is moved into the list. mirrorRecord() then works on the
    // copy, which is added only when that call returns true.
    DNAModelData::Record m = r;
    records.push_back(std::move(r));
    if (t.model_data.mirrorRecord(m)) {
        m.label = het12 ? 3 : m.ploidy <= 1 ? counts[1] + counts[2] : counts[2];
        records.push_back(std::move(m));
    }
}

// Picks the file for each row from contig, position and type. A shard on the holdout contig sends
// its rows to the test files; elsewhere the position decides, so the split is the same in each run
// and does not depend on how the genome is cut into shards.
void DNAModelTrain::Engine::writeRecords(Locus s, Locus e, float weight) {
    const bool holdout = !t.param.holdout.empty() && t.param.holdout == ctx->shard.contig;
    char w[64];
    snprintf(w, sizeof w, "%g\n", static_cast<double>(weight));
    for (DNAModelData::Record& r : records) {
        const Locus p = static_cast<Locus>(r.pos);
        // A labelled record with nothing to model has no feature values.
        if (p < s || p >= e || r.label < 0 || r.type == -1) continue;
        t.model_data.completeRecord(r);
        // Blocks of 100 positions are split 80 to 20: position 1279 gives 79 and goes to training,
        // 1280 gives 80 and goes to validation.
        const int split = holdout ? 2 : p % 100 < 80 ? 0 : 1;
        // Follows the numbering of dataSuffix(): an INDEL for validation gives 6 + 2 = 8, with its
        // weight in file 9.
        const int k = 6 * (r.type == 0 ? 0 : 1) + 2 * split;
        writeChecked(files[k], formatTrainingRow(t.model_data, r) + "\n", t.name, paths[k]);
        // One weight line for each data line, written in the same step. The two files are matched
        // by line number, so a row added to one alone would shift the weights of the rows after
        // it.
        writeChecked(files[k + 1], w, t.name, paths[k + 1]);
    }
}

// ---------------------------------------------------------------------------
// The algorithm.

DNAModelTrain::DNAModelTrain(const AlgoContext& c, int argc, char** argv)
    : Algo(c, argv[0]), model_json(std::make_unique<json>(json::object())) {
    model_data.name = name;
    if (!trainOptions().read(*this, argc, argv, kUsage)) return;
    const int words = argc - optind;
    if (words < 1) throw InvalidArgument(name + ": Missing output file");
    if (words > 1) throw InvalidArgument(name + ": Extra argument after output");
    param.output = argv[optind];

    auto readParamDoc = [&](json& doc) {
        bool ok = false;
        std::string text = readWhole(param_path, ok);
        if (!ok) throw RuntimeError(name + ": Missing parameter file " + param_path);
        // Recorded only after it was read. The recorded inputs are what init() has the output name
        // checked against, so that the model cannot replace a file it was made from.
        RunInputs::add(param_path);
        try {
            doc = LimitedJson::parse(text, nullptr, false);
        } catch (const json::exception& e) {
            throw RuntimeError(name + ": The parameter file " + param_path + " is corrupted: " + e.what());
        }
        // The parse is asked not to throw on malformed text, which then comes back as a discarded
        // value. Both this test and the handler above are needed, since the parser can still throw
        // for other reasons.
        if (doc.is_discarded())
            throw RuntimeError(name + ": The parameter file " + param_path +
                               " is corrupted: not a JSON document");
    };
    // The parameter file packs a bundle, or names the features of a
    // training run: each use takes its own keys.
    auto refuseUnknown = [&](const std::string& unknown, const char* reader, const std::string& keys) {
        if (!unknown.empty())
            throw InvalidArgument(name + ": Unknown key " + unknown + " in the parameter file " + param_path +
                                  ": " + reader + " reads " + keys);
    };
    // Packing needs neither reference nor variant files, so the whole job is done here, and
    // finish() has nothing left to do in this mode.
    if (ctx->mode == RunMode::NonTraversal) {
        json doc;
        readParamDoc(doc);
        refuseUnknown(unknownKeys(doc, kBundleKeys), "packing a bundle", joinKeys(kBundleKeys));
        refuseUnknownModelParams(doc, name, "the parameter file " + param_path);
        writeModelFile(doc);
        return;
    }
    if (!ctx->reference) throw InvalidArgument(err_msg("%s: Missing reference", name.c_str()));
    snp_features = DNAModelData::defaultSnpFeatures();
    indel_features = DNAModelData::defaultIndelFeatures();
    // A named parameter file must be readable: silently training on the
    // default features would not be what was asked for.
    if (!param_path.empty()) {
        json doc;
        readParamDoc(doc);
        // A file written for packing may be reused for training, which reads
        // its features alone: the other keys of a bundle are taken as known.
        refuseUnknown(unknownKeys(doc, kBundleKeys), "training",
                      joinKeys(kFeatureKeys) + " (a file for packing a bundle holds " +
                          joinKeys(kBundleKeys) + ")");
        if (!doc.is_object() || !doc.contains("SNP_features") || !doc.contains("INDEL_features"))
            throw RuntimeError(name + ": The parameter file does not contain features information.");
        try {
            snp_features = doc["SNP_features"].get<std::vector<std::string>>();
            indel_features = doc["INDEL_features"].get<std::vector<std::string>>();
        } catch (const json::exception& e) {
            throw RuntimeError(name + ": The parameter file " + param_path + " is corrupted: " + e.what());
        }
    }
    readHyperParamFile(hyper_path);
    parseHyperParams(param.snp_hyper_params);
    parseHyperParams(param.indel_hyper_params);
    std::string modelId;
    // Read after the parameter file on purpose: feature lists in the model file replace those set
    // so far. The order of precedence is built-in defaults, then the parameter file, then the
    // model file.
    readModelFile(model_path, modelId);
    // readModelFile() has already refused versions above kMaxVersion, so exactly that version
    // passes. A model file without model_version counts as 0 and is refused here.
    if (model_version < DNAModelData::kMaxVersion)
        throw RuntimeError(name + ": Model with version older than 20220301 is no longer supported");
    // Needs the version, parameters and feature lists settled above, and must come before the
    // first extractFeatures() call, which is made below while the inputs are checked.
    model_data.setup(model_version, model_params, snp_features, indel_features);
    if (param.weights.empty()) param.weights.assign(param.input_vcfs.size(), 1.0f);
    if (param.weights.size() != param.input_vcfs.size())
        throw InvalidArgument(name + ": Number of weights does not match number of training VCF files.");
    if (!param.truth_vcfs.empty() && param.truth_vcfs.size() != param.input_vcfs.size())
        throw InvalidArgument(name +
                              ": Number of truth VCF files does not match number of training VCF files.");
    if (param.input_vcfs.empty()) throw InvalidArgument(name + ": Missing training VCF files.");
    bool bad = false;
    // Problems with input files are printed and remembered instead of thrown, so that one run
    // shows them all; the throw comes after the last check.
    auto report = [&](const std::string& msg) {
        fprintf(stderr, "%s%s\n", name.c_str(), msg.c_str());
        bad = true;
    };
    int ploidy = 0;
    input_headers.resize(param.input_vcfs.size());
    input_caches.resize(param.input_vcfs.size());
    for (size_t i = 0; i < param.input_vcfs.size(); ++i) {
        const std::string& path = param.input_vcfs[i];
        if (!checkVcfContigs(ctx->reference, path.c_str(), true)) {
            report(": Contigs in vcf " + path + " are not compatible with reference");
            continue;
        }
        input_caches[i] = std::make_unique<VCFCache>(path.c_str());
        std::vector<char> buffer;
        const VCFCache::Event* first = input_caches[i]->readFirstRecord(input_headers[i], buffer);
        if (input_headers[i].samples.empty()) {
            report(": The vcf " + path + " has no sample");
            continue;
        }
        // Ploidy is judged by the first record alone. A file without records is accepted and takes
        // no part in the ploidy comparison.
        if (!first) continue;
        VariantContext vc;
        parseVariantContext(*first, input_headers[i], vc);
        DNAModelData::Record r;
        model_data.extractFeatures(vc, input_headers[i], r);
        const int p = r.ploidy;
        if (p == 0) {
            report(": missing GT annotation in vcf " + path);
            continue;
        }
        if (p > 2) {
            report(": unsupported ploidy " + std::to_string(p) + " in vcf " + path);
            continue;
        }
        // Zero means that no file has set the ploidy yet. The first one that does becomes the
        // standard for the rest.
        if (ploidy == 0) {
            ploidy = p;
        } else if (p != ploidy) {
            report(": inconsistent ploidy " + std::to_string(p) + " in vcf " + path);
            continue;
        }
        const char *n, *ty, *d;
        // Reached with ploidy 1 or 2. Truth files are refused for ploidy 1, so such inputs can get
        // their labels only from INFO/LABEL, and its header definition is demanded up front.
        if (p != 2 && !input_headers[i].getInfoDef("LABEL", n, ty, d))
            report(": annotation INFO/LABEL is required for vcf " + path + " with ploidy " +
                   std::to_string(p));
    }
    if (ploidy == 1 && !param.truth_vcfs.empty()) {
        report(": truth files not supported for ploidy 1");
        // Emptied so that the loop below does not add further messages about files whose use is
        // already refused.
        param.truth_vcfs.clear();
    }
    truth_headers.resize(param.truth_vcfs.size());
    for (size_t i = 0; i < param.truth_vcfs.size(); ++i) {
        const std::string& path = param.truth_vcfs[i];
        if (!checkVcfContigs(ctx->reference, path.c_str(), true)) {
            report(": Contigs in vcf " + path + " are not compatible with reference");
            // An empty entry keeps truth_caches aligned with param.truth_vcfs. It is never
            // dereferenced, because the report above ends the constructor with an exception.
            truth_caches.emplace_back();
            continue;
        }
        truth_caches.push_back(std::make_unique<VCFCache>(path.c_str()));
        truth_caches.back()->readHeader(truth_headers[i]);
        if (truth_headers[i].samples.size() != 2) report(": Truth vcf " + path + " has other than 2 samples");
    }
    if (!modelId.empty()) {
        for (size_t i = 0; i < param.input_vcfs.size(); ++i) {
            // Inputs that failed the contig check have no cache and no header read, and would
            // otherwise draw a second, misleading message about their model ID.
            if (!input_caches[i]) continue;
            size_t at = 0;
            const char* id = input_headers[i].getLine("QuiravelModelID", at);
            if (!id)
                report(": The Morvelan output VCF " + param.input_vcfs[i] +
                       " does not contain a model ID. Please include the model file when running Morvelan.");
            else if (modelId != id)
                report(": The Model ID does not match. Please check your VCF input. " + param.input_vcfs[i]);
        }
    }
    if (bad) throw InvalidArgument(name + ": Invalid input files");
    for (const VCFHeader& h : input_headers) {
        const char *n, *ty, *d;
        // One flag per input, in the same order as input_vcfs, telling whether the header defines
        // DB. exec() passes it to setDbPresent() for the records of that file.
        input_has_db.push_back(h.getInfoDef("DB", n, ty, d) ? 1 : 0);
    }
}

// Matters when the run ends early. After a normal finish() the handles are null and, with out_mat
// 0, data_prefix is empty, so nothing is left to close or delete.
DNAModelTrain::~DNAModelTrain() {
    for (FILE*& f : data_files) {
        if (f) fclose(f);
        f = nullptr;
    }
    // Scratch data files of a run that did not finish are removed; kept ones
    // are abandoned by their OutputFile.
    if (out_mat == 0 && !data_prefix.empty()) {
        for (const std::string& p : data_paths)
            if (!p.empty()) unlink(p.c_str());
        if (data_prefix != param.output) unlink(data_prefix.c_str());
    }
}

void DNAModelTrain::init() {
    modeMask |= modeBit(RunMode::NonTraversal);
    Algo::init();
    // The model is written only when the run ends: an input's name, or a
    // folder it cannot be made in, is refused now, with the run's other
    // refused names.
    if (ctx->mode != RunMode::Help) RunInputs::checkOutputAhead(param.output);
    if (ctx->mode == RunMode::Help || ctx->mode == RunMode::NonTraversal) return;
    // Every scratch file of the run lies in one private folder, removed
    // whole however the run ends.
    scratch.create(ctx->tempDir, param.output);
    // Kept data files are named after the output, so an output "m" gives "m.SNP.train" and so on.
    // Data that will not be kept goes under a temporary name in the scratch folder instead.
    data_prefix = out_mat != 0 ? param.output : Algo::tempfile(scratch.path(), param.output, 0);
    for (int k = 0; k < kDataFiles; ++k) {
        data_paths[k] = data_prefix + dataSuffix(k);
        if (out_mat != 0) {
            kept_files[k] = std::make_unique<OutputFile>(data_paths[k]);
            data_files[k] = fopen(kept_files[k]->workingPath().c_str(), "w");
        } else {
            data_files[k] = TempFiles::openPrivate(data_paths[k]);
        }
        if (!data_files[k])
            throw InvalidArgument(err_msg("%s: failed to create output file %s: %s", name.c_str(),
                                          data_paths[k].c_str(), strerror(errno)));
        // Rows are appended in blocks; a large buffer keeps the writes few.
        setvbuf(data_files[k], nullptr, _IOFBF, 1 << 16);
    }
}

Algo::Engine* DNAModelTrain::createEngine(const AlgoContext& c) {
    return new Engine(c, *this);
}

// Takes ownership of the result and appends its part files to the run's data files one by one.
// Each data file and its weight file grow by the same shard in the same call, which keeps their
// lines paired whatever the order in which shards arrive.
void DNAModelTrain::merge(const Shard&, Algo::Result* result) {
    if (!result) return;
    std::unique_ptr<Result> r(static_cast<Result*>(result));
    // Tests stop here, while the data files and a shard's part files exist.
    pausePoint("merge");
    std::vector<char> buf(1 << 16);
    for (int k = 0; k < kDataFiles; ++k) {
        const std::string& part = r->data_paths[k];
        FILE* in = fopen(part.c_str(), "r");
        if (!in)
            throw RuntimeError(
                err_msg("%s: Failed to open tmp file %s: %s", name.c_str(), part.c_str(), strerror(errno)));
        size_t n;
        while ((n = fread(buf.data(), 1, buf.size(), in)) > 0) {
            if (fwrite(buf.data(), 1, n, data_files[k]) != n) {
                // Saved before fclose(), which may change errno and so hide the reason for the
                // failed write.
                const int e = errno;
                fclose(in);
                throw RuntimeError(err_msg("%s: Failed to write to file %s: %s", name.c_str(),
                                           data_paths[k].c_str(), strerror(e)));
            }
        }
        // fread() returns 0 both at the end of the file and on an error; only the error flag tells
        // them apart, and it must be read before the file is closed.
        const bool readFailed = ferror(in) != 0;
        if (fclose(in) != 0 || readFailed)
            throw RuntimeError(
                err_msg("%s: Failed to close file %s: %s", name.c_str(), part.c_str(), strerror(errno)));
        unlink(part.c_str());
    }
    unlink(r->data_prefix.c_str());
}

// Closes the data files first, since training opens them by name and must find the buffered rows
// written. What follows depends on out_mat: 1 publishes the data and stops, 2 trains and then
// publishes, 0 trains and then removes them.
void DNAModelTrain::finish() {
    if (ctx->mode == RunMode::Help || ctx->mode == RunMode::NonTraversal) return;
    for (int k = 0; k < kDataFiles; ++k) {
        const bool failed = ferror(data_files[k]) != 0;
        const int rc = fclose(data_files[k]);
        data_files[k] = nullptr;
        if (rc != 0 || failed)
            throw RuntimeError(err_msg("%s: Failed to close file %s: %s", name.c_str(), data_paths[k].c_str(),
                                       strerror(errno)));
    }
    // Every part file is merged by now; only unkept data files still need
    // the scratch folder.
    if (out_mat != 0) scratch.remove();
    if (out_mat == 1) {
        for (auto& f : kept_files) f->publish();
        return;
    }
    if (out_mat == 2) {
        // Training reads the finished data under their working names.
        for (int k = 0; k < kDataFiles; ++k) data_paths[k] = kept_files[k]->workingPath();
    }
    train();
    if (out_mat == 2) {
        // Published only once train() has returned, so a failed training does not leave data files
        // under their final names.
        for (auto& f : kept_files) f->publish();
        return;
    }
    for (std::string& p : data_paths) {
        unlink(p.c_str());
        p.clear();
    }
    if (data_prefix != param.output) unlink(data_prefix.c_str());
    // With the names cleared, the destructor finds nothing to remove a second time.
    data_prefix.clear();
    scratch.remove();
}

// ---------------------------------------------------------------------------
// Parameter files and bundles.

void DNAModelTrain::readHyperParamFile(const std::string& path) {
    bool ok = false;
    // An empty path leaves ok false and ends in the error below, so a training run cannot go
    // without a hyperparameter file.
    const std::string text = path.empty() ? std::string() : readWhole(path, ok);
    if (!ok) throw RuntimeError(name + ": Hyper parameter file " + path + " is not readable");
    RunInputs::add(path);
    json doc;
    try {
        doc = LimitedJson::parse(text);
    } catch (const json::exception& e) {
        throw RuntimeError(name + ": Failed to parse hyper parameter file " + path + ": " + e.what());
    }
    // Checked on the text because the parsed document holds each key once and no longer shows that
    // a second value was given.
    const std::string twice = jsonKeyGivenTwice(text);
    if (!twice.empty())
        throw InvalidArgument(name + ": Hyper parameter " + twice + " is given twice in file " + path +
                              ": give each key once");
    // Training reads only its user-settable keys: any other key, a
    // misspelt one above all, would be dropped without a word.
    std::string unknown;
    // Collects keys that training would not read, with the group they came from, so that a single
    // message names them all.
    auto note = [&](const std::string& key, const char* group) {
        if (std::find(std::begin(kUserSettable), std::end(kUserSettable), key) != std::end(kUserSettable))
            return;
        unknown += (unknown.empty() ? "" : ", ") + LimitedJson::shown(key) +
                   (group ? std::string(" (in ") + group + ")" : "");
    };
    try {
        for (auto& kv : doc.items()) {
            // These two hold groups, not values, and are handled after the loop. The order
            // matters: top-level values go to both types first, then a group overrides its own.
            // With num_leaves 31 at the top and 15 under SNP, SNP gets 15 and INDEL keeps 31.
            if (kv.key() == "SNP" || kv.key() == "INDEL") continue;
            note(kv.key(), nullptr);
            param.snp_hyper_params[kv.key()] = kv.value().dump();
            param.indel_hyper_params[kv.key()] = kv.value().dump();
        }
        for (const char* group : {"SNP", "INDEL"}) {
            if (!doc.is_object() || !doc.contains(group)) continue;
            auto& target = strcmp(group, "SNP") == 0 ? param.snp_hyper_params : param.indel_hyper_params;
            for (auto& kv : doc[group].items()) {
                note(kv.key(), group);
                target[kv.key()] = kv.value().dump();
            }
        }
    } catch (const json::exception& e) {
        throw RuntimeError(name + ": Failed to parse hyper parameter file " + path + ": " + e.what());
    }
    if (!unknown.empty()) {
        throw InvalidArgument(name + ": Unknown hyper parameter " + unknown + " in file " + path +
                              ": training reads " + joinKeys(kUserSettable) +
                              ", at the top or in SNP or INDEL");
    }
}

// Only checks the values and stores nothing; train() later reads the same maps. Each bad value is
// printed before the exception, so that all problems of one type show up together.
void DNAModelTrain::parseHyperParams(const std::unordered_map<std::string, std::string>& params) {
    bool bad = false;
    for (const auto& [key, value] : params) {
        const HyperParamRule* rule =
            findHyperParamRule(kBoosterHyperParamRules, std::size(kBoosterHyperParamRules), key);
        if (!rule) continue;
        // Whole numbers only: an integer's fraction ("40.5") would pass here
        // and fail in the booster long after the run began.
        const std::string why = hyperParamProblem(*rule, value);
        if (!why.empty()) {
            const std::string shown = LimitedJson::shown(value);
            fprintf(stderr, "%s: %s %s: %s\n", name.c_str(), key.c_str(), shown.c_str(), why.c_str());
            fprintf(stderr, "%s: Invalid %s value %s\n", name.c_str(), key.c_str(), shown.c_str());
            bad = true;
        }
    }
    if (bad) throw InvalidArgument(name + ": Please double check the hyperparameters defined in json file");
}

void DNAModelTrain::readModelFile(const std::string& path, std::string& modelId) {
    std::string head, payload;
    if (!quiravel::readModelFile(path, head, payload))
        throw RuntimeError(name + ": Failed to load model file " + path);
    RunInputs::add(path);
    json doc;
    try {
        doc = LimitedJson::parse(payload, nullptr, false);
    } catch (const json::exception& e) {
        throw RuntimeError(name + ": The model file " + path + " is corrupted: " + e.what());
    }
    if (doc.is_discarded())
        throw RuntimeError(name + ": The model file " + path + " is corrupted: not a JSON document");
    if (!doc.is_object() || !doc.contains("model_ID") || !doc.contains("algo_name") ||
        !doc.contains("algo_param"))
        throw RuntimeError(name + ": The model file " + path +
                           " is invalid, some required parameters are missing");
    const std::string unknown = unknownKeys(doc, kBundleKeys);
    if (!unknown.empty())
        throw InvalidArgument(name + ": Unknown key " + unknown + " in the model file " + path +
                              ": a model file holds " + joinKeys(kBundleKeys));
    refuseUnknownModelParams(doc, name, "the model file " + path);
    json& mj = *model_json;
    try {
        modelId = doc["model_ID"].get<std::string>();
        // Only these identifying keys are carried over from the stencil as they are. Its SNP_model
        // and INDEL_model are not copied, as train() fills in new ones.
        for (const char* k : {"model_ID", "algo_name", "algo_param"}) mj[k] = doc[k];
        if (doc.contains("model_params"))
            for (auto& kv : doc["model_params"].items())
                model_params[kv.key()] = kv.value().get<std::string>();
        mj["model_params"] = json::object();
        for (auto& kv : model_params) mj["model_params"][kv.first] = kv.second;
        model_version = 0;
        if (doc.contains("model_version")) {
            const json& v = doc["model_version"];
            // A number written with a point or an exponent, such as 2.0e7, is parsed as floating
            // point and is converted through double to 20000000.
            model_version = v.is_number_float() ? static_cast<uint64_t>(v.get<double>()) : v.get<uint64_t>();
            if (model_version > DNAModelData::kMaxVersion)
                throw RuntimeError(name + ": The model file " + path + " version " +
                                   std::to_string(model_version) + " is not supported");
        }
        mj["model_version"] = model_version;
        if (doc.contains("SNP_features")) snp_features = doc["SNP_features"].get<std::vector<std::string>>();
        if (doc.contains("INDEL_features"))
            indel_features = doc["INDEL_features"].get<std::vector<std::string>>();
        // Written from the members, not from the document, so the saved model names the features
        // it was really trained on even when they came from the parameter file or the defaults.
        mj["SNP_features"] = snp_features;
        mj["INDEL_features"] = indel_features;
    } catch (const json::exception& e) {
        throw RuntimeError(name + ": The model file " + path + " is corrupted: " + e.what());
    }
}

void DNAModelTrain::writeModelFile(const json& p) {
    json d = json::object();
    try {
        for (const char* k : {"model_ID", "algo_name", "algo_param"}) {
            if (!p.is_object() || !p.contains(k))
                throw RuntimeError(name + ": The parameter file " + param_path + " is invalid, " + k +
                                   " is missing");
            d[k] = p[k];
        }
        if (p.contains("model_params")) d["model_params"] = p["model_params"];
        // Unlike readModelFile(), which takes a missing version as 0, packing assumes the newest
        // one.
        uint64_t version = DNAModelData::kMaxVersion;
        if (p.contains("model_version")) {
            const json& v = p["model_version"];
            version = v.is_number_float() ? static_cast<uint64_t>(v.get<double>()) : v.get<uint64_t>();
        }
        d["model_version"] = version;
        if (p.contains("SNP_features")) d["SNP_features"] = p["SNP_features"];
        if (p.contains("INDEL_features")) d["INDEL_features"] = p["INDEL_features"];
        const bool snp = p.contains("SNP_model"), indel = p.contains("INDEL_model");
        // Prediction models are packed as a pair or not at all; a lone one brings a message, and
        // the bundle is still written without it.
        if (snp != indel) {
            fprintf(stderr,
                    "%s: The parameter file has only one of SNP_model and INDEL_model; neither is packed\n",
                    name.c_str());
        } else if (snp) {
            for (const char* k : {"SNP_model", "INDEL_model"}) {
                // In a parameter file these keys hold paths. The text of each file is what goes
                // into the bundle.
                const std::string path = p[k].get<std::string>();
                bool ok = false;
                d[k] = readWhole(path, ok);
                if (!ok) throw RuntimeError(name + ": Cannot read the model text " + path);
            }
        }
    } catch (const json::exception& e) {
        throw RuntimeError(name + ": The parameter file " + param_path + " is corrupted: " + e.what());
    }
    // The bundle is written under a working name and published only after the write succeeded, so
    // a failure does not pass for a finished model.
    OutputFile out(param.output);
    if (!quiravel::writeModelFile(out.workingPath(), headerDate(), d.dump()))
        throw RuntimeError(name + ": Failed to save the model to file.");
    out.publish();
}

// Trains the SNP model and then the INDEL model from the closed data files, puts each one's text
// into model_json and saves the whole once both are done. Settings are laid over one another,
// which relies on a later set() of a key replacing the earlier value.
void DNAModelTrain::train() {
    BoosterParamList dataParams;
    dataParams.set("header", "false");
    dataParams.set("label_column", "0");
    dataParams.set("verbosity", "-1");
    dataParams.set("two_round", "true");
    dataParams.set("subsample_for_bin", "300000");
    BoosterParamList defaults;
    // Without a thread pool, or with one that reports no threads, training runs on a single
    // thread.
    const int threads = ctx->coop && ctx->coop->numThreads() > 0 ? ctx->coop->numThreads() : 1;
    const std::pair<const char*, std::string> kDefaults[] = {
        {"objective", "multiclass"}, {"num_class", "4"},
        {"boosting", "gbdt"},        {"metric", "multi_logloss,multi_error"},
        {"num_trees", "10000"},      {"early_stopping_round", "1000"},
        {"learning_rate", "0.05"},   {"num_leaves", "21"},
        {"feature_fraction", "0.6"}, {"bagging_freq", "5"},
        {"bagging_fraction", "0.8"}, {"min_data_in_leaf", "20"},
        {"max_depth", "-1"},         {"min_child_weight", "10"},
        {"min_split_gain", "0"},     {"reg_alpha", "0.5"},
        {"reg_lambda", "0.07"},      {"seed", "2019"},
        {"verbosity", "-1"},         {"num_threads", std::to_string(threads)},
    };
    for (auto& kv : kDefaults) defaults.set(kv.first, kv.second);
    const std::pair<const char*, const char*> kIndelOverrides[] = {
        {"max_depth", "7"}, {"min_child_weight", "1"}, {"reg_alpha", "1.3"}, {"reg_lambda", "3"}};
    for (int type = 0; type < 2; ++type) {
        const std::vector<DNAModelData::Column>& cols =
            type == 0 ? model_data.snp_columns : model_data.indel_columns;
        std::string cat;
        // The index counts features only, leaving out the label in front of the row. Categorical
        // columns 0 and 3 give "0,3", though they stand in text columns 1 and 4.
        for (size_t i = 0; i < cols.size(); ++i)
            if (cols[i].categorical) cat += (cat.empty() ? "" : ",") + std::to_string(i);
        dataParams.set("categorical_feature", cat);
        // Starts afresh from the defaults for each type, so the INDEL settings below never reach
        // the SNP model. The user's values come last and win, but the keys in kIndelOverrides are
        // not among those a user can set.
        BoosterParamList p = defaults;
        for (auto& kv : dataParams.entries()) p.set(kv.first, kv.second);
        if (type == 1)
            for (auto& kv : kIndelOverrides) p.set(kv.first, kv.second);
        const auto& user = type == 0 ? param.snp_hyper_params : param.indel_hyper_params;
        for (const char* key : kUserSettable) {
            auto it = user.find(key);
            if (it != user.end()) p.set(key, it->second);
        }
        std::string files[6];
        // Passes data and weight files in the order train, valid, test. For INDEL, j = 2 picks
        // data_paths[8], the validation rows, and j = 3 their weights.
        for (int j = 0; j < 6; ++j) files[j] = data_paths[6 * type + j];
        BoosterTrainer trainer;
        trainer.setup(p, dataParams, files);
        trainer.run();
        (*model_json)[type == 0 ? "SNP_model" : "INDEL_model"] = trainer.saveModelToString();
    }
    saveModel();
}

void DNAModelTrain::saveModel() {
    OutputFile out(param.output);
    if (!quiravel::writeModelFile(out.workingPath(), headerDate(), model_json->dump()))
        throw RuntimeError(name + ": Failed to save the model to file.");
    out.publish();
}

} // namespace quiravel
