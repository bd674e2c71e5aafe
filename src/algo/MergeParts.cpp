#include "algo/MergeParts.h"

#include "algo/CopiedInputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "algo/AlgoOptionTable.h"
#include "algo/CommandLineHeader.h"
#include "algo/CopiedInputs.h"
#include "algo/RecordedCommandLine.h"
#include "base/Exception.h"
#include "base/NumberText.h"
#include "readdata/genome/Interval.h"
#include "readdata/genome/IntervalList.h"
#include "readdata/io/FileEnd.h"
#include "readdata/io/GenomeIndex.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/LineReader.h"
#include "readdata/io/RunInputs.h"
#include "readdata/io/TempFiles.h"
#include "readdata/vcf/VCFWriter.h"
#include "readdata/vcf/VcfPartReader.h"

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

bool samePlace(const Site& a, const Site& b) {
    return !before(a, b) && !before(b, a);
}

// What a merge needs of one part: every record at its first position and
// every record at its last (a gVCF part without records: its first block,
// as both).
struct PartSpan {
    std::vector<Site> first, last;
    bool set() const { return !first.empty(); }
};

// A part whose records or index cannot be read here: it is left to the
// merge, which names the damage when it reaches it, as for any damaged
// input found while the run reads it.
struct Damaged {};

class PartReader {
public:
    PartReader(const std::string& who, const std::string& path, std::map<std::string, int>& ranks)
        : who_(who), path_(path), ranks_(ranks) {}

