#include "algo/vcall/VariantCallAlgo.h"

#include <strings.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "algo/CommandLineHeader.h"
#include "algo/MergeParts.h"
#include "algo/ModelFile.h"
#include "algo/PartRunOptions.h"
#include "algo/SampleChoice.h"
#include "algo/annotator/AnnotatorBuilder.h"
#include "algo/vcall/GenotypeIndex.h"
#include "base/Exception.h"
#include "base/ExitCleanup.h"
#include "base/LogMath.h"
#include "base/Logger.h"
#include "base/ParseUtils.h"
#include "base/StringUtils.h"
#include "base/thread_coop.h"
#include "external/json/LimitedJson.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/io/RunInputs.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/vcf/VCFSplitWriter.h"

namespace quiravel {

namespace {

// The INFO keys every caller starts with.
const char* const kDefaultInfoKeys[] = {"AC",
                                        "AF",
                                        "AN",
                                        "DP",
                                        "MLEAC",
                                        "MLEAF",
                                        "MQ",
                                        "MQ0",
                                        "QD",
                                        "FS",
                                        "SOR",
                                        "BaseQRankSum",
                                        "ClippingRankSum",
                                        "MQRankSum",
                                        "ReadPosRankSum",
                                        "InbreedingCoeff",
                                        "ExcessHet"};

const char* const kDefaultGQBands = "1-60,60-99/10,99";

int64_t fileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (int64_t)st.st_size : -1;
}

std::string sizeText(int64_t n) {
    char buf[32];
    snprintf(buf, sizeof buf, "%ld", (long)n);
    return buf;
}

} // namespace

VariantCallAlgo::VariantCallAlgo(const AlgoContext& ctx, const char* name) : Algo(ctx, name) {
    if (ctx.reference) {
        std::vector<Contig> contigs;
        std::map<std::string, int> index;
        ctx.reference->getContigs(contigs, index);
        header.setContigs(contigs, ctx.reference->buildName.c_str());
        header.add("reference", ("file://" + ctx.reference->path).c_str());
    }
    if (ctx.reads && ctx.reads->getHeader()) {
        const ReadFileHeader* h = ctx.reads->getHeader();
        for (size_t i = 0; i < h->samples.size(); ++i) {
            sampleNames.emplace_back(h->samples[i]);
            outputToSample.push_back((int)i);
            sampleToOutput.push_back((int)i);
        }
    }
    for (const char* key : kDefaultInfoKeys) addInfoAnnotation(key);
    gq_bands = parseGQBands(kDefaultGQBands);
}

VariantCallAlgo::~VariantCallAlgo() {
    // Unfinished: the writer abandons its working files.
    writer.reset();
    if (ownsPartDir_) {
        ExitCleanup::removeDirectory(partDir_);
        ExitCleanup::watchDirectory(partDir_, false);
    }
}

namespace {

Logger& logger() {
    static Logger l("VariantCallAlgo");
    return l;
}

// Options a bundle may not set: they name files the run writes, or read next.
const char* const kModelRefusedOptions[] = {"model",      "merge",       "apply",
                                            "bam_output", "repeat_stat", "model_param"};

// The refused option that getopt_long could read `word` as, abbreviations
// included; empty when there is none.
std::string refusedModelOption(const std::string& word, const std::vector<std::string>& more) {
    const size_t eq = word.find('=');
    const std::string opt = word.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    for (const char* r : kModelRefusedOptions)
        if (strncmp(r, opt.c_str(), opt.size()) == 0) return r;
    for (const std::string& r : more)
        if (r.compare(0, opt.size(), opt) == 0) return r;
    return "";
}

// A word that only a preceding "--name" can take as its value: anything
// that does not start with "-", a lone "-", or a negative number.
bool modelValueWord(const std::string& w) {
    return w.empty() || w[0] != '-' || w.size() == 1 ||
           (w[1] != '-' && (isdigit((unsigned char)w[1]) || w[1] == '.'));
}

} // namespace

