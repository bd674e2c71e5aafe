#include "algo/onco/PalvornSv.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "algo/CopiedInputs.h"
#include "algo/VUdi/DetectSomaticSV.h"
#include "algo/onco/Palvorn.h"
#include "base/Exception.h"
#include "base/NumberText.h"
#include "base/RunTag.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/LineReader.h"
#include "readdata/io/OutputGroup.h"
#include "readdata/io/RunInputs.h"
#include "readdata/io/TempFiles.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter.h"
#include "readdata/vcf/mergeVcfFiles.h"

namespace quiravel {

namespace {

const char* const kPileupPrefixes[2] = {"sv_normal_pileup", "sv_tumor_pileup"};

// The columns the merge reads of one data line.
struct LineFields {
    std::string chrom, filter, info;
    int64_t start = 0;
    size_t refLen = 0;
};

// False when the line has fewer than eight columns or no positive POS.
bool parseFields(const char* line, LineFields& f) {
    const char* cols[8];
    size_t lens[8];
    const char* p = line;
    for (int i = 0; i < 8; ++i) {
        const char* tab = strchr(p, '\t');
        if (!tab && i < 7) return false;
        cols[i] = p;
        lens[i] = tab ? static_cast<size_t>(tab - p) : strlen(p);
        p = tab ? tab + 1 : p + lens[i];
    }
    f.chrom.assign(cols[0], lens[0]);
    // POS is base-10 digits and nothing else (no sign, no blank).
    uint64_t pos = 0;
    if (parseDataUnsigned(std::string(cols[1], lens[1]).c_str(), INT64_MAX, pos) != 0 || pos < 1)
        return false;
    f.start = static_cast<int64_t>(pos) - 1;
    f.refLen = lens[3];
    f.filter.assign(cols[6], lens[6]);
    f.info.assign(cols[7], lens[7]);
    return true;
}

// One record on its way to the output.
struct MergeRecord {
    std::string line;
    int contig = -1;
    int64_t start = 0, end = 0;
    SvMaskWindow mask;
};

// Reads the data lines of one input, whatever their length.
class RecordReader {
public:
    RecordReader(const SvMergeInputs& in, IOHandle* h, const std::string& path,
                 const std::map<std::string, int>& contigs)
        : in_(in), h_(h), lines_(h), path_(path), contigs_(contigs) {}

