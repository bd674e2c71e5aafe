#include "algo/VUdi/VUdi.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoOptionTable.h"
#include "algo/OptionParser.h"
#include "algo/SampleChoice.h"
#include "algo/VUdi/PileupCoverageCache.h"
#include "base/Exception.h"
#include "base/Timer.h"
#include "readdata/filter/ReadFlagMask.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/io/OutputFile.h"
#include "readdata/io/RunInputs.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VcfSorter.h"

namespace quiravel {

namespace {

TemplateAlgoBuilder<VUdi> vudiBuilder("VUdi", kHiddenAlgoLabel);

const NumberRule kVUdiNumbers(optionValueMessages("%s: unknown option "));

const char kUsage[] = "Usage for %s:\n  driver -r reference.fasta -i tumor_normal.bam [driver_options] \\\n"
                      "         --algo %s --tumor_sample NAME [--normal_sample NAME] [options] OUTPUT\n\n";

// An output must land in an existing, writable directory, must not be a
// folder itself and must not replace an input of the run; all are found
// before the traversal.
void checkOutputPath(const std::string& owner, const std::string& path) {
    if (const int e = OutputFile::cannotCreate(path))
        throw InvalidArgument(owner + ": cannot write output " + path + ": " + strerror(e));
    RunInputs::checkOutput(path);
}

} // namespace

// Each row stores its value as it is read, numbers checked against their
// range so that a typo is refused naming its option; the last value given
// wins.
const AlgoOptionTable& VUdi::optionTable() {
    using V = VUdi;
    using P = VUdi::Param;
    static const AlgoOptionTable table(
        {
            {{"normal_sample", 1, 0, "Normal sample name"},
             ValueKind::PlainText,
             0,
             0,
             storeValue<&V::normal_sample>},
            {{"tumor_sample", 1, 0, "Tumor sample name (required)"},
             ValueKind::PlainText,
             0,
             0,
             storeValue<&V::tumor_sample>},
            {{"max_locus_gap", 1, 0, "Clips at most this far apart share a breakpoint locus (default: 0)"},
             ValueKind::Int,
             0,
             kAnyIntMax,
             storeIn<&V::params, &P::max_locus_gap>},
            {{"min_read_support", 1, 0, "Syn mode: reads a breakpoint locus needs above this (default: 3)"},
             ValueKind::Int,
             0,
             kAnyIntMax,
             storeIn<&V::params, &P::min_read_support>},
            {{"max_seq_padding", 1, 0, "Sequence padding of the detection stage (default: 150)"},
             ValueKind::Int,
             0,
             kAnyIntMax,
             storeIn<&V::params, &P::max_seq_padding>},
            {{"min_mut_len", 1, 0, "Minimum clipped length that seeds a breakpoint (default: 10)"},
             ValueKind::Int,
             1,
             kAnyIntMax,
             storeIn<&V::params, &P::min_mut_len>},
            {{"init_min_read_support", 1, 0, "A clip cluster needs more reads than this (default: 1)"},
             ValueKind::Int,
             0,
             kAnyIntMax,
             storeIn<&V::params, &P::init_min_read_support>},
            {{"min_maq_sv", 1, 0, "Minimum mapping quality of pair evidence, 0-255 (default: 6)"},
             ValueKind::Int,
             0,
             255,
             storeIn<&V::params, &P::min_maq_sv>},
            {{"data_tmp_output", 1, 0, "Breakpoint evidence file (default: OUTPUT.data.vcf.gz)"},
             ValueKind::PlainText,
             0,
             0,
             storeValue<&V::data_tmp_output>},
            {{"bam_tmp_output", 1, 0, "Accepted for compatibility; no effect"},
             ValueKind::PlainText,
             0,
             0,
             [](Algo&, const OptionValue&) {}},
            {{"mate_tmp_output", 1, 0, "Pair evidence file (default: OUTPUT.mat.vcf.gz)"},
             ValueKind::PlainText,
             0,
             0,
             storeValue<&V::mate_tmp_output>},
            {{"read_flag_mask", 1, 0,
              "Reads to drop by flag: rules such as drop=DUP,pass=READ1\n(flag names: driver --help "
              "read_flag_bits)"},
             ValueKind::PlainText,
             0,
             0,
             storeIn<&V::params, &P::read_flag_mask>},
        },
        kVUdiNumbers);
    return table;
}

VUdi::VUdi(const AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argc > 0 ? argv[0] : "VUdi") {
    publish_ = true;
    if (!optionTable().read(*this, argc, argv, kUsage)) return;
    output = requireOutput(*this, argc, argv);
    checkOptions();
}

VUdi::VUdi(const AlgoContext& ctx, const char* algoName, const Param& param, const std::string names[5])
    : Algo(ctx, algoName), params(param) {
    params.flag_mask = kDefaultFlagMask;
    params.fixed_flag_mask = kFixedFlagMask;
    normal_sample = names[0];
    tumor_sample = names[1];
    output = names[2];
    data_tmp_output = names[3];
    mate_tmp_output = names[4];
    if (output.empty()) throw InvalidArgument(name + ": missing output file");
    checkOptions();
}

VUdi::~VUdi() = default;

void VUdi::checkOptions() {
    params.flag_mask = static_cast<uint32_t>(parseReadFlagMask(static_cast<int>(kDefaultFlagMask),
                                                               params.read_flag_mask.c_str(),
                                                               static_cast<int>(params.fixed_flag_mask)));
    if (!ctx->reference && !ctx->reads)
        throw InvalidArgument(err_msg("%s: Missing reference and bam input", name.c_str()));
    if (!ctx->reference) throw InvalidArgument(err_msg("%s: Missing reference", name.c_str()));
    if (!ctx->reads) throw InvalidArgument(err_msg("%s: Missing bam input", name.c_str()));
    tumor_index = normal_index = -1;
    for (const ReadGroup& rg : ctx->reads->getHeader()->readGroups) {
        if (rg.sampleIndex >= 0 && (rg.sampleIndex == tumor_index || rg.sampleIndex == normal_index))
            continue;
        const std::string sample = rg.sample ? rg.sample : "";
        if (sample == tumor_sample) {
            if (tumor_index >= 0) throw InvalidArgument(name + ": multiple tumor sample id");
            tumor_index = rg.sampleIndex;
        } else if (!normal_sample.empty() && sample == normal_sample) {
            if (normal_index >= 0) throw InvalidArgument(name + ": multiple normal sample id");
            normal_index = rg.sampleIndex;
        } else {
            throw InvalidArgument(inputSampleChoiceLine(name, ctx->reads->getHeader()) + name +
                                  ": unmatched sample name");
        }
    }
    if (tumor_index < 0)
        throw InvalidArgument(inputSampleChoiceLine(name, ctx->reads->getHeader(),
                                                    tumor_sample.empty() ? "tumor_sample" : nullptr) +
                              name + ": tumor sample id not initialized");
    if (!normal_sample.empty() && normal_index < 0)
        throw InvalidArgument(inputSampleChoiceLine(name, ctx->reads->getHeader()) + name +
                              ": normal sample id not initialized");
    modeMask |= modeBit(RunMode::ShardedTraversal);
    if (publish_) {
        if (data_tmp_output.empty()) data_tmp_output = output + ".data.vcf.gz";
        if (mate_tmp_output.empty()) mate_tmp_output = output + ".mat.vcf.gz";
        if (data_tmp_output == mate_tmp_output)
            throw InvalidArgument(name + ": the breakpoint and mate files must differ");
        checkOutputPath(name, data_tmp_output);
        checkOutputPath(name, mate_tmp_output);
    }
}

void VUdi::init() {
    Algo::init();
    const std::vector<Contig>* contigs = &ctx->reads->getHeader()->contigs;
    VCFHeader header;
    header.setContigs(*contigs, nullptr);
    VCFHeader dataHeader = header, mateHeader = header;
    dataHeader.addInfo("end", "1", "Integer", "\"Breakpoint position plus one\"");
    dataHeader.addInfo("rct", "1", "Integer", "\"Supporting tumor reads\"");
    dataHeader.addInfo("type", "1", "String", "\"L: clipped sequence left of POS, R: right of it\"");
    dataHeader.addInfo("ref", "1", "String", "\"Anchored read sequence\"");
    dataHeader.addInfo("alt", "1", "String", "\"Clipped read sequence\"");
    dataHeader.addInfo("tmapq", "1", "Integer", "\"Summed mapping quality of the supporting reads\"");
    dataHeader.addInfo("rd", "1", "Integer", "\"Tumor read depth at the breakpoint\"");
    mateHeader.addInfo("AR", "1", "Integer",
                       "\"Pair class: 0 abnormal distance, 1 same strand, 2 mate unmapped\"");
    mateHeader.addInfo("TN", "1", "Integer", "\"Sample: 0 normal, 1 tumor\"");
    mateHeader.addInfo("OR", "1", "Integer", "\"1: read on the forward strand, 0: reverse\"");
    mateHeader.addInfo("aprrname", "1", "String", "\"Contig of the read\"");
    mateHeader.addInfo("aprpos", "1", "Integer", "\"0-based start of the read\"");
    mateHeader.addInfo("aprmapq", "1", "Integer", "\"Mapping quality of the read\"");
    mateHeader.addInfo("aprend", "1", "Integer", "\"0-based exclusive end of the read\"");
    struct Target {
        std::string* path;
        const char* suffix;
        std::unique_ptr<VcfSorter>* sorter;
        const VCFHeader* header;
    };
    const Target targets[] = {{&data_tmp_output, ".data.vcf.gz", &data_sorter, &dataHeader},
                              {&mate_tmp_output, ".mat.vcf.gz", &mate_sorter, &mateHeader}};
    for (const Target& t : targets) {
        // The caller's scratch files live in the run's temporary directory,
        // which it reads before the run ends.
        if (t.path->empty()) *t.path = Algo::tempfile(scratchDir(), output + t.suffix, 7);
        t.sorter->reset(new VcfSorter(name, contigs, *t.path, 1000000, 256));
        (*t.sorter)->setHeader(*t.header);
        (*t.sorter)->setCoop(ctx->coop);
        (*t.sorter)->setTempDir(scratchDir());
    }
}

void VUdi::writePileup(int sample, const std::string& contig, Locus start,
                       const std::vector<uint32_t>& depth) {
    std::unique_ptr<OutputFile>& f = pileups_[sample][contig];
    if (!f)
        f.reset(
            new OutputFile(PileupCoverageCache::path(pileup_prefixes[static_cast<size_t>(sample)], contig)));
    const int fd = open(f->workingPath().c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        throw RuntimeError(err_msg("Failed to open file %s: %s", f->workingPath().c_str(), strerror(errno)));
    // Blocks of zeros are skipped: they stay holes that read as 0 and take
    // no disk.
    constexpr size_t kBlock = 4096;
    std::vector<uint8_t> bytes(kBlock * 4);
    for (size_t b = 0; b < depth.size(); b += kBlock) {
        const size_t n = std::min(kBlock, depth.size() - b);
        bool zero = true;
        for (size_t i = 0; i < n; ++i) {
            const uint32_t d = depth[b + i];
            zero &= d == 0;
            for (int k = 0; k < 4; ++k)
                bytes[4 * i + static_cast<size_t>(k)] = static_cast<uint8_t>(d >> (8 * k));
        }
        if (zero) continue;
        const off_t at = static_cast<off_t>((static_cast<uint64_t>(start) + b) * 4);
        if (pwrite(fd, bytes.data(), 4 * n, at) != static_cast<ssize_t>(4 * n)) {
            const int err = errno ? errno : EIO;
            close(fd);
            throw RuntimeError(
                err_msg("Failed to write file %s: %s", f->workingPath().c_str(), strerror(err)));
        }
    }
    if (close(fd) != 0)
        throw RuntimeError(err_msg("Failed to close file %s: %s", f->workingPath().c_str(), strerror(errno)));
}

void VUdi::merge(const Shard&, Algo::Result* result) {
    std::unique_ptr<Result> r(static_cast<Result*>(result));
    if (!pileup_prefixes.empty() && !r->contig.empty())
        for (int s = 0; s < 2; ++s) writePileup(s, r->contig, r->depthStart, r->depth[s]);
    struct Part {
        const std::string* path;
        VcfSorter* sorter;
    };
    const Part parts[] = {{&r->data_tmp_path, data_sorter.get()}, {&r->mate_tmp_path, mate_sorter.get()}};
    for (const Part& p : parts) {
        if (p.path->empty()) continue;
        if (!p.sorter) throw RuntimeError(name + ": evidence arrived before init");
        FILE* f = fopen(p.path->c_str(), "r");
        if (!f) throw InvalidArgument(name + ": cannot open file " + *p.path + ", " + strerror(errno));
        try {
            p.sorter->addRecords(f, p.path->c_str());
        } catch (...) {
            fclose(f);
            unlink(p.path->c_str());
            throw;
        }
        fclose(f);
        unlink(p.path->c_str());
    }
}

void VUdi::setRunTag(const std::string& tag) {
    for (VcfSorter* s : {data_sorter.get(), mate_sorter.get()})
        if (s) s->addHeaderLine("runTag", tag);
}

void VUdi::finish() {
    if (!pileup_prefixes.empty()) {
        // Every contig gets its files, at full length (positions never
        // traversed read as 0), so a later read never meets a stale file.
        for (const Contig& c : ctx->reads->getHeader()->contigs)
            for (int s = 0; s < 2; ++s) {
                writePileup(s, c.name, 0, {});
                OutputFile& f = *pileups_[s][c.name];
                if (!f.direct() && truncate(f.workingPath().c_str(), static_cast<off_t>(c.end) * 4) != 0)
                    throw RuntimeError(
                        err_msg("Failed to write file %s: %s", f.workingPath().c_str(), strerror(errno)));
            }
        for (auto& m : pileups_)
            for (auto& kv : m) kv.second->publish();
    }
    if (data_sorter) {
        data_sorter->finish();
        data_sorter.reset();
        written_.push_back(data_tmp_output);
    }
    if (mate_sorter) {
        mate_sorter->finish();
        mate_sorter.reset();
        written_.push_back(mate_tmp_output);
    }
}

VUdi::Result::~Result() {
    if (!data_tmp_path.empty()) unlink(data_tmp_path.c_str());
    if (!mate_tmp_path.empty()) unlink(mate_tmp_path.c_str());
}

Algo::Engine* VUdi::createEngine(const AlgoContext& c) {
    return new Engine(c, *this);
}

void VUdi::getMetadata(std::map<std::string, std::vector<std::string>>& metadata) {
    if (!publish_) return;
    for (const std::string& p : written_) {
        struct stat st;
        if (stat(p.c_str(), &st) == 0) metadata["output file size"].push_back(std::to_string(st.st_size));
    }
}

// ---------------------------------------------------------------------------
// Engine

VUdi::Engine::Engine(const AlgoContext& c, VUdi& o) : Algo::Engine(c, o), owner(&o) {}

VUdi::Engine::~Engine() {
    // A shard left unfinished (the run failed) leaves no scratch file.
    closeFiles(false);
    if (!data_tmp_path.empty()) unlink(data_tmp_path.c_str());
    if (!mate_tmp_path.empty()) unlink(mate_tmp_path.c_str());
}

void VUdi::Engine::closeFiles(bool check) {
    const std::pair<FILE**, const std::string*> files[] = {{&data_file, &data_tmp_path},
                                                           {&mate_file, &mate_tmp_path}};
    for (const auto& f : files) {
        if (!*f.first) continue;
        const bool bad = ferror(*f.first) != 0;
        const int rc = fclose(*f.first);
        *f.first = nullptr;
        if (check && (rc != 0 || bad))
            throw RuntimeError(err_msg("%s: Failed to close file %s: %s\n", owner->name.c_str(),
                                       f.second->c_str(), strerror(errno ? errno : EIO)));
    }
}

void VUdi::Engine::init() {
    Algo::Engine::init();
    const Locus contigLen = ctx->contig ? ctx->contig->end : ctx->shard.end;
    start = ctx->shard.start > 150 ? ctx->shard.start - 150 : 0;
    end = std::min<Locus>(contigLen, ctx->shard.end + 150);
    rangeEnd_ = end;
    closeFiles(false);
    if (!owner->pileup_prefixes.empty())
        for (std::vector<uint32_t>& d : depth_) d.assign(ctx->shard.end - ctx->shard.start, 0);
    struct Part {
        std::string* path;
        const std::string* final;
        FILE** file;
    };
    const Part parts[] = {{&data_tmp_path, &owner->data_tmp_output, &data_file},
                          {&mate_tmp_path, &owner->mate_tmp_output, &mate_file}};
    for (const Part& p : parts) {
        *p.path = tempfileIn(owner->scratchDir(), *p.final, 0);
        *p.file = fopen(p.path->c_str(), "w");
        if (!*p.file)
            throw InvalidArgument(owner->name + ": cannot open file " + *p.path + ", " + strerror(errno));
    }
}

void VUdi::Engine::exec(Locus s, Locus e) {
    static Timer* travTimer = Timer::get("SVTrav");
    static Timer* fetchTimer = Timer::get("fetch");
    static Timer* scanTimer = Timer::get("SCDet");
    ScopedTimer tt(travTimer);
    const bool atStart = s == ctx->shard.start, atEnd = e == ctx->shard.end;
    win_start = atStart ? s : (s > 150 ? s - 150 : 0);
    fetch_start = win_start > 150 ? win_start - 150 : 0;
    win_end = atEnd ? e : (e > 150 ? e - 150 : 0);
    fetch_end = atEnd ? rangeEnd_ : e;
    start = e > 300 ? e - 300 : 0;
    if (win_start >= win_end) return;
    std::vector<Read*> reads;
    {
        ScopedTimer t(fetchTimer);
        ctx->reads->getReads(fetch_start, fetch_end, owner->params.flag_mask, reads);
    }
    if (!depth_[0].empty()) countDepth(reads);
    ScopedTimer t(scanTimer);
    scanReads(reads);
}

void VUdi::Engine::countDepth(const std::vector<Read*>& reads) {
    static Timer* timer = Timer::get("SVPileup");
    ScopedTimer t(timer);
    // Each position of the scan window, once per window: the windows of a
    // shard tile it. Reads add +1 at their first covered position and -1
    // past their last; a running sum gives the depths.
    const Locus s0 = ctx->shard.start, a0 = std::max(win_start, s0), b0 = std::min(win_end, ctx->shard.end);
    if (a0 >= b0) return;
    std::vector<int32_t> diff[2];
    for (std::vector<int32_t>& d : diff) d.assign(b0 - a0 + 1, 0);
    for (const Read* r : reads) {
        const int rg = r->rg ? r->rg->sampleIndex : -1;
        std::vector<int32_t>& d = diff[rg == owner->tumor_index && rg >= 0 ? 1 : 0];
        const Locus a = std::max(r->pos, a0), b = std::min(r->end, b0);
        if (a >= b) continue;
        ++d[a - a0];
        --d[b - a0];
    }
    for (int s = 0; s < 2; ++s) {
        int64_t run = 0;
        uint32_t* out = &depth_[s][a0 - s0];
        for (Locus x = 0; x < b0 - a0; ++x) {
            run += diff[s][x];
            out[x] += static_cast<uint32_t>(run);
        }
    }
}

Algo::Result* VUdi::Engine::result() {
    closeFiles(true);
    std::unique_ptr<Result> r(new Result);
    r->data_tmp_path = data_tmp_path;
    r->mate_tmp_path = mate_tmp_path;
    if (!depth_[0].empty()) {
        r->contig = ctx->shard.contig;
        r->depthStart = ctx->shard.start;
        for (int s = 0; s < 2; ++s) r->depth[s].swap(depth_[s]);
    }
    data_tmp_path.clear();
    mate_tmp_path.clear();
    return r.release();
}

} // namespace quiravel