namespace {

// Every unusable number is invalid, named with the value as given. NaN is
// one: it would pass every later comparison and quietly act as no threshold.
// A real beyond a double is the infinity it stands for, and an infinity is
// no confidence or rate: a row open at both ends takes the finite reals
// (and the integers it took before, with the same message).
constexpr NumberMessages kCallerMessages{IntSyntax::Decimal,         "%s: invalid %s %s",
                                         "%s: invalid %s %s",        "%s: unknown option",
                                         ErrorKind::InvalidArgument, false,
                                         RealOverflow::Infinity,     nullptr,
                                         "%s: invalid %s %s",        true};
QV_REGISTER_NUMBER_MESSAGES(kCallerMessages);
QV_REGISTER_NUMBER_FORMAT(kCallerUnknownFormat, kCallerMessages.unknown);

VariantCallAlgo& caller(Algo& a) {
    return static_cast<VariantCallAlgo&>(a);
}

const AlgoOptionRow kSharedCallerRows[] = {
    {{"annotation", 1, 0, "Annotations to include, or exclude using '!' prefix"},
     ValueKind::PlainText,
     0,
     0,
     [](Algo& a, const OptionValue& v) {
         std::string& list = caller(a).annotationOption;
         if (!list.empty()) list += ",";
         list += v.text;
     }},
    {{"dbsnp", 1, 'd', "dbSNP file"},
     ValueKind::ReadPath,
     0,
     0,
     storeValue<&VariantCallAlgo::dbsnpPath>,
     kVcfIndexSuffixes},
    {{"call_conf", 1, 0, "Call confidence level (default: 30)"},
     ValueKind::Real,
     -kAnyReal,
     kAnyReal,
     storeValue<&VariantCallAlgo::call_conf>},
    {{"emit_conf", 1, 0, "Emit confidence level (default: 30)"},
     ValueKind::Real,
     -kAnyReal,
     kAnyReal,
     storeValue<&VariantCallAlgo::emit_conf>},
    {{"emit_mode", 1, 0, "Emit mode: variant, confident or all (default: variant)"},
     ValueKind::PlainText,
     0,
     0,
     [](Algo& a, const OptionValue& v) {
         VariantCallAlgo& c = caller(a);
         c.emit_mode = VariantCallAlgo::emitModeByName(v.text, c.gvcfModeOffered);
         if (c.emit_mode < 0)
             throw InvalidArgument(err_msg("%s: unknown emit mode %s", c.name.c_str(), v.text));
     }},
    {{"genotype_model", 1, 0, "Genotype model: coalescent or multinomial (default: coalescent)"},
     ValueKind::PlainText,
     0,
     0,
     [](Algo& a, const OptionValue& v) {
         VariantCallAlgo& c = caller(a);
         c.genotype_model = VariantCallAlgo::genotypeModelByName(v.text);
         if (c.genotype_model < 0)
             throw InvalidArgument(err_msg("%s: unknown genotype model %s", c.name.c_str(), v.text));
     }},
    {{"given", 1, 0, "Call only the variants given in a vcf file"},
     ValueKind::ReadPath,
     0,
     0,
     storeValue<&VariantCallAlgo::givenOption>,
     kVcfIndexSuffixes},
    {{"ploidy", 1, 0, "Sample ploidy (default: 2)"},
     ValueKind::Int,
     1,
     64,
     storeValue<&VariantCallAlgo::ploidyOption>},
    {{"merge", 0, 0, nullptr}, ValueKind::Switch, 0, 0, storeValue<&VariantCallAlgo::mergeOption>},
    {{"sample", 1, 0, nullptr},
     ValueKind::PlainText,
     0,
     0,
     [](Algo& a, const OptionValue& v) {
         for (const char* p = v.text;;) {
             const char* comma = strchr(p, ',');
             std::string item = comma ? std::string(p, comma) : std::string(p);
             if (!item.empty()) caller(a).sampleOption.push_back(std::move(item));
             if (!comma) break;
             p = comma + 1;
         }
     }},
    {{"snp_heterozygosity", 1, 0, nullptr},
     ValueKind::Real,
     -kAnyReal,
     kAnyReal,
     storeValue<&VariantCallAlgo::snp_heterozygosity>},
    {{"indel_heterozygosity", 1, 0, nullptr},
     ValueKind::Real,
     -kAnyReal,
     kAnyReal,
     storeValue<&VariantCallAlgo::indel_heterozygosity>},
};

} // namespace

const NumberRule VariantCallAlgo::kCallerNumbers{kCallerMessages};

