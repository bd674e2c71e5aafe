#include "algo/phaser/PhasedReadFilter.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "algo/phaser/ReadPhaser.h"
#include "base/Exception.h"
#include "base/ParseUtils.h"
#include "readdata/filter/FilterParamTable.h"
#include "readdata/filter/ReadFilterBuilder.h"
#include "readdata/filter/ReadFilterParams.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/vcf/VCFCache.h"

namespace quiravel {

namespace {

// Public: the read_filter help topic lists it.
TemplateReadFilterBuilder<PhasedReadFilter> builder("PhasedReadFilter", "PhasedReadFilter");

// Phases above this do not fit the 32-bit mask.
constexpr int64_t kMaxPhase = 31;

} // namespace

PhasedReadFilter::PhasedReadFilter(const std::string& name) : ReadFilter(name) {}

PhasedReadFilter::PhasedReadFilter(const PhasedReadFilter& other)
    : ReadFilter(other), phaseMask(other.phaseMask), phaseTag(other.phaseTag), dbg(other.dbg),
      vcfcache_(other.vcfcache_ ? std::make_unique<VCFCache>(*other.vcfcache_) : nullptr) {}

PhasedReadFilter::~PhasedReadFilter() = default;

ParamResult PhasedReadFilter::readPhaseSelect(const std::string& n, const std::string& value) {
    if (value.compare(0, 3, "tag") == 0) {
        if (value.size() == 3) return ParamResult::Ok;
        if (value.size() == 6 && value[3] == ':') {
            phaseTag = value.substr(4, 2);
            return ParamResult::Ok;
        }
        fprintf(stderr, "%s: wrong format for phase_select=tag:TAG (default : HP)\n", n.c_str());
        return ParamResult::Bad;
    }
    // Numbers joined by "+": each runs to the next "+" that is no sign of
    // its own, and is read whole.
    size_t from = 0;
    while (true) {
        size_t at = from;
        while (at < value.size() && isspace(static_cast<unsigned char>(value[at]))) ++at;
        if (at < value.size() && (value[at] == '+' || value[at] == '-')) ++at;
        const size_t plus = value.find('+', at);
        const std::string number =
            value.substr(from, plus == std::string::npos ? std::string::npos : plus - from);
        int64_t phase = 0;
        if (parseWholeIntInRange(number.c_str(), IntParamSyntax::AnyBase, INT64_MIN, INT64_MAX, phase) ==
            EINVAL) {
            fprintf(stderr, "%s: Invalid phase_select %s\n", n.c_str(), value.c_str());
            return ParamResult::Bad;
        }
        if (phase < 0 || phase > kMaxPhase) {
            fprintf(stderr, "%s: Invalid phase %lld\n", n.c_str(), static_cast<long long>(phase));
            return ParamResult::Bad;
        }
        phaseMask |= 1u << phase;
        if (plus == std::string::npos) return ParamResult::Ok;
        from = plus + 1;
    }
}

bool PhasedReadFilter::setParams(const char* params) {
    // Without a text an existing filter stays as it is; a new one lacks its
    // VCF.
    if (!params) {
        if (vcfcache_) return true;
        fprintf(stderr, "%s: missing option phased_vcf\n", name.c_str());
        return false;
    }
    phaseMask = 0;
    phaseTag = "HP";
    const std::vector<FilterParamRow> rows = {
        {"dbg",
         [this](const std::string&, const std::string&, const std::string&) {
             dbg = true;
             return ParamResult::Ok;
         }},
        {"phase_select", [this](const std::string& n, const std::string&,
                                const std::string& v) { return readPhaseSelect(n, v); }},
        {"phased_vcf",
         [this](const std::string& n, const std::string& k, const std::string& v) {
             // A directory ends the reading at once: there is no VCF to open.
             if (!checkFileParam(n, k, v)) return ParamResult::Stop;
             vcfcache_ = std::make_unique<VCFCache>(v.c_str());
             return ParamResult::Ok;
         }},
    };
    bool stopped = false;
    const bool ok = FilterParams(name, params).read(rows, nullptr, &stopped);
    if (stopped) return false;
    if (!vcfcache_) {
        fprintf(stderr, "%s: missing option phased_vcf\n", name.c_str());
        return false;
    }
    return ok;
}

bool PhasedReadFilter::prepare(const ReadFileHeader& header, FAHandle*, thread_coop*) {
    std::vector<Contig> contigs = header.contigs;
    std::map<std::string, int> nameToIndex;
    for (size_t i = 0; i < contigs.size(); ++i) nameToIndex[contigs[i].name] = static_cast<int>(i);
    if (!vcfcache_->checkContigs(contigs, nameToIndex, false)) {
        fprintf(stderr, "%s: contigs in phased vcf are not compatible with the bam/cram input\n",
                name.c_str());
        return false;
    }
    init();
    return true;
}

void PhasedReadFilter::init() {
    if (phaser_ || !vcfcache_)
        throw RuntimeError(err_msg("%s: the phaser is made once, over an open phased vcf\n", name.c_str()));
    phaser_ = std::make_unique<ReadPhaser>(phaseMask, phaseTag, vcfcache_.get(), dbg);
}

ReadFilter* PhasedReadFilter::clone(FAHandle*) const {
    auto copy = std::unique_ptr<PhasedReadFilter>(new PhasedReadFilter(*this));
    copy->init();
    return copy.release();
}

Read* PhasedReadFilter::filter(Read* read) {
    if (!phaser_) init();
    return phaser_->filter(read);
}

void PhasedReadFilter::printHelp(const char* name) {
    fprintf(stderr, "%s option:\n", name);
    fprintf(stderr, "\n  --read_filter %s,phased_vcf=STRING,phase_select=INT\n", name);
    fprintf(stderr, "\n");
}

} // namespace quiravel
