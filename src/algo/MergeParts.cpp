#include "algo/MergeParts.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <map>
#include <memory>

#include "algo/AlgoOptionTable.h"
#include "base/Exception.h"
#include "readdata/io/GenomeIndex.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/RunInputs.h"
#include "readdata/vcf/VCFWriter.h"

namespace quiravel {

namespace {

std::string timesWord(size_t n) {
    return n == 2 ? "twice" : std::to_string(n) + " times";
}

// A record's place: the contig's rank in the header, the 1-based start, and
// what tells two records at one start apart.
struct Site {
    int rank = -1;
    int64_t pos = 0;
    std::string contig, ref, alt;
    bool set() const { return rank >= 0; }
    std::string text() const { return contig + ":" + std::to_string(pos); }
};

bool before(const Site& a, const Site& b) {
    return a.rank != b.rank ? a.rank < b.rank : a.pos < b.pos;
}

// What a merge needs of one part: where its records begin and end (a gVCF
// part without records: its first block, both).
struct PartSpan {
    Site first, last;
};

// A part whose records or index cannot be read here: it is left to the
// merge, which names the damage when it reaches it, as for any damaged
// input found while the run reads it.
struct Damaged {};

class PartReader {
public:
    PartReader(const std::string& path, std::map<std::string, int>& ranks) : path_(path), ranks_(ranks) {}

    PartSpan read() {
        in_ = IOHandle::openGz(path_.c_str(), "r");
        if (!in_) throw failRead();
        PartSpan span;
        std::string line;
        Site block;
        // The header: its contigs give the genome order; the first line
        // after it may be a block carried over from the part before.
        while (readLine(line)) {
            if (line.compare(0, 6, "#FGQB\t") == 0) {
                std::vector<std::string> f = fields(line, 6);
                if (f.size() >= 6) block = site(f[4], f[5], "", "");
                break;
            }
            if (line.empty() || line[0] != '#') break;
            if (line.compare(0, 13, "##contig=<ID=") == 0) {
                const size_t end = line.find_first_of(",>", 13);
                rankOf(line.substr(13, end == std::string::npos ? std::string::npos : end - 13));
            }
        }
        GenomeIndex::Param param = VCFWriter::defaultParam();
        param.lazy = false;
        std::unique_ptr<GenomeIndex> index =
            GenomeIndex::create(path_.c_str(), param, GenomeIndex::Use::Read);
        if (!index->load(path_.c_str())) throw Damaged();
        std::vector<std::string> withRecords;
        for (const Contig& c : index->contigs()) {
            GenomeIndex::ContigIndex* ci = index->getContigIndex(c.name);
            if (!ci) continue;
            if (ci->recordCount > 0) withRecords.push_back(ci->name);
            index->releaseContigIndex(ci);
        }
        if (withRecords.empty()) {
            span.first = span.last = block;
            return span;
        }
        span.first = firstOf(*index, withRecords.front());
        span.last = lastOf(*index, withRecords.back());
        return span;
    }

private:
    static Damaged failRead() { return Damaged(); }

    bool readLine(std::string& line) {
        line.clear();
        char buf[4096];
        for (;;) {
            const ssize_t n = in_->read_until(buf, sizeof buf, '\n');
            if (n < 0) throw failRead();
            if (n == 0) return !line.empty();
            line.append(buf, (size_t)n);
            if (line.back() == '\n') {
                line.pop_back();
                return true;
            }
        }
    }

    static std::vector<std::string> fields(const std::string& line, size_t most) {
        std::vector<std::string> out;
        size_t at = 0;
        while (out.size() < most) {
            const size_t tab = line.find('\t', at);
            out.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
            if (tab == std::string::npos) break;
            at = tab + 1;
        }
        return out;
    }

    int rankOf(const std::string& contig) { return ranks_.emplace(contig, (int)ranks_.size()).first->second; }

    Site site(const std::string& contig, const std::string& pos, const std::string& ref,
              const std::string& alt) {
        Site s;
        s.contig = contig;
        s.ref = ref;
        s.alt = alt;
        char* end = nullptr;
        s.pos = strtoll(pos.c_str(), &end, 10);
        if (pos.empty() || *end || s.pos < 1) throw failRead();
        s.rank = rankOf(contig);
        return s;
    }

    Site recordAt(int64_t offset, int64_t* next = nullptr) {
        if (in_->seek(offset, SEEK_SET) < 0) throw failRead();
        std::string line;
        if (!readLine(line)) throw failRead();
        if (next) *next = in_->seek(0, SEEK_CUR);
        const std::vector<std::string> f = fields(line, 5);
        if (f.size() < 5) throw failRead();
        return site(f[0], f[1], f[3], f[4]);
    }

    Site firstOf(GenomeIndex& index, const std::string& contig) {
        GenomeIndex::ContigIndex* ci = index.getContigIndex(contig.c_str());
        const Site s = recordAt(ci->startOffset);
        index.releaseContigIndex(ci);
        return s;
    }