AlgoOptionRow VariantCallAlgo::callerOption(const char* name, const char* help) {
    for (const AlgoOptionRow& row : kSharedCallerRows)
        if (!strcmp(row.spec.name, name)) {
            AlgoOptionRow r = row;
            if (help) r.spec.help = help;
            return r;
        }
    throw std::logic_error(std::string("no shared caller option ") + name);
}

int VariantCallAlgo::emitModeByName(const char* text, bool gvcfAllowed) {
    if (strcasecmp(text, "variant") == 0) return kEmitVariant;
    if (strcasecmp(text, "confident") == 0) return kEmitConfident;
    if (strcasecmp(text, "all") == 0) return kEmitAll;
    if (gvcfAllowed && strcasecmp(text, "gvcf") == 0) return kEmitGVCF;
    return -1;
}

int VariantCallAlgo::genotypeModelByName(const char* text) {
    if (strcasecmp(text, "coalescent") == 0) return 0;
    if (strcasecmp(text, "multinomial") == 0) return 1;
    return -1;
}

void VariantCallAlgo::loadModel(int& argc, char**& argv) {
    if (argc < 1) return;
    std::vector<std::string> rest = {argv[0]};
    std::string path;
    size_t at = 0; // where the bundle's words go in `rest`
    bool given = false;
    for (int i = 1; i < argc; ++i) {
        const char* w = argv[i];
        if (strcmp(w, "--") == 0) {
            // Words after the end of the options are not options.
            rest.insert(rest.end(), argv + i, argv + argc);
            break;
        }
        if (strcmp(w, "--model") == 0) {
            if (i + 1 >= argc) throw InvalidArgument(err_msg("%s: missing value for --model", name.c_str()));
            path = argv[++i];
        } else if (strncmp(w, "--model=", 8) == 0) {
            path = w + 8;
        } else {
            rest.push_back(w);
            continue;
        }
        at = rest.size();
        given = true;
    }
    if (!given) return;
    if (path.empty()) throw InvalidArgument(err_msg("%s: missing value for --model", name.c_str()));

    std::string headerText, payload;
    AlgoOptionTable::checkReadPath(name, "model", path.c_str());
    if (!readModelFile(path, headerText, payload))
        throw InvalidArgument(err_msg("%s: Error loading model file %s", name.c_str(), path.c_str()));
    nlohmann::json doc;
    try {
        doc = LimitedJson::parse(payload, nullptr, false);
    } catch (const nlohmann::json::exception& e) {
        fprintf(stderr, "%s: model file %s: %s\n", name.c_str(), path.c_str(), e.what());
        throw InvalidArgument(err_msg("%s: Error loading model file %s", name.c_str(), path.c_str()));
    }
    if (doc.is_discarded() || !doc.is_object()) {
        fprintf(stderr, "%s: model file %s: its data is %s\n", name.c_str(), path.c_str(),
                doc.is_discarded() ? "not JSON" : "JSON but not an object");
        throw InvalidArgument(err_msg("%s: Error loading model file %s", name.c_str(), path.c_str()));
    }
    // The refusal keeps its fixed text; the line before it says what in the
    // bundle is wrong.
    auto incompatible = [&](const std::string& reason) {
        fprintf(stderr, "%s: model file %s: %s\n", name.c_str(), path.c_str(), reason.c_str());
        return InvalidArgument(err_msg("%s: Incompatible model file %s", name.c_str(), path.c_str()));
    };
    const auto algoName = doc.find("algo_name");
    if (algoName == doc.end()) throw incompatible("it has no \"algo_name\"");
    if (!algoName->is_string() || algoName->get<std::string>() != name)
        throw incompatible("its \"algo_name\" is " + LimitedJson::shown(*algoName) + ", not \"" + name +
                           "\"");

    std::vector<std::string> words;
    const auto param = doc.find("algo_param");
    // An empty object is how training stencils write "no parameters".
    const bool noParams = param == doc.end() || param->is_null() || (param->is_object() && param->empty());
    if (!noParams) {
        if (!param->is_array())
            throw incompatible(std::string("its \"algo_param\" is ") +
                               (param->is_object() ? "an object with members" : param->type_name()) +
                               "; it must be a list of option words");
        for (const nlohmann::json& v : *param) {
            if (v.is_string())
                words.push_back(v.get<std::string>());
            else if (v.is_number() || v.is_boolean())
                words.push_back(v.dump());
            else
                throw incompatible("its \"algo_param\" holds " + LimitedJson::shown(v) +
                                   "; option words are texts, numbers or booleans");
        }
    }
    // Only long options and their values: a positional word would become an
    // output or input name, and the refused options name files.
    std::vector<std::string> spliced;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w.size() < 3 || w.compare(0, 2, "--") != 0 || w[2] == '=')
            throw incompatible("its \"algo_param\" word \"" + LimitedJson::shown(w) +
                               "\" is neither a long option (--name or --name=value) nor the value of the "
                               "option before it");
        const std::string refused = refusedModelOption(w, bundleRefusedOptions);
        if (!refused.empty())
            throw incompatible("its \"algo_param\" word \"" + LimitedJson::shown(w) + "\" sets --" + refused +
                               ", which names a file and cannot come from a model file");
        if (w.find('=') == std::string::npos && i + 1 < words.size() && modelValueWord(words[i + 1])) {
            spliced.push_back(w + "=" + words[i + 1]);
            ++i;
        } else {
            spliced.push_back(w);
        }
    }

    // A PCR indel model from a bundle is a level name: a path would name a
    // file the bundle cannot vouch for.
    for (const std::string& w : spliced) {
        const size_t eq = w.find('=');
        const std::string opt = w.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        if (opt.size() < 3 || strncmp("pcr_indel_model", opt.c_str(), opt.size()) != 0) continue;
        const std::string value = eq == std::string::npos ? "" : w.substr(eq + 1);
        bool level = false;
        for (const char* l : {"none", "hostile", "aggressive", "conservative"})
            level = level || !strcasecmp(value.c_str(), l);
        if (!level)
            throw incompatible("its --pcr_indel_model value \"" + LimitedJson::shown(value) +
                               "\" is not one of none, hostile, aggressive or conservative (a model file "
                               "cannot name a file)");
    }

    std::string modelId;
    const auto id = doc.find("model_ID");
    if (id != doc.end() && !id->is_null()) {
        if (!id->is_string())
            throw incompatible("its \"model_ID\" is " + LimitedJson::shown(*id) + ", not a text");
        modelId = id->get<std::string>();
    }
    if (!loadModelData(payload))
        throw InvalidArgument(err_msg("%s: Error loading model file %s", name.c_str(), path.c_str()));
    if (!modelId.empty()) header.add("QuiravelModelID", modelId.c_str());

    std::string shown;
    for (const std::string& w : spliced) shown += " " + w;
    logger().info("%s: model file %s sets the options:%s", name.c_str(), path.c_str(),
                  shown.empty() ? " (none)" : shown.c_str());

    modelPath_ = path;
    modelWords_.assign(rest.begin(), rest.begin() + (long)at);
    modelWords_.insert(modelWords_.end(), spliced.begin(), spliced.end());
    modelWords_.insert(modelWords_.end(), rest.begin() + (long)at, rest.end());
    modelArgv_.clear();
    for (std::string& w : modelWords_) modelArgv_.push_back(&w[0]);
    modelArgv_.push_back(nullptr);
    argc = (int)modelWords_.size();
    argv = modelArgv_.data();
}