    PartSpan read() {
        in_ = IOHandle::openGz(path_.c_str(), "r");
        if (!in_) throw Damaged();
        PartSpan span;
        std::string line;
        Site block;
        // The header: its contigs give the genome order; the first line
        // after it may be a block carried over from the part before.
        while (readLine(line)) {
            if (line.compare(0, 6, "#FGQB\t") == 0) {
                std::vector<std::string> f = fields(line, 6);
                if (f.size() >= 6) block = blockSite(f[4], f[5]);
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
            if (block.set()) span.first = span.last = {block};
            return span;
        }
        // The records themselves, wherever the index places the lines
        // around them.
        VcfPartReader part(who_, path_, *in_, *index);
        try {
            span.first = sites(spanOf(part, *index, withRecords.front()).first);
            span.last = sites(spanOf(part, *index, withRecords.back()).last);
        } catch (const RuntimeError&) {
            throw Damaged();
        }
        return span;
    }

private:
    bool readLine(std::string& line) {
        line.clear();
        char buf[4096];
        for (;;) {
            const ssize_t n = in_->read_until(buf, sizeof buf, '\n');
            if (n < 0) throw Damaged();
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

    // The start of a "#FGQB" block line.
    Site blockSite(const std::string& contig, const std::string& pos) {
        uint64_t p = 0;
        if (parseDataUnsigned(pos.c_str(), UINT32_MAX, p) != 0 || p == 0) throw Damaged();
        Site s;
        s.contig = contig;
        s.pos = (int64_t)p;
        s.rank = rankOf(contig);
        return s;
    }

    std::vector<Site> sites(const std::vector<VcfPartReader::Record>& records) {
        std::vector<Site> out;
        for (const VcfPartReader::Record& r : records) {
            Site s;
            s.contig = r.contig;
            s.pos = r.pos;
            s.ref = r.ref;
            s.alt = r.alt;
            s.rank = rankOf(r.contig);
            out.push_back(std::move(s));
        }
        return out;
    }

    static VcfPartReader::Span spanOf(VcfPartReader& part, GenomeIndex& index, const std::string& contig) {
        GenomeIndex::ContigIndex* ci = index.getContigIndex(contig.c_str());
        struct Release {
            GenomeIndex& index;
            GenomeIndex::ContigIndex* ci;
            ~Release() { index.releaseContigIndex(ci); }
        } hold{index, ci};
        return part.span(*ci);
    }

    std::string who_;
    std::string path_;
    std::map<std::string, int>& ranks_;
    std::unique_ptr<IOHandle> in_;
};

// Whether a file begins as gzip and BGZF data do.
bool compressed(const std::string& path) {
    unsigned char magic[2] = {0, 0};
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    const size_t n = fread(magic, 1, 2, f);
    fclose(f);
    return n == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
}

// Whether `path` names a pipe or a device, which give their data once.
bool isStream(const std::string& path) {
    return CopiedInputs::streamKind(path) != nullptr;
}

// Copies the stream `from` into the new private file `to`, in one read.
void spool(const std::string& who, const std::string& from, const std::string& to) {
    const int in = open(from.c_str(), O_RDONLY);
    if (in < 0) {
        const int e = errno;
        throw RuntimeError(err_msg("%s: Failed to open file %s, %s", who.c_str(), from.c_str(), strerror(e)));
    }
    struct Close {
        int fd;
        ~Close() { close(fd); }
    } closeIn{in};
    FILE* out = TempFiles::openPrivate(to);
    if (!out) {
        const int e = errno;
        throw RuntimeError(
            err_msg("%s: Failed to open file %s for write, %s", who.c_str(), to.c_str(), strerror(e)));
    }
    char buf[1 << 16];
    bool wrote = true;
    for (;;) {
        const ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int e = errno;
            fclose(out);
            throw RuntimeError(
                err_msg("%s: Failed to read file %s, %s", who.c_str(), from.c_str(), strerror(e)));
        }
        if (n == 0) break;
        wrote = wrote && fwrite(buf, 1, (size_t)n, out) == (size_t)n;
    }
    const bool closed = fclose(out) == 0;
    if (!closed || !wrote)
        throw RuntimeError(err_msg("%s: Failed to write file %s, %s", who.c_str(), to.c_str(),
                                   strerror(errno ? errno : EIO)));
}

// A merge copies its parts' bytes: parts of another format than the
// output's would make a file of neither.
void refuseOtherFormat(const std::string& who, const std::string& output,
                       const std::vector<std::string>& parts) {
    const bool bgzfOut = output != "-" && GenomeIndex::hasGzExtension(output.c_str());
    const std::string outFormat = bgzfOut ? "BGZF-compressed VCF" : "plain VCF";
    for (const std::string& p : parts) {
        const bool bgzf = compressed(p);
        if (bgzf == bgzfOut) continue;
        throw InvalidArgument(
            err_msg("%s: the part %s is %s and the output %s%s would be %s: parts merge only "
                    "into their own format (*.vcf.gz for BGZF-compressed parts, *.vcf for "
                    "plain ones)",
                    who.c_str(), p.c_str(), bgzf ? "BGZF-compressed VCF" : "plain VCF", output.c_str(),
                    output == "-" ? " (standard output)" : "", outFormat.c_str()));
    }
}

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

std::vector<std::string> MergeParts::orderVcfParts(const std::string& who, const std::string& output,
                                                   const std::vector<std::string>& parts) {
    for (const std::string& p : parts)
        if (p.find("://") != std::string::npos)
            throw InvalidArgument(err_msg("%s: the part %s is a URL: merge parts are read from local files",
                                          who.c_str(), p.c_str()));
    refuseUnfitVcfParts(who, parts);
    for (const std::string& p : parts)
        if (RunInputs::lacksIndex(p))
            throw InvalidArgument(p + ": no index beside it (" + p + ".tbi or " + p + ".idx)\n" +
                                  err_msg("%s: Failed to load index for file %s\n", who.c_str(), p.c_str()));
    refuseRepeats(who, "--merge", "part", parts, "its records would be merged twice");
    // An output over a part is refused as such before its format is.
    RunInputs::checkOutput(output);
    refuseOtherFormat(who, output, parts);

    std::map<std::string, int> ranks;
    std::vector<PartSpan> spans;
    try {
        for (const std::string& p : parts) spans.push_back(PartReader(who, p, ranks).read());
    } catch (const Damaged&) {
        return parts;
    }
    // The parts with records (or blocks) take their places in genome order;
    // a part with neither stays where it is given.
    std::vector<size_t> placed;
    for (size_t i = 0; i < parts.size(); ++i)
        if (spans[i].set()) placed.push_back(i);
    std::vector<size_t> sorted = placed;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](size_t a, size_t b) { return before(spans[a].first[0], spans[b].first[0]); });
    for (size_t k = 1; k < sorted.size(); ++k) {
        const Site& aLast = spans[sorted[k - 1]].last[0];
        const Site& bFirst = spans[sorted[k]].first[0];
        const std::string& pa = parts[sorted[k - 1]];
        const std::string& pb = parts[sorted[k]];
        if (before(bFirst, aLast)) {
            const char* how = aLast.contig == bFirst.contig ? "overlap" : "cannot be merged in genome order";
            throw InvalidArgument(err_msg("%s: the parts %s and %s %s: %s has a record at %s, %s one at %s",
                                          who.c_str(), pa.c_str(), pb.c_str(), how, pa.c_str(),
                                          aLast.text().c_str(), pb.c_str(), bFirst.text().c_str()));
        }
        if (!samePlace(aLast, bFirst)) continue;
        // Records at one position in both parts: distinct ones (a deletion
        // anchored on a part's last base) are fine, one record twice is not.
        for (const Site& x : spans[sorted[k - 1]].last)
            for (const Site& y : spans[sorted[k]].first)
                if (!x.ref.empty() && x.ref == y.ref && x.alt == y.alt)
                    throw InvalidArgument(err_msg("%s: the parts %s and %s overlap: both hold the record %s "
                                                  "(REF %s, ALT %s)",
                                                  who.c_str(), pa.c_str(), pb.c_str(), x.text().c_str(),
                                                  x.ref.c_str(), x.alt.c_str()));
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

namespace {

// What a VCF part's header says of the run that wrote it: the reference's
// contigs (names and lengths) and the merging algorithm's recorded command
// line.
struct PartHeader {
    bool gvcf = false; // "##GVCFBlock" lines: a gVCF writer's
    std::string command;
    ContigNameMap contigs;
    std::map<std::string, uint64_t> lengths;
};

// Reads the header lines through `lr`, up to the first line that is none
// (a "#FGQB" line is a body line); true when there is such a line, which
// lr.line() then holds.
bool readHeader(LineReader& lr, const std::string& who, PartHeader& h) {
    const std::string own = "##QuiravelCommandLine." + who + "=";
    static const char kContig[] = "##contig=<ID=";
    while (lr.next()) {
        const char* line = lr.line();
        if (line[0] != '#' || strncmp(line, "#FGQB\t", 6) == 0) return true;
        // The GQ bands a gVCF writer names in its header.
        if (strncmp(line, "##GVCFBlock", 11) == 0) h.gvcf = true;
        if (h.command.empty() && strncmp(line, own.c_str(), own.size()) == 0)
            h.command = recordedCommandLine(line);
        if (strncmp(line, kContig, sizeof kContig - 1) != 0) continue;
        const char* id = line + sizeof kContig - 1;
        const std::string name(id, strcspn(id, ",>"));
        h.contigs.emplace(name, (int)h.contigs.size());
        const char* len = strstr(id + name.size(), ",length=");
        uint64_t n = 0;
        if (len &&
            parseDataUnsigned(std::string(len + 8, strcspn(len + 8, ",>")).c_str(), UINT32_MAX, n) == 0)
            h.lengths[name] = n;
    }
    return false;
}

// The stretches a --shard run walked, as its recorded command line says and
// as the driver read its words: the --shard selections, and the --interval
// list padded by --interval_padding when it was given one.
class RecordedShard {
public:
    RecordedShard(const std::string& who, const PartHeader& h) : header_(h) {
        const RecordedCommandLine line(h.command, who, {});
        if (!line.driverRead()) return;
        for (const RecordedCommandLine::Option& o : line.driverOptions()) {
            if (o.name == "shard") {
                std::vector<char> text(o.value.begin(), o.value.end());
                text.push_back('\0');
                if (!parseIntervalStrings(text.data(), shards_, &h.contigs)) return;
            } else if (o.name == "interval") {
                lists_.push_back(o.value);
            } else if (o.name == "interval_padding") {
                padding_ = o.value;
            }
        }
        read_ = true;
    }

    // Whether the selections were read; whether the run had a list.
    bool read() const { return read_; }
    bool hasList() const { return !lists_.empty(); }

    // Whether the run covered a position: the selections meet the list, or
    // without one name a position. -1 when that cannot be told (the line or
    // the list can no longer be read). The list is read only here.
    int coversAPosition() {
        if (!read_ || (hasList() && !readList())) return -1;
        for (const auto& c : shards_) {
            if (c.first == kNoCoorName) continue;
            for (const Interval& s : c.second) {
                const Locus end = clip(c.first, s.end);
                if (s.start >= end) continue;
                if (!hasList()) return 1;
                const auto t = targets_.find(c.first);
                if (t == targets_.end()) continue;
                for (const Interval& iv : t->second)
                    if (iv.start < end && s.start < clip(c.first, iv.end)) return 1;
            }
        }
        return 0;
    }

    // The last position (1-based) the selections walk on `contig`: the end
    // of its last stretch, or the contig's length where the stretch runs
    // past it. 0 when it cannot be told.
    uint64_t lastPosition(const std::string& contig) const {
        const auto c = shards_.find(contig);
        if (c == shards_.end()) return 0;
        uint64_t last = 0;
        for (const Interval& s : c->second) last = std::max<uint64_t>(last, clip(contig, s.end));
        return last == kLocusMax ? 0 : last;
    }

private:
    Locus clip(const std::string& contig, Locus end) const {
        const auto l = header_.lengths.find(contig);
        return l == header_.lengths.end() ? end : std::min<Locus>(end, (Locus)l->second);
    }

    // Reads the run's lists as the driver did: a file when one of that name
    // can be read, else interval strings, which here must name the part's
    // contigs (a file that is gone is no list of strings).
    bool readList() {
        IntervalList list;
        list.setContigDictionary(&header_.contigs);
        for (const std::string& l : lists_) {
            if (access(l.c_str(), R_OK) == 0) {
                if (!list.load(l.c_str())) return false;
                continue;
            }
            IntervalMap named;
            std::vector<char> text(l.begin(), l.end());
            text.push_back('\0');
            if (!parseIntervalStrings(text.data(), named, &header_.contigs)) return false;
            for (const auto& n : named)
                if (!header_.contigs.count(n.first)) return false;
            if (!list.addIntervals(l.c_str())) return false;
        }
        if (!padding_.empty()) {
            long n = 0;
            if (parseWholeLongInRange(padding_.c_str(), IntDigits::Decimal, INT32_MIN, INT32_MAX, n) != 0)
                return false;
            list.pad((int32_t)n);
        }
        for (size_t k = 0; k < list.contigs().size(); ++k)
            for (const IntervalList::Target& t : list.targets()[k])
                targets_[list.contigs()[k].name].push_back({nullptr, t.start, t.end});
        return true;
    }

    const PartHeader& header_;
    bool read_ = false;
    std::vector<std::string> lists_;
    std::string padding_;
    IntervalMap shards_, targets_;
};

// The fields of a "#FGQB" line that place its block: its length, contig and
// 1-based start; false for a line that is none.
bool blockPlace(const std::string& line, std::string& contig, uint64_t& length, uint64_t& start) {
    if (line.compare(0, 6, "#FGQB\t") != 0) return false;
    std::vector<std::string> f;
    for (size_t at = 6; f.size() < 5;) {
        const size_t tab = line.find('\t', at);
        if (tab == std::string::npos) return false;
        f.push_back(line.substr(at, tab - at));
        at = tab + 1;
    }
    contig = f[3];
    return parseDataUnsigned(f[0].c_str(), UINT32_MAX, length) == 0 &&
           parseDataUnsigned(f[4].c_str(), UINT32_MAX, start) == 0 && start > 0;
}

} // namespace

void MergeParts::refuseCutShardParts(const std::string& who, const std::vector<std::string>& parts) {
    for (const std::string& p : parts) {
        std::unique_ptr<IOHandle> in = IOHandle::openGz(p.c_str(), "r");
        if (!in) continue;
        LineReader lr(in.get());
        PartHeader h;
        const bool body = readHeader(lr, who, h);
        if (lr.failed() || !body || strncmp(lr.line(), "#FGQB\t", 6) != 0 || h.command.empty()) continue;
        if (!RecordedCommandLine(h.command, who, {}).givesDriverOption("shard")) continue;
        std::string last;
        if (!FileEnd::lastLine(p, last)) continue;
        std::string contig;
        uint64_t length = 0, start = 0;
        bool closing = blockPlace(last, contig, length, start);
        // Without --interval, the block still open ends where the shard
        // ends on its contig (an empty block sits one past that end). A
        // run with a list ends it where the list ends, which the part does
        // not record.
        const RecordedShard shard(who, h);
        if (closing && shard.read() && !shard.hasList()) {
            const uint64_t end = shard.lastPosition(contig);
            closing = end == 0 || start + length - 1 == end;
        }
        if (!closing)
            throw InvalidArgument(
                err_msg("%s: the part %s was cut: its closing #FGQB line is missing, so records "
                        "are missing; write the part again",
                        who.c_str(), p.c_str()));
    }
}

void MergeParts::refuseStrippedGvcfParts(const std::string& who, const std::vector<std::string>& parts) {
    auto isBlock = [](const char* line) { return strncmp(line, "#FGQB\t", 6) == 0; };
    for (const std::string& p : parts) {
        std::unique_ptr<IOHandle> in = IOHandle::openGz(p.c_str(), "r");
        if (!in) continue;
        LineReader lr(in.get());
        PartHeader h;
        const bool more = readHeader(lr, who, h);
        if (lr.failed() || !h.gvcf || h.command.empty()) continue;
        if (!RecordedCommandLine(h.command, who, {}).givesDriverOption("shard")) continue;
        if (!more) {
            // A run over no position (NO_COOR, a shard holding no target of
            // its list) writes no line: only one that covered a position
            // lost its block lines.
            const int covered = RecordedShard(who, h).coversAPosition();
            if (covered == 1)
                fprintf(
                    stderr,
                    "Warning: %s: the part %s of a --shard run holds neither records nor #FGQB block lines, "
                    "which every such part is written with: its block lines were removed, and the positions "
                    "they covered are missing from the merge\n",
                    who.c_str(), p.c_str());
            else if (covered < 0)
                fprintf(
                    stderr,
                    "Warning: %s: the part %s of a --shard run holds no records and no #FGQB block lines, "
                    "which a shard holding no target of its --interval list also gives; the run it records "
                    "can no longer be read to tell\n",
                    who.c_str(), p.c_str());
            continue;
        }
        // The part's first line after its header is its first block line,
        // unless the shard begins with a record: then its blocks follow.
        bool blocks = isBlock(lr.line());
        while (!blocks && lr.next()) blocks = isBlock(lr.line());
        if (blocks || lr.failed()) continue;
        throw InvalidArgument(
            err_msg("%s: the part %s of a --shard run holds records but no #FGQB block lines: "
                    "its block lines were removed, and the reference blocks that span its "
                    "ends live only there, so the merge would lose them; give the part as "
                    "its run wrote it",
                    who.c_str(), p.c_str()));
    }
}

void MergeParts::refuseCutShort(const std::string& who, const std::vector<std::string>& parts,
                                const std::string& lost, const std::vector<std::string>& shown) {
    for (size_t k = 0; k < parts.size(); ++k) {
        const std::string missing = FileEnd::whatIsMissing(parts[k]);
        if (missing.empty()) continue;
        const std::string& name = shown.empty() ? parts[k] : shown[k];
        throw InvalidArgument(err_msg("%s: %s is cut short: it ends without %s, so %s are missing; write the "
                                      "part again",
                                      who.c_str(), name.c_str(), missing.c_str(), lost.c_str()));
    }
}

void MergeParts::refuseStreams(const std::string& who, const std::vector<std::string>& parts) {
    for (const std::string& p : parts)
        if (isStream(p))
            throw InvalidArgument(err_msg("%s: the part %s is a pipe or a device, which gives its data once: "
                                          "a merge part must be a file the driver can read twice (through "
                                          "its index, then for its records); write it to a file first",
                                          who.c_str(), p.c_str()));
}

void MergeParts::refuseUnfitVcfParts(const std::string& who, const std::vector<std::string>& parts) {
    // Streams first: any other look at a pipe would take its data, and an
    // open of a named pipe waits for its writer.
    refuseStreams(who, parts);
    refuseUnreadable(who, parts);
    refuseCutShort(who, parts, "records");
}

void MergeParts::refuseEmpty(const std::string& who, const std::vector<std::string>& parts,
                             const std::vector<std::string>& shown) {
    for (size_t k = 0; k < parts.size(); ++k) {
        struct stat st;
        if (stat(parts[k].c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 0) continue;
        const std::string& name = shown.empty() ? parts[k] : shown[k];
        throw InvalidArgument(
            err_msg("%s: the part %s is empty (0 bytes): a part the driver writes holds its "
                    "header lines even when its shard has nothing to count; give the part as "
                    "its run wrote it",
                    who.c_str(), name.c_str()));
    }
}

MergeParts::SpooledParts::SpooledParts(const std::string& who, const std::string& jobDir,
                                       const std::string& output, const std::vector<std::string>& parts,
                                       const std::string& lost)
    : paths_(parts) {
    for (size_t k = 0; k < parts.size(); ++k) {
        if (!isStream(parts[k])) continue;
        if (dir_.path().empty()) dir_.create(jobDir, output);
        paths_[k] = dir_.path() + "/part" + std::to_string(k + 1) + ".txt";
        spool(who, parts[k], paths_[k]);
    }
    refuseCutShort(who, paths_, lost, parts);
}

} // namespace quiravel