    // The last record of a contig: read from the index's offset for the
    // last stretch of the contig it covers, so that a large part is not
    // read whole; from the contig's first record when the index gives none.
    Site lastOf(GenomeIndex& index, const std::string& contig) {
        GenomeIndex::ContigIndex* ci = index.getContigIndex(contig.c_str());
        struct Release {
            GenomeIndex& index;
            GenomeIndex::ContigIndex* ci;
            ~Release() { index.releaseContigIndex(ci); }
        } hold{index, ci};
        const Site first = recordAt(ci->startOffset);
        int64_t from = ci->startOffset;
        uint32_t lo = (uint32_t)(first.pos - 1);
        if (ci->firstOffsetAt(lo) != 0) {
            // The offsets are set from the first record's stretch up to the
            // last one's and are none beyond.
            uint32_t hi = (uint32_t)INT32_MAX;
            while (hi - lo > 1) {
                const uint32_t mid = lo + (hi - lo) / 2;
                (ci->firstOffsetAt(mid) != 0 ? lo : hi) = mid;
            }
            from = std::max(ci->firstOffsetAt(lo), ci->startOffset);
        }
        Site last;
        for (int64_t at = from; at < ci->endOffset;) {
            int64_t next = 0;
            last = recordAt(at, &next);
            if (next <= at) throw failRead();
            at = next;
        }
        if (!last.set()) throw failRead();
        return last;
    }

    std::string path_;
    std::map<std::string, int>& ranks_;
    std::unique_ptr<IOHandle> in_;
};

} // namespace

void MergeParts::refuseUnreadable(const std::string& who, const std::vector<std::string>& parts) {
    for (const std::string& p : parts) {
        const std::string why = RunInputs::whyUnreadable(p);
        if (!why.empty())
            throw InvalidArgument(
                err_msg("%s: Failed to open file %s, %s", who.c_str(), p.c_str(), why.c_str()));
    }
}

void MergeParts::refuseRepeats(const std::string& who, const std::string& option, const std::string& noun,
                               const std::vector<std::string>& paths, const std::string& consequence,
                               const std::vector<std::string>& tags) {
    for (const std::vector<size_t>& at : RunInputs::repeatedFiles(paths)) {
        // Names of one file with different tags are different inputs.
        std::map<std::string, std::vector<size_t>> byTag;
        for (size_t i : at) byTag[tags.empty() ? std::string() : tags[i]].push_back(i);
        std::vector<size_t> same;
        for (const auto& t : byTag)
            if (t.second.size() > 1 && (same.empty() || t.second.front() < same.front())) same = t.second;
        if (same.empty()) continue;
        std::string as;
        for (size_t k = 0; k < same.size(); ++k) {
            if (k > 0) as += k + 1 == same.size() ? " and " : ", ";
            as += noun + " " + std::to_string(same[k] + 1) + " (" + paths[same[k]] + ")";
        }
        throw InvalidArgument(err_msg("%s: %s names the file %s %s, as %s; %s", who.c_str(), option.c_str(),
                                      paths[same.front()].c_str(), timesWord(same.size()).c_str(), as.c_str(),
                                      consequence.c_str()));
    }
}

std::vector<std::string> MergeParts::orderVcfParts(const std::string& who,
                                                   const std::vector<std::string>& parts) {
    refuseUnreadable(who, parts);
    for (const std::string& p : parts)
        if (RunInputs::lacksIndex(p))
            throw InvalidArgument(p + ": no index beside it (" + p + ".tbi or " + p + ".idx)\n" +
                                  err_msg("%s: Failed to load index for file %s\n", who.c_str(), p.c_str()));
    refuseRepeats(who, "--merge", "part", parts, "its records would be merged twice");

    std::map<std::string, int> ranks;
    std::vector<PartSpan> spans;
    try {
        for (const std::string& p : parts) spans.push_back(PartReader(p, ranks).read());
    } catch (const Damaged&) {
        return parts;
    }
    // The parts with records (or blocks) take their places in genome order;
    // a part with neither stays where it is given.
    std::vector<size_t> placed;
    for (size_t i = 0; i < parts.size(); ++i)
        if (spans[i].first.set()) placed.push_back(i);
    std::vector<size_t> sorted = placed;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](size_t a, size_t b) { return before(spans[a].first, spans[b].first); });
    for (size_t k = 1; k < sorted.size(); ++k) {
        const PartSpan& a = spans[sorted[k - 1]];
        const PartSpan& b = spans[sorted[k]];
        const bool sameRecord = !before(b.first, a.last) && !before(a.last, b.first) && !a.last.ref.empty() &&
                                a.last.ref == b.first.ref && a.last.alt == b.first.alt;
        if (!before(b.first, a.last) && !sameRecord) continue;
        const std::string& pa = parts[sorted[k - 1]];
        const std::string& pb = parts[sorted[k]];
        const char* how = a.last.contig == b.first.contig ? "overlap" : "cannot be merged in genome order";
        throw InvalidArgument(err_msg("%s: the parts %s and %s %s: %s has a record at %s, %s one at %s",
                                      who.c_str(), pa.c_str(), pb.c_str(), how, pa.c_str(),
                                      a.last.text().c_str(), pb.c_str(), b.first.text().c_str()));
    }
    std::vector<std::string> out = parts;
    for (size_t k = 0; k < placed.size(); ++k) out[placed[k]] = parts[sorted[k]];
    if (out != parts) {
        std::string list;
        for (const std::string& p : out) list += (list.empty() ? "" : ", ") + p;
        fprintf(stderr, "%s: merging the parts in genome order: %s\n", who.c_str(), list.c_str());
    }
    return out;
}

} // namespace quiravel