bool VariantCallAlgo::loadModelData(const std::string&) {
    return true;
}

void VariantCallAlgo::setCommandLine(int argc, char** argv) {
    std::string text = "\"" + (ctx ? ctx->commandLine : std::string()) + " --algo";
    for (int i = 0; i < argc; ++i) {
        text += ' ';
        text += redactCommandWord(argv[i]); // an option's URL may carry a credential
    }
    text += '"';
    commandLineText = text;
    addCommandLineHeader(header, name, text);
}

bool VariantCallAlgo::addInfoAnnotation(const std::string& key) {
    if (!findAnnotatorBuilder(infoAnnotatorRegistry(), key, this)) return false;
    infoAnnotations.insert(key);
    return true;
}

bool VariantCallAlgo::addFormatAnnotation(const std::string& key) {
    if (!findAnnotatorBuilder(formatAnnotatorRegistry(), key, this)) return false;
    formatAnnotations.insert(key);
    return true;
}

void VariantCallAlgo::parseAnnotations(const std::string& list) {
    bool unknown = false;
    size_t at = 0;
    while (at <= list.size()) {
        size_t comma = list.find(',', at);
        if (comma == std::string::npos) comma = list.size();
        const std::string key = list.substr(at, comma - at);
        at = comma + 1;
        if (key.empty()) continue;
        if (key == "none") {
            infoAnnotations.clear();
            formatAnnotations.clear();
        } else if (key[0] == '!') {
            // An exclusion names an annotation of the registry, whoever
            // writes it, so that one list serves every caller; a name the
            // registry lacks is a misspelling that would keep the
            // annotation it meant.
            const std::string excluded = key.substr(1);
            if (!infoAnnotatorRegistry().count(excluded) && !formatAnnotatorRegistry().count(excluded)) {
                fprintf(stderr, "%s: unknown annotation %s\n", name.c_str(), excluded.c_str());
                unknown = true;
            }
            removeInfoAnnotation(excluded);
            removeFormatAnnotation(excluded);
        } else if (!addInfoAnnotation(key) && !addFormatAnnotation(key)) {
            fprintf(stderr, "%s: unknown annotation %s\n", name.c_str(), key.c_str());
            unknown = true;
        }
    }
    if (unknown) throw InvalidArgument(err_msg("%s: unknown annotations", name.c_str()));
}