    // False at the end of the records.
    bool next(MergeRecord& r, LineFields& f) {
        while (lines_.next()) {
            const char* line = lines_.line();
            if (line[0] == '#' || line[0] == '\0') continue;
            r.line.assign(line, lines_.length());
            if (!parseFields(line, f))
                throw RuntimeError(err_msg("%s: malformed record at line %d of %s", in_.name.c_str(),
                                           lines_.lineNo(), path_.c_str()));
            auto c = contigs_.find(f.chrom);
            if (c == contigs_.end())
                throw RuntimeError(err_msg("%s: contig %s of %s is not in the reference", in_.name.c_str(),
                                           f.chrom.c_str(), path_.c_str()));
            r.contig = c->second;
            r.start = f.start;
            r.end = f.start + static_cast<int64_t>(f.refLen);
            return true;
        }
        if (lines_.failed() || h_->error())
            throw RuntimeError(err_msg("%s: %s: %s", in_.name.c_str(), path_.c_str(), h_->strerror()));
        return false;
    }

private:
    const SvMergeInputs& in_;
    IOHandle* h_;
    LineReader lines_;
    std::string path_;
    const std::map<std::string, int>& contigs_;
};

// Writes finished lines with their index entries, contig by contig.
class LineWriter {
public:
    LineWriter(VCFWriter& w, const std::vector<Contig>& contigs) : w_(w), contigs_(contigs) {}
    void write(const MergeRecord& r) {
        if (r.contig != last_) {
            finishContig();
            w_.beginContig(contigs_[static_cast<size_t>(r.contig)].name);
            last_ = r.contig;
        }
        VCFWriter::RecordGuard g(w_, static_cast<uint32_t>(r.start),
                                 static_cast<uint32_t>(std::max(r.end, r.start + 1)));
        g.write(r.line.data(), r.line.size());
        g.write("\n", 1);
        ++count_;
    }
    void finishContig() {
        if (last_ < 0) return;
        VCFWriter::Result piece;
        w_.finishContig(&piece);
        if (piece.ci) w_.genomeIndex()->addContigIndex(piece.ci.release());
        last_ = -1;
    }
    int64_t count() const { return count_; }

private:
    VCFWriter& w_;
    const std::vector<Contig>& contigs_;
    int last_ = -1;
    int64_t count_ = 0;
};

std::unique_ptr<IOHandle> openInput(const std::string& path) {
    std::unique_ptr<IOHandle> h = IOHandle::openGz(path.c_str(), "r");
    if (!h) throw RuntimeError("Failed to open file " + path + ", " + strerror(errno));
    return h;
}

// Every output name of a run, by its role, must differ from the others.
void checkDistinct(const std::string& name, const std::vector<std::string>& paths) {
    for (size_t i = 0; i < paths.size(); ++i)
        for (size_t j = i + 1; j < paths.size(); ++j)
            if (!paths[i].empty() && paths[i] == paths[j])
                throw InvalidArgument(
                    err_msg("%s: output %s is named twice", name.c_str(), paths[i].c_str()));
}

// The run tag a VCF carries as its meta line "runTag="; empty without one.
std::string vcfRunTag(const std::string& path) {
    VCFHeader header;
    readVcfHeaderFile(path.c_str(), header);
    size_t at = 0;
    const char* tag = header.getLine("runTag", at);
    return tag ? runtag::fromLine(std::string("##runTag=") + tag) : std::string();
}

// A whole run's VCF, its small variants and SVs joined (it declares the SV
// records' INFO key and carries no tag of joined parts), where the SV stage
// wants the small variants of shard runs: its SVs would be called twice.
void refuseWholeRunVcf(const std::string& name, const std::string& path) {
    VCFHeader header;
    readVcfHeaderFile(path.c_str(), header);
    size_t at = 0;
    if (!header.getItem("INFO", "SVTYPE", at)) return;
    at = 0;
    if (header.getLine("runTag", at)) return;
    throw InvalidArgument(
        name + ": " + path +
        " is the VCF of a whole run, its small variants and SVs joined: --pre_output is the "
        "--merge of the VCF parts of the shard runs whose evidence --sv_data_tmp_output and "
        "--sv_mate_tmp_output join.");
}

// The tag of the small-variant VCF of a run with SV evidence: its tag line
// once it is a merge of shard outputs, else the digest of its bytes, which
// the evidence files of its run carry (written after it is whole).
std::string smallVariantTag(const std::string& path) {
    const std::string tag = vcfRunTag(path);
    return tag.empty() ? runtag::ofVcfContent(path) : tag;
}

} // namespace

std::string svMergeRunTagLine(const std::vector<std::string>& parts) {
    std::vector<std::string> tags;
    for (const std::string& p : parts) tags.push_back(smallVariantTag(p));
    return runtag::line("##", runtag::combined(tags));
}

SvMaskWindow svMaskWindow(int64_t start, int64_t end, const std::string& info, int64_t ext) {
    SvMaskWindow w{start, end};
    for (size_t at = 0; at <= info.size();) {
        const size_t semi = info.find(';', at);
        if (info.compare(at, 4, "END=") == 0) {
            w.end = strtoll(info.c_str() + at + 4, nullptr, 10);
            break;
        }
        if (semi == std::string::npos) break;
        at = semi + 1;
    }
    if (info.find("IMPRECISE") != std::string::npos) {
        const size_t cipos = info.find("CIPOS=");
        if (cipos != std::string::npos)
            w.start = std::max<int64_t>(0, w.start + strtoll(info.c_str() + cipos + 6, nullptr, 10));
        const size_t ciend = info.find("CIEND=");
        const size_t comma = ciend == std::string::npos ? ciend : info.find(',', ciend);
        if (comma != std::string::npos)
            w.end = std::max<int64_t>(0, w.end + strtoll(info.c_str() + comma + 1, nullptr, 10));
    }
    w.start = w.start > ext ? w.start - ext : 0;
    w.end += ext;
    return w;
}

int64_t mergeSvOutputs(const SvMergeInputs& in) {
    std::unique_ptr<IOHandle> snvIn = openInput(in.snvVcf), svIn = openInput(in.svVcf);
    VCFHeader h1, h2;
    if (!h1.read(snvIn.get()))
        throw RuntimeError(err_msg("%s: cannot read the header of %s", in.name.c_str(), in.snvVcf.c_str()));
    if (!h2.read(svIn.get()))
        throw RuntimeError(err_msg("%s: cannot read the header of %s", in.name.c_str(), in.svVcf.c_str()));
    // The inputs' run tags tie them to their evidence; the output is read
    // alone.
    h1.remove("runTag");
    h2.remove("runTag");
    // The output's columns are the small-variant VCF's; the SV records
    // follow the same sample order.
    h2.samples.clear();
    std::vector<int> sampleMap;
    h1.merge(h2, sampleMap);
    std::vector<Contig> contigs;
    std::map<std::string, int> contigIndex;
    in.reference->getContigs(contigs, contigIndex);

    RecordReader snv(in, snvIn.get(), in.snvVcf, contigIndex), sv(in, svIn.get(), in.svVcf, contigIndex);
    std::vector<MergeRecord> kept;
    MergeRecord r;
    LineFields f;
    while (sv.next(r, f)) {
        if (f.filter != "." && f.filter != "PASS") continue;
        r.mask = svMaskWindow(r.start, r.end, f.info, in.maskExt);
        // The record's extent for the index: END= when it has one.
        r.end = std::max(r.end, svMaskWindow(r.start, r.end, f.info, 0).end);
        kept.push_back(r);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const MergeRecord& a, const MergeRecord& b) {
        return a.contig != b.contig ? a.contig < b.contig : a.start < b.start;
    });

