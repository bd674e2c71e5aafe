#include "algo/vcall/MorvelanHP.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoOptionTable.h"
#include "algo/ModelFile.h"
#include "algo/vcall/GenotypeIndex.h"
#include "base/Exception.h"
#include "base/ExitCleanup.h"
#include "base/FieldNumbers.h"
#include "base/LogMath.h"
#include "base/StreamText.h"
#include "external/json/LimitedJson.h"
#include "readdata/filter/ReadFlagMask.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/OutputFile.h"
#include "readdata/io/RunInputs.h"
#include "readdata/io/TextTableFile.h"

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
            AlgoOptionRow{{"known_sites", 1, 'k', nullptr},
                          ValueKind::ReadPath,
                          0,
                          0,
                          [](Algo& a, const OptionValue& v) { hp(a).knownPaths.push_back(v.text); },
                          kVcfIndexSuffixes}
                .listOfFiles(),
            // Listed only: the bundle is read, and its word taken out, before
            // the table parses the rest.
            {{"model", 1, 0, "Model bundle (made with --model_param): its repeat model\nand options"},
             ValueKind::PlainText,
             0,
             0,
             [](Algo&, const OptionValue&) {}},
            {{"model_param", 1, 0,
              "Bundle mode (no inputs): the parameter file (JSON) of the bundle\nthat the output becomes"},
             ValueKind::ReadPath,
             0,
             0,
             storeValue<&MorvelanHP::paramPath>},
            {{"repeat_model", 1, 0, "Repeat model file of RepeatModel"},
             ValueKind::ReadPath,
             0,
             0,
             setModelFile},
            {{"repeat_stat", 1, 0, "Output file of the read lengths of every evaluated repeat"},
             ValueKind::PlainText,
             0,
             0,
             storeValue<&MorvelanHP::statPath>},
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

// Where a model line went wrong: "SOURCE line N: what".
[[noreturn]] void badModelLine(const std::string& source, int lineNo, const std::string& what) {
    throw InvalidArgument(source + " line " + std::to_string(lineNo) + ": " + what + "\n");
}

// The key of a unit and copy count read from a model line.
RepeatKey modelKey(const std::string& unit, const std::string& count, const std::string& source, int lineNo) {
    int64_t n = 0;
    if (!readIntegerField(count, 1, kMaxRepeatKeyCopies, n))
        badModelLine(source, lineNo, "the copy count " + count + " is not a whole number in 1..255");
    const RepeatKey key = makeRepeatKey(unit, static_cast<int>(n));
    if (key == 0)
        badModelLine(source, lineNo, "the unit " + unit + " is not 1 to 10 of the letters A, C, G, T");
    return key;
}

// A Phred-scaled frequency of the model: a finite number of 0 or more.
double modelPhred(const char* text, size_t length, const std::string& source, int lineNo) {
    double v = 0;
    if (!readRealField(text, length, v) || v < 0)
        badModelLine(source, lineNo,
                     "the value " + std::string(text, length) + " is not a number of 0 or more");
    return v;
}

