#include "tools/driver-test/TestVcfWriter.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoOptionTable.h"
#include "algo/OptionParser.h"
#include "base/Exception.h"
#include "base/ExitCleanup.h"
#include "base/thread_coop.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/vcf/VCFSplitWriter.h"

namespace quiravel {

namespace {

TemplateAlgoBuilder<TestVcfWriter> builder("TestVcfWriter", kHiddenAlgoLabel);

int suffixLength(const std::string& path) {
    auto ends = [&](const char* s) {
        const size_t n = strlen(s);
        return path.size() > n && path.compare(path.size() - n, n, s) == 0;
    };
    return ends(".vcf.gz") ? 7 : ends(".gz") ? 3 : ends(".vcf") ? 4 : 0;
}

std::map<std::string, std::vector<int>> parseGroups(const std::string& name, const std::string& text) {
    std::map<std::string, std::vector<int>> groups;
    size_t at = 0;
    while (at <= text.size()) {
        size_t comma = text.find(',', at);
        if (comma == std::string::npos) comma = text.size();
        const std::string item = text.substr(at, comma - at);
        const size_t colon = item.rfind(':');
        int first = -1, last = -1;
        if (colon == std::string::npos || sscanf(item.c_str() + colon + 1, "%d-%d", &first, &last) != 2 ||
            first < 0 || last < first)
            throw InvalidArgument(err_msg("%s: Invalid split group %s", name.c_str(), item.c_str()));
        std::vector<int>& samples = groups[item.substr(0, colon)];
        for (int s = first; s <= last; ++s) samples.push_back(s);
        at = comma + 1;
    }
    return groups;
}

// The QUAL column [text, end) as strtod reads it; the plain decimal numbers
// of most lines take the faster exact conversion.
double readQual(const char* text, const char* end) {
    double v;
    const auto r = std::from_chars(text, end, v);
    return r.ec == std::errc() && r.ptr == end ? v : strtod(text, nullptr);
}

} // namespace

void TestVcfWriter::blockValues(int gc, int& lowGQ, int& gq, int& dp, int pl[3]) {
    const int band = gc / 3;
    lowGQ = 10 * band;
    gq = lowGQ + 3 * (gc % 3);
    dp = 10 + gc;
    pl[0] = 0;
    pl[1] = gq;
    pl[2] = 2 * gq + 10;
}

TestVcfWriter::TestVcfWriter(const AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argv[0]) {
    OptionParser parser;
    static const NumberRule numbers{readDecimalOption, readDoubleOption, [](const Algo& a, int) {
                                        throw InvalidArgument(err_msg("%s: unknown option", a.name.c_str()));
                                    }};
    static const AlgoOptionTable table(
        {
            {{"vcf", 1, 'v', "The input VCF file, read by region through its index"},
             ValueKind::PlainText,
             0,
             0,
             storeValue<&TestVcfWriter::input>},
            {{"rebuild", 0, 'b', "Rebuild every record from its columns"},
             ValueKind::Switch,
             0,
             0,
             storeValue<&TestVcfWriter::rebuild>},
            {{"gvcf", 0, 'g', "Write a gVCF with reference blocks (one-sample input)"},
             ValueKind::Switch,
             0,
             0,
             storeValue<&TestVcfWriter::gvcf>},
            {{"split", 1, 's', "Split samples: OUT:FIRST-LAST[,OUT:FIRST-LAST...]"},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) { static_cast<TestVcfWriter&>(a).split_ = v.text; }},
        },
        numbers);
    table.addTo(parser);
    if (ctx.mode == RunMode::Help) {
        modeMask |= modeBit(RunMode::Help);
        fprintf(stderr, "Usage for %s: driver -r ref.fa --algo %s -v in.vcf.gz out.vcf.gz\n", name.c_str(),
                name.c_str());
        parser.printHelp(stderr, "Options for %s:\n", name.c_str());
        return;
    }
    table.parse(*this, parser, argc, argv);
    if (input.empty()) throw InvalidArgument(err_msg("%s: no input given with -v", name.c_str()));
    if (optind != argc - 1) throw InvalidArgument(err_msg("%s: one output file expected", name.c_str()));
    output = argv[optind];
    if (!split_.empty()) groups = parseGroups(name, split_);
    modeMask |= modeBit(RunMode::ShardedTraversal);
}