    VCFWriter w(in.name, VCFWriter::defaultParam());
    w.open(in.output.c_str());
    w.writeHeader(h1);
    LineWriter out(w, contigs);
    struct Window {
        int contig = -1;
        SvMaskWindow mask;
    } prev, next;
    auto windowOf = [](const MergeRecord& s) { return Window{s.contig, s.mask}; };
    auto inside = [](const MergeRecord& s, const Window& win) {
        return s.contig == win.contig && s.start < win.mask.end && win.mask.start < s.end;
    };
    MergeRecord cur;
    bool haveSnv = snv.next(cur, f);
    // A small variant next to a kept SV (the one written last or the one
    // coming next) is dropped when a mask extension is set.
    auto takeSnv = [&]() {
        if (in.maskExt == 0 || !(inside(cur, prev) || inside(cur, next))) out.write(cur);
        haveSnv = snv.next(cur, f);
    };
    size_t i = 0;
    if (!kept.empty()) next = windowOf(kept[0]);
    while (haveSnv && i < kept.size()) {
        const MergeRecord& s = kept[i];
        if (cur.contig < s.contig || (cur.contig == s.contig && cur.start < s.start)) {
            takeSnv();
            continue;
        }
        out.write(s);
        if (++i < kept.size()) {
            prev = next;
            next = windowOf(kept[i]);
        }
    }
    while (haveSnv) takeSnv();
    for (; i < kept.size(); ++i) out.write(kept[i]);
    out.finishContig();
    w.close();
    return out.count();
}

