#include "algo/vcall/MorvelanHP.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoOptionTable.h"
#include "algo/ModelFile.h"
#include "algo/OptionParser.h"
#include "algo/vcall/GenotypeIndex.h"
#include "base/Exception.h"
#include "base/ExitCleanup.h"
#include "base/LogMath.h"
#include "readdata/filter/ReadFlagMask.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/OutputFile.h"
#include "readdata/io/RunInputs.h"

namespace quiravel {

namespace {

constexpr const char* kMorvelanHPName = "MorvelanHP";

TemplateAlgoBuilder<MorvelanHP> morvelanHPBuilder(kMorvelanHPName, kMorvelanHPName);

MorvelanHP& hp(Algo& a) {
    return static_cast<MorvelanHP&>(a);
}

constexpr double kFinite = std::numeric_limits<double>::max();
constexpr double kSmallest = std::numeric_limits<double>::min();

template <int32_t MorvelanHP::Options::*F>
void setInt(Algo& a, const OptionValue& v) {
    hp(a).options.*F = static_cast<int32_t>(v.integer);
}

template <double MorvelanHP::Options::*F>
void setReal(Algo& a, const OptionValue& v) {
    hp(a).options.*F = v.real;
}

void setModelFile(Algo& a, const OptionValue& v) {
    hp(a).readModelFile(v.text);
}

AlgoOptionRow hidden(AlgoOptionRow row) {
    row.spec.help = nullptr;
    return row;
}

const AlgoOptionTable& hpTable() {
    using V = VariantCallAlgo;
    static const AlgoOptionTable table(
        {
            V::callerOption("annotation"),
            V::callerOption("dbsnp"),
            V::callerOption("call_conf"),
            V::callerOption("emit_conf"),
            hidden(V::callerOption("emit_mode")),
            hidden(V::callerOption("genotype_model")),
            // A homozygous genotype's bonus and the fallback's copy error
            // rate: any NaN or infinity would end every read's say.
            {{"beta", 1, 0, nullptr},
             ValueKind::Real,
             -kFinite,
             kFinite,
             setReal<&MorvelanHP::Options::beta>},
            {{"lambda", 1, 0, nullptr},
             ValueKind::Real,
             kSmallest,
             kFinite,
             setReal<&MorvelanHP::Options::lambda>},
            // Longer units do not fit a repeat key.
            {{"max_repeat_unit_size", 1, 0, "Maximum repeat unit size (default: 2)"},
             ValueKind::Int,
             1,
             kMaxRepeatKeyUnit,
             setInt<&MorvelanHP::Options::maxUnit>},
            {{"min_repeat_count", 1, 0, "Minimum repeat count (default: 4)"},
             ValueKind::Int,
             3,
             kAnyIntMax,
             setInt<&MorvelanHP::Options::minCount>},
            {{"max_repeat_count", 1, 0, "Maximum repeat count (default: 100)"},
             ValueKind::Int,
             3,
             kAnyIntMax,
             setInt<&MorvelanHP::Options::maxCount>},
            {{"min_map_qual", 1, 0, nullptr},
             ValueKind::Int,
             0,
             255,
             setInt<&MorvelanHP::Options::minMapQual>},
            {{"pcr_indel_model", 1, 0, nullptr}, ValueKind::ReadPath, 0, 0, setModelFile},
            V::callerOption("ploidy"),
            {{"read_flag_mask", 1, 0, nullptr},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 MorvelanHP::Options& o = hp(a).options;
                 o.readFlagMask = static_cast<uint32_t>(parseReadFlagMask(
                     static_cast<int>(o.readFlagMask), v.text, static_cast<int>(MorvelanHP::kFixedFlagBits)));
             }},
            V::callerOption("indel_heterozygosity"),
            V::callerOption("snp_heterozygosity"),
            {{"known_sites", 1, 'k', nullptr},
             ValueKind::ReadPath,
             0,
             0,
             [](Algo& a, const OptionValue& v) { hp(a).knownPaths.push_back(v.text); },
             kVcfIndexSuffixes},
            {{"model_param", 1, 0, nullptr}, ValueKind::ReadPath, 0, 0, storeValue<&MorvelanHP::paramPath>},
            {{"repeat_model", 1, 0, nullptr}, ValueKind::ReadPath, 0, 0, setModelFile},
            {{"repeat_stat", 1, 0, nullptr}, ValueKind::PlainText, 0, 0, storeValue<&MorvelanHP::statPath>},
        },
        VariantCallAlgo::kCallerNumbers);
    return table;
}

constexpr const char* kUsage = "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                               "         --algo %s [algo_options] output.vcf[.gz]\n"
                               "  driver --algo %s --model_param param.json --repeat_model model.txt "
                               "output.bundle\n\n";

bool isBlank(const std::string& text) {
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// One line of the repeat-model file: unit, n, two qualities, a tab, then
// "c:v" entries joined by ','. False when the line is not a model line.
bool readModelLine(const std::string& line, RepeatModelTable& table, std::map<RepeatKey, int>& largest) {
    char unit[64];
    unsigned n = 0, ins = 0, del = 0;
    int after = 0;
    if (sscanf(line.c_str(), "%63s%u%u%u%n", unit, &n, &ins, &del, &after) != 4) return false;
    if (line[static_cast<size_t>(after)] != '\t') return false;
    const RepeatKey key = makeRepeatKey(unit, static_cast<int>(std::min(n, 256u)));
    if (key == 0) return false;
    std::vector<double>& v = table[key];
    if (v.empty()) v.assign(3 * static_cast<size_t>(n), 0.0);
    int& top = largest[repeatKeyUnitPart(key)];
    top = std::max(top, static_cast<int>(n));
    const char* p = line.c_str() + after + 1;
    while (*p) {
        char* end = nullptr;
        const long c = strtol(p, &end, 0);
        if (end == p || *end != ':') break;
        p = end + 1;
        const double value = strtod(p, &end);
        if (end == p || (*end != ',' && *end != 0)) break;
        if (c >= 0 && static_cast<size_t>(c) < v.size()) v[static_cast<size_t>(c)] = -0.1 * value;
        p = *end ? end + 1 : end;
    }
    return true;
}

// Records of unit, n, copy change and quality.
bool readThreeNumberText(const std::string& text, RepeatModelTable& table,
                         std::map<RepeatKey, int>& largest) {
    std::istringstream in(text);
    std::string unit;
    long n = 0, delta = 0;
    double value = 0;
    bool any = false;
    while (in >> unit >> n >> delta >> value) {
        any = true;
        const RepeatKey key = makeRepeatKey(unit, static_cast<int>(std::max(0L, std::min(n, 256L))));
        if (key == 0) continue;
        std::vector<double>& v = table[key];
        if (v.empty()) v.assign(3 * static_cast<size_t>(n), 0.0);
        if (n + delta >= 0 && static_cast<size_t>(n + delta) < v.size())
            v[static_cast<size_t>(n + delta)] = -0.1 * value;
        int& top = largest[repeatKeyUnitPart(key)];
        top = std::max(top, static_cast<int>(n));
    }
    return any;
}

// The side of a vector from n outward in direction `dir` (-1 below, +1
// up); index n counts as known.
void fillSide(std::vector<double>& v, int n, int dir) {
    const int S = static_cast<int>(v.size());
    auto at = [&v](int i) -> double& { return v[static_cast<size_t>(i)]; };
    int known = n;
    for (int i = n + dir; i >= 0 && i < S; i += dir) {
        if (at(i) == 0.0) continue;
        const int gap = (i - known) * dir;
        for (int j = 1; j < gap; ++j) at(known + dir * j) = at(known) + (at(i) - at(known)) * j / gap;
        known = i;
    }
    // Beyond the outermost known value the values fall by the step just
    // inside it (at n: the first value of the other side), whatever that
    // step's direction: a tail never climbs toward certainty.
    const int inner = known - dir;
    if (known + dir < 0 || known + dir >= S || inner < 0 || inner >= S) return;
    const double step = std::fabs(at(known) - at(inner));
    for (int i = known + dir, j = 1; i >= 0 && i < S; i += dir, ++j) at(i) = at(known) - j * step;
}

} // namespace

void fillRepeatModelGaps(std::vector<double>& v, int n) {
    if (n < 0 || static_cast<size_t>(n) >= v.size()) return;
    fillSide(v, n, -1);
    fillSide(v, n, +1);
}

bool readRepeatModelTable(const std::string& text, RepeatModelTable& table) {
    table.clear();
    if (isBlank(text)) return true;
    std::map<RepeatKey, int> largest; // unit part -> largest copy count
    bool any = false;
    if (text.find(':') != std::string::npos) {
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line))
            if (readModelLine(line, table, largest)) any = true;
    } else {
        any = readThreeNumberText(text, table, largest);
    }
    if (!any) return false;
    for (const auto& u : largest) {
        const int J = u.second;
        const auto from = table.find(u.first | static_cast<RepeatKey>(J));
        if (J >= 50 || from == table.end()) continue;
        const std::vector<double> base = from->second;
        for (int M = J + 1; M <= 50; ++M) {
            std::vector<double>& v = table[u.first | static_cast<RepeatKey>(M)];
            v.assign(3 * static_cast<size_t>(M), 0.0);
            for (size_t c = 0; c < base.size(); ++c) v[c + static_cast<size_t>(M - J)] = base[c];
        }
    }
    for (auto& e : table) fillRepeatModelGaps(e.second, repeatKeyCopies(e.first));
    return true;
}