std::vector<std::unique_ptr<Annotator>> VariantCallAlgo::buildAnnotators() const {
    std::vector<std::unique_ptr<Annotator>> out;
    std::map<AnnotatorBuilder*, Annotator*> byBuilder;
    auto place = [&](const AnnotatorRegistry& registry, const std::string& key, bool info) {
        AnnotatorBuilder* b = findAnnotatorBuilder(registry, key, this);
        if (!b) return;
        Annotator*& a = byBuilder[b];
        if (!a) {
            out.push_back(b->create(0));
            a = out.back().get();
        }
        (info ? a->infoKeys : a->formatKeys).insert(key);
    };
    for (const std::string& k : infoAnnotations) place(infoAnnotatorRegistry(), k, true);
    for (const std::string& k : formatAnnotations) place(formatAnnotatorRegistry(), k, false);
    return out;
}

std::vector<std::unique_ptr<Annotator>> VariantCallAlgo::createAnnotators() const {
    return buildAnnotators();
}

void VariantCallAlgo::initAnnotators() {
    annotators_ = buildAnnotators();
    for (auto& a : annotators_) a->initHeader(header);
}

void VariantCallAlgo::setMergeInputs(std::vector<std::string> paths) {
    // The parts and their indexes are read by the merge: an output over one
    // of them is refused when it is set up, not written over the part; so
    // is a part that is missing or has no index, named twice, or out of
    // place in genome order, in the merge's words.
    for (const std::string& p : paths) RunInputs::add(p, kVcfIndexSuffixes);
    paths = MergeParts::orderVcfParts(name, output, paths);
    MergeParts::refuseCutShardParts(name, paths);
    MergeParts::refuseStrippedGvcfParts(name, paths);
    PartRunOptions::warnOfDifferences(*this, paths);
    runAction = [this, paths]() {
        std::vector<const char*> p;
        for (const std::string& s : paths) p.push_back(s.c_str());
        mergePartialFiles((int)p.size(), p.data());
    };
}

void VariantCallAlgo::mergePartialFiles(int count, const char* const* paths) {
    GenomeIndex::Param param = VCFWriter::defaultParam();
    param.gvcf = emit_mode == kEmitGVCF;
    auto w = std::make_unique<GVCFWriter>(name, param);
    w->setReference(ctx->reference);
    w->setMergeRunTagLine(mergeRunTagLine);
    w->setCheckPartBlocks(true);
    w->open(output.c_str());
    if (ctx->coop && ctx->coop->numThreads() >= 2) w->setCoop(ctx->coop);
    inputSize_ = 0;
    for (int i = 0; i < count; ++i) {
        const int64_t n = fileSize(paths[i]);
        if (n < 0) {
            const int e = errno;
            throw RuntimeError(
                err_msg("%s: Failed to open file %s, %s", name.c_str(), paths[i], strerror(e)));
        }
        inputSize_ += n;
        w->merge(paths[i]);
    }
    w->setCoop(nullptr);
    w->close();
}

