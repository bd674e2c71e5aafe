/*
 * Splits the records of merged shards into a sites-only main output and one output per sample
 * group. open assigns header positions to groups, writeHeader fixes the sample count that copy
 * checks records against, and copy parses a shard region line by line, building every output's
 * line with the same RECID. The base's merge opens the main output's contig before it calls copy;
 * copy itself moves the group writers to that contig. recordCount_ runs on from shard to shard, so
 * open, writeHeader, the merges and close come in that order.
 */
#include "readdata/vcf/VCFSplitWriter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/Exception.h"
#include "readdata/vcf/VCFHeader.h"

namespace quiravel {

namespace {

const char* errorText(IOHandle* h, const char* none) {
    return h && h->error() ? h->strerror() : none;
}

// The value of the first END= item of an INFO text, when it is a number
// other than -1; false otherwise.
bool infoEnd(const char* info, size_t n, long& value) {
    size_t at = 0;
    while (at < n) {
        // Only the start of an item is tested, as `at` moves from semicolon to semicolon:
        // CIEND=9;END=150 gives 150, not 9.
        if (n - at > 4 && memcmp(info + at, "END=", 4) == 0) {
            char* e;
            value = strtol(info + at + 4, &e, 10);
            // strtol knows nothing of n, so the text must lie in a NUL-terminated buffer. END=15x
            // is refused, and the caller then falls back on the REF length.
            if (e == info + at + 4 || (e < info + n && *e != ';' && *e != '\t' && *e != '\n')) return false;
            return value != -1;
        }
        const void* semi = memchr(info + at, ';', n - at);
        if (!semi) break;
        at = (size_t)((const char*)semi - info) + 1;
    }
    return false;
}

} // namespace

VCFSplitWriter::~VCFSplitWriter() = default;

void VCFSplitWriter::open(const char* p, const std::map<std::string, std::vector<int>>& groups) {
    VCFWriter::open(p);
    for (const auto& g : groups) {
        auto w = std::make_unique<VCFWriter>(name);
        w->open(g.first.c_str());
        // A group's number is its place in groupWriters_, groupPaths_ and lines_, so the three
        // must stay parallel.
        const int gi = (int)groupWriters_.size();
        groupWriters_.push_back(std::move(w));
        int highest = -1;
        for (int s : g.second) {
            if (s < 0) continue;
            // Gaps stay -1, in no group: positions 0 and 3 give four entries, the middle two -1. A
            // sample listed by two groups stays with the later one.
            if ((size_t)s >= smgrps_.size()) smgrps_.resize((size_t)s + 1, -1);
            smgrps_[(size_t)s] = gi;
            highest = std::max(highest, s);
        }
        // The flag shares the int with the group number, so readers test for a negative value and
        // mask the flag off.
        if (highest >= 0) smgrps_[(size_t)highest] |= kLastOfGroup;
        groupPaths_.push_back(g.first);
    }
    lines_.assign(groupWriters_.size(), std::string());
    recordCount_ = 0;
}

void VCFSplitWriter::writeHeader(const VCFHeader& h) {
    sampleCount_ = h.samples.size();
    // Gives each header sample an entry, so copy can index smgrps_ by sample without a bounds
    // check.
    if (smgrps_.size() < sampleCount_) smgrps_.resize(sampleCount_, -1);
    VCFHeader copy(h);
    copy.samples.clear();
    VCFWriter::writeHeader(copy);
    for (size_t g = 0; g < groupWriters_.size(); ++g) {
        copy.samples.clear();
        // Samples keep header order, whatever order the group listed them in; copy appends columns
        // in the same order, so names and values line up.
        for (size_t s = 0; s < h.samples.size(); ++s)
            if ((smgrps_[s] & ~kLastOfGroup) == (int)g && smgrps_[s] >= 0)
                copy.samples.push_back(h.samples[s]);
        groupWriters_[g]->writeHeader(copy);
    }
}

void VCFSplitWriter::setCoop(thread_coop* coop) {
    for (auto& w : groupWriters_) w->setCoop(coop);
    VCFWriter::setCoop(coop);
}

void VCFSplitWriter::copy(IOHandle* in, GenomeIndex::ContigIndex* ci) {
    for (auto& w : groupWriters_) {
        if (w->contigIndex && w->contigIndex->name != ci->name) w->finishCurrentContig(false);
        if (!w->contigIndex) w->startContig(ci->name);
    }
    bool stopped = false;
    // A failure is printed and ends the loop instead of throwing at once, so errors of the outputs
    // are still reported before the one exception.
    auto stop = [&](const char* why) {
        fprintf(stderr, "%s", why);
        stopped = true;
    };
    if (in->seek(ci->startOffset, SEEK_SET) < 0) {
        stop(err_msg("%s: Failed to read from temp file, %s\n", name.c_str(), errorText(in, "truncated")));
    }
    std::string line, mainLine;
    std::vector<size_t> tabs;
    char buf[65536];
    while (!stopped) {
        const int64_t at = in->seek(0, SEEK_CUR);
        if (at >= ci->endOffset) break;
        line.clear();
        bool ended = false;
        for (;;) {
            // A line longer than the buffer arrives in pieces. Input that stops before a newline
            // is an error, even if some text was read.
            const ssize_t n = in->read_until(buf, sizeof buf - 1, '\n');
            if (n <= 0) break;
            line.append(buf, (size_t)n);
            if (buf[n - 1] == '\n') {
                ended = true;
                break;
            }
        }
        if (!ended) {
            stop(
                err_msg("%s: Failed to read from temp file, %s\n", name.c_str(), errorText(in, "truncated")));
            break;
        }
        if (line[0] == '#') {
            out->write(line.data(), line.size());
            continue;
        }
        line.pop_back();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        tabs.clear();
        for (size_t i = 0; i < line.size(); ++i)
            if (line[i] == '\t') tabs.push_back(i);
        if (tabs.empty()) {
            stop(
                err_msg("%s: corrupted temp file, no POS column at record %d\n", name.c_str(), recordCount_));
            break;
        }
        char* posEnd;
        const long pos = strtol(line.c_str() + tabs[0] + 1, &posEnd, 10);
        // Seven tabs mean eight columns, CHROM to INFO, which tabs[6] below relies on.
        if (tabs.size() < 7 || posEnd == line.c_str() + tabs[0] + 1 || *posEnd != '\t' ||
            line.compare(0, tabs[0], ci->name) != 0 || pos < 1) {
            stop(err_msg("%s: corrupted temp file, invalid POS column at record %d\n", name.c_str(),
                         recordCount_));
            break;
        }
        const size_t cols = tabs.size() + 1;
        const size_t samples = cols > 9 ? cols - 9 : 0;
        if (cols > 8 && samples != sampleCount_) {
            stop(err_msg("%s: corrupted temp file, %zu sample columns at record %d, %zu in the header\n",
                         name.c_str(), samples, recordCount_, sampleCount_));
            break;
        }
        const size_t infoAt = tabs[6] + 1;
        const size_t infoEndAt = tabs.size() > 7 ? tabs[7] : line.size();
        char tag[32];
        const int tagLen = snprintf(tag, sizeof tag, "RECID=%d;", recordCount_);
        // The main line: the site columns and INFO behind the tag.
        mainLine.assign(line, 0, infoAt);
        // A dot gives way to the tag without its semicolon: for record 7, `.` becomes RECID=7 and
        // DP=3 becomes RECID=7;DP=3.
        if (infoAt < infoEndAt && line[infoAt] == '.') {
            mainLine.append(tag, (size_t)tagLen - 1);
            mainLine.append(line, infoAt + 1, infoEndAt - infoAt - 1);
        } else {
            mainLine.append(tag, (size_t)tagLen);
            mainLine.append(line, infoAt, infoEndAt - infoAt);
        }
        mainLine += '\n';
        const uint32_t start = (uint32_t)(pos - 1);
        // REF lies between the third and fourth tabs. POS 100 with REF ACG gives start 99 and end
        // 102; END=150 gives end 150 unshifted, as a 1-based last base equals a 0-based exclusive
        // end.
        uint32_t end = start + (uint32_t)(tabs[3] - tabs[2] - 1);
        long endValue;
        if (infoEnd(line.c_str() + infoAt, infoEndAt - infoAt, endValue)) end = (uint32_t)endValue;
        out->write(mainLine.data(), mainLine.size());
        cache.add(start, end);
        // The group lines.
        for (size_t g = 0; g < lines_.size(); ++g) {
            std::string& gl = lines_[g];
            gl.assign(line, 0, tabs[1] + 1);
            gl += ".\t.\t.\t.\t.\t";
            gl.append(tag, (size_t)tagLen - 1);
            if (cols > 8) {
                gl += '\t';
                const size_t fmtEnd = tabs.size() > 8 ? tabs[8] : line.size();
                gl.append(line, tabs[7] + 1, fmtEnd - tabs[7] - 1);
            }
        }
        for (size_t s = 0; s < samples; ++s) {
            const int g = smgrps_[s];
            if (g < 0) continue;
            const size_t from = tabs[8 + s] + 1;
            const size_t to = 9 + s < tabs.size() ? tabs[9 + s] : line.size();
            std::string& gl = lines_[(size_t)(g & ~kLastOfGroup)];
            gl += '\t';
            gl.append(line, from, to - from);
        }
        for (size_t g = 0; g < lines_.size(); ++g) {
            lines_[g] += '\n';
            VCFWriter& w = *groupWriters_[g];
            w.out->write(lines_[g].data(), lines_[g].size());
            // Same span as the main line, though REF and END are gone from the group line.
            w.cache.add(start, end);
        }
        ++recordCount_;
    }
    bool failed = stopped;
    for (size_t g = 0; g < groupWriters_.size(); ++g) {
        IOHandle* o = groupWriters_[g]->out.get();
        if (o->error()) {
            fprintf(stderr, err_fmt("%s: Failed to write to file %s, %s\n"), name.c_str(),
                    groupPaths_[g].c_str(), o->strerror());
            failed = true;
        }
    }
    if (out->error()) {
        fprintf(stderr, err_fmt("%s: Failed to write to file %s, %s\n"), name.c_str(), path.c_str(),
                out->strerror());
        failed = true;
    }
    if (failed) throw RuntimeError(err_msg("%s: Error splitting output", name.c_str()));
}

void VCFSplitWriter::close() {
    VCFWriter::close();
    // Also finishes the contig that copy left open in each group writer.
    for (auto& w : groupWriters_) w->close();
    groupWriters_.clear();
    groupPaths_.clear();
    smgrps_.clear();
}

} // namespace quiravel