double repeatPoissonLog10(int copies, int observed, double lambda, int qual) {
    const double mu = copies * lambda;
    const int d = std::abs(observed - copies);
    const int q = std::max(0, std::min(qual, 127));
    const double e = std::pow(10.0, -q / 10.0);
    double lnp;
    if (mu > 0)
        lnp = -mu + d * std::log(mu) - std::lgamma(d + 1.0);
    else
        lnp = d == 0 ? 0.0 : -std::numeric_limits<double>::infinity();
    // A weight of zero drops its term even where the log is -infinity.
    double sum = 0;
    if (e < 1) sum += (1 - e) * lnp;
    if (e > 0) {
        const double rest = lnp < 0 ? std::log1p(-std::exp(lnp)) : -std::numeric_limits<double>::infinity();
        sum += e * rest;
    }
    return sum / std::log(10.0);
}

std::vector<double> repeatGenotypeLikelihoods(const std::vector<const double*>& rows, size_t alleles,
                                              int ploidy, double beta) {
    std::vector<double> out;
    GenotypeIndex g(alleles, ploidy);
    const double lp = std::log10(static_cast<double>(ploidy));
    std::vector<double> terms;
    do {
        bool homozygous = false;
        for (int c : g.counts) homozygous = homozygous || c == ploidy;
        double gl = homozygous ? beta : 0.0;
        for (const double* row : rows) {
            terms.clear();
            for (size_t k = 0; k < alleles; ++k)
                if (g.counts[k] > 0) terms.push_back(std::log10(static_cast<double>(g.counts[k])) + row[k]);
            gl += log10SumLog10(terms) - lp;
        }
        out.push_back(gl);
    } while (g.next());
    double best = -std::numeric_limits<double>::infinity();
    for (double v : out) best = std::max(best, v);
    for (double& v : out) v = static_cast<double>(std::lround((v - best) * -10)) * -0.1;
    return out;
}