std::vector<int> VariantCallAlgo::parseGQBands(const std::string& text) const {
    std::vector<int> bounds;
    auto fail = [&]() {
        return InvalidArgument(err_msg("%s: invalid GQ bands %s", name.c_str(), text.c_str()));
    };
    // One integer 1..99 at p; false when there is none.
    auto number = [](const char*& p, int& v) {
        if (*p < '0' || *p > '9') return false;
        long n = 0;
        while (*p >= '0' && *p <= '9' && n < 1000) n = n * 10 + (*p++ - '0');
        v = (int)n;
        return n >= 1 && n <= 99;
    };
    size_t at = 0;
    while (at <= text.size()) {
        size_t comma = text.find(',', at);
        if (comma == std::string::npos) comma = text.size();
        const std::string item = text.substr(at, comma - at);
        at = comma + 1;
        const char* p = item.c_str();
        int a = 0, b = 0, step = 1;
        if (!number(p, a)) throw fail();
        if (*p == '-') {
            ++p;
            if (!number(p, b) || b <= a) throw fail();
            if (*p == '/') {
                ++p;
                if (!number(p, step)) throw fail();
            }
        } else {
            b = a + 1;
        }
        if (*p) throw fail();
        for (int v = a; v < b; v += step) {
            if (!bounds.empty() && v <= bounds.back()) throw fail();
            bounds.push_back(v);
        }
    }
    return bounds;
}

void VariantCallAlgo::selectSamples(const std::vector<std::string>& names) {
    std::vector<std::string> inputs;
    if (ctx->reads && ctx->reads->getHeader())
        for (const char* s : ctx->reads->getHeader()->samples) inputs.emplace_back(s);
    std::vector<std::string> newNames;
    std::vector<int> newOutputToSample, newSampleToOutput(inputs.size(), -1);
    bool bad = false, listed = false;
    for (const std::string& n : names) {
        const auto at = std::find(inputs.begin(), inputs.end(), n);
        if (std::find(newNames.begin(), newNames.end(), n) != newNames.end()) {
            fprintf(stderr, "%s: sample name %s is already specified\n", name.c_str(), n.c_str());
            bad = true;
        } else if (at == inputs.end()) {
            if (!listed) fputs(sampleChoiceLine(name, inputs, "the inputs").c_str(), stderr);
            listed = true;
            fprintf(stderr, "%s: sample name %s is not in input\n", name.c_str(), n.c_str());
            bad = true;
        } else {
            const int input = (int)(at - inputs.begin());
            newSampleToOutput[(size_t)input] = (int)newNames.size();
            newOutputToSample.push_back(input);
            newNames.push_back(n);
        }
    }
    if (bad) throw InvalidArgument(err_msg("%s: invalid sample list", name.c_str()));
    sampleNames = std::move(newNames);
    outputToSample = std::move(newOutputToSample);
    sampleToOutput = std::move(newSampleToOutput);
}

void VariantCallAlgo::loadSplitConfig(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        const int e = errno;
        throw InvalidArgument(
            err_msg("%s: cannot open split file %s: %s", name.c_str(), path.c_str(), strerror(e)));
    }
    std::map<std::string, std::string> groups;
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const size_t tab = line.find('\t');
        if (tab == std::string::npos || tab == 0 || tab + 1 >= line.size() ||
            line.find('\t', tab + 1) != std::string::npos)
            throw InvalidArgument(err_msg("%s: invalid split file line %d", name.c_str(), n));
        const std::string sample = line.substr(0, tab);
        if (std::find(sampleNames.begin(), sampleNames.end(), sample) == sampleNames.end())
            throw InvalidArgument(
                err_msg("%s: sample %s is not in the output", name.c_str(), sample.c_str()));
        if (!groups.emplace(sample, line.substr(tab + 1)).second)
            throw InvalidArgument(err_msg("%s: sample %s is listed twice", name.c_str(), sample.c_str()));
    }
    for (const std::string& s : sampleNames)
        if (!groups.count(s))
            throw InvalidArgument(err_msg("%s: sample %s has no split group", name.c_str(), s.c_str()));
    splitGroups = std::move(groups);
}

void VariantCallAlgo::checkOutputNames() const {
    if (!output.empty()) VCFWriter::checkOutputName(name, output);
}