void mergeSvEvidence(const std::string& name, const std::string& output,
                     const std::vector<std::string>& parts) {
    const std::string& first = parts.at(0);
    std::unique_ptr<IOHandle> h = IOHandle::openGz(first.c_str(), "r");
    if (!h) throw RuntimeError(err_msg("Failed to open file %s: %s", first.c_str(), strerror(errno)));
    VCFHeader header;
    header.read(h.get());
    if (h->error()) throw RuntimeError(err_msg("Failed to read file %s: %s", first.c_str(), h->strerror()));
    h.reset();
    const std::map<std::string, std::vector<Contig>> groups = header.getContigs();
    if (groups.empty()) throw RuntimeError(name + ": no contig lines in " + first);
    fprintf(stderr, "hdr contig set size %d\n", static_cast<int>(groups.size()));
    // Each part carries the tag of its shard run; the joined file carries
    // the tag of them all, which the joined small-variant VCF and the other
    // kind of evidence of the same shards carry too. A part without a tag
    // among parts with one was written by another run.
    std::vector<std::string> tags;
    const std::string* tagged = nullptr;
    const std::string* untagged = nullptr;
    for (const std::string& p : parts) {
        try {
            tags.push_back(vcfRunTag(p));
        } catch (const RuntimeError&) {
            // The merge below reports the part it cannot read.
            tagged = untagged = nullptr;
            break;
        }
        (tags.back().empty() ? untagged : tagged) = &p;
    }
    if (tagged && untagged) runtag::checkPair(name, *tagged, vcfRunTag(*tagged), *untagged, std::string());
    header.remove("runTag");
    if (tagged) header.add("runTag", runtag::combined(tags).c_str());
    const std::vector<Contig> contigs = groups.begin()->second;
    mergeVcfFileList(name, &contigs, parts, output.c_str(), &header, 0, nullptr);
}

// ---------------------------------------------------------------------------

VUdi::Param PalvornSv::evidenceParam(const Palvorn& p) {
    VUdi::Param v;
    const Palvorn::SvParam& s = p.sv;
    v.max_locus_gap = s.max_locus_gap;
    v.min_read_support = s.min_read_support;
    v.max_seq_padding = s.max_seq_padding;
    v.min_mut_len = s.min_mut_len;
    v.init_min_read_support = s.init_min_read_support;
    v.SVIntrusionThres = s.SVIntrusionThres;
    v.MinSVSize = s.MinSVSize;
    v.MaxSVSize = s.MaxSVSize;
    v.min_maq_sv = s.min_maq_sv;
    v.syn_mode = p.novo.syn_mode != 0 ? 1 : 0;
    v.min_isize = s.min_isize;
    v.max_isize = s.max_isize;
    v.min_maq_sv_set = s.min_maq_sv_set;
    v.MaxSVSize_set = s.MaxSVSize_set;
    v.MinSVSize_set = s.MinSVSize_set;
    v.SVIntrusionThres_set = s.SVIntrusionThres_set;
    v.read_flag_mask = p.param.read_flag_mask_text;
    return v;
}