MorvelanHP::MorvelanHP(const AlgoContext& ctx, int argc, char** argv)
    : VariantCallAlgo(ctx, argc > 0 ? argv[0] : kMorvelanHPName) {
    setCommandLine(argc, argv);
    // These name files: a bundle may not point the run at others.
    bundleRefusedOptions = {"repeat_model", "pcr_indel_model", "known_sites"};
    loadModel(argc, argv);
    OptionParser parser;
    hpTable().addTo(parser);
    if (ctx.mode == RunMode::Help) {
        modeMask |= modeBit(RunMode::Help);
        fprintf(stderr, kUsage, name.c_str(), name.c_str(), name.c_str());
        parser.printHelp(stderr, "Options for %s:\n", name.c_str());
        return;
    }
    hpTable().parse(*this, parser, argc, argv);
    if (ploidyOption) options.ploidy = ploidyOption;
    const char* n = name.c_str();
    const int words = argc - optind;
    if (words < 1) throw InvalidArgument(name + ": missing output file");
    if (words > 1) throw InvalidArgument(name + ": extra argument after output");
    output = argv[optind];

    if (!paramPath.empty()) {
        if (ctx.mode != RunMode::NonTraversal) throw InvalidArgument(name + ": invalid --model_param usage");
        if (isBlank(modelText)) throw InvalidArgument(name + ": missing model data");
        RunInputs::add(paramPath);
        if (output == paramPath) throw InvalidArgument(name + ": the output is the parameter file " + output);
        // The parameter file is checked now: a bad one is an option error.
        packedParams(paramPath);
        const std::string param = paramPath, out = output;
        runAction = [this, param, out]() { loadModelParams(param, out); };
        return;
    }
    if (options.maxCount < options.minCount)
        throw InvalidArgument(err_msg("%s: max_repeat_count smaller than min_repeat_count (%u < %u)", n,
                                      static_cast<unsigned>(options.maxCount),
                                      static_cast<unsigned>(options.minCount)));
    if (!ctx.reference && ctx.reads) throw InvalidArgument(err_msg("%s: Missing reference", n));
    if (!ctx.reference) throw InvalidArgument(err_msg("%s: Missing reference and bam input", n));
    if (!ctx.reads) throw InvalidArgument(err_msg("%s: Missing bam input", n));
    if (!statPath.empty() && statPath == output)
        throw InvalidArgument(name + ": the repeat_stat file and the output are the same file " + output);
    ploidy_hint = options.ploidy;
    removeInfoAnnotation("MQ0");
    if (!annotationOption.empty()) parseAnnotations(annotationOption);
    known_.open(ctx, name, knownPaths);
    if (!readRepeatModelTable(modelText, table))
        throw InvalidArgument(name + ": failed to parse model data: no repeat-model line");
    // Made now: a place it cannot be written ends the run before any read
    // is taken; it appears only when complete.
    if (!statPath.empty()) openStatOutput();
    modeMask |= modeBit(RunMode::ShardedTraversal);
}

