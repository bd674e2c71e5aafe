#include "algo/phaser/PhasedReadFilter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "algo/phaser/ReadPhaser.h"
#include "base/Exception.h"
#include "base/ParseUtils.h"
#include "readdata/filter/ReadFilterBuilder.h"
#include "readdata/filter/ReadFilterParams.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/vcf/VCFCache.h"

namespace quiravel {

namespace {

// Public: the read_filter help topic lists it.
TemplateReadFilterBuilder<PhasedReadFilter> builder("PhasedReadFilter", "PhasedReadFilter");

// Phases above this do not fit the 32-bit mask.
constexpr long kMaxPhase = 31;

} // namespace

PhasedReadFilter::PhasedReadFilter(const std::string& name) : ReadFilter(name) {}

PhasedReadFilter::PhasedReadFilter(const PhasedReadFilter& other)
    : ReadFilter(other), phaseMask(other.phaseMask), phaseTag(other.phaseTag), dbg(other.dbg),
      vcfcache_(other.vcfcache_ ? std::make_unique<VCFCache>(*other.vcfcache_) : nullptr) {}

PhasedReadFilter::~PhasedReadFilter() = default;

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
    bool ok = true;
    std::map<std::string, std::string> kv;
    parseKeyValueMap(params, ",", "=", kv);
    for (const auto& p : kv) {
        const std::string& key = p.first;
        const std::string& value = p.second;
        if (key == "dbg") {
            dbg = true;
        } else if (key == "phase_select" && value.compare(0, 3, "tag") == 0) {
            if (value.size() == 3) continue;
            if (value.size() == 6 && value[3] == ':') {
                phaseTag = value.substr(4, 2);
            } else {
                fprintf(stderr, "%s: wrong format for phase_select=tag:TAG (default : HP)\n", name.c_str());
                ok = false;
            }
        } else if (key == "phase_select") {
            const char* cursor = value.c_str();
            while (true) {
                char* endp = nullptr;
                const long n = strtol(cursor, &endp, 0);
                if (endp == cursor || (*endp != '\0' && *endp != '+')) {
                    fprintf(stderr, "%s: Invalid phase_select %s\n", name.c_str(), value.c_str());
                    ok = false;
                    break;
                }
                if (n < 0 || n > kMaxPhase) {
                    fprintf(stderr, "%s: Invalid phase %d\n", name.c_str(), static_cast<int>(n));
                    ok = false;
                    break;
                }
                phaseMask |= 1u << n;
                if (*endp == '\0') break;
                cursor = endp + 1;
            }
        } else if (key == "phased_vcf") {
            if (!checkFileParam(name, key, value)) return false;
            vcfcache_ = std::make_unique<VCFCache>(value.c_str());
        } else {
            printUnknownFilterOption(name, key);
            ok = false;
        }
    }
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