PalvornSv::PalvornSv(Palvorn& owner) : pal_(owner), opts_(owner.svOptions) {
    const std::string& n = pal_.name;
    const AlgoContext& ctx = *pal_.ctx;
    final_ = pal_.output;
    sharded_ = ctx.mode == RunMode::ShardedTraversal;
    const bool svOff = pal_.sv_disabled;
    if (opts_.sv_solver) {
        if (svOff) throw InvalidArgument(n + ": --sv_solver cannot be used when the sv detector is disabled");
        if (sharded_) throw InvalidArgument(n + ": --sv_solver and sharded mode are exclusive");
        if (opts_.pre_output.empty() || opts_.sv_data_tmp_output.empty() || opts_.sv_mate_tmp_output.empty())
            throw InvalidArgument(n + ": --sv_solver requires --pre_output, --sv_data_tmp_output and "
                                      "--sv_mate_tmp_output");
        // The earlier run's files are read by region through their indexes,
        // which a pipe or a device cannot be; the open of a named pipe would
        // wait for a writer.
        CopiedInputs::refuseStream(n, "--pre_output", opts_.pre_output, "through its index");
        CopiedInputs::refuseStream(n, "--sv_data_tmp_output", opts_.sv_data_tmp_output, "through its index");
        CopiedInputs::refuseStream(n, "--sv_mate_tmp_output", opts_.sv_mate_tmp_output, "through its index");
        // The earlier run's files are this run's inputs: merging one of them
        // into itself would truncate it.
        for (const std::string& p : {opts_.pre_output, opts_.sv_data_tmp_output, opts_.sv_mate_tmp_output}) {
            if (p == final_)
                throw InvalidArgument(err_msg("%s: output %s is also an input", n.c_str(), p.c_str()));
            // Checked before the run starts: a file that is missing or no
            // VCF is bad input, not a failure of the run.
            VCFHeader header;
            if (!readVcfHeaderFile(p.c_str(), header) || (header.meta.empty() && header.items.empty()))
                throw InvalidArgument(err_msg("%s: %s is not a VCF file", n.c_str(), p.c_str()));
            RunInputs::add(p, kVcfIndexSuffixes);
        }
        refuseWholeRunVcf(n, opts_.pre_output);
        // The three files are read as the outputs of one run (or of one set
        // of shard runs, merged): a file of another run beside them would
        // mix both runs' records in the calls.
        const std::string& data = opts_.sv_data_tmp_output;
        const std::string& mate = opts_.sv_mate_tmp_output;
        const std::string dataTag = vcfRunTag(data);
        runtag::checkPair(n, data, dataTag, mate, vcfRunTag(mate));
        if (!dataTag.empty())
            runtag::checkPair(n, opts_.pre_output, smallVariantTag(opts_.pre_output), data, dataTag);
        RunInputs::checkOutputAhead(final_);
    } else {
        if (sharded_ && !opts_.pre_output.empty())
            throw InvalidArgument(n + ": sharded mode doesn't need --pre_output\n");
        if (sharded_ && !svOff && (opts_.sv_data_tmp_output.empty() || opts_.sv_mate_tmp_output.empty()))
            throw InvalidArgument(n +
                                  ": sharded mode requires --sv_data_tmp_output and --sv_mate_tmp_output");
        // Two shard runs would write the same pileup files.
        if (sharded_ && !svOff && opts_.output_sv_pileup)
            throw InvalidArgument(n + ": --output_sv_pileup cannot be used in sharded mode");
        if (!svOff) {
            checkDistinct(n, {final_, final_ + ".tbi", opts_.pre_output, opts_.sv_data_tmp_output,
                              opts_.sv_mate_tmp_output});
            for (const std::string& p :
                 {opts_.pre_output, opts_.sv_data_tmp_output, opts_.sv_mate_tmp_output})
                if (!p.empty()) RunInputs::checkOutputAhead(p);
        }
    }
    if (svOff) return;
    const std::string names[5] = {pal_.normal_sample, pal_.tumor_sample, final_ + "_sv.data",
                                  opts_.sv_data_tmp_output, opts_.sv_mate_tmp_output};
    evidence_ = std::make_unique<VUdi>(ctx, n.c_str(), evidenceParam(pal_), names);
    if (opts_.sv_solver) {
        // The solver's evidence stage only checks the samples and the
        // parameters; it collects nothing.
        validated_ = evidence_->params;
        tumorIndex_ = evidence_->tumor_index;
        evidence_.reset();
    }
}

PalvornSv::~PalvornSv() = default;

bool PalvornSv::writesPre() const {
    return evidence_ && !sharded_;
}

const std::string& PalvornSv::scratchDir() {
    // Kept intermediates move beside the output at the end, so with
    // --keep_tmp_output the folder lies there, on the output's file system.
    if (scratch_.path().empty()) scratch_.create(opts_.keep_tmp_output ? "" : pal_.ctx->tempDir, final_);
    return scratch_.path();
}

void PalvornSv::keepBesideOutput(const std::string& path) const {
    const std::string dir = TempFiles::directoryOf(final_);
    for (const std::string& from : {path, path + ".tbi"}) {
        if (access(from.c_str(), F_OK) != 0) continue;
        const std::string to = dir + "/" + TempFiles::baseOf(from);
        // A link never replaces a file that is there already.
        if (link(from.c_str(), to.c_str()) != 0)
            fprintf(stderr, "%s: Failed to keep %s as %s: %s\n", pal_.name.c_str(), from.c_str(), to.c_str(),
                    strerror(errno));
    }
}