MorvelanHP::~MorvelanHP() {
    if (statFile_) fclose(statFile_);
}

void MorvelanHP::readModelFile(const std::string& path) {
    modelText.clear();
    std::unique_ptr<IOHandle> h = IOHandle::open(path.c_str(), "r");
    if (!h) throw InvalidArgument(name + ": failed to open model file " + path + ": " + strerror(errno));
    RunInputs::add(path);
    const int64_t size = h->size();
    if (size > 0) modelText.reserve(static_cast<size_t>(size));
    char buf[4096];
    for (;;) {
        const ssize_t got = h->read(buf, sizeof buf);
        if (got < 0)
            throw InvalidArgument(name + ": failed to load model file " + path + ": " + h->strerror());
        if (got == 0) break;
        modelText.append(buf, static_cast<size_t>(got));
    }
}

bool MorvelanHP::loadModelData(const std::string& json) {
    const nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return false;
    const auto it = doc.find("repeat_model");
    if (it == doc.end()) return false;
    if (!it->is_string())
        throw InvalidArgument(name + ": type must be string, but is " + std::string(it->type_name()));
    modelText = it->get<std::string>();
    return true;
}

std::string MorvelanHP::packedParams(const std::string& param) const {
    std::ifstream in(param);
    if (!in) throw InvalidArgument(name + ": failed to open param file " + param + ": " + strerror(errno));
    // A parameter file holds its object on its first line.
    std::string line;
    std::getline(in, line);
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(line);
    } catch (const nlohmann::json::exception& e) {
        throw InvalidArgument(name + ": failed to parse param file " + param + ": " + e.what());
    }
    if (doc.is_null()) doc = nlohmann::json::object();
    if (!doc.is_object())
        throw InvalidArgument(name + ": failed to parse param file " + param + ": not an object");
    // A bundle that names another algorithm (or none) would be refused only
    // when read back.
    const auto algoName = doc.find("algo_name");
    if (algoName == doc.end() || !algoName->is_string() || algoName->get<std::string>() != name)
        throw InvalidArgument(name + ": param file " + param + " does not name the algorithm " + name);
    doc["repeat_model"] = modelText;
    return doc.dump();
}

void MorvelanHP::loadModelParams(const std::string& param, const std::string& out) {
    const std::string json = packedParams(param);
    char header[256];
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    strftime(header, sizeof header, "##Created on %F by Quiravel Inc\n", &local);
    if (!writeModelFile(out, header, json))
        throw RuntimeError(name + ": failed to save to model file " + out);
}

void MorvelanHP::openStatOutput() {
    statOut_ = OutputFile::open(statPath);
    if (statOut_) statFile_ = fopen(statOut_->workingPath().c_str(), "w");
    if (!statFile_) {
        const int err = errno ? errno : EIO;
        statOut_.reset();
        throw InvalidArgument(name + ": failed to create output file " + statPath + ": " + strerror(err));
    }
}

void MorvelanHP::merge(const Shard& shard, Algo::Result* result) {
    auto* r = dynamic_cast<VariantCallAlgo::Result*>(result);
    if (statFile_ && r && !r->path.empty()) {
        const std::string part = r->path + ".stat";
        FILE* in = fopen(part.c_str(), "r");
        if (!in) throw InvalidArgument(name + ": failed to open tmp file " + part + ": " + strerror(errno));
        char buf[1024];
        size_t got;
        bool failed = false;
        while ((got = fread(buf, 1, sizeof buf, in)) > 0)
            if (fwrite(buf, 1, got, statFile_) != got) failed = true;
        failed = failed || ferror(in);
        fclose(in);
        unlink(part.c_str());
        ExitCleanup::watchFile(part, false);
        if (failed) throw RuntimeError(name + ": failed to write to " + statPath + ": " + strerror(errno));
    }
    VariantCallAlgo::merge(shard, result);
}

void MorvelanHP::finish() {
    int err = 0;
    if (statFile_) {
        if (fflush(statFile_) != 0) err = errno ? errno : EIO;
        if (fclose(statFile_) != 0 && !err) err = errno ? errno : EIO;
        statFile_ = nullptr;
        if (err) {
            statOut_->abandon();
            throw RuntimeError(name + ": Failed to close file " + statPath + ": " + strerror(err));
        }
    }
    VariantCallAlgo::finish();
    if (statOut_) statOut_->publish();
}

} // namespace quiravel