TestVcfWriter::~TestVcfWriter() {
    // Unfinished: the writer abandons its working files.
    writer_.reset();
    if (ownsPartDir_) {
        ExitCleanup::removeDirectory(partDir_);
        ExitCleanup::watchDirectory(partDir_, false);
    }
}

void TestVcfWriter::init() {
    Algo::init();
    cache_ = std::make_unique<VCFCache>(input.c_str());
    std::vector<Contig> refContigs;
    std::map<std::string, int> refIndex;
    if (ctx->reference) {
        ctx->reference->getContigs(refContigs, refIndex);
        if (!cache_->checkContigs(refContigs, refIndex, false))
            throw RuntimeError(
                err_msg("%s: the contigs of %s do not match the reference", name.c_str(), input.c_str()));
    }
    cache_->readHeader(header);
    GenomeIndex::Param param = VCFWriter::defaultParam();
    param.partial = ctx->mode == RunMode::ShardedTraversal;
    param.gvcf = gvcf;
    if (gvcf) {
        header.addItem("ALT", "NON_REF", "Description", "\"Represents any possible alternative allele\"",
                       nullptr);
        header.addInfo("END", "1", "Integer", "\"Stop position of the interval\"");
        for (const char* f : {"GT", "GQ", "DP", "PL"}) header.addStandardFormat(f);
        header.addFormat("MIN_DP", "1", "Integer", "\"Minimum DP observed within the GVCF block\"");
    }
    if (!groups.empty()) {
        header.addInfo("RECID", "1", "Integer", "\"ID to link records split by sample\"");
        for (const auto& g : groups)
            for (int s : g.second)
                if (s >= (int)header.samples.size())
                    throw InvalidArgument(err_msg("%s: no sample %d in %s", name.c_str(), s, input.c_str()));
        auto split = std::make_unique<VCFSplitWriter>(name, param);
        split->open(output.c_str(), groups);
        writer_ = std::move(split);
    } else {
        if (gvcf) {
            auto g = std::make_unique<GVCFWriter>(name, param);
            g->setReference(ctx->reference);
            writer_ = std::move(g);
        } else {
            writer_ = std::make_unique<VCFWriter>(name, param);
        }
        writer_->open(output.c_str());
    }
    if (ctx->coop && ctx->coop->numThreads() >= 2) writer_->setCoop(ctx->coop);
    writer_->writeHeader(header);
    if (!ctx->tempDir.empty()) {
        partDir_ = ctx->tempDir;
    } else {
        partDir_ = Algo::makeTempDir(output == "-" ? std::string("./-") : output);
        ownsPartDir_ = true;
        ExitCleanup::watchDirectory(partDir_, true);
    }
}

void TestVcfWriter::finish() {
    if (!writer_) return;
    writer_->setCoop(nullptr);
    writer_->close();
    writer_.reset();
    if (ownsPartDir_) {
        if (rmdir(partDir_.c_str()) == 0) ExitCleanup::watchDirectory(partDir_, false);
        ownsPartDir_ = false;
    }
}

void TestVcfWriter::merge(const Shard&, Algo::Result* result) {
    std::unique_ptr<Result> r(static_cast<Result*>(result));
    writer_->merge(r.get(), r->path.c_str());
    unlink(r->path.c_str());
}

Algo::Engine* TestVcfWriter::createEngine(const AlgoContext& ctx) {
    std::unique_ptr<VCFCache> clone;
    std::unique_ptr<VCFWriter> w;
    {
        std::lock_guard<std::mutex> lock(cloneMutex_);
        clone = std::make_unique<VCFCache>(*cache_);
        w = writer_->clone();
    }
    return new Engine(ctx, *this, std::move(clone), std::move(w));
}