void PalvornSv::init() {
    if (!evidence_) return;
    if (writesPre()) {
        snvVcf_ = opts_.pre_output;
        if (snvVcf_.empty()) snvVcf_ = Algo::tempfile(scratchDir(), final_ + "_pre.vcf.gz", 7);
        pal_.output = snvVcf_;
    }
    if (opts_.output_sv_pileup) evidence_->setPileupPrefixes({kPileupPrefixes[0], kPileupPrefixes[1]});
    evidence_->setScratchDir(scratchDir());
    evidence_->init();
}

Algo::Engine* PalvornSv::createEngine(const AlgoContext& ctx) {
    return evidence_ ? evidence_->createEngine(ctx) : nullptr;
}

void PalvornSv::mergeShard(const Shard& shard, Algo::Result* part) {
    if (!part) return;
    if (!evidence_) {
        delete part;
        return;
    }
    evidence_->merge(shard, part);
}

void PalvornSv::finishEvidence(const std::string& runTag) {
    if (!evidence_) return;
    validated_ = evidence_->params;
    tumorIndex_ = evidence_->tumor_index;
    if (!runTag.empty()) evidence_->setRunTag(runTag);
    evidence_->finish();
    dataFile_ = evidence_->data_tmp_output;
    mateFile_ = evidence_->mate_tmp_output;
    evidence_.reset();
    ranEvidence_ = true;
}

void PalvornSv::finishRun() {
    if (opts_.sv_solver) {
        snvVcf_ = opts_.pre_output;
        dataFile_ = opts_.sv_data_tmp_output;
        mateFile_ = opts_.sv_mate_tmp_output;
    } else if (!ranEvidence_ || sharded_) {
        scratch_.remove();
        return;
    }
    if (snvVcf_.empty()) snvVcf_ = pal_.output;
    {
        // The SV calls are read again by the merge below.
        OutputGroup calls(OutputGroup::kOfItsOwn);
        callSV(tumorIndex_, validated_);
        calls.publish();
    }
    SvMergeInputs in;
    in.name = pal_.name;
    in.snvVcf = snvVcf_;
    in.svVcf = svVcf_;
    in.output = final_;
    in.maskExt = pal_.sv.sv_mask_ext;
    in.reference = pal_.ctx->reference;
    mergeSvOutputs(in);
    pal_.output = final_;
    // The scratch files go with their folder; those named by options are
    // the user's.
    if (opts_.keep_tmp_output) {
        const std::pair<const std::string*, bool> files[] = {{&snvVcf_, opts_.pre_output.empty()},
                                                             {&svVcf_, true},
                                                             {&dataFile_, opts_.sv_data_tmp_output.empty()},
                                                             {&mateFile_, opts_.sv_mate_tmp_output.empty()}};
        for (const auto& f : files)
            if (f.second && !f.first->empty()) keepBesideOutput(*f.first);
    }
    scratch_.remove();
}

void PalvornSv::callSV(int tumorIndex, VUdi::Param param) {
    const AlgoContext& ctx = *pal_.ctx;
    std::vector<std::string> pileups;
    if (opts_.output_sv_pileup) pileups = {kPileupPrefixes[0], kPileupPrefixes[1]};
    const std::string& dir = scratchDir();
    svVcf_ = Algo::tempfile(dir, final_ + "_sv.vcf.gz", 7);
    // The remapping scratch name; the detection removes it with its ".fq"
    // and ".sam" files.
    const std::string& cmd = opts_.sv_map_cmd;
    const std::string mapTmp = cmd.empty() ? "" : Algo::tempfile(dir, svVcf_ + "_map_tmp", 0);
    std::vector<Contig> contigs;
    std::map<std::string, int> names;
    ctx.reference->getContigs(contigs, names);
    const std::string samples[2] = {pal_.normal_sample, pal_.tumor_sample};
    DetectSomaticSV(pal_.name, ctx.coop, dataFile_.c_str(), mateFile_.c_str(), svVcf_.c_str(), param, samples,
                    cmd.empty() ? nullptr : cmd.c_str(), ctx.reference->path.c_str(), mapTmp.c_str(), pileups,
                    &contigs, opts_.sv_debug ? 1 : 0, ctx.reference, ctx.reads, tumorIndex, param, dir);
}

} // namespace quiravel