void VariantCallAlgo::init() {
    if (ctx->mode == RunMode::Help) return;
    if (runAction) modeMask |= modeBit(RunMode::NonTraversal);
    Algo::init();
    if (ctx->mode == RunMode::NonTraversal) {
        runAction();
        return;
    }
    buildPriors(std::max<int>(1, (int)sampleNames.size()) * std::max(1, ploidy_hint));
    for (const std::string& s : sampleNames) header.addSample(s.c_str());
    header.addItem("FILTER", "LowQual", "Description", "\"Low quality\"", nullptr);
    if (var_type & kVariantSymbolic) {
        header.addInfo("SVTYPE", "1", "String", "\"Type of structural variant\"");
        header.addInfo("BNDHAP", "A", "String", "\"Aligned part of the breakend haplotype\"");
    }
    if (emit_mode == kEmitGVCF) addGVCFHeader();
    if (!splitGroups.empty())
        header.addInfo("RECID", "1", "Integer", "\"ID to link records split by sample\"");
    if (!dbsnpPath.empty()) {
        dbsnp = openVariantSource(dbsnpPath);
        header.addInfo("DB", "0", "Flag", "\"dbSNP Membership\"");
    }
    if (!givenPath.empty()) given = openVariantSource(givenPath);
    for (const char* f : {"GT", "AD", "DP", "GQ", "PL"}) header.addStandardFormat(f);
    initAnnotators();
    // The extra annotators edit the header after the enabled ones.
    for (auto& a : extraAnnotators) a->initHeader(header);
    openOutput();
}

std::unique_ptr<VCFCache> VariantCallAlgo::openVariantSource(const std::string& path) const {
    auto cache = std::make_unique<VCFCache>(path.c_str());
    if (ctx->reference) {
        std::vector<Contig> refContigs;
        std::map<std::string, int> refIndex;
        ctx->reference->getContigs(refContigs, refIndex);
        if (!cache->checkContigs(refContigs, refIndex, false))
            throw InvalidArgument(err_msg("%s: contigs in vcf %s are not compatible with the reference",
                                          name.c_str(), path.c_str()));
    }
    return cache;
}

void VariantCallAlgo::addGVCFHeader() {
    if (sampleNames.size() != 1)
        throw InvalidArgument(err_msg("%s: gvcf emit mode requires exactly one sample", name.c_str()));
    header.addItem("ALT", "NON_REF", "Description", "\"Represents any other possible alt allele\"", nullptr);
    header.addInfo("END", "1", "Integer", "\"Stop position of the interval\"");
    addFormatAnnotation("MIN_DP");
    int lo = 0;
    for (size_t i = 0; i <= gq_bands.size(); ++i) {
        const int hi = i < gq_bands.size() ? gq_bands[i] : 100;
        const std::string key = "GVCFBlock" + std::to_string(lo) + "-" + std::to_string(hi);
        const std::string value =
            "minGQ=" + std::to_string(lo) + "(inclusive),maxGQ=" + std::to_string(hi) + "(exclusive)";
        header.add(key.c_str(), value.c_str());
        lo = hi;
    }
}

void VariantCallAlgo::buildPriors(int numChr) {
    for (int k = 0; k < 2; ++k) {
        const double h = k == 0 ? snp_heterozygosity : indel_heterozygosity;
        if (!coalescentPriors(h, numChr, k == 0 ? snpPriors : indelPriors)) {
            double sum = 0;
            for (int j = 1; j <= numChr; ++j) sum += h / j;
            fprintf(stderr, "The heterozygosity value is set too high, please reduce it to below %g\n",
                    h / sum);
            throw RuntimeError(err_msg("Invalid sum of priors"));
        }
    }
    ensureLog10Tables(numChr + 2);
}

void VariantCallAlgo::openOutput() {
    GenomeIndex::Param param = VCFWriter::defaultParam();
    param.partial = ctx->mode == RunMode::ShardedTraversal;
    param.gvcf = emit_mode == kEmitGVCF;
    if (!splitGroups.empty()) {
        std::map<std::string, std::vector<int>> groups;
        for (size_t i = 0; i < header.samples.size(); ++i)
            groups[splitGroups.at(header.samples[i])].push_back((int)i);
        auto split = std::make_unique<VCFSplitWriter>(name, param);
        split->setReference(ctx->reference);
        split->open(output.c_str(), groups);
        writer = std::move(split);
    } else {
        auto g = std::make_unique<GVCFWriter>(name, param);
        g->setReference(ctx->reference);
        g->open(output.c_str());
        writer = std::move(g);
    }
    if (ctx->coop && ctx->coop->numThreads() >= 2) writer->setCoop(ctx->coop);
    writer->writeHeader(header);
    // Shard parts of standard output are named after the process; their
    // folder is not, so that the next run's sweep finds a killed run's.
    partBase_ = output == "-" ? "stdout" + std::to_string((long)getpid()) + ".vcf" : output;
    if (!ctx->tempDir.empty()) {
        partDir_ = ctx->tempDir;
    } else {
        partDir_ = Algo::makeTempDir(output == "-" ? "./stdout.vcf" : output);
        ownsPartDir_ = true;
        ExitCleanup::watchDirectory(partDir_, true);
    }
}

