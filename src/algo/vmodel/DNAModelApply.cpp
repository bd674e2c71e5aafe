/*
 * Scores the variant records of a VCF with two boosters, one for SNPs and one for the other types,
 * and writes the records back with new genotypes, filters or probabilities. The constructor checks
 * the inputs and loads the bundle, init() opens the output, and finish() closes it. In
 * NonTraversal mode a streamer does the whole job; otherwise engines handle shards and merge()
 * appends their results. In an engine, predict() turns records into feature rows and class
 * probabilities, and writeVcf() applies them to the same list of records.
 */
#include "algo/vmodel/DNAModelApply.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoOptionTable.h"
#include "algo/CommandLineHeader.h"
#include "algo/ModelFile.h"
#include "algo/OptionParser.h"
#include "algo/VariantGetter.h"
#include "algo/vmodel/DNAModelApplyStreamer.h"
#include "algo/vmodel/ModelApplyEngine.h"
#include "algo/vmodel/ModelApplyOptions.h"
#include "base/Env.h"
#include "base/Exception.h"
#include "base/Timer.h"
#include "base/thread_coop.h"
#include "external/booster/Booster.h"
#include "external/json/LimitedJson.h"
#include "readdata/io/RunInputs.h"
#include "readdata/vcf/VCFWriter.h"

namespace quiravel {

namespace {

TemplateAlgoBuilder<DNAModelApply> dnaModelApplyBuilder("DNAModelApply", "");

const char kUsage[] = "Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n"
                      "         --algo %s -m model -v input.vcf [algo_options] output.vcf\n\n";

const AlgoOptionTable& applyOptions() {
    static const AlgoOptionTable table(modelApplyOptionRows<DNAModelApply, false>(), kModelApplyNumbers);
    return table;
}

const std::string& firstSample(const VCFHeader& h) {
    // A static string, because the function returns a reference that has to outlive the call.
    static const std::string none;
    return h.samples.empty() ? none : h.samples[0];
}

std::string locus(const char* contig, int32_t pos) {
    // Positions are held 0-based and shown 1-based: 99 on chr1 gives chr1:100.
    return std::string(contig) + ":" + std::to_string(static_cast<uint32_t>(pos) + 1);
}

// The genotype order over allele slots 0 (REF), 1 (a1), 2 (a2).
const int kSlots[6][2] = {{0, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2}, {2, 2}};

// The strict comparison gives ties to the lower index: {0.4, 0.4, 0.2} yields 0. In accumulate()
// index 0 is the reference genotype, so a tie with it counts as reference. n has to be at least 1.
int firstMax(const double* v, int n) {
    int b = 0;
    for (int i = 1; i < n; ++i)
        if (v[i] > v[b]) b = i;
    return b;
}

// The genotype classes a booster gives for each row: 0/0, 0/1, 1/1, 1/2.
constexpr int kGenotypeClasses = 4;

// The booster of one model text of a bundle (`key` names it), for rows of
// the bundle's own feature list of that model: a text of another shape, or
// one whose trees do not hold together, is refused here, before any row
// reaches it.
void loadBoosterOrThrow(const std::string& text, size_t features, void** out, const std::string& name,
                        const std::string& path, const char* key) {
    // The handle reaches *out after a successful load; on failure *out keeps its old value, so the
    // caller has nothing new to free.
    int rounds = 0;
    BoosterHandle h = nullptr;
    if (BoosterLoadModelForShape(text.c_str(), static_cast<int32_t>(features), kGenotypeClasses, &rounds,
                                 &h) != 0)
        throw RuntimeError(err_msg("%s: The model file %s is corrupted, %s (%s)", name.c_str(), path.c_str(),
                                   BoosterGetLastError(), key));
    *out = h;
}

} // namespace

// ---------------------------------------------------------------------------
// Engine and result of the sharded path.

// The genotype model's features read the records up to 1,000 bases on each
// side of a window.
class DNAModelApply::Engine : public ModelApplyEngine, public DNAModelApply::Predictor {
public:
    // Dereferences input_cache and writer, so an engine can be made only after init() has opened
    // the writer on the traversal path. The Predictor base loads a booster pair of its own for
    // each engine.
    Engine(const AlgoContext& ctx, DNAModelApply& a)
        : ModelApplyEngine(ctx, a, *a.input_cache, *a.writer, a.part_dir, a.paths.output_path, 1000),
          Predictor(a.name, a.header, a.model) {}

private:
    void rewrite(Locus s, Locus e, const std::vector<const VCFCache::Event*>& records,
                 VCFWriter& out) override {
        // predict() appends to the list, so the previous window's entries have to go first. Both
        // calls must get the same records vector, because a Prediction refers to its record by
        // index.
        results.clear();
        predict(ctx->shard.contig, s, e, records, results);
        writeVcf(out, records, results);
    }

