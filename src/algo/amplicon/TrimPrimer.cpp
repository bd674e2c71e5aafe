/*
 * Trims primer bases from amplicon reads. The amplicon table is loaded and indexed by both PCR
 * ends; for each read the amplicon whose ends lie near the read's or the pair's ends is looked up,
 * and the read bases outside its insert are clipped or given a low quality. Options are set first,
 * then prepare loads the table and sizes the counts, and only then are clones made, since they
 * share the table and copy the size of the counts. Each clone counts alone and adds its counts to
 * its source under one mutex, so clones must finish before the template reports, and the template
 * must outlive them.
 */
#include "algo/amplicon/TrimPrimer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

#include "algo/assembler/Cigar.h"
#include "algo/assembler/SmithWaterman.h"
#include "base/Env.h"
#include "base/Exception.h"
#include "base/ParseUtils.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/filter/FilterParamTable.h"
#include "readdata/filter/ReadFilterParams.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/OutputFile.h"
#include "readdata/reads/BamRecordTrim.h"
#include "readdata/reads/Read.h"

namespace quiravel {

namespace {

// Read once at start-up: non-zero prints every primer alignment.
const int32_t dbgAmpliconSw = Env::getInt("dbg_amplicon_sw", 0);

// Serialises the merging of clones' counts into their parents.
std::mutex& statsMutex() {
    static std::mutex m;
    return m;
}

// A table stops being read after this many errors.
constexpr int kMaxTableErrors = 10;
// The longest line read at once; the rest of a longer line is the next one.
constexpr size_t kTableLineBytes = 1023;
// Neither sequence of a primer alignment may be shorter.
constexpr int kMinAlignBases = 4;

const char* const kSeparator = "-------------------------------------------------------------------";

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Splits at a tab or a run of spaces; stops at an empty field.
std::vector<std::string> splitFields(const std::string& line) {
    // A tab ends exactly one field, while a run of spaces counts as one separator. "a  b" gives
    // two fields, but "a\t\tb" and "a \tb" give only "a", because the next field starts at a tab
    // and is empty. Such a line then fails the test for 8 columns instead of having its columns
    // shifted.
    std::vector<std::string> fields;
    size_t i = 0;
    while (i < line.size()) {
        size_t j = i;
        while (j < line.size() && line[j] != '\t' && line[j] != ' ') ++j;
        if (j == i) break;
        fields.push_back(line.substr(i, j - i));
        if (j >= line.size()) break;
        if (line[j] == '\t')
            ++j;
        else
            while (j < line.size() && line[j] == ' ') ++j;
        i = j;
    }
    return fields;
}

// The columns of an amplicon table, for the line that says why a line of
// another count cannot be read.
constexpr const char* kTableColumns =
    "contig, PCR start, PCR end, amplicon name, score, strand, insert start, "
    "insert end (0-based, ends exclusive, tab- or space-separated)";

std::string columnCountReason(const char* path, int lineNo, size_t columns) {
    std::string why = std::string(path) + " line " + std::to_string(lineNo) + ": " + std::to_string(columns) +
                      (columns == 1 ? " column" : " columns") +
                      " where an amplicon table has 8: " + kTableColumns;
    // A BED file of the amplicons is the likeliest mistake: it lacks where
    // the insert between the primers starts and ends.
    if (columns >= 3 && columns <= 6) why += "; a BED file has only the first 3 to 6 of these";
    return why + "\n";
}

int64_t distance(int64_t a, int64_t b) {
    // Works on 64-bit values, so the difference of two unsigned positions cannot wrap.
    return a > b ? a - b : b - a;
}

// Whether `path` could be written without creating or changing anything:
// an existing file must be writable, a new one's directory must be.
bool canWrite(const std::string& path) {
    // On false, errno holds the reason, which the caller prints. The two cases where stat succeeds
    // but the file type is wrong set errno by hand for that purpose.
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return false;
        }
        return access(path.c_str(), W_OK) == 0;
    }
    // Only a missing file leads to the directory test; any other failure of stat is reported as it
    // is.
    if (errno != ENOENT) return false;
    const size_t slash = path.rfind('/');
    // "out.txt" gives ".", "/out.txt" gives "/", and "run/out.txt" gives "run".
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (stat(dir.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    // Creating an entry in a directory takes both write and search permission.
    return access(dir.c_str(), W_OK | X_OK) == 0;
}

} // namespace

void TrimStats::add(const TrimStats& other) {
    unmatched += other.unmatched;
    skipped += other.skipped;
    if (!ampliconStats.empty()) {
        // The smaller size bounds the loop, so lists of different lengths are never read past
        // their end.
        const size_t n = std::min(ampliconStats.size(), other.ampliconStats.size());
        for (size_t i = 0; i < n; ++i) {
            ampliconStats[i].total += other.ampliconStats[i].total;
            ampliconStats[i].matchStart += other.ampliconStats[i].matchStart;
            ampliconStats[i].matchEnd += other.ampliconStats[i].matchEnd;
            ampliconStats[i].matchBoth += other.ampliconStats[i].matchBoth;
        }
    }
    for (const auto& c : other.crossMatches) crossMatches[c.first] += c.second;
}

// The read's fragment: its own span, or for a pair the span the insert size
// or the mate gives.
struct TrimPrimer::Fragment {
    uint32_t s = 0, e = 0;   // the read's start and end
    uint32_t fs = 0, fe = 0; // the fragment
    bool forward = true;
    bool paired = false;
    // Mate mapped, on the same contig and on the other strand; cleared again when the fragment
    // span is empty or reversed. The record's own proper-pair flag is not consulted.
    bool proper = false;
};

// The table, its index and the alignment parameters sit behind shared pointers, so a clone costs
// no second copy of them. The index holds pointers into the table's vector, which therefore must
// not grow or be refilled while an index built on it is in use.
TrimPrimer::TrimPrimer(const std::string& filterName)
    : name(filterName), amplicons_(std::make_shared<std::vector<Amplicon>>()),
      ampliconIndex_(std::make_shared<AmpliconIndex>()),
      swParams_(std::make_shared<SMITHWATERMAN::Parameters>(1, -4, -6, -1)) {}

// Copies the options and shares the tables. The contig cache, the kept alignment, the scratch
// record and the count range are not copied.
TrimPrimer::TrimPrimer(const TrimPrimer& other)
    : name(other.name), amplicon_table(other.amplicon_table), amplicon_tag(other.amplicon_tag),
      metrics(other.metrics), trim_base_qual(other.trim_base_qual), align_tol(other.align_tol),
      match_mode(other.match_mode), trim_mode(other.trim_mode), discard_unmatched(other.discard_unmatched),
      advanced_match(other.advanced_match), clip(other.clip), calc_stat(other.calc_stat), isClone_(true),
      prepared_(other.prepared_), amplicons_(other.amplicons_), ampliconIndex_(other.ampliconIndex_),
      swParams_(other.swParams_) {
    // Clones count from zero: their counts are added to the source when they
    // go, so starting from the source's would count those twice.
    stats_.ampliconStats.assign(other.stats_.ampliconStats.size(), AmpliconStats());
    // Points at the source's own counts, so the source must stay alive and in place until this
    // clone has handed its counts over.
    parent_ = const_cast<TrimStats*>(&other.stats_);
}

TrimPrimer::~TrimPrimer() {
    // A clone that was never finished still hands its counts on; the
    // template reports only from finish, where a failure can end the run.
    addToParent();
}

void TrimPrimer::addToParent() {
    if (!calc_stat || !parent_) return;
    std::lock_guard<std::mutex> lock(statsMutex());
    parent_->add(stats_);
    // Clearing the pointer makes a second call do nothing: finish and then the destructor add the
    // counts once.
    parent_ = nullptr;
}

void TrimPrimer::finish() {
    if (isClone_) {
        addToParent();
        return;
    }
    // A template whose options or preparation failed has nothing to report.
    if (!calc_stat || !prepared_ || reported_) return;
    // Set before reporting, so a report that throws is not tried again by a later call.
    reported_ = true;
    report();
}

std::unique_ptr<TrimPrimer> TrimPrimer::clone() const {
    return std::unique_ptr<TrimPrimer>(new TrimPrimer(*this));
}

bool TrimPrimer::setParams(const char* params) {
    if (!params) return true;
    // Builds the row for an integer option from 0 to hi. The target is captured by reference and
    // written only when the value was accepted, so a bad value leaves the option as it was.
    const auto intRow = [](const char* key, int32_t hi, int32_t& out) {
        return FilterParamRow{key,
                              [hi, &out](const std::string& n, const std::string& k, const std::string& v) {
                                  uint32_t u = 0;
                                  if (!readUIntParam(n, k, v, 0, static_cast<uint32_t>(hi), u))
                                      return ParamResult::Bad;
                                  out = static_cast<int32_t>(u);
                                  return ParamResult::Ok;
                              }};
    };
    const std::vector<FilterParamRow> rows = {
        readPathParamRow("amplicon_table", [this](const std::string& v) { amplicon_table = v; }),
        {"amplicon_tag",
         [this](const std::string&, const std::string&, const std::string& v) {
             amplicon_tag = v;
             // BAM tag names have exactly two bytes.
             if (v.size() == 2) return ParamResult::Ok;
             fprintf(stderr, "Invalid amplicon_tag '%s': 2 bytes exact\n", v.c_str());
             return ParamResult::Bad;
         }},
        {"clip",
         [this](const std::string& n, const std::string&, const std::string& v) {
             if (v == "low_bq") {
                 clip = 0;
             } else if (v == "soft") {
                 clip = kTrimSoft;
             } else if (v == "hard") {
                 clip = kTrimHard;
             } else {
                 fprintf(stderr, "%s: Unknown clip value %s\n", n.c_str(), v.c_str());
                 return ParamResult::Bad;
             }
             return ParamResult::Ok;
         }},
        {"metrics",
         [this](const std::string&, const std::string&, const std::string& v) {
             metrics = v;
             // Tested while options are read, so an unwritable path fails here and not after all
             // reads have been processed.
             if (canWrite(v)) return ParamResult::Ok;
             fprintf(stderr, "Failed to open file %s: %s\n", v.c_str(), strerror(errno));
             return ParamResult::Bad;
         }},
        {"trim_base_qual",
         [this](const std::string& n, const std::string& k, const std::string& v) {
             uint32_t q = static_cast<uint32_t>(trim_base_qual);
             // The limit is 255 because trimRead stores the value as one quality byte.
             const bool good = readUIntParam(n, k, v, 0, 255, q);
             trim_base_qual = static_cast<int32_t>(q);
             return good ? ParamResult::Ok : ParamResult::Bad;
         }},
        intRow("align_tol", 100, align_tol),
        intRow("match_mode", 1, match_mode),
        intRow("trim_mode", 1, trim_mode),
        intRow("discard_unmatched", 1, discard_unmatched),
        intRow("advanced_match", 9, advanced_match),
        intRow("calc_stat", 1, calc_stat),
    };
    const bool ok = FilterParams(name, params).read(rows);
    // Comes after the options are read, so naming a metrics file turns counting on even when
    // calc_stat=0 was given.
    if (!metrics.empty()) calc_stat = 1;
    if (amplicon_table.empty()) {
        fprintf(stderr, "%s: requires amplicon_table\n", name.c_str());
        return false;
    }
    return ok;
}

// Fills the shared table, then builds a new index over it. Errors are printed and counted so that
// one run can show several of them, and any error fails the load; the index is replaced only on
// success.
bool TrimPrimer::loadAmpliconTable(const char* path) {
    std::unique_ptr<IOHandle> in = IOHandle::openGz(path, "r");
    if (!in) {
        fprintf(stderr, "Failed to open file %s: %s\n", path, strerror(errno));
        return false;
    }
    std::vector<Amplicon>& list = *amplicons_;
    list.clear();
    // Two lines with the same contig, PCR start and PCR end are duplicates, even if their names or
    // inserts differ.
    std::set<std::tuple<std::string, uint32_t, uint32_t>> seen;
    int errors = 0;
    int lineNo = 0;
    bool saidColumns = false;
    char buf[kTableLineBytes + 1];
    ssize_t n;
    // The error limit is tested before reading, so when it stops the loop n still holds the last
    // positive count and is not taken for a read failure below.
    while (errors < kMaxTableErrors && (n = in->read_until(buf, kTableLineBytes, '\n')) > 0) {
        ++lineNo;
        std::string line(buf, static_cast<size_t>(n));
        // Tested before blanks are stripped, so a marker counts only at the very start of the
        // line. The count is above 0 here, so line[0] exists.
        if (line[0] == '#' || line.compare(0, 7, "browser") == 0 || line.compare(0, 5, "track") == 0)
            continue;
        size_t b = 0, e = line.size();
        while (b < e && isBlank(line[b])) ++b;
        while (e > b && isBlank(line[e - 1])) --e;
        line = line.substr(b, e - b);
        const std::vector<std::string> f = splitFields(line);
        if (f.empty()) continue;
        if (f.size() != 8) {
            // What an amplicon line holds is said once, at the first such line.
            if (!saidColumns) fputs(columnCountReason(path, lineNo, f.size()).c_str(), stderr);
            saidColumns = true;
            fprintf(stderr, "Failed to parse line %d\n", lineNo);
            ++errors;
            continue;
        }
        Amplicon a;
        a.contig = f[0];
        a.ampliconName = f[3];
        a.score = f[4];
        a.strand = f[5];
        // Binds each text column to the member it fills and to its messages, so one loop parses
        // all four and reports every bad coordinate of the line.
        struct Coordinate {
            const std::string& text;
            uint32_t& out;
            const char* column;
            const char* message;
        } coords[] = {{f[1], a.pcrStart, "PCR start", "Invalid PCR start value %s at line %d\n"},
                      {f[2], a.pcrEnd, "PCR end", "Invalid PCR end value %s at line %d\n"},
                      {f[6], a.insertStart, "insert start", "Invalid insert start value %s at line %d\n"},
                      {f[7], a.insertEnd, "insert end", "Invalid insert end value %s at line %d\n"}};
        bool lineOk = true;
        for (Coordinate& c : coords) {
            // The number and nothing else: a damaged coordinate read as the
            // digits before the damage would trim at the wrong place.
            if (parseWholeUIntInRange(c.text.c_str(), 0, UINT32_MAX, c.out) != 0) {
                fputs(leadingZeroLine(std::string(path) + " line " + std::to_string(lineNo), c.column,
                                      c.text.c_str())
                          .c_str(),
                      stderr);
                fprintf(stderr, c.message, c.text.c_str(), lineNo);
                ++errors;
                lineOk = false;
            }
        }
        if (!lineOk) continue;
        const int before = errors;
        // Together the four tests enforce pcrStart <= insertStart <= insertEnd <= pcrEnd. The
        // primer lengths are later computed by unsigned subtraction and rely on this order not to
        // wrap.
        if (a.pcrStart > a.pcrEnd) {
            fprintf(stderr, "PCR start > PCR end at line %d\n", lineNo);
            ++errors;
        }
        if (a.insertEnd < a.insertStart) {
            fprintf(stderr, "insert end < insert start at line %d\n", lineNo);
            ++errors;
        }
        if (a.insertStart < a.pcrStart) {
            fprintf(stderr, "insert start < PCR start at line %d\n", lineNo);
            ++errors;
        }
        if (a.pcrEnd < a.insertEnd) {
            fprintf(stderr, "PCR end < insert end at line %d\n", lineNo);
            ++errors;
        }
        // After the first error the load can only fail, so later lines are still checked for form
        // but no longer stored.
        if (errors != before || errors > 0) continue;
        if (!seen.emplace(a.contig, a.pcrStart, a.pcrEnd).second) {
            fprintf(stderr, "Duplictated amplicon at line %d\n", lineNo);
            ++errors;
            continue;
        }
        // The position in the table, from 0. It selects the amplicon's count slot and is the value
        // written into the read's tag.
        a.index = static_cast<int32_t>(list.size());
        list.push_back(std::move(a));
    }
    if (n < 0 || in->error()) {
        fprintf(stderr, "Failed to read file at line %d: %s\n", lineNo, in->strerror());
        in->close();
        return false;
    }
    in->close();
    if (errors) return false;

    // Built only after the table is complete, because adding to the vector may move its elements
    // and the index keeps their addresses. Each amplicon is entered under its PCR start and under
    // its PCR end, so a search around either coordinate reaches it.
    auto index = std::make_shared<AmpliconIndex>();
    for (const Amplicon& a : list) {
        ContigIndex& c = (*index)[a.contig];
        c.emplace(a.pcrStart, &a);
        c.emplace(a.pcrEnd, &a);
    }
    ampliconIndex_ = std::move(index);
    return true;
}

// The steps depend on each other: the table comes first, then the contig check, which makes the
// later lookup by name valid, then the counts, sized by the table, and last the reference bases.
bool TrimPrimer::prepare(FAHandle* ref) {
    if (!ref) {
        fprintf(stderr, "%s: requires reference\n", name.c_str());
        return false;
    }
    if (!loadAmpliconTable(amplicon_table.c_str())) {
        fprintf(stderr, "%s: failed to load amplicon_table %s\n", name.c_str(), amplicon_table.c_str());
        return false;
    }
    std::vector<Contig> contigs;
    std::map<std::string, int> nameMap;
    ref->getContigs(contigs, nameMap);
    for (const Amplicon& a : *amplicons_) {
        if (!nameMap.count(a.contig)) {
            fprintf(stderr, "%s: contig %s in the amplicon table don't match the reference\n", name.c_str(),
                    a.contig.c_str());
            return false;
        }
    }
    if (calc_stat) {
        stats_ = TrimStats();
        // One slot for each amplicon, so a found amplicon's index can be used directly. Clones
        // take the size from here.
        stats_.ampliconStats.assign(amplicons_->size(), AmpliconStats());
    }
    for (Amplicon& a : *amplicons_) {
        // An amplicon reaching past its contig keeps no bases (nothing is
        // allocated for coordinates the reference does not have); it still
        // matches by coordinates, but no primer is aligned against it.
        a.refBases.clear();
        const Locus contigEnd = contigs[static_cast<size_t>(nameMap[a.contig])].end;
        // An amplicon ending exactly at the contig's end still fits. One of zero length counts as
        // fetched, with no bases.
        bool fetched = a.pcrEnd <= contigEnd;
        if (fetched && a.pcrEnd > a.pcrStart) {
            a.refBases.resize(a.pcrEnd - a.pcrStart);
            // A short fetch is discarded, so refBases holds either the whole PCR span or nothing;
            // alignPrimerClip tests for this by size.
            fetched = ref->fetch(a.contig.c_str(), a.pcrStart, a.pcrEnd, a.refBases.data()) ==
                      static_cast<int>(a.refBases.size());
            if (!fetched) a.refBases.clear();
        }
        // Only a message: preparation goes on and succeeds. The start is printed from 1, so 99 to
        // 200 in the table shows as 100-200.
        if (!fetched)
            fprintf(stderr, "%s: failed to fetch reference %s:%u-%u\n", name.c_str(), a.contig.c_str(),
                    a.pcrStart + 1, a.pcrEnd);
    }
    // Set last, so after a failed preparation finish reports nothing.
    prepared_ = true;
    return true;
}

// ---------------------------------------------------------------------------
// Matching

const TrimPrimer::ContigIndex* TrimPrimer::lookupContig(const char* contig) {
    if (!contig) return nullptr;
    if (cachedIndex_ && cachedContig_ == contig) return cachedIndex_;
    auto it = ampliconIndex_->find(contig);
    if (it == ampliconIndex_->end()) {
        // An unknown contig must clear the cache too: searchOneEnd reads cachedIndex_ without
        // being given a contig, and would otherwise search the amplicons of the contig before.
        cachedIndex_ = nullptr;
        cachedContig_.clear();
        return nullptr;
    }
    cachedContig_ = contig;
    cachedIndex_ = &it->second;
    return cachedIndex_;
}

// Finds the amplicon whose two PCR ends both lie within align_tol of p and q, preferring the
// smallest sum of distances. With align_tol 5, p 100 and q 250, the keys from 95 to 255 are
// scanned; amplicon 102-248 has sum 4 and beats 97-254 with sum 7. With advanced_match on, a
// second pass accepts one end that is off if the read's soft clip aligns to the primer there.
const Amplicon* TrimPrimer::searchBothEnds(const Read& read, uint32_t p, uint32_t q) {
    const ContigIndex* index = lookupContig(read.getContigName());
    if (!index) return nullptr;
    const uint32_t tol = static_cast<uint32_t>(align_tol);
    // Stops at 0, since the unsigned subtraction would wrap for a read near the contig's start.
    const uint32_t lo = p < tol ? 0 : p - tol;
    const uint32_t hi = q + tol;
    const auto first = index->lower_bound(lo);
    const auto last = index->upper_bound(hi);

    const Amplicon* best = nullptr;
    int64_t bestSum = 0;
    for (auto it = first; it != last; ++it) {
        const Amplicon& x = *it->second;
        if (x.pcrStart >= hi) break;
        if (!(x.pcrEnd > lo)) continue;
        const int64_t dS = distance(x.pcrStart, p), dE = distance(x.pcrEnd, q);
        if (std::max(dS, dE) > tol) continue;
        // The strict comparison keeps the first of equals. An amplicon can turn up twice, by its
        // start and by its end, and the second visit then changes nothing.
        if (!best || dS + dE < bestSum) {
            best = &x;
            bestSum = dS + dE;
        }
    }
    if (best || !advanced_match) return best;

    for (auto it = first; it != last; ++it) {
        const Amplicon& x = *it->second;
        if (x.pcrStart >= hi) break;
        if (!(x.pcrEnd > lo)) continue;
        int64_t dS = distance(x.pcrStart, p), dE = distance(x.pcrEnd, q);
        // Two ends that are off leave nothing to anchor the match. One end within tolerance is
        // needed, and the other is the side whose clip gets aligned.
        if (dS > tol && dE > tol) continue;
        PrimerAlignment pa;
        if (!alignPrimerClip(read, x, dS > tol, dS, dE, pa)) continue;
        // The aligned side now has distance 0, so such candidates compete on the distance of their
        // other end alone.
        dS = pa.startDistance;
        dE = pa.endDistance;
        if (!best || dS + dE < bestSum) {
            best = &x;
            bestSum = dS + dE;
            // Stored only when the candidate becomes the best, so the kept boundaries belong to
            // the amplicon that is returned.
            kept_ = pa;
            hasKept_ = true;
        }
    }
    return best;
}

// Finds the amplicon whose start, or end, is nearest to x within align_tol. It searches the contig
// cached by the last lookup, so searchBothEnds or lookupContig must have run for the same read
// before.
const Amplicon* TrimPrimer::searchOneEnd(uint32_t x, bool atStart) {
    const ContigIndex* index = cachedIndex_;
    if (!index) return nullptr;
    const uint32_t tol = static_cast<uint32_t>(align_tol);
    const uint32_t lo = x < tol ? 0 : x - tol;
    const uint32_t hi = x + tol;
    const Amplicon* best = nullptr;
    int64_t bestD = 0;
    for (auto it = index->lower_bound(lo); it != index->end() && it->first <= hi; ++it) {
        const Amplicon& a = *it->second;
        if (a.pcrStart >= hi) break;
        if (!(a.pcrEnd > lo)) continue;
        const int64_t d = distance(atStart ? a.pcrStart : a.pcrEnd, x);
        // The key that brought the amplicon here may be its other end. With x 100 and align_tol 5,
        // amplicon 10-102 is reached through 102, but for a start search its distance is 90 and it
        // is dropped.
        if (d > tol) continue;
        if (!best || d < bestD) {
            best = &a;
            bestD = d;
        }
    }
    return best;
}

// Aligns the soft-clipped bases of one side to that side's primer and, from where the primer ends
// up in the clip, works out the insert boundary in reference coordinates as the read is placed.
// The output is written only on success; no clip, too few bases or too short an alignment give
// false.
bool TrimPrimer::alignPrimerClip(const Read& read, const Amplicon& x, bool startSide, int64_t dS, int64_t dE,
                                 PrimerAlignment& out) {
    int lead = 0, trail = 0;
    read.getSoftClips(lead, trail);
    const char* bases = read.getBases();
    const char* clipBases;
    int clipLen;
    uint32_t primerStart, primerLength; // in refBases
    if (startSide) {
        if (lead <= 0) return false;
        clipBases = bases;
        clipLen = lead;
        // Offsets count from the PCR start, where refBases begins. For PCR 100-300 with insert
        // 120-280, the start primer is 20 bases at offset 0 and the end primer is 20 bases at
        // offset 180.
        primerStart = 0;
        primerLength = x.insertStart - x.pcrStart;
    } else {
        if (trail <= 0) return false;
        clipBases = bases + read.len - trail;
        clipLen = trail;
        primerStart = x.insertEnd - x.pcrStart;
        primerLength = x.pcrEnd - x.insertEnd;
    }
    if (clipLen < kMinAlignBases || primerLength < static_cast<uint32_t>(kMinAlignBases)) return false;
    // An amplicon whose bases could not be fetched has no primer to align.
    if (x.refBases.size() != static_cast<size_t>(x.pcrEnd - x.pcrStart) || primerLength > INT_MAX)
        return false;
    const char* primer = x.refBases.data() + primerStart;
    const int primerLen = static_cast<int>(primerLength);

    SMITHWATERMAN::SWPairwiseAlignment sw(SMITHWATERMAN::CLIP_OVERHANG);
    Cigar cigar;
    SMITHWATERMAN::SWPairwiseAlignmentResult result;
    result.reset(&cigar);
    // The clip takes the place of the reference and the primer that of the read. So
    // alignment_offset is a position in the clip, and the operators summed below, which consume
    // reference, give the number of clip bases the primer covers.
    sw.align(result, clipBases, clipLen, primer, primerLen, *swParams_);
    if (cigar.empty()) return false;
    int spanned = 0;
    for (uint32_t el : cigar) {
        const CigarOperator op = Cigar::getOp(el);
        if (op == CigarOperator::M || op == CigarOperator::D || op == CigarOperator::N ||
            op == CigarOperator::EQ || op == CigarOperator::X)
            spanned += static_cast<int>(Cigar::getLength(el));
    }
    // At least 4 clip bases must be covered for the match to count.
    if (spanned <= 3) return false;
    const int offset = result.alignment_offset;
    // Primer bases beyond the clip lie in the aligned part of the read; they
    // show as an overhang (S) of the primer's alignment and are primer too.
    const int leadingS = Cigar::getOp(cigar.front()) == CigarOperator::S
                             ? static_cast<int>(Cigar::getLength(cigar.front()))
                             : 0;
    const int trailingS =
        Cigar::getOp(cigar.back()) == CigarOperator::S ? static_cast<int>(Cigar::getLength(cigar.back())) : 0;

    if (dbgAmpliconSw) {
        fprintf(stderr, "%c %d\t%s new cigar %s wr1 %d match len %d\n", startSide ? 'L' : 'R',
                static_cast<int>(startSide ? dS : dE), read.name ? read.name : "", cigar.toString().c_str(),
                offset, spanned);
        // Shifts one of the two lines so that matching bases print above each other: with offset 0
        // and 3 overhanging primer bases the clip moves right by 3, with offset 5 the primer moves
        // right by 5.
        const int pad = offset == 0 ? leadingS : 0;
        fprintf(stderr, "%*s%.*s\n", pad, "", clipLen, clipBases);
        const int leadingI = Cigar::getOp(cigar.front()) == CigarOperator::I
                                 ? static_cast<int>(Cigar::getLength(cigar.front()))
                                 : 0;
        fprintf(stderr, "%*s%.*s\n", std::max(0, offset - leadingI), "", primerLen, primer);
    }

    out.amplicon = &x;
    if (startSide) {
        // The clip covers the lead positions before read.pos, so the primer ends at pos - lead +
        // offset + spanned. With pos 1000, lead 20, offset 2 and spanned 10, the insert starts at
        // 992. With spanned 18 the primer reaches the clip's end, and an overhang of 4 moves the
        // start on to 1004.
        int64_t k = static_cast<int64_t>(offset) + spanned - lead;
        if (offset + spanned >= lead) k += trailingS;
        const int64_t start = static_cast<int64_t>(read.pos) + k;
        out.insertStart = start < 0 ? 0 : static_cast<uint32_t>(start);
        // Keeps the insert from ending before it starts when the new start lies past the table's
        // insert end.
        out.insertEnd = std::max(x.insertEnd, out.insertStart);
        out.startDistance = 0;
        out.endDistance = static_cast<int32_t>(dE);
    } else {
        // The trailing clip begins at read.end and the primer begins offset bases into it. With
        // end 5000 and offset 3 the insert ends at 5003; with offset 0 and an overhang of 4, those
        // primer bases lie in the aligned part and it ends at 4996.
        int64_t end = static_cast<int64_t>(read.end) + offset;
        if (offset == 0) end -= leadingS;
        // The same rule for this side: an end before the insert start is raised to it, leaving an
        // empty insert.
        out.insertEnd =
            end < static_cast<int64_t>(x.insertStart) ? x.insertStart : static_cast<uint32_t>(end);
        out.insertStart = x.insertStart;
        out.startDistance = static_cast<int32_t>(dS);
        out.endDistance = 0;
    }
    return true;
}

Read* TrimPrimer::unmatched(Read* read) {
    if (counting_) ++stats_.unmatched;
    // A null result tells the caller that the read is discarded.
    return discard_unmatched == 0 ? read : nullptr;
}

Read* TrimPrimer::trim(Read* read) {
    if (!read) return nullptr;
    // Drops the alignment kept for the previous read. Its amplicon may be the same as this read's,
    // so the pointer test in trimRead alone would not notice a leftover.
    hasKept_ = false;
    // Only reads starting in the half-open range from countFrom_ to countTo_ are counted; reads
    // outside it are trimmed all the same. Ranges that adjoin thus count a read once.
    counting_ = calc_stat && static_cast<int64_t>(read->pos) >= countFrom_ &&
                static_cast<int64_t>(read->pos) < countTo_;
    const uint32_t flag = read->flag;
    if ((flag & (BAM_FLAG_UNMAPPED | BAM_FLAG_SECONDARY | BAM_FLAG_SUPPLEMENTARY)) || read->len == 0) {
        if (counting_) ++stats_.skipped;
        // Such a read is counted as skipped and also as unmatched, so the second number includes
        // the first.
        return unmatched(read);
    }
    Fragment f;
    f.s = read->pos;
    f.e = read->end;
    f.forward = !(flag & BAM_FLAG_REVERSE);
    f.paired = (flag & BAM_FLAG_PAIRED) != 0;
    if (f.paired) {
        const char* contig = read->getContigName();
        const char* mate = read->getMateContigName();
        f.proper = !(flag & BAM_FLAG_MATE_UNMAPPED) &&
                   ((flag & BAM_FLAG_REVERSE) != 0) != ((flag & BAM_FLAG_MATE_REVERSE) != 0) && mate &&
                   contig && strcmp(mate, contig) == 0;
        if (f.forward) {
            f.fs = f.s;
            // For a forward read at 1000 with insert size 300 the fragment is 1000-1300. An insert
            // size of 0 gives an empty span and one of -50 gives an end of 950; both fail the
            // order test below.
            f.fe = f.s + static_cast<uint32_t>(read->isize);
        } else {
            f.fs = static_cast<uint32_t>(read->mpos);
            f.fe = f.e;
        }
    }

    const Amplicon* found = nullptr;
    if (!f.paired) {
        found = searchBothEnds(*read, f.s, f.e);
    } else if (f.proper && f.fs < f.fe) {
        found = searchBothEnds(*read, f.fs, f.fe);
    } else {
        // The mate's end is now unusable, so the search by one end uses only the read's own end.
        // The lookup is still needed here, as no call of searchBothEnds has set the cached contig.
        f.proper = false;
        lookupContig(read->getContigName());
    }
    if (found) {
        if (counting_) {
            AmpliconStats& st = stats_.ampliconStats[static_cast<size_t>(found->index)];
            ++st.total;
            ++st.matchBoth;
        }
        // Bit 1 stands for the start side and bit 2 for the end side, so 3 trims both.
        return trimRead(read, *found, 3);
    }
    // Match mode 1 accepts only a match at both ends. With counting on, the search for single ends
    // still runs, but just for the statistics; the read is turned down after them.
    if (match_mode == 1 && !calc_stat) return unmatched(read);

    // One end at a time.
    const Amplicon* a1 = nullptr;
    const Amplicon* a2 = nullptr;
    int side;
    if (!f.paired) {
        a1 = searchOneEnd(f.s, true);
        a2 = searchOneEnd(f.e, false);
        // The end adds its bit only if the start matched nothing or the same amplicon. With
        // amplicon 3 at the start and amplicon 7 at the end, side is 1 and amplicon 3 is used.
        side = (a1 ? 1 : 0) + (a2 && (!a1 || a2 == a1) ? 2 : 0);
    } else {
        side = f.forward ? 1 : 2;
        // For a pair, a1 comes from the read's own outer end: the start of a forward read, the end
        // of a reverse one. a2 comes from the far end of the fragment, and only when the pair
        // gives a usable span.
        a1 = f.forward ? searchOneEnd(f.s, true) : searchOneEnd(f.e, false);
        if (f.proper) a2 = f.forward ? searchOneEnd(f.fe, false) : searchOneEnd(f.fs, true);
    }
    if (!a1 && !a2) return unmatched(read);
    const Amplicon& m = a1 ? *a1 : *a2;
    if (counting_) {
        AmpliconStats& st = stats_.ampliconStats[static_cast<size_t>(m.index)];
        ++st.total;
        int counted = side;
        // Without a1 the match came from a2, so the count goes to the side a2 was searched on: the
        // end for unpaired and forward reads, the start for reverse ones. Only the count changes;
        // trimming still goes by side.
        if (!a1) counted = !f.paired || f.forward ? 2 : 1;
        if (counted == 1)
            ++st.matchStart;
        else if (counted == 2)
            ++st.matchEnd;
        else
            ++st.matchBoth;
        // The mates of a pair meet the same two amplicons in opposite order, 3 and 7 for one, 7
        // and 3 for the other. Counting only the rising order enters the pair once, under {3, 7}.
        if (a1 && a2 && a2->index > a1->index) ++stats_.crossMatches[{a1->index, a2->index}];
    }
    if (match_mode == 1) return unmatched(read);
    // Trim mode 1 cuts at both insert boundaries even though only one end matched.
    return trimRead(read, m, trim_mode == 1 ? 3 : side);
}

// Counts the read bases that lie before the insert start and from the insert end on, tags the
// record with the amplicon's index, then clips those bases or lowers their quality. The sides
// argument says which of the two boundaries apply.
Read* TrimPrimer::trimRead(Read* read, const Amplicon& a, int sides) {
    // A read of an input file is edited in its own record; any other read is
    // copied into a new one. Either way the record first takes the read's
    // contig, mate contig and flag (the run's numbering, earlier filters'
    // changes) and loses its PG tag, as a copy would.
    auto* inPlace = dynamic_cast<BAMRead*>(read);
    bam1_t* rec;
    if (inPlace) {
        rec = &inPlace->bam;
        rec->core.tid = read->tid;
        rec->core.mtid = read->mtid;
        rec->core.flag = read->flag;
        bam_drop_pg_tag(rec);
    } else {
        // Allocated at the first read that needs it and used again for later ones.
        if (!scratch_) scratch_.reset(bam_record_alloc());
        rec = scratch_.get();
        if (!rec || read->toBam(rec) != 0) throw RuntimeError(err_msg("%s: Out of memory\n", name.c_str()));
    }
    // The boundaries found by aligning the clip replace the table's, but only for the amplicon
    // they were computed for.
    const bool useKept = hasKept_ && kept_.amplicon == &a;
    const int64_t insertStart = useKept ? kept_.insertStart : a.insertStart;
    const int64_t insertEnd = useKept ? kept_.insertEnd : a.insertEnd;
    const bool startSide = (sides & 1) != 0, endSide = (sides & 2) != 0;

    const int nops = rec->core.cigar_ops;
    const uint32_t* cigar = bam_rec_cigar(rec);
    int lead = 0, trail = 0;
    read->getSoftClips(lead, trail);
    // Lays the leading soft clip out on the positions before the read, so clipped bases are tested
    // against the insert like aligned ones. The value is signed because this can go below 0.
    int64_t r = static_cast<int64_t>(read->pos) - lead;
    int front = 0, back = 0;
    for (int i = 0; i < nops; ++i) {
        const uint32_t w = bam_cigar_word(cigar, i);
        const uint32_t op = bam_cigar_op(w);
        const int64_t len = bam_cigar_len(w);
        switch (op) {
            case BAM_CIGAR_M:
            case BAM_CIGAR_S:
            case BAM_CIGAR_EQ:
            case BAM_CIGAR_X:
                // Takes the part of this operation on the outer side of the boundary. With insert
                // 120-280 and 200M starting at 100, front grows by 20 and back by 300 - 280 = 20.
                // The clamp gives 0 for an operation wholly inside and len for one wholly outside.
                if (startSide) front += static_cast<int>(std::clamp<int64_t>(insertStart - r, 0, len));
                if (endSide) back += static_cast<int>(std::clamp<int64_t>(r + len - insertEnd, 0, len));
                r += len;
                break;
            case BAM_CIGAR_I:
                // An insertion has no extent on the reference, so it goes or stays as a whole. One
                // lying exactly at the insert start is kept, one exactly at the insert end is cut.
                if (startSide && r < insertStart)
                    front += static_cast<int>(len);
                else if (endSide && r >= insertEnd)
                    back += static_cast<int>(len);
                break;
            case BAM_CIGAR_D:
            // Moves the position on without counting anything, since no read bases belong to a
            // deletion or a skip.
            case BAM_CIGAR_N: r += len; break;
            default: break;
        }
    }
    // Tagged once the clips are known: growing the record may move the
    // buffer the read's own CIGAR view points into.
    // A record holds a tag once: a read that has the tag already gets the
    // new value.
    const std::string value = std::to_string(a.index);
    // The length includes the terminating zero, which is part of a Z value in BAM.
    if (bam_tag_update(rec, amplicon_tag.c_str(), 'Z', static_cast<int>(value.size()) + 1,
                       reinterpret_cast<const uint8_t*>(value.c_str())) != 0)
        throw RuntimeError(err_msg("%s: Out of memory\n", name.c_str()));

    const int length = rec->core.seq_len;
    if (clip == kTrimSoft || clip == kTrimHard) {
        // Passes the range of bases to keep. For length 150 with front 20 and back 20 it is 20 to
        // 130. With front 100 and back 80 the two cuts overlap, and the maximum turns the range
        // into the empty 100 to 100 instead of a reversed one.
        bam1_trim(rec, front, std::max(front, length - back), clip);
    } else {
        // Fetched after the tag update, which may have moved the buffer. In this mode bases and
        // CIGAR stay as they are and only the qualities change.
        uint8_t* q = bam_rec_qual(rec);
        const uint8_t low = static_cast<uint8_t>(trim_base_qual);
        // The loops are bounded by the read's length and may overlap; a base covered twice just
        // gets the same value again.
        for (int i = 0; i < front && i < length; ++i) q[i] = low;
        for (int i = std::max(0, length - back); i < length; ++i) q[i] = low;
    }
    if (inPlace) {
        inPlace->refresh();
        return inPlace;
    }
    auto out = std::make_unique<BAMRead>(rec, read->rg, 0);
    out->checkContigEnd();
    // The caller takes over the new read; the one passed in is not freed here.
    return out.release();
}

// ---------------------------------------------------------------------------
// Reporting

std::string TrimPrimer::statText() const {
    AmpliconStats sum;
    for (const AmpliconStats& s : stats_.ampliconStats) {
        sum.total += s.total;
        sum.matchStart += s.matchStart;
        sum.matchEnd += s.matchEnd;
        sum.matchBoth += s.matchBoth;
    }
    int64_t cross = 0;
    for (const auto& c : stats_.crossMatches) cross += c.second;
    const std::pair<const char*, int64_t> lines[] = {
        {"total_matched", sum.total},    {"match_start", sum.matchStart},
        {"match_end", sum.matchEnd},     {"match_both_ends", sum.matchBoth},
        {"unmatched", stats_.unmatched}, {"skipped", stats_.skipped},
        {"cross_matched", cross}};
    // Each counted match raises total and exactly one of the three match counts, so the first line
    // equals the sum of the next three.
    std::string text = "Amplicon stat:\n";
    char buf[128];
    for (const auto& l : lines) {
        snprintf(buf, sizeof buf, "%s : %ld\n", l.first, static_cast<long>(l.second));
        text += buf;
    }
    return text;
}

std::string TrimPrimer::metricsText() const {
    std::string text = statText();
    text += kSeparator;
    text +=
        "\nid total_matches match_start match_end match_both chr pcr_start pcr_end insert_start insert_end\n";
    char buf[512];
    for (const Amplicon& a : *amplicons_) {
        const size_t i = static_cast<size_t>(a.index);
        // An amplicon without a slot, as when counting is off, is listed with zeros.
        const AmpliconStats s = i < stats_.ampliconStats.size() ? stats_.ampliconStats[i] : AmpliconStats();
        snprintf(buf, sizeof buf, "%d %ld %ld %ld %ld ", a.index, static_cast<long>(s.total),
                 static_cast<long>(s.matchStart), static_cast<long>(s.matchEnd),
                 static_cast<long>(s.matchBoth));
        text += buf;
        // Appended outside the fixed buffer, so a long contig name is not cut off.
        text += a.contig;
        // Starts are printed from 1 and ends unchanged: 99 to 200 in the table becomes 100 and
        // 200.
        snprintf(buf, sizeof buf, " %u %u %u %u\n", a.pcrStart + 1, a.pcrEnd, a.insertStart + 1, a.insertEnd);
        text += buf;
    }
    text += kSeparator;
    text += "\ncross matched:\namp1 amp2 matches\n";
    for (const auto& c : stats_.crossMatches) {
        snprintf(buf, sizeof buf, "%d %d %ld\n", c.first.first, c.first.second, static_cast<long>(c.second));
        text += buf;
    }
    return text;
}

void TrimPrimer::report() {
    const std::string text = statText();
    // The summary goes out before the file is touched, so it is shown even if writing the metrics
    // fails.
    fputs(text.c_str(), stderr);
    if (metrics.empty()) return;
    // Written under a temporary name and published whole; a failure removes
    // the working file and leaves an older file of that name as it was.
    std::unique_ptr<OutputFile> out;
    try {
        out = OutputFile::open(metrics);
    } catch (const std::exception& e) {
        throw RuntimeError(err_msg("Failed to open file %s: %s", metrics.c_str(), e.what()));
    }
    FILE* fp = fopen(out->workingPath().c_str(), "w");
    if (!fp) throw RuntimeError(err_msg("Failed to open file %s: %s", metrics.c_str(), strerror(errno)));
    const std::string body = metricsText();
    const bool written = fwrite(body.data(), 1, body.size(), fp) == body.size();
    // Saved at once because fclose may overwrite errno; the message then names the write's error,
    // or that of the close if the write went well.
    const int savedErrno = errno;
    // The close comes first in the test, so the stream is closed after a short write too. Buffered
    // data may be written only now, so a failed close counts as a failed write.
    if (fclose(fp) != 0 || !written)
        throw RuntimeError(
            err_msg("Failed to close file %s: %s", metrics.c_str(), strerror(written ? errno : savedErrno)));
    try {
        // Comes after a successful close, so the file gets its final name only once its content is
        // complete.
        out->publish();
    } catch (const std::exception& e) {
        throw RuntimeError(err_msg("Failed to close file %s: %s", metrics.c_str(), e.what()));
    }
}

} // namespace quiravel