TestVcfWriter::Engine::Engine(const AlgoContext& ctx, TestVcfWriter& algo, std::unique_ptr<VCFCache> cache,
                              std::unique_ptr<VCFWriter> writer)
    : Algo::Engine(ctx, algo), tw_(algo), cache_(std::move(cache)), writer_(std::move(writer)) {
    gwriter_ = dynamic_cast<GVCFWriter*>(writer_.get());
}

void TestVcfWriter::Engine::init() {
    Algo::Engine::init();
    const Shard& s = ctx->shard;
    cache_->setContig(s.contig);
    result_ = std::make_unique<Result>();
    result_->path = tempfileIn(tw_.partDir_, tw_.output, suffixLength(tw_.output));
    writer_->open(result_->path.c_str());
    if (ctx->coop && ctx->coop->numThreads() >= 2) writer_->setCoop(ctx->coop);
    writer_->beginContig(s.contig);
    open_.clearAt(s.start);
    result_->first.clearAt(s.start);
    wroteAny_ = false;
    haveFirst_ = false;
    coveredUntil_ = 0;
}

void TestVcfWriter::Engine::emitBlock(GQBlock& blk) {
    if (blk.empty()) return;
    if (!wroteAny_ && !haveFirst_) {
        // The shard's head block may continue the previous shard's last
        // one: it goes to the merger, not to the shard file.
        std::swap(result_->first, blk);
        haveFirst_ = true;
        blk.clearAt(result_->first.end);
        return;
    }
    gwriter_->writeGQBlock(blk, 0);
    wroteAny_ = true;
}

void TestVcfWriter::Engine::writeRecord(const VCFCache::Event& e) {
    const uint32_t start = (uint32_t)e.pos, end = (uint32_t)e.end;
    if (!tw_.rebuild) {
        text_.assign(e.line, e.col[8] - 1);
        for (char& c : text_)
            if (c == '\0') c = '\t';
        text_ += '\n';
        VCFWriter::RecordGuard g(*writer_, start, end);
        g.write(text_.data(), text_.size());
        wroteAny_ = true;
        return;
    }
    vc_.clear();
    vc_.chrom = e.chrom();
    vc_.pos = e.pos;
    vc_.end = end;
    const char* id = e.column(VCFCache::Event::ID);
    if (strcmp(id, ".") != 0) vc_.id = id;
    vc_.ref.bases = e.column(VCFCache::Event::REF);
    vc_.ref.length = (int32_t)strlen(vc_.ref.bases);
    const char* alt = e.column(VCFCache::Event::ALT);
    if (strcmp(alt, ".") != 0) {
        for (const char* p = alt;;) {
            const char* comma = strchr(p, ',');
            const int n = comma ? (int)(comma - p) : (int)strlen(p);
            const char* code = symbolicAlleleCode(p, n);
            if (*code)
                vc_.alts.push_back(Allele{code, 1, 0});
            else
                vc_.alts.push_back(Allele{p, n, 0});
            if (!comma) break;
            p = comma + 1;
        }
    }
    const char* qual = e.column(VCFCache::Event::QUAL);
    vc_.qual = strcmp(qual, ".") == 0 ? NAN : readQual(qual, e.column(VCFCache::Event::FILTER) - 1);
    const char* filter = e.column(VCFCache::Event::FILTER);
    if (strcmp(filter, ".") != 0) {
        for (const char* p = filter;;) {
            const char* semi = strchr(p, ';');
            vc_.filters.insert(semi ? std::string(p, semi) : std::string(p));
            if (!semi) break;
            p = semi + 1;
        }
    }
    for (VCFCache::FieldIterator it(e, -1); !it.done(); it.next()) {
        const std::string_view key(it.key, (size_t)it.keyLength);
        if (key == ".") continue;
        if (!it.value || it.value == it.key + it.keyLength)
            vc_.setInfoFlag(key, true);
        else
            vc_.addInfoText(key, it.value, (size_t)it.valueLength);
    }
    const auto& samples = tw_.header.samples;
    for (size_t s = 0; s < samples.size(); ++s) {
        // The sample's values, looked up once it has one.
        VariantContext::SampleValues* values = nullptr;
        for (VCFCache::FieldIterator it(e, (int)s); !it.done(); it.next()) {
            if (it.valueLength <= 0) continue;
            if (!values) values = &vc_.format[samples[s]];
            (*values)[std::string_view(it.key, (size_t)it.keyLength)].emplace_back(it.value,
                                                                                   (size_t)it.valueLength);
        }
    }
    vc_.write(writer_->output(), samples);
    writer_->cache.add(start, end);
    wroteAny_ = true;
}