// Counts and qualities as RepeatModel writes them: decimal digits, no sign.
bool plainDigits(const char* text, size_t length) {
    if (length == 0) return false;
    for (size_t i = 0; i < length; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}
bool plainDigits(const std::string& text) {
    return plainDigits(text.data(), text.size());
}

// RepeatModel's frequencies are -10 log10 of a share of at least 10 reads
// among fewer than 2^64, so they stay below 183; a larger one was never
// written by it.
constexpr double kMaxModelPhred = 200;

// What one line of the repeat-model file says, kept to compare the other
// lines of its class with.
struct ClassLine {
    std::string unit;
    int lineNo = 0;
    int64_t insQual = 0, delQual = 0;
    std::vector<std::pair<int64_t, double>> entries;
    bool sameModel(const ClassLine& o) const {
        return insQual == o.insQual && delQual == o.delQual && entries == o.entries;
    }
};

// The class of each unit at each copy count, by canonical unit: its first
// line. RepeatModel writes every member of a class with the same numbers.
using ClassLines = std::map<std::pair<std::string, int>, ClassLine>;

// One line of the repeat-model file: unit, n, two qualities, then "c:v"
// entries joined by ','.
void readModelLine(const std::string& line, const std::string& source, int lineNo, RepeatModelTable& table,
                   std::map<RepeatKey, int>& largest, ClassLines& classes) {
    const std::vector<std::string> f = TextTableFile::fields(line, '\t');
    if (f.size() != 5)
        badModelLine(source, lineNo,
                     std::to_string(f.size()) + " fields where a model line has 5 (unit, copies, two "
                                                "qualities, entries)");
    if (!plainDigits(f[1]))
        badModelLine(source, lineNo, "the copy count " + f[1] + " is not a whole number in 1..255");
    const RepeatKey key = modelKey(f[0], f[1], source, lineNo);
    ClassLine here;
    here.unit = f[0];
    here.lineNo = lineNo;
    for (int i : {2, 3}) {
        const std::string& q = f[static_cast<size_t>(i)];
        int64_t& into = i == 2 ? here.insQual : here.delQual;
        if (!plainDigits(q) || !readIntegerField(q, 0, INT32_MAX, into))
            badModelLine(source, lineNo, "the quality " + q + " is not a whole number");
    }
    if (table.count(key))
        badModelLine(source, lineNo, "a second line for " + f[0] + " at " + f[1] + " copies");
    const int n = repeatKeyCopies(key);
    std::vector<double>& v = table[key];
    v.assign(3 * static_cast<size_t>(n), 0.0);
    int& top = largest[repeatKeyUnitPart(key)];
    top = std::max(top, n);
    const std::string& entries = f[4];
    size_t from = 0;
    do {
        size_t to = entries.find(',', from);
        if (to == std::string::npos) to = entries.size();
        const size_t colon = entries.find(':', from);
        int64_t c = 0;
        if (colon >= to || !plainDigits(entries.data() + from, colon - from) ||
            !readIntegerField(entries.data() + from, colon - from, 0, INT32_MAX, c))
            badModelLine(source, lineNo,
                         "the entry \"" + entries.substr(from, to - from) +
                             "\" is not a copy count and a value");
        const double value = modelPhred(entries.data() + colon + 1, to - colon - 1, source, lineNo);
        if (value > kMaxModelPhred)
            badModelLine(source, lineNo,
                         "the value " + entries.substr(colon + 1, to - colon - 1) +
                             " is above 200, more than any share of counted reads gives");
        here.entries.emplace_back(c, value);
        // Entries past the vector are counts the model has no room for.
        if (static_cast<size_t>(c) < v.size()) v[static_cast<size_t>(c)] = -0.1 * value;
        from = to + 1;
    } while (from <= entries.size());
    // The members of a class need not all be there, but those that are
    // must say the same: a line changed alone is damage.
    const auto seen = classes.emplace(std::make_pair(*repeatUnitMembers(f[0]).begin(), n), here);
    const ClassLine& first = seen.first->second;
    if (!seen.second && !first.sameModel(here))
        badModelLine(source, lineNo,
                     "the qualities and entries of " + f[0] + " at " + f[1] +
                         " copies differ from those of " + first.unit + " at " + f[1] + " copies on line " +
                         std::to_string(first.lineNo) + ", a unit of its class");
}

// Records of unit, n, copy change and quality, separated by white space.
void readThreeNumberText(const std::string& text, const std::string& source, RepeatModelTable& table,
                         std::map<RepeatKey, int>& largest) {
    struct Word {
        std::string text;
        int line;
    };
    std::vector<Word> words;
    int line = 1;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '\n') ++line;
        if (isspace(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < text.size() && !isspace(static_cast<unsigned char>(text[j]))) ++j;
        words.push_back({text.substr(i, j - i), line});
        i = j;
    }
    if (words.size() % 4)
        badModelLine(source, words.back().line,
                     "a record of " + std::to_string(words.size() % 4) +
                         " words where a record has 4 (unit, copies, change, value)");
    for (size_t w = 0; w < words.size(); w += 4) {
        const int at = words[w].line;
        const RepeatKey key = modelKey(words[w].text, words[w + 1].text, source, at);
        int64_t delta = 0;
        if (!readIntegerField(words[w + 2].text, INT32_MIN, INT32_MAX, delta))
            badModelLine(source, at, "the copy change " + words[w + 2].text + " is not a whole number");
        const double value = modelPhred(words[w + 3].text.data(), words[w + 3].text.size(), source, at);
        const int64_t n = repeatKeyCopies(key);
        std::vector<double>& v = table[key];
        if (v.empty()) v.assign(3 * static_cast<size_t>(n), 0.0);
        if (n + delta >= 0 && static_cast<size_t>(n + delta) < v.size())
            v[static_cast<size_t>(n + delta)] = -0.1 * value;
        int& top = largest[repeatKeyUnitPart(key)];
        top = std::max(top, static_cast<int>(n));
    }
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

void readRepeatModelTable(const std::string& text, const std::string& source, RepeatModelTable& table) {
    table.clear();
    // RepeatModel writes an empty file when it fits nothing.
    if (isBlank(text)) return;
    auto lineAt = [&text](size_t at) {
        return static_cast<int>(
                   std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n')) +
               1;
    };
    // A text cut anywhere ends inside a line: the writer ends every line.
    if (text.back() != '\n')
        badModelLine(source, lineAt(text.size() - 1),
                     "the model ends inside this line (no line feed after it)");
    const size_t nul = text.find('\0');
    if (nul != std::string::npos) badModelLine(source, lineAt(nul), "a NUL byte inside the line");
    std::map<RepeatKey, int> largest; // unit part -> largest copy count
    if (text.find(':') != std::string::npos) {
        ClassLines classes;
        int lineNo = 0;
        for (size_t from = 0; from < text.size();) {
            const size_t eol = text.find('\n', from);
            readModelLine(text.substr(from, eol - from), source, ++lineNo, table, largest, classes);
            from = eol + 1;
        }
    } else {
        readThreeNumberText(text, source, table, largest);
    }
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
    if (!hpTable().read(*this, argc, argv, kUsage)) return;
    if (ploidyOption) options.ploidy = ploidyOption;
    const char* n = name.c_str();
    output = requireOutput(*this, argc, argv);

    if (!paramPath.empty()) {
        if (ctx.mode != RunMode::NonTraversal) throw InvalidArgument(name + ": invalid --model_param usage");
        if (isBlank(modelText)) throw InvalidArgument(name + ": missing model data");
        // A damaged model is refused before it is sealed into a bundle.
        parseModel();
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
    parseModel();
    // Made now: a place it cannot be written ends the run before any read
    // is taken; it appears only when complete.
    if (!statPath.empty()) openStatOutput();
    modeMask |= modeBit(RunMode::ShardedTraversal);
}

MorvelanHP::~MorvelanHP() {
    if (statFile_) fclose(statFile_);
}

void MorvelanHP::parseModel() {
    const std::string source =
        !modelSource.empty() ? modelSource : "the repeat_model of model file " + modelPath();
    // An empty file is RepeatModel's model that fits nothing; a bundle is
    // never packed without a model, so an empty one there is damage.
    if (modelSource.empty() && !modelPath().empty() && isBlank(modelText))
        throw InvalidArgument(source + " line 1: missing model data, which every packed bundle holds\n" +
                              name + ": failed to parse model data");
    try {
        readRepeatModelTable(modelText, source, table);
    } catch (const InvalidArgument& e) {
        throw InvalidArgument(std::string(e.what()) + name + ": failed to parse model data");
    }
}

void MorvelanHP::readModelFile(const std::string& path) {
    modelText.clear();
    modelSource = path;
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
    const nlohmann::json doc = LimitedJson::parseOrDiscard(json);
    if (doc.is_discarded() || !doc.is_object()) return false;
    const auto it = doc.find("repeat_model");
    if (it == doc.end()) return false;
    if (!it->is_string())
        throw InvalidArgument(name + ": type must be string, but is " + std::string(it->type_name()));
    modelText = it->get<std::string>();
    modelSource.clear();
    return true;
}

std::string MorvelanHP::packedParams(const std::string& param) const {
    // Read when it is checked and again when the bundle is sealed: a file
    // given as a pipe is read again from its kept bytes.
    const std::unique_ptr<std::istream> file = StreamText::openStream(param);
    if (!*file) throw InvalidArgument(name + ": failed to open param file " + param + ": " + strerror(errno));
    std::istream& in = *file;
    // A parameter file holds its object on its first line.
    std::string line;
    std::getline(in, line);
    nlohmann::json doc;
    try {
        doc = LimitedJson::parse(line);
    } catch (const nlohmann::json::exception& e) {
        throw InvalidArgument(name + ": failed to parse param file " + param + ": " + e.what());
    }
    if (doc.is_null()) doc = nlohmann::json::object();
    if (!doc.is_object())
        throw InvalidArgument(name + ": failed to parse param file " + param + ": not an object");
    // The bundle's reader takes these keys alone: another, a misspelt one
    // above all, would pack a bundle that drops it without a word.
    static const char* const kParamKeys[] = {"algo_name", "algo_param", "model_ID"};
    std::string unknown, taken;
    for (const char* k : kParamKeys) taken += std::string(taken.empty() ? "" : ", ") + k;
    for (auto it = doc.begin(); it != doc.end(); ++it)
        if (std::find(std::begin(kParamKeys), std::end(kParamKeys), it.key()) == std::end(kParamKeys))
            unknown += (unknown.empty() ? "" : ", ") + LimitedJson::shown(it.key());
    if (!unknown.empty())
        throw InvalidArgument(name + ": Unknown key " + unknown + " in param file " + param +
                              ": packing reads " + taken);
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
    // Written under a working name: a run that fails leaves the previous
    // bundle whole.
    OutputFile file(out);
    if (!writeModelFile(file.workingPath(), header, json))
        throw RuntimeError(name + ": failed to save to model file " + out);
    file.publish();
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