void VariantCallAlgo::finish() {
    if (!writer) return;
    writer->setCoop(nullptr);
    writer->close();
    writer.reset();
    if (ownsPartDir_) {
        if (rmdir(partDir_.c_str()) == 0) ExitCleanup::watchDirectory(partDir_, false);
        ownsPartDir_ = false;
    }
}

void VariantCallAlgo::merge(const Shard&, Algo::Result* result) {
    std::unique_ptr<Result> r(static_cast<Result*>(result));
    if (r->path.empty()) return;
    writer->merge(r.get(), r->path.c_str());
    unlink(r->path.c_str());
}

void VariantCallAlgo::getMetadata(std::map<std::string, std::vector<std::string>>& metadata) {
    if (inputSize_ >= 0) metadata["input file size"].push_back(sizeText(inputSize_));
    if (output != "-") {
        const int64_t n = fileSize(output);
        if (n >= 0) metadata["output file size"].push_back(sizeText(n));
    }
}

bool VariantCallAlgo::coalescentPriors(double h, int numChr, std::vector<double>& out) {
    const int n = std::max(numChr + 1, 2);
    out.assign((size_t)n, 0.0);
    double sum = 0;
    for (int j = 1; j < n; ++j) {
        out[(size_t)j] = std::log10(h / j);
        sum += h / j;
    }
    if (sum > 1) return false;
    out[0] = std::log10(1 - sum);
    return true;
}

bool VariantCallAlgo::genotypeFields(const GenotypeLikelihoods& gl, const std::vector<int>& written,
                                     std::vector<int>& pl, std::vector<int>& gt, int& gq, int uncallable) {
    pl.clear();
    gt.clear();
    gq = 0;
    const std::vector<double>& ll = gl.log10Likelihoods;
    if (ll.empty() || gl.ploidy <= 0 || written.empty()) return false;
    std::vector<double> values;
    std::vector<bool> callable;
    std::vector<int> alleles;
    GenotypeIndex g(written.size(), gl.ploidy);
    do {
        callable.push_back(uncallable < 0 || (size_t)uncallable >= g.counts.size() ||
                           g.counts[(size_t)uncallable] == 0);
        alleles.clear();
        for (size_t a = 0; a < g.counts.size(); ++a)
            for (int c = 0; c < g.counts[a]; ++c) alleles.push_back(written[a]);
        const int64_t idx = GenotypeIndex::indexOf(alleles);
        if (idx < 0 || idx >= (int64_t)ll.size() || std::isnan(ll[(size_t)idx])) return false;
        values.push_back(ll[(size_t)idx]);
    } while (g.next());
    const double best = *std::max_element(values.begin(), values.end());
    if (!std::isfinite(best)) return false;
    size_t bestAt = values.size();
    for (size_t i = 0; i < values.size(); ++i) {
        const double v = std::round(-10.0 * (values[i] - best));
        pl.push_back(v > (double)INT_MAX ? INT_MAX : (int)v);
        if (callable[i] && (bestAt == values.size() || pl[i] < pl[bestAt])) bestAt = i;
    }
    if (bestAt == values.size()) bestAt = 0; // every genotype holds it: ploidy copies of it only

    // The called genotype's written alleles, ascending.
    GenotypeIndex call(written.size(), gl.ploidy);
    for (size_t i = 0; i < bestAt; ++i) call.next();
    for (size_t a = 0; a < call.counts.size(); ++a)
        for (int c = 0; c < call.counts[a]; ++c) gt.push_back((int)a);
    std::vector<int> sorted = pl;
    std::sort(sorted.begin(), sorted.end());
    gq = sorted.size() > 1 ? std::min(99, sorted[1]) : 99;
    return true;
}

} // namespace quiravel
