#include "readdata/vcf/indexVcfFile.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/Exception.h"
#include "readdata/io/BGZFHandle.h"
#include "readdata/io/GenomeIndex.h"
#include "readdata/io/GzipHandle.h"
#include "readdata/io/OutputFile.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter.h"

namespace quiravel {

namespace {

// The copy's writer, with the steps the indexing copy drives itself.
class IndexingCopy : public VCFWriter {
public:
    using VCFWriter::checkOutput;
    using VCFWriter::finishCurrentContig;
    using VCFWriter::startContig;
    using VCFWriter::tell;
    using VCFWriter::VCFWriter;
};

const char* errorText(IOHandle* h) {
    return h && h->error() ? h->strerror() : "unknown error";
}

// Reads one whole line (with its end) into `line`: false at the end of the
// input; throws on a read error.
bool readLine(IOHandle* in, std::string& line, const VcfIndexContext& ctx, const char* input) {
    line.clear();
    char buf[1024];
    for (;;) {
        const ssize_t n = in->read_until(buf, sizeof buf - 1, '\n');
        if (n < 0)
            throw RuntimeError(
                err_msg("%s: Failed to read from file %s, %s\n", ctx.name.c_str(), input, errorText(in)));
        if (n == 0) return !line.empty();
        line.append(buf, (size_t)n);
        if (buf[n - 1] == '\n') return true;
    }
}

// The contig list of the header's first assembly group holding `chrom`.
void setContigList(GenomeIndex* index, const std::string& headerText, const std::string& chrom) {
    VCFHeader header;
    MemoryIOHandle h(headerText.data(), (int64_t)headerText.size(), 0);
    header.read(&h);
    for (const auto& group : header.getContigs()) {
        for (const Contig& c : group.second) {
            if (chrom == c.name) {
                index->setContigs(group.second);
                return;
            }
        }
    }
}

// One record line's CHROM, POS text, start and end.
struct Fields {
    std::string chrom, posText;
    uint32_t start = 0, end = 0;
};

void parseFields(const std::string& line, Fields& f, const VcfIndexContext& ctx, int lineNo) {
    size_t n = line.size();
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) --n;
    std::vector<size_t> tabs;
    for (size_t i = 0; i < n && tabs.size() < 8; ++i)
        if (line[i] == '\t') tabs.push_back(i);
    if (tabs.size() < 3)
        throw RuntimeError(err_msg("%s: Too few fields at line %d\n", ctx.name.c_str(), lineNo));
    const size_t refEnd = tabs.size() > 3 ? tabs[3] : n;
    f.chrom.assign(line, 0, tabs[0]);
    f.posText.assign(line, tabs[0] + 1, tabs[1] - tabs[0] - 1);
    const long pos = strtol(f.posText.c_str(), nullptr, 10);
    f.start = (uint32_t)(pos - 1);
    f.end = f.start + (uint32_t)(refEnd - tabs[2] - 1);
    if (tabs.size() >= 7) {
        const size_t infoAt = tabs[6] + 1, infoEnd = tabs.size() > 7 ? tabs[7] : n;
        size_t at = infoAt;
        while (at < infoEnd) {
            if (infoEnd - at > 4 && line.compare(at, 4, "END=") == 0) {
                char* e;
                const long v = strtol(line.c_str() + at + 4, &e, 10);
                if (e != line.c_str() + at + 4) f.end = (uint32_t)v;
                break;
            }
            const size_t semi = line.find(';', at);
            if (semi == std::string::npos || semi >= infoEnd) break;
            at = semi + 1;
        }
    }
}

std::unique_ptr<IOHandle> openInput(const VcfIndexContext& ctx, const char* input, bool copying) {
    std::unique_ptr<IOHandle> in;
    if (strcmp(input, "-") == 0) {
        const int fd = dup(STDIN_FILENO);
        if (fd >= 0) in = POSIXIOHandle::fromFd(fd, 0);
    } else {
        in = IOHandle::open(input, "r");
    }
    if (!in) {
        const int e = errno;
        throw RuntimeError(err_msg("%s: Failed to open file %s, %s\n", ctx.name.c_str(), input, strerror(e)));
    }
    if (strcmp(input, "-") != 0 && GenomeIndex::hasGzExtension(input)) {
        // In-place offsets must be BGZF virtual offsets; a copy may read any
        // gzip stream.
        if (copying)
            in = std::make_unique<GzipHandle>(in.release(), -1);
        else
            in = std::make_unique<BGZFHandle>(in.release(), -1);
    }
    return in;
}

void notSorted(const VcfIndexContext& ctx, const char* input, int lineNo, const Fields& f) {
    throw RuntimeError(err_msg("%s: Input file %s is not sorted at line %d (%s:%s)\n", ctx.name.c_str(),
                               input, lineNo, f.chrom.c_str(), f.posText.c_str()));
}

void unsortedStart(const VcfIndexContext& ctx, const char* input, int lineNo, const Fields& f) {
    throw RuntimeError(err_msg("%s: Input file %s is not sorted at line %d (%s:%d)\n", ctx.name.c_str(),
                               input, lineNo, f.chrom.c_str(), (int)f.start + 1));
}

void copyAndIndex(const VcfIndexContext& ctx, const char* input, const char* output) {
    GenomeIndex::Param param = VCFWriter::defaultParam();
    IndexingCopy w(ctx.name, param);
    try {
        w.open(output);
    } catch (const RuntimeError&) {
        const int e = errno;
        throw RuntimeError(
            err_msg("%s: Failed to create file %s, %s\n", ctx.name.c_str(), output, strerror(e)));
    }
    std::unique_ptr<IOHandle> in = openInput(ctx, input, true);
    if (ctx.coop) w.setCoop(ctx.coop);
    IOHandle* out = w.output();
    std::string line, headerText, chrom;
    bool sawRecord = false;
    int lineNo = 0;
    Fields f;
    while (readLine(in.get(), line, ctx, input)) {
        ++lineNo;
        if (line[0] == '#') {
            out->write(line.data(), line.size());
            if (!sawRecord) headerText += line;
            continue;
        }
        parseFields(line, f, ctx, lineNo);
        if (!sawRecord) {
            sawRecord = true;
            setContigList(w.genomeIndex(), headerText, f.chrom);
        }
        if (!w.currentContig() || f.chrom != w.currentContig()->name) {
            w.finishCurrentContig(true);
            if (w.genomeIndex()->getContigIndex(f.chrom.c_str())) notSorted(ctx, input, lineNo, f);
            w.startContig(f.chrom);
        }
        if (out->write(line.data(), line.size()) != (ssize_t)line.size())
            throw RuntimeError(
                err_msg("%s: Failed to write to file %s, %s\n", ctx.name.c_str(), output, errorText(out)));
        if (f.start < f.end) {
            if (f.start < w.cache.lastStart()) unsortedStart(ctx, input, lineNo, f);
            w.cache.add(f.start, f.end);
        }
    }
    w.finishCurrentContig(true);
    w.close();
}

void indexInPlace(const VcfIndexContext& ctx, const char* input) {
    std::unique_ptr<IOHandle> in = openInput(ctx, input, false);
    std::unique_ptr<GenomeIndex> index =
        GenomeIndex::create(input, VCFWriter::defaultParam(), GenomeIndex::Use::Write);
    std::unique_ptr<GenomeIndex::ContigIndex> ci;
    std::string line, headerText;
    bool sawRecord = false;
    int lineNo = 0;
    int64_t before = in->seek(0, SEEK_CUR);
    uint32_t lastStart = 0;
    Fields f;
    while (readLine(in.get(), line, ctx, input)) {
        ++lineNo;
        const int64_t after = in->seek(0, SEEK_CUR);
        if (line[0] == '#') {
            if (!sawRecord) headerText += line;
            before = after;
            continue;
        }
        parseFields(line, f, ctx, lineNo);
        if (!sawRecord) {
            sawRecord = true;
            setContigList(index.get(), headerText, f.chrom);
        }
        if (!ci || f.chrom != ci->name) {
            if (ci) {
                ci->finish();
                index->addContigIndex(ci.release());
            }
            if (index->getContigIndex(f.chrom.c_str())) notSorted(ctx, input, lineNo, f);
            ci.reset(index->createContigIndex(f.chrom.c_str()));
            ci->setStart(before);
            lastStart = 0;
        }
        if (f.start < f.end) {
            if (f.start < lastStart) unsortedStart(ctx, input, lineNo, f);
            lastStart = f.start;
            ci->add(f.start, f.end, after);
        }
        before = after;
    }
    if (ci) {
        ci->finish();
        index->addContigIndex(ci.release());
    }
    // The new index appears only when complete, and no other index of the
    // file (which a reader might prefer) outlives it.
    const std::string indexName = index->indexFileName(input);
    OutputFile file(indexName);
    if (!index->saveAs(input, input, file.workingPath()))
        throw RuntimeError(err_msg("%s: Failed to save index", ctx.name.c_str()));
    for (const std::string& other : OutputFile::indexNamesOf(input))
        if (other != indexName && (other.size() > 4 && other.compare(other.size() - 4, 4, ".bai") != 0) &&
            other.compare(other.size() - 5, 5, ".crai") != 0)
            unlink(other.c_str());
    file.publish();
}

} // namespace

void indexVcfFile(const VcfIndexContext& ctx, const char* input, const char* output) {
    if (!output && strcmp(input, "-") == 0)
        throw InvalidArgument(err_msg("%s: Indexing of stdin not supported\n", ctx.name.c_str()));
    if (output && strcmp(output, "-") == 0)
        throw InvalidArgument(err_msg("%s: Output to stdout not supported\n", ctx.name.c_str()));
    if (output)
        copyAndIndex(ctx, input, output);
    else
        indexInPlace(ctx, input);
}

} // namespace quiravel