    std::vector<Prediction> results;
};

// ---------------------------------------------------------------------------
// The algorithm.

DNAModelApply::DNAModelApply(const AlgoContext& c, int argc, char** argv) : Algo(c, argv[0]) {
    model.data.name = name;
    // Taken before option parsing, which reorders argv.
    command_line = quotedCommandLine(*ctx, argc, argv);
    if (!applyOptions().read(*this, argc, argv, kUsage)) return;
    paths.output_path = requireOutput(*this, argc, argv);
    // Inputs are registered so that the output can never replace one.
    if (!paths.model_path.empty()) RunInputs::add(paths.model_path);
    if (!paths.vcf_path.empty()) RunInputs::add(paths.vcf_path);
    // A model is needed in either mode. NonTraversal accepts an empty VCF path and needs no
    // reference; the other modes require both.
    if (!paths.vcf_path.empty()) {
        if (paths.model_path.empty()) throw InvalidArgument(name + ": no model file is provided");
        if (ctx->mode != RunMode::NonTraversal && !ctx->reference)
            throw InvalidArgument(err_msg("%s: Missing reference", name.c_str()));
    } else if (ctx->mode == RunMode::NonTraversal) {
        if (paths.model_path.empty()) throw InvalidArgument(name + ": no model file is provided");
    } else {
        throw InvalidArgument(name + ": no vcf file for analysis");
    }
    // The input's header and the bundle are read here, before the run starts
    // its threads, so that a bad bundle or input ends the run as a set-up
    // error with nothing written.
    if (ctx->mode == RunMode::NonTraversal) {
        // The streamer gets the paths and does its own reading, so header, model and input_cache
        // stay unset in this mode.
        streamer = std::make_unique<Streamer>(paths.vcf_path, paths.output_path, paths.model_path, name,
                                              command_line);
        return;
    }
    input_cache = std::make_unique<VCFCache>(paths.vcf_path.c_str());
    std::vector<char> buffer;
    const VCFCache::Event* first = input_cache->readFirstRecord(header, buffer);
    if (header.samples.empty())
        throw InvalidArgument(name + ": The vcf " + paths.vcf_path + " has no sample");
    // The order matters. loadModel() resets the ploidy to 0 and fills the feature set-up that
    // probePloidy() uses, and addHeaderLines() picks its lines by the gvcf_input flag found there.
    // An input without records keeps ploidy 0.
    loadModel(model, paths.model_path, header, name);
    if (first) model.ploidy = probePloidy(*first, header, model.data, name);
    addHeaderLines(header, model, name, command_line);
}

DNAModelApply::~DNAModelApply() {
    // An output not closed by finish() is abandoned with its writer.
    writer.reset();
    streamer.reset();
}

void DNAModelApply::init() {
    modeMask |= modeBit(RunMode::NonTraversal);
    Algo::init();
    // In Help mode neither a streamer nor a writer may exist, so nothing below can run.
    if (ctx->mode == RunMode::Help) return;
    if (ctx->mode == RunMode::NonTraversal) {
        // Without a thread pool the count falls back to one worker: 8 threads pass 32 to the
        // streamer, no pool passes 4.
        int workers = ctx->coop ? ctx->coop->numThreads() : 0;
        streamer->run(ctx->coop, 4 * (workers > 0 ? workers : 1));
        return;
    }
    GenomeIndex::Param param = VCFWriter::defaultParam();
    writer = std::make_unique<VCFWriter>(name, param);
    writer->open(paths.output_path.c_str());
    // The header already holds the lines added by the constructor, and it is written before any
    // shard result can be appended by merge().
    writer->writeHeader(header);
    part_dir.open(*ctx, paths.output_path);
}

Algo::Engine* DNAModelApply::createEngine(const AlgoContext& c) {
    return new Engine(c, *this);
}

void DNAModelApply::merge(const Shard&, Algo::Result* result) {
    if (result) ModelApplyEngine::append(*writer, result);
}

// Each pointer is reset after closing, so the destructor finds nothing to abandon and a second
// call does nothing.
void DNAModelApply::finish() {
    if (streamer) {
        streamer->close();
        streamer.reset();
    }
    if (writer) {
        writer->close();
        writer.reset();
    }
}

// ---------------------------------------------------------------------------
// Model bundle.

void DNAModelApply::loadModel(Model& model, const std::string& path, const VCFHeader& header,
                              const std::string& name) {
    using nlohmann::json;
    std::string head, payload;
    if (!readModelFile(path, head, payload))
        throw RuntimeError(err_msg("%s: Failed to load model file %s", name.c_str(), path.c_str()));
    json doc;
    try {
        // With exceptions switched off, a syntax error comes back as a discarded value, which is
        // tested below. The catch takes the JSON exceptions that can still be thrown; both ways
        // end in the same kind of message.
        doc = LimitedJson::parse(payload, nullptr, false);
    } catch (const json::exception& e) {
        throw RuntimeError(
            err_msg("%s: The model file %s is corrupted, %s", name.c_str(), path.c_str(), e.what()));
    }
    if (doc.is_discarded())
        throw RuntimeError(err_msg("%s: The model file %s is corrupted, %s", name.c_str(), path.c_str(),
                                   "the document is not JSON"));
    // algo_name and algo_param must be present although this function does not read their values.
    // A document that is not an object gets the same error as one with a missing key.
    for (const char* key : {"model_ID", "algo_name", "algo_param", "SNP_model", "INDEL_model"}) {
        if (!doc.is_object() || !doc.contains(key))
            throw RuntimeError(
                err_msg("%s: The model file %s is invalid, some required parameters are missing",
                        name.c_str(), path.c_str()));
    }
    try {
        model.path = path;
        model.model_id = doc["model_ID"].get<std::string>();
        // An empty ID in the bundle switches the comparison off. Otherwise the VCF header has to
        // carry exactly the same text.
        if (!model.model_id.empty()) {
            size_t at = 0;
            const char* id = header.getLine("QuiravelModelID", at);
            if (!id)
                throw InvalidArgument(name +
                                      ": The Morvelan output VCF does not contain a model ID. Please include "
                                      "the model file when running Morvelan.");
            if (model.model_id != id)
                throw InvalidArgument(name + ": The Model ID does not match. Please check your VCF input.");
        }
        model.snp_model = doc["SNP_model"].get<std::string>();
        model.indel_model = doc["INDEL_model"].get<std::string>();
        // A bundle without its own feature lists gets the built-in ones. The names and their order
        // decide the matrix columns, so they have to be those the booster was trained on.
        std::vector<std::string> snp = doc.contains("SNP_features")
                                           ? doc["SNP_features"].get<std::vector<std::string>>()
                                           : DNAModelData::defaultSnpFeatures();
        std::vector<std::string> indel = doc.contains("INDEL_features")
                                             ? doc["INDEL_features"].get<std::vector<std::string>>()
                                             : DNAModelData::defaultIndelFeatures();
        model.model_version = 0;
        if (doc.contains("model_version")) {
            // The version may be stored as a float, whose fraction is cut: 2.0 gives 2. A bundle
            // without the key counts as version 0.
            const json& v = doc["model_version"];
            model.model_version =
                v.is_number_float() ? static_cast<uint64_t>(v.get<double>()) : v.get<uint64_t>();
        }
        if (model.model_version > DNAModelData::kMaxVersion)
            throw RuntimeError(err_msg("%s: The model file %s version %llu is not supported", name.c_str(),
                                       path.c_str(), static_cast<unsigned long long>(model.model_version)));
        model.model_params.clear();
        if (doc.contains("model_params"))
            for (auto& kv : doc["model_params"].items())
                model.model_params[kv.key()] = kv.value().get<std::string>();
        // Bundles up to this version get the mirror setting from the presence of RPA_0 among the
        // INDEL features; later ones have to state it in model_params. It is set before setup(),
        // which is handed the parameters.
        if (model.model_version <= DNAModelData::kMirrorByRpaVersion &&
            std::find(indel.begin(), indel.end(), "RPA_0") != indel.end())
            model.model_params["mirror"] = "1";
        model.data.setup(model.model_version, model.model_params, snp, indel);
    } catch (const json::exception& e) {
        throw RuntimeError(
            err_msg("%s: The model file %s is corrupted, %s", name.c_str(), path.c_str(), e.what()));
    }
    // Both model texts must load now, before any output exists.
    for (int t = 0; t < 2; ++t) {
        // This is a trial load, and the handle is freed at once because each Predictor loads its
        // own boosters. The column counts come from setup(), so the loop cannot move above it.
        void* h = nullptr;
        loadBoosterOrThrow(t == 0 ? model.snp_model : model.indel_model,
                           (t == 0 ? model.data.snp_columns : model.data.indel_columns).size(), &h, name,
                           path, t == 0 ? "SNP_model" : "INDEL_model");
        BoosterFree(h);
    }
    const char *n, *t, *d;
    model.has_db_info = header.getInfoDef("DB", n, t, d) ? 1 : 0;
    model.ploidy = 0;
    size_t at = 0;
    // Input counts as gVCF when its header has both a NON_REF ALT line and a meta line starting
    // with GVCFBlock. One of the two alone leaves it a plain VCF.
    bool nonRef = header.getItem("ALT", "NON_REF", at) != nullptr;
    bool block = false;
    for (const std::string& m : header.meta)
        if (m.compare(0, 9, "GVCFBlock") == 0) block = true;
    model.gvcf_input = nonRef && block ? 1 : 0;
    model.debug_level = 0;
    model.debug_loci.clear();
    model.debug_names.clear();
    // The value is a comma-separated list of intervals with an optional level after '#'. For
    // example, "chr1:100-200,chr2#2" gives level 2 and two pieces. Without '#' the level is 1, and
    // "#0" turns the marking of records off.
    if (const char* dbg = Env::get("dbgloc")) {
        std::string v = dbg;
        model.debug_level = 1;
        size_t hash = v.find('#');
        if (hash != std::string::npos) {
            model.debug_level = static_cast<int>(strtol(v.c_str() + hash + 1, nullptr, 10));
            v.resize(hash);
        }
        std::vector<std::string> pieces;
        size_t b = 0;
        // The bound includes v.size(), so the last piece is taken even when empty. For "a,b" the
        // starts are 0 and 2, and the next one, 4, ends the loop.
        while (b <= v.size()) {
            size_t e = v.find(',', b);
            if (e == std::string::npos) e = v.size();
            pieces.push_back(v.substr(b, e - b));
            b = e + 1;
        }
        // parse() is given a pointer into a stored string. Reserving keeps the strings from moving
        // while the loop appends; a short string can hold its characters inside the object, so a
        // reallocation would leave such a pointer dangling.
        model.debug_names.reserve(pieces.size());
        for (std::string& p : pieces) {
            model.debug_names.push_back(p);
            std::string& own = model.debug_names.back();
            Interval iv;
            if (!own.empty() && Interval::parse(iv, &own[0])) model.debug_loci.push_back(iv);
        }
    }
}

// Takes the ploidy from the first record's genotype: 0 means that GT is missing, and 1 and 2 are
// accepted. predict() then holds each record it parses to this value.
int DNAModelApply::probePloidy(const VCFCache::Event& record, const VCFHeader& header,
                               const DNAModelData& data, const std::string& name) {
    VariantContext vc;
    parseVariantContext(record, header, vc);
    DNAModelData::Record r;
    data.extractFeatures(vc, header, r);
    if (r.ploidy == 0) throw InvalidArgument(name + ": missing GT annotation");
    if (r.ploidy > 2) throw InvalidArgument(name + ": unsupported ploidy " + std::to_string(r.ploidy));
    return r.ploidy;
}

void DNAModelApply::addHeaderLines(VCFHeader& header, const Model& model, const std::string& name,
                                   const std::string& commandLine) {
    // The lines declared here match what writeVcf() adds: ML per genotype for gVCF input, the
    // MLrejected filter and ML_PROB otherwise. A new output field needs its header line in the
    // same branch.
    if (model.gvcf_input) {
        header.addFormat("ML", "G", "Float", "\"Machine learned genotype probabilities\"");
    } else {
        header.addItem("FILTER", "MLrejected", "Description", "\"Rejected by machine learning model\"",
                       nullptr);
        header.addInfo("ML_PROB", "1", "Float", "\"Machine learning reject probability\"");
    }
    if (!commandLine.empty()) addCommandLineHeader(header, name, commandLine);
}

// ---------------------------------------------------------------------------
// Prediction.

DNAModelApply::Predictor::Predictor(const std::string& n, const VCFHeader& h, const Model& m)
    : name(n), header(h), model(m) {
    loadBoosterOrThrow(model.snp_model, model.data.snp_columns.size(), &snp_booster, name, model.path,
                       "SNP_model");
    // A constructor that throws does not get its destructor run, so the SNP booster is freed by
    // hand when the INDEL one fails to load.
    try {
        loadBoosterOrThrow(model.indel_model, model.data.indel_columns.size(), &indel_booster, name,
                           model.path, "INDEL_model");
    } catch (...) {
        BoosterFree(snp_booster);
        throw;
    }
}

DNAModelApply::Predictor::~Predictor() {
    BoosterFree(snp_booster);
    BoosterFree(indel_booster);
}

void DNAModelApply::Predictor::predict(const char* contig, Locus start, Locus end,
                                       const std::vector<const VCFCache::Event*>& records,
                                       std::vector<Prediction>& results) {
    static Timer* collectTimer = Timer::get("collect_data");
    static Timer* encodeTimer = Timer::get("encode_data");
    static Timer* predictTimer = Timer::get("predict");
    const DNAModelData& data = model.data;
    std::vector<DNAModelData::Record> feats;
    feats.reserve(records.size());
    results.reserve(records.size());
    {
        ScopedTimer st(collectTimer);
        VariantContext vc;
        for (size_t i = 0; i < records.size(); ++i) {
            const VCFCache::Event& e = *records[i];
            // Records more than 1,000 bases before the window are skipped. With start 5000,
            // position 3999 is dropped and 4000 is kept. Adding to pos instead of subtracting from
            // start avoids unsigned wrap-around near the start of a contig.
            if (static_cast<uint32_t>(e.pos) + 1000u < start) continue;
            parseVariantContext(e, header, vc);
            DNAModelData::Record r;
            data.extractFeatures(vc, header, r);
            if (r.ploidy != model.ploidy)
                throw RuntimeError(
                    err_msg("%s: Inconsistent ploidy at %s", name.c_str(), locus(e.chrom(), e.pos).c_str()));
            const Locus pos = static_cast<Locus>(e.pos);
            // Just the records that start in the half-open window get a prediction. The others are
            // collected as neighbours, so a record in the margin of two windows is not written
            // twice.
            if (start <= pos && pos < end) {
                Prediction p;
                p.record = static_cast<int32_t>(i);
                // For now alleles holds the index the record will have in feats, which is why it
                // is set before the push below. The value -1 marks a record without features; the
                // encoding step replaces an index with the packed allele pair.
                p.alleles = r.type == -1 ? -1 : static_cast<int32_t>(feats.size());
                p.flags = r.non_ref ? 1 : 0;
                if (model.debug_level > 0) {
                    for (const Interval& iv : model.debug_loci) {
                        // A name of "*" matches every record. Otherwise the contig must be equal
                        // and the half-open ranges must overlap. The sign bit of flags then turns
                        // on the debug printing for this record.
                        if (strcmp(iv.name, "*") == 0 ||
                            (strcmp(iv.name, contig) == 0 && iv.start < static_cast<uint32_t>(e.end) &&
                             static_cast<uint32_t>(e.pos) < iv.end)) {
                            p.flags |= INT32_MIN;
                            break;
                        }
                    }
                }
                results.push_back(p);
            }
            if (r.type != -1) feats.push_back(std::move(r));
        }
    }
    // These steps work on the whole list, so they wait until all neighbours are collected, and
    // they run before any row is encoded.
    data.setDbPresent(feats, model.has_db_info);
    data.computeNeighborFeatures(feats);
    // mat[t] holds rows one after another, and rows[t][i] is the index in results of matrix row i.
    // Index 0 is for SNPs and 1 for the other types.
    std::vector<double> mat[2];
    std::vector<int> rows[2];
    {
        ScopedTimer st(encodeTimer);
        double full[DNAModelData::kFeatureCount];
        for (size_t k = 0; k < results.size(); ++k) {
            Prediction& p = results[k];
            if (p.alleles == -1) continue;
            DNAModelData::Record& r = feats[p.alleles];
            // The copy is taken before completeRecord() changes r, so the mirrored pass starts
            // from the same state as the first.
            DNAModelData::Record m = r;
            // a1 goes into the upper 16 bits and a2 into the lower: 1 and 2 give 65538. Both have
            // to fit their halves, since writeVcf() unpacks them the same way.
            p.alleles = (r.a1 << 16) | r.a2;
            for (int pass = 0; pass < 2; ++pass) {
                DNAModelData::Record& x = pass == 0 ? r : m;
                // When the record cannot be mirrored it adds one row instead of two.
                if (pass == 1 && !data.mirrorRecord(m)) break;
                data.completeRecord(x);
                data.fullFeatures(x, full);
                const int t = x.type == 0 ? 0 : 1;
                const std::vector<DNAModelData::Column>& cols =
                    t == 0 ? data.snp_columns : data.indel_columns;
                // Picks the model's features out of the full vector in the model's own column
                // order.
                for (const DNAModelData::Column& c : cols) mat[t].push_back(full[c.index]);
                // A mirrored record enters k a second time, after its first row. accumulate()
                // tells the two apart by this order.
                rows[t].push_back(static_cast<int>(k));
                if (p.flags & INT32_MIN) {
                    std::string text = std::to_string(x.label);
                    for (const DNAModelData::Column& c : cols) {
                        char buf[64];
                        snprintf(buf, sizeof buf, "%g", full[c.index]);
                        text += "," + c.name + "=" + buf;
                    }
                    fprintf(stderr, "Event %d/%d %s:%d %d/%d %s\n", p.record, pass, contig, x.pos + 1, x.a1,
                            x.a2, text.c_str());
                }
            }
        }
    }
    ScopedTimer st(predictTimer);
    for (int t = 0; t < 2; ++t) {
        if (rows[t].empty()) continue;
        const std::vector<DNAModelData::Column>& cols = t == 0 ? data.snp_columns : data.indel_columns;
        std::vector<double> out(kGenotypeClasses * rows[t].size(), 0.0);
        int64_t len = 0;
        // Each row must give four values, so 3 rows need a length of 12; another length is treated
        // as a failure. The window in the message is 1-based and inclusive: start 0 and end 1000
        // print as 1-1000.
        if (BoosterPredictForMat(t == 0 ? snp_booster : indel_booster, mat[t].data(), BOOSTER_DTYPE_FLOAT64,
                                 static_cast<int32_t>(rows[t].size()), static_cast<int32_t>(cols.size()), 1,
                                 BOOSTER_PREDICT_NORMAL, 0, -1, "num_threads=1", &len, out.data()) != 0 ||
            len != static_cast<int64_t>(out.size()))
            throw RuntimeError(err_msg("%s: Prediction failed in %s:%u-%u: %s", name.c_str(), contig,
                                       start + 1, end, BoosterGetLastError()));
        for (size_t k = 0; k < rows[t].size(); ++k) {
            Prediction& p = results[rows[t][k]];
            if (p.flags & INT32_MIN)
                fprintf(stderr, "Pred %d/%d %f,%f,%f,%f\n", p.record, p.count, out[4 * k], out[4 * k + 1],
                        out[4 * k + 2], out[4 * k + 3]);
        }
        accumulate(out, rows[t], results);
    }
}

void DNAModelApply::Predictor::accumulate(const std::vector<double>& out, const std::vector<int>& rows,
                                          std::vector<Prediction>& results) {
    for (size_t k = 0; k < rows.size(); ++k) {
        const double* q = &out[4 * k];
        Prediction& p = results[rows[k]];
        if (p.count == 0) {
            // The classes 0/0, 0/1, 1/1 and 1/2 go to slots 0, 1, 2 and 4 of kSlots. For q = {0.1,
            // 0.2, 0.1, 0.6} the best slot is 4, genotype a1/a2.
            const double v[6] = {q[0], q[1], q[2], 0, q[3], 0};
            std::copy(v, v + 6, p.probabilities);
            p.best = static_cast<int16_t>(firstMax(v, 6));
        } else {
            // In the mirrored row the two alleles trade places: its 0/1 and 1/1 count as 0/2 and
            // 2/2 (slots 3 and 5), while 1/2 stays in slot 4.
            const double c[6] = {q[0], 0, 0, q[1], q[3], q[2]};
            const int b = firstMax(c, 6);
            if (b != 0) {
                // The mirrored row takes over when the first one chose reference or gave it a
                // higher probability, say 0.3 against 0.1. One row is kept whole; the two are not
                // averaged.
                if (p.best == 0 || p.probabilities[0] > q[0]) {
                    std::copy(c, c + 6, p.probabilities);
                    p.best = static_cast<int16_t>(b);
                }
            } else if (p.best == 0) {
                // Both rows chose reference, so the result becomes a certain 0/0. If the first row
                // had chosen a variant, its values stay.
                const double one[6] = {1.0, 0, 0, 0, 0, 0};
                std::copy(one, one + 6, p.probabilities);
            }
        }
        ++p.count;
    }
}

void DNAModelApply::Predictor::writeVcf(VCFWriter& out, const std::vector<const VCFCache::Event*>& records,
                                        const std::vector<Prediction>& results) const {
    if (results.empty()) return;
    static Timer* writeTimer = Timer::get("write_vcf");
    ScopedTimer st(writeTimer);
    const std::string& s = firstSample(header);
    const int ploidy = model.ploidy;
    VariantContext vc;
    for (const Prediction& p : results) {
        parseVariantContext(*records[p.record], header, vc);
        const int n = static_cast<int>(vc.alts.size()) + 1;
        // A record without features still has -1 here, which unpacks to -1 and 65535. Those values
        // go unused, because its count is 0 and best stays -1 below.
        const int a1 = p.alleles >> 16, a2 = p.alleles & 0xFFFF;
        const int map[3] = {0, a1, a2};
        auto setGt = [&](const std::string& gt) {
            // Adding a value appends to the list, so the old genotype has to be erased first.
            vc.eraseFormat(s, "GT");
            vc.addFormat(s, "GT", "%s", gt.c_str());
        };
        auto rewrite = [&](int b) {
            if (ploidy == 2) {
                // Goes from the slot pair to allele numbers: b = 4 with alleles 1 and 2 writes
                // 1/2. An allele number of n or more is not in the record, and the genotype is
                // then left as it was.
                const int g1 = map[kSlots[b][0]], g2 = map[kSlots[b][1]];
                if (g1 < n && g2 < n) setGt(std::to_string(g1) + "/" + std::to_string(g2));
            } else if (b < 3) {
                // A haploid genotype index of 3 or more has no allele.
                if (map[b] < n) setGt(std::to_string(map[b]));
            }
        };
        if (model.gvcf_input) {
            if (p.count > 0) {
                // One value per possible genotype: 3 alleles give 6 when diploid and 3 when
                // haploid. Genotypes that use alleles other than a1 and a2 stay 0.
                const int g = ploidy == 1 ? n : n * (n + 1) / 2;
                std::vector<double> ml(g, 0.0);
                auto set = [&](long i, double v) {
                    // Drops values for an allele the record does not have: with n = 2 and a2 = 2,
                    // genotype 0/2 has index 3 and the list holds 3 entries.
                    if (i >= 0 && i < g) ml[i] = v;
                };
                // The VCF genotype order, valid for j <= k: 1/2 has index 2 * 3 / 2 + 1 = 4.
                auto gi = [](long j, long k) { return k * (k + 1) / 2 + j; };
                if (ploidy == 2) {
                    set(0, p.probabilities[0]);
                    set(gi(0, a1), p.probabilities[1]);
                    set(gi(a1, a1), p.probabilities[2]);
                    set(gi(0, a2), p.probabilities[3]);
                    set(gi(a1, a2), p.probabilities[4]);
                    set(gi(a2, a2), p.probabilities[5]);
                } else {
                    set(0, p.probabilities[0]);
                    set(a1, p.probabilities[1]);
                    set(a2, p.probabilities[2]);
                }
                vc.eraseFormat(s, "ML");
                // Rounds to three decimals before printing, so 0.12345 becomes 0.123.
                for (double v : ml) vc.addFormat(s, "ML", "%.3g", std::round(v * 1000) * 0.001);
                // gVCF records are not filtered: a rejected one becomes homozygous reference, as
                // does one where neither allele is in the record.
                if ((a1 == n && a2 == n) || p.best == 0)
                    setGt(ploidy == 1 ? "0" : "0/0");
                else
                    rewrite(p.best);
            }
        } else {
            // A record that was not scored keeps these defaults: it gets ML_PROB 0, no filter and
            // its old genotype.
            double prob = 0;
            int best = -1;
            if (p.count > 0) {
                prob = p.probabilities[0];
                best = p.best;
            }
            std::string gt;
            const ValueList& gv = vc.getFormat(s, "GT");
            for (size_t i = 0; i < gv.size(); ++i) gt += (i ? "," : "") + gv[i];
            // A 1/2 call scored by one row can be rejected but keeps its genotype; scored by two
            // rows, it can also be given a new one. Another call scored by two rows gets neither a
            // filter nor a new genotype, but its ML_PROB is still written.
            if (gt == "1/2") {
                if (p.count == 1 && best > 0) best = -1;
            } else if (p.count == 2) {
                best = -1;
            }
            if (best == 0) vc.filters.insert("MLrejected");
            // Removes a value the input may already carry, so that the new one stands alone.
            vc.info.erase("ML_PROB");
            vc.addInfo("ML_PROB", prob);
            if (best > 0) rewrite(best);
        }
        // The guard stays in scope until the end of the iteration, so the record is written while
        // it is alive.
        VCFWriter::RecordGuard g(out, static_cast<uint32_t>(vc.pos), vc.end);
        vc.write(out.output(), header.samples);
    }
}

} // namespace quiravel