void TestVcfWriter::Engine::exec(Locus a, Locus b) {
    const Shard& s = ctx->shard;
    cache_->advance(a, b);
    events_.clear();
    cache_->fetch(a, b, events_);
    if (!tw_.gvcf) {
        for (const VCFCache::Event* e : events_)
            if ((Locus)e->pos >= a && (Locus)e->pos >= s.start) writeRecord(*e);
        return;
    }
    // The reference of the window and the 8 bases after it.
    const Locus contigEnd = ctx->contig ? ctx->contig->end : b;
    const Locus refEnd = std::min<Locus>(b + 8, contigEnd);
    ref_.assign(refEnd - a + 1, 'N');
    if (refEnd > a && ctx->reference->fetch(s.contig, a, refEnd, ref_.data()) < 0)
        throw RuntimeError(
            err_msg("%s: Failed to read the reference at %s:%u", tw_.name.c_str(), s.contig, a));
    size_t next = 0;
    for (Locus p = a; p < b; ++p) {
        while (next < events_.size() && (Locus)events_[next]->pos <= p) {
            const VCFCache::Event* e = events_[next++];
            const Locus refLen = (Locus)strlen(e->column(VCFCache::Event::REF));
            coveredUntil_ = std::max<Locus>(coveredUntil_, (Locus)e->pos + refLen);
            if ((Locus)e->pos == p && p >= s.start) {
                emitBlock(open_);
                open_.clearAt(p);
                writeRecord(*e);
            }
        }
        if (p < coveredUntil_) {
            emitBlock(open_);
            open_.clearAt(p + 1);
            continue;
        }
        int gc = 0;
        for (Locus k = p; k < std::min<Locus>(p + 8, refEnd); ++k) {
            const char c = ref_[k - a];
            if (c == 'G' || c == 'C') ++gc;
        }
        int lowGQ, gq, dp, pl[3];
        TestVcfWriter::blockValues(gc, lowGQ, gq, dp, pl);
        if (open_.empty() || open_.lowGQ != lowGQ || open_.end != p) {
            emitBlock(open_);
            open_.clearAt(p);
            open_.lowGQ = lowGQ;
            open_.highGQ = lowGQ + 10;
            open_.minPL.assign(pl, pl + 3);
        }
        open_.end = p + 1;
        open_.GQs.push_back(gq);
        open_.DPs.push_back(dp);
        open_.refBases.push_back(ref_[p - a]);
        for (int k = 0; k < 3; ++k) open_.minPL[k] = std::min(open_.minPL[k], pl[k]);
    }
}

Algo::Result* TestVcfWriter::Engine::result() {
    std::unique_ptr<Result> r = std::move(result_);
    if (tw_.gvcf) {
        if (open_.empty()) open_.clearAt(ctx->shard.end);
        std::swap(r->last, open_);
        open_.clearAt(ctx->shard.end);
    }
    writer_->finishContig(r.get());
    writer_->close();
    return r.release();
}

} // namespace quiravel
