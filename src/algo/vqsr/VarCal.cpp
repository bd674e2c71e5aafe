/*
 * Trains two Gaussian mixture models on annotated variant sites and writes a recalibration VCF
 * with a VQSLOD per site, a tranches file and optional plot data. The constructor reads the
 * options and init() opens inputs and outputs; engines then collect labelled sites window by
 * window, and merge() gathers them into `data`. finish() transforms, normalizes, trains, scores
 * and writes, with each step changing the same VariantDatum records in place, so the steps cannot
 * be reordered. One seeded random generator serves the jitter, the models and the shuffles, so
 * results also depend on the order of the draws. RecalTagDigest hashes the tranches and the
 * records by value into the run tag that ties the outputs together.
 */
#include "algo/vqsr/VarCal.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoOptionTable.h"
#include "algo/MetricFile.h"
#include "algo/OptionParser.h"
#include "algo/vqsr/GaussianMixtureModel.h"
#include "algo/vqsr/Tranche.h"
#include "base/Exception.h"
#include "base/ParseUtils.h"
#include "base/RunTag.h"
#include "base/StringUtils.h"
#include "base/Timer.h"
#include "base/compat.h"
#include "base/thread_coop.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/io/RunInputs.h"
#include "readdata/reads/OutputHeader.h"
#include "readdata/vcf/VCFContigCheck.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter.h"
#include "readdata/vcf/VcfValueKey.h"

namespace quiravel {

namespace {

TemplateAlgoBuilder<VarCal> varCalBuilder("VarCal", "");

const char kUsage[] = "Usage for %s:\n"
                      "  driver -r reference.fasta [driver_options] \\\n"
                      "         --algo %s --vcf input.vcf --var_type SNP \\\n"
                      "         --resource resource.vcf --resource_param resource_params \\\n"
                      "         --annotation AN1 --annotation AN2 --plot_file plot_data_output \\\n"
                      "         --tranches_file tranches_file [algo_options] recal.vcf\n\n";

// ---- value checks of the option table ------------------------------------

[[noreturn]] void invalid(const VarCal& a, const char* opt, const char* v) {
    throw InvalidArgument(err_msg("%s: Invalid %s value %s\n", a.name.c_str(), opt, v));
}

[[noreturn]] void outOfRange(const VarCal& a, const char* opt, const char* v) {
    throw InvalidArgument(err_msg("%s: %s val %s is out of range\n", a.name.c_str(), opt, v));
}

// Integers are read in any base; a number outside its range names the
// range, one outside a range of any value is only "out of range" (a real
// then is a finite one).
constexpr NumberMessages kVarCalMessages{IntSyntax::AnyBase,
                                         "%s: Invalid %s value %s\n",
                                         "%s: %s val %s is %s\n",
                                         nullptr,
                                         ErrorKind::InvalidArgument,
                                         false,
                                         RealOverflow::OutOfRange,
                                         nullptr,
                                         "%s: %s val %s is out of range\n"};
QV_REGISTER_NUMBER_MESSAGES(kVarCalMessages);

const NumberRule kVarCalNumbers{kVarCalMessages};

// The seed is any number a long holds, decimal or "0x" hexadecimal; beyond
// that it is only "out of range".
long readSeed(const Algo& a, const char* option, const char* text, double, double) {
    // The cast holds because this reader is used by kSeedNumbers alone, which is set on a row of
    // VarCal's own option table.
    const VarCal& owner = static_cast<const VarCal&>(a);
    long seed = 0;
    const int rc = parseWholeLongInRange(text, IntDigits::AnyBase, LONG_MIN, LONG_MAX, seed);
    // A number refused for its leading zero gets an extra line that says so ahead of the usual
    // message; other malformed text falls through to the plain one.
    if (rc == EINVAL && !leadingZeroReason(text).empty())
        throw InvalidArgument(leadingZeroLine(owner.name, option, text) +
                              err_msg("%s: Invalid %s value %s\n", owner.name.c_str(), option, text));
    if (rc == EINVAL) invalid(owner, option, text);
    if (rc == ERANGE) outOfRange(owner, option, text);
    return seed;
}

// The seed has a reader of its own because the table's limits are doubles, and a double cannot
// hold every 64-bit long: LONG_MAX rounds up to 2^63. readSeed leaves both limits unnamed and
// checks the range in integers instead.
const NumberRule kSeedNumbers{readSeed, nullptr, kVarCalMessages};

// Counts that must be at least 1: below it a pass reads nothing, or a
// missing annotation would score as not a number.
constexpr double kPositive = 1;

// Stores a checked number in a field of the model parameters.
template <auto Member>
void storeParam(Algo& a, const OptionValue& v) {
    using F = typename OptionFieldOf<decltype(Member)>::Field;
    // The member pointer is a template argument, so each option row gets its own plain function
    // and the field's type picks the integer or the real half of the value.
    F& field = static_cast<VarCal&>(a).param.*Member;
    if constexpr (std::is_integral_v<F>)
        field = static_cast<F>(v.integer);
    else
        field = static_cast<F>(v.real);
}

bool equalsNoCase(const std::string& a, const char* b) {
    return strcasecmp(a.c_str(), b) == 0;
}

// An empty piece, "." and "PASS" in any letter case all mean that no filter failed. Both the call
// sites (fillDatum) and the resource records (exec) are judged by this.
bool passingFilter(const std::string& piece) {
    return piece.empty() || piece == "." || strcasecmp(piece.c_str(), "PASS") == 0;
}

// The first key=value piece of `text` (pieces split at ';') whose key equals
// one of `names` is stored per name; a later repeat wins.
void infoValues(const char* info, const std::vector<std::string>& names, std::vector<std::string>& values,
                std::vector<bool>& found) {
    // Both vectors are reset to one entry per name, so a caller may reuse them and a name that is
    // absent reads as not found with an empty value.
    values.assign(names.size(), std::string());
    found.assign(names.size(), false);
    const char* p = info;
    while (*p) {
        const char* semi = strchr(p, ';');
        const char* pieceEnd = semi ? semi : p + strlen(p);
        // The search for "=" stops at the end of the piece. In "DB;FS=1.2" the first piece is the
        // bare key "DB"; an unbounded search would take "DB;FS" as its key.
        const char* eq = static_cast<const char*>(memchr(p, '=', static_cast<size_t>(pieceEnd - p)));
        const char* keyEnd = eq ? eq : pieceEnd;
        const size_t keyLen = static_cast<size_t>(keyEnd - p);
        for (size_t k = 0; k < names.size(); ++k)
            if (names[k].size() == keyLen && memcmp(names[k].data(), p, keyLen) == 0) {
                // A key without "=" counts as found but has an empty value, which fillDatum then
                // treats as a missing annotation. The scan goes on after a match, which is how a
                // later repeat replaces the value.
                found[k] = true;
                values[k] = eq ? std::string(eq + 1, pieceEnd) : std::string();
            }
        if (!semi) break;
        p = semi + 1;
    }
}

std::string formatDouble(const char* fmt, double v) {
    char buf[64];
    snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

} // namespace

// ---------------------------------------------------------------------------
// Free functions

int classifyAlleles(const char* ref, const char* alt, int16_t* altCount) {
    // The result is a bit mask over the ALT alleles: 1 for a one-base substitution, 2 for a length
    // that differs from REF, 4 for an equal length above one base. REF "A" with ALT "G,AT" gives 1
    // | 2 = 3 and a count of 2. An allele that is empty or equals REF is counted but sets no bit,
    // so a mask of 0 means that nothing differs.
    const size_t refLen = strlen(ref);
    int mask = 0;
    int16_t count = 0;
    const char* p = alt;
    for (;;) {
        const char* comma = strchr(p, ',');
        const size_t len = comma ? static_cast<size_t>(comma - p) : strlen(p);
        ++count;
        if (len > 0 && !(len == refLen && memcmp(p, ref, len) == 0)) {
            if (len == refLen)
                mask |= len == 1 ? 1 : 4;
            else
                mask |= 2;
        }
        if (!comma) break;
        p = comma + 1;
    }
    if (altCount) *altCount = count;
    return mask;
}

// Fills a datum from a VCF record; typeMask and altCount must already be set, since the SNP test
// reads them. Returns false as soon as a filter neither passes nor is on the ignore list, and the
// datum is then only partly filled, so the caller must drop it.
bool fillDatum(const VCFCache::Event& e, VariantDatum& datum, const std::vector<std::string>& annotations,
               const std::map<std::string, int>& contigIndex, const std::set<std::string>& ignoreFilters,
               int debug) {
    datum.pos = e.pos;
    datum.refLen = static_cast<int32_t>(strlen(e.column(VCFCache::Event::REF)));
    const auto c = contigIndex.find(e.chrom());
    // -1 marks a contig that the reference does not have; recalLine and writeRecalFile test for it
    // before they index `contigs`.
    datum.contig = c == contigIndex.end() ? -1 : c->second;
    datum.snp = datum.typeMask == 1 && datum.altCount == 1;
    if (datum.snp) {
        // The distance between the two letters tells transitions apart: A and G are 6 apart, C and
        // T 17. The transversions give 2 (A, C), 4 (C, G), 13 (G, T) and 19 (A, T). Both letters
        // must be in the same case for this to hold.
        const int d =
            std::abs(static_cast<int>(static_cast<unsigned char>(e.column(VCFCache::Event::ALT)[0])) -
                     static_cast<int>(static_cast<unsigned char>(e.column(VCFCache::Event::REF)[0])));
        datum.ti = d == 6 || d == 17;
    }
    // strtod yields 0 for a QUAL of ".", so a record without a quality has qual 0 rather than an
    // error.
    datum.qual = strtod(e.column(VCFCache::Event::QUAL), nullptr);
    std::vector<std::string> pieces;
    splitString(e.column(VCFCache::Event::FILTER), ";", pieces);
    for (const std::string& f : pieces)
        if (!passingFilter(f) && !ignoreFilters.count(f)) return false;
    std::vector<std::string> values;
    std::vector<bool> found;
    infoValues(e.column(VCFCache::Event::INFO), annotations, values, found);
    datum.x.clear();
    for (size_t k = 0; k < annotations.size(); ++k) {
        // NAN stands for a missing annotation from here until train() records it in `missing`. A
        // flag without a value, text that does not parse and an infinite number all end up as NAN,
        // so one malformed value does not cost the site.
        double v = NAN;
        if (found[k] && !values[k].empty()) {
            const bool nanText = strncasecmp(values[k].c_str(), "nan", 3) == 0 ||
                                 strncasecmp(values[k].c_str(), "-nan", 4) == 0 ||
                                 strncasecmp(values[k].c_str(), "+nan", 4) == 0;
            if (parseDouble(values[k], v) != 0 || std::fabs(v) > DBL_MAX) {
                v = NAN;
                // The message is for values that are really malformed, so text that spells a NaN
                // stays silent even at this debug level.
                if (debug >= 10 && !nanText)
                    fprintf(stderr, "Invalid %s=%s\n", annotations[k].c_str(), values[k].c_str());
            }
        }
        // One value is pushed per annotation, missing or not, so x[k] belongs to annotations[k].
        // The later code indexes both by the same k.
        datum.x.push_back(v);
    }
    return true;
}

// Shuffles in place by swapping each element with one at or before it. At i = 3 the bound is 4,
// and a draw of 0.8 gives int(3.2) = 3, which leaves the element where it is. One number is drawn
// per element after the first, swap or not, so the generator advances by size - 1 draws whatever
// the values are.
void shuffleData(std::vector<VariantDatum*>& list, JavaUtil::Random& random) {
    for (size_t i = 1; i < list.size(); ++i) {
        const int64_t bound = static_cast<int64_t>(i) + 1;
        const int32_t draw = static_cast<int32_t>(random.nextDouble() * static_cast<double>(bound));
        const size_t j = static_cast<size_t>(draw % bound);
        if (j != i) std::swap(list[i], list[j]);
    }
}

// Turns a Phred-scaled confidence into log10 odds. For q = 10 the error is 0.1 and the result
// log10(0.9) - log10(0.1), about 0.954; q = 0 gives an error of 1 and so minus infinity. The
// second term is written as 1 - (1 - e), which can differ from e in the last bits, so shortening
// it would change scores slightly.
double phredToLog10Odds(double q) {
    const double e = std::pow(10.0, -q / 10.0);
    return std::log10(1 - e) - std::log10(1 - (1 - e));
}

// Reads four bytes from the system's random source as the seed, which may therefore be negative.
// Both a failure to open and a failure to read throw, so a run does not go on with a half-filled
// seed.
int32_t readRandomSeed() {
    const int fd = open("/dev/urandom", O_RDONLY);
    if (fd < 0) throw RuntimeError(std::string("/dev/urandom: ") + strerror(errno));
    unsigned char bytes[4];
    size_t got = 0;
    // read() may return fewer bytes than asked or be interrupted by a signal, so the loop goes on
    // until all four have arrived. A return of 0 is treated as an error, or the loop would not
    // end.
    while (got < sizeof bytes) {
        const ssize_t n = read(fd, bytes + got, sizeof bytes - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The reason is taken before close(), which may overwrite errno.
            const std::string why = n < 0 ? strerror(errno) : "unexpected end of data";
            close(fd);
            throw RuntimeError("/dev/urandom: failed to read a random seed: " + why);
        }
        got += static_cast<size_t>(n);
    }
    close(fd);
    int32_t seed;
    memcpy(&seed, bytes, sizeof seed);
    return seed;
}

namespace {

// The key of a record is written in place at a pointer the caller has made
// room behind (RecalTagDigest::keyBound): a string's append for every
// eight-byte count cost more than the digest of the bytes.

// A count as the digest reads it: eight bytes, least significant first.
inline char* putCount(char* out, uint64_t n) {
    // Shifts, not a copy of the integer's memory, so the bytes and with them the digest are the
    // same on machines of either byte order. A count of 258 becomes 2, 1 and six zero bytes.
    for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(n >> (8 * i));
    return out + 8;
}

// A piece of text after its length, so that two pieces cannot run into
// each other.
inline char* putPiece(char* out, const char* text, size_t n) {
    // Needs n + 8 bytes of room at `out`; nothing is checked here.
    out = putCount(out, n);
    memcpy(out, text, n);
    return out + n;
}

// The digits of a whole number at `out`; returns their count.
size_t writeDigits(unsigned long long v, char* out) {
    // 24 characters hold the 20 digits of the largest 64-bit number. The digits come out lowest
    // first and are reversed on the copy, and the do-while makes zero print as "0" instead of
    // nothing.
    char d[24];
    size_t n = 0;
    do {
        d[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    for (size_t i = 0; i < n; ++i) out[i] = d[n - 1 - i];
    return n;
}

// The most bytes writeFloat6 writes (a sign, 6 digits, "e-" and the 2
// digits of a float's power of ten), with room to spare.
constexpr size_t kFloat6Max = 16;

// A float as VCF writers print a Float (roundFloat6: "-102.3125" is
// "-102.313", where printf's "%.6g" gives "-102.312"), written at `out`
// (kFloat6Max bytes) as the sign, the 6 digits and the power of ten of the
// first ("-102313e2"): one spelling per value, without printf's cost for
// most; returns its length.
size_t writeFloat6(float f, char* out) {
    size_t n = 0;
    // signbit, unlike a comparison with 0, also sees the sign of a negative zero, which is
    // therefore spelled "-0" and kept apart from "0".
    if (std::signbit(f)) out[n++] = '-';
    uint64_t digits = 0;
    int power = 0;
    roundFloat6(f, digits, power);
    // Zero has no first digit to give a power for, so it is written without one.
    if (digits == 0) {
        out[n++] = '0';
        return n;
    }
    // The power of ten of the first of the 6 digits.
    power += 5;
    n += writeDigits(digits, out + n);
    out[n++] = 'e';
    if (power < 0) out[n++] = '-';
    n += writeDigits(static_cast<unsigned long long>(std::abs(power)), out + n);
    return n;
}

// A float's spelling as a piece at `out`.
inline char* putFloat6(char* out, float f) {
    // The length is known only once the number is written, so the text goes 8 bytes further on and
    // its count is then put in front.
    const size_t n = writeFloat6(f, out + 8);
    return putCount(out, n) + n;
}

// An INFO value as a reader holds it. A number is the 32-bit float a VCF
// Float holds, written as writeFloat6 does: "26.0720" and "26.072", or
// "-142.6895" and "-142.689", are one value. A whole number beyond 6
// digits is kept exactly, as an Integer (an END) is read and written
// whole; one of at most 6 digits (such as "26", which a writer trims
// "26.0000" to) takes the float's path, which holds it exactly. At most
// 8 + max(n, kFloat6Max) bytes.
char* putValue(char* out, const char* text, size_t n) {
    // Three routes lead to one spelling per value: whole numbers, short plain decimals, and
    // whatever else strtod reads completely. Text that none of them takes is kept as it stands. A
    // change in one route must keep its results equal to the others, or the same value would hash
    // differently depending on how it was printed.
    const size_t sign = n > 0 && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    size_t end = sign;
    while (end < n && isdigit(static_cast<unsigned char>(text[end]))) ++end;
    // `end` reached the end of the text, so it is digits after an optional sign; the second test
    // turns away a lone sign and empty text.
    if (end == n && n > sign) {
        // Leading zeros are skipped but the last digit stays, so "007" is read as "7" and "000" as
        // "0".
        size_t first = sign;
        while (first + 1 < n && text[first] == '0') ++first;
        if (n - first > 6) {
            // Only a minus sign is kept, which makes "+1234567" and "1234567" the same value.
            const size_t m = text[0] == '-' ? 1 : 0;
            // Longer than any number a reader holds: the text stands for it.
            if (n - first + m > 32) return putPiece(out, text, n);
            out = putCount(out, m + n - first);
            if (m) *out++ = '-';
            memcpy(out, text + first, n - first);
            return out + (n - first);
        }
        // At most six digits remain, which is below 2^24, so the float holds the number exactly.
        // "26" comes out as 260000e1, just as "26.0000" does by the decimal route.
        long whole = 0;
        for (size_t i = first; i < n; ++i) whole = whole * 10 + (text[i] - '0');
        const float f = static_cast<float>(whole);
        return putFloat6(out, text[0] == '-' ? -f : f);
    }
    // A plain decimal ("-142.6895") of at most 15 digits: its digits over a
    // power of ten are two exact doubles, and their quotient is the double
    // nearest the decimal, as strtod gives it, without strtod's cost.
    if (end < n && text[end] == '.' && end - sign <= 15) {
        // Fifteen digits stay below 2^53, so the digits taken as one integer and each power of ten
        // in this table are exact doubles. That leaves the division as the only rounding before
        // the cast to float.
        static const double kTens[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        size_t stop = end + 1;
        while (stop < n && isdigit(static_cast<unsigned char>(text[stop]))) ++stop;
        const size_t fraction = stop - end - 1;
        // The limit of 15 counts the digits on both sides of the point, and at least one digit is
        // needed: "5." and ".5" are taken, a lone "." is not.
        if (stop == n && (end > sign || fraction > 0) && end - sign + fraction <= 15) {
            unsigned long long m = 0;
            // Gathers the digits without the point. For "-142.6895" m becomes 1426895 and the
            // fraction has 4 digits, so the value is 1426895 / 10000; the sign is put back on the
            // float afterwards.
            for (size_t i = sign; i < n; ++i)
                if (i != end) m = m * 10 + static_cast<unsigned long long>(text[i] - '0');
            const float f = static_cast<float>(static_cast<double>(m) / kTens[fraction]);
            return putFloat6(out, text[0] == '-' ? -f : f);
        }
    }
    char buf[64];
    // Takes what the quicker routes leave, such as "1e-5" or a decimal of more than 15 digits.
    // strtod would skip leading blanks, so text that starts with one is kept out and stays text.
    if (n > 0 && n < sizeof buf && !isspace(static_cast<unsigned char>(text[0]))) {
        memcpy(buf, text, n);
        buf[n] = '\0';
        char* stop = nullptr;
        const double v = strtod(buf, &stop);
        const float f = static_cast<float>(v);
        // The whole text must be read and the result must be finite as a float too. "nan", "inf",
        // "1e300" and words such as a culprit's name go on to the plain piece.
        if (stop == buf + n && std::isfinite(v) && std::isfinite(f)) return putFloat6(out, f);
    }
    return putPiece(out, text, n);
}

} // namespace

RecalTagDigest::RecalTagDigest(const std::string& tranchesText) {
    // The tranches text goes in before any record, so the tag depends on both files and a change
    // to either one shows.
    digest_.addText(tranchesText);
}

// An upper limit, not the real size: a line of 100 bytes gets 48 + 200 + 101 * 40 = 4288. writeKey
// and the functions under it do not check for room, so whatever they write more of must be added
// here as well.
size_t RecalTagDigest::keyBound(size_t length) {
    // 8 for the key's length, 8 for its kind and 32 for the lengths of the
    // four columns; then per INFO entry (at most one a character) 8 for its
    // name's length and 8 for its value count, and per value (at most one
    // a character) 8 for its length and up to kFloat6Max for its number:
    // every text byte at most twice.
    return 48 + 2 * length + (length + 1) * (16 + 8 + kFloat6Max);
}

// Writes the key of one record line, without its newline, at `out` and returns the end of it. The
// caller must provide keyBound(length) bytes. The key starts with its own length, then a kind,
// then either the raw line or the chosen columns and the INFO entries.
char* RecalTagDigest::writeKey(const char* line, size_t length, char* out) {
    char* const frame = out;
    // Leaves room for the key's length, which is filled in at the end once the size is known.
    out += 8;
    const char* fields[9];
    size_t sizes[9], count = 0;
    const char* p = line;
    const char* const stop = line + length;
    while (count < 9) {
        const char* tab = static_cast<const char*>(memchr(p, '\t', static_cast<size_t>(stop - p)));
        fields[count] = p;
        sizes[count] = static_cast<size_t>((tab ? tab : stop) - p);
        ++count;
        if (!tab) break;
        p = tab + 1;
    }
    if (count < 8) {
        // No record a reader would take: its text stands for it.
        out = putCount(out, 0);
        out = putPiece(out, line, length);
    } else {
        // The kind, 1 here and 0 for a raw line, keeps a line that could not be split from sharing
        // a key with one that could.
        out = putCount(out, 1);
        // These are CHROM, POS, REF and ALT. ID, QUAL and FILTER take no part in the key, so a
        // tool that rewrites only those leaves the tag valid.
        for (size_t f : {0, 1, 3, 4}) out = putPiece(out, fields[f], sizes[f]);
        const char* info = fields[7];
        const char* const infoEnd = info + sizes[7];
        // A lone "." is the VCF spelling of an empty INFO column and is hashed as one.
        if (sizes[7] == 1 && info[0] == '.') info = infoEnd;
        while (info < infoEnd) {
            // One scan of the entry finds its "=", its commas and its end.
            const char* eq = nullptr;
            size_t values = 1;
            const char* c = info;
            for (; c < infoEnd && *c != ';'; ++c) {
                // Only the first "=" ends the name; a later one belongs to the value. Commas are
                // counted after it alone, as one in the name separates nothing.
                if (*c == '=' && !eq)
                    eq = c;
                else if (*c == ',' && eq)
                    ++values;
            }
            const char* const entryEnd = c;
            // Empty entries, as from ";;" or a trailing ";", are passed over and do not change the
            // key.
            if (entryEnd > info) {
                out = putPiece(out, info, static_cast<size_t>((eq ? eq : entryEnd) - info));
                if (!eq) {
                    out = putCount(out, 0); // a flag
                } else {
                    // The count keeps "FS=" apart from a flag "FS": the first has one empty value,
                    // the second a count of 0. It also separates "A=1,2" from two entries of one
                    // value each.
                    out = putCount(out, values);
                    const char* v = eq + 1;
                    // Goes round once for each value counted above. A trailing comma leaves v at
                    // the end of the entry, so "A=1," gives "1" and then an empty value, two in
                    // all as counted.
                    for (;;) {
                        const char* valueEnd = v;
                        while (valueEnd < entryEnd && *valueEnd != ',') ++valueEnd;
                        out = putValue(out, v, static_cast<size_t>(valueEnd - v));
                        if (valueEnd == entryEnd) break;
                        v = valueEnd + 1;
                    }
                }
            }
            info = entryEnd < infoEnd ? entryEnd + 1 : infoEnd;
        }
    }
    // The stored length leaves out its own 8 bytes. With it in front, keys can be laid end to end
    // without one running into the next.
    putCount(frame, static_cast<size_t>(out - frame - 8));
    return out;
}

// key_ is kept between calls and only ever grows, so after the longest line no more memory is
// allocated. The line must come without its newline, which would otherwise become part of the last
// column.
void RecalTagDigest::addRecord(const char* line, size_t length) {
    const size_t bound = keyBound(length);
    if (key_.size() < bound) key_.resize(bound);
    char* const end = writeKey(line, length, &key_[0]);
    digest_.add(key_.data(), static_cast<size_t>(end - key_.data()));
}

// Hashes the bytes as they stand. No key is built here, so they must already have the form that
// writeKey gives them.
void RecalTagDigest::addKeys(const char* keys, size_t size) {
    digest_.add(keys, size);
}

std::string RecalTagDigest::tag() {
    return kPrefix + digest_.hex(runtag::kDigits);
}

// The prefix alone decides: a tag that starts with kPrefix was made by tag() from values as above.
// The digits after it are not looked at.
bool RecalTagDigest::coversValues(const std::string& tag) {
    return tag.compare(0, strlen(kPrefix), kPrefix) == 0;
}

// ---------------------------------------------------------------------------
// VarCal

VarCal::VarCal(const AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argc > 0 ? argv[0] : "VarCal") {
    // VarCal needs the whole traversal in one run, so that is the only run mode it accepts.
    modeMask = modeBit(RunMode::Traversal);
    // Taken before the options are read, which reorders argv.
    commandLine = "\"" + ctx.commandLine + " --algo";
    // Each word passes through redactCommandWord first, because the line ends up in the header of
    // the recalibration file.
    for (int i = 0; i < argc; ++i) commandLine += " " + redactCommandWord(argv[i]);
    commandLine += "\"";
    // When the reader returns false the constructor stops here, before any of the checks below and
    // with neither output nor random set.
    if (!optionTable().read(*this, argc, argv, kUsage)) return;
    // Catches a --resource that came last and had no --resource_param after it. The option
    // handlers can notice a missing partner only when another --resource follows.
    if (havePendingResource_) throw InvalidArgument(name + ": --resource_param need follow --resource");
    // A negative value means the option was not given, since the table accepts only 1 or more.
    // INDEL alone gets 4; SNP and BOTH get 8.
    if (param.max_gaussians < 0) param.max_gaussians = varTypeMask == 2 ? 4 : 8;
    fprintf(stderr, "maxGaussians = %d\n", param.max_gaussians);
    output = requireOutput(*this, argc, argv);
    if (!ctx.reference) throw InvalidArgument(err_msg("%s: Missing reference", name.c_str()));
    if (vcf.empty()) throw InvalidArgument(name + ": missing input vcf file");
    if (resourceArgs.empty())
        throw InvalidArgument(name + ": missing options --resource and --resource_param");
    if (tranches_file.empty()) throw InvalidArgument(name + ": missing option --tranches_file");
    if (annotations.empty()) throw InvalidArgument(name + ": missing option --annotation");
    // Written as a negated "less than" so that a prior_counts which is not a number fails as well.
    // Equality fails too: ten annotations need a value above 10.
    if (!(static_cast<double>(annotations.size()) < param.prior_counts))
        throw InvalidArgument(err_msg("%s: prior_counts %d must be bigger than number of annotations %d. "
                                      "Please increase prior_counts.\n",
                                      name.c_str(), static_cast<int>(param.prior_counts),
                                      static_cast<int>(annotations.size())));
    ctx.reference->getContigs(contigs, contigIndex);
    // 0 stands for no fixed seed, whether it was left out or given. The drawn seed is printed so
    // that the run can be repeated with --srand.
    if (seed == 0) {
        seed = readRandomSeed();
        fprintf(stderr, "%s: random seed %ld\n", name.c_str(), static_cast<long>(seed));
    }
    random = std::make_unique<JavaUtil::Random>(seed);
    // Moves the generator 801 steps on before its first use. The jitter, the models and the
    // shuffles all start from that point, so another count would change the results of every fixed
    // seed.
    for (int i = 0; i < 801; ++i) random->next(32);
}

const AlgoOptionTable& VarCal::optionTable() {
    // Being static, this helper and the next can be used by the row handlers without a capture,
    // which lets those stay plain functions.
    static auto varCalOf = [](Algo& a) -> VarCal& { return static_cast<VarCal&>(a); };
    // The last argument sets how strict the comparison is: --vcf is checked strictly, the
    // resources are not.
    static const auto checkContigs = [](const VarCal& a, const char* path, bool strict) {
        if (!checkVcfContigs(a.ctx->reference, path, strict))
            throw InvalidArgument(a.name + ": Contigs in vcf " + path + " are not compatible with reference");
    };
    static const AlgoOptionTable table(
        {
            {{"vcf", 1, 'v', "VCF file"},
             ValueKind::ReadPath,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 varCalOf(a).vcf = v.text;
                 checkContigs(varCalOf(a), v.text, true);
             },
             kVcfIndexSuffixes},
            {{"var_type", 1, 0, "Variant type: SNP, INDEL, or BOTH (default: SNP)"},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 VarCal& vc = varCalOf(a);
                 // The text is kept as the user typed it for messages and plot headings; the mask
                 // set below is what the code decides by. Its values 1, 2 and 3 are also the model
                 // codes that computeTranches expects.
                 vc.varTypeName = v.text;
                 if (strcasecmp(v.text, "SNP") == 0)
                     vc.varTypeMask = 1;
                 else if (strcasecmp(v.text, "INDEL") == 0)
                     vc.varTypeMask = 2;
                 else if (strcasecmp(v.text, "BOTH") == 0)
                     vc.varTypeMask = 3;
                 else
                     invalid(vc, v.name, v.text);
             }},
            AlgoOptionRow{{"resource", 1, 0, "Resource VCF file name"},
                          ValueKind::ReadPath,
                          0,
                          0,
                          [](Algo& a, const OptionValue& v) {
                              VarCal& vc = varCalOf(a);
                              // --resource and --resource_param must alternate. A path waits in
                              // pendingResource_ until its parameters arrive, and a second path
                              // before that is refused, as it would replace the first.
                              if (vc.havePendingResource_)
                                  throw InvalidArgument(vc.name +
                                                        ": --resource_param need follow --resource");
                              vc.pendingResource_ = v.text;
                              vc.havePendingResource_ = true;
                              checkContigs(vc, v.text, false);
                          },
                          kVcfIndexSuffixes}
                .listOfFiles(),
            {{"resource_param", 1, 0, "Resource params, must be paired with --resource"},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 VarCal& vc = varCalOf(a);
                 if (!vc.havePendingResource_)
                     throw InvalidArgument(vc.name + ": --resource_param need follow --resource");
                 // The text is read into a throwaway Resource, so a bad parameter fails while the
                 // options are being read. Only the text is stored; init() reads it again for the
                 // Resource that also holds the open VCF.
                 VarCal::Resource checked;
                 VarCal::readResourceParam(checked, v.text);
                 vc.resourceArgs.emplace_back(vc.pendingResource_, v.text);
                 vc.havePendingResource_ = false;
             }},
            {{"aggregate_data", 1, 0, "Aggregate VCF file"},
             ValueKind::ReadPath,
             0,
             0,
             storeValue<&VarCal::aggregate_data>,
             kVcfIndexSuffixes},
            {{"annotation", 1, 0, "Annotation"},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 VarCal& vc = varCalOf(a);
                 // The comparison is exact, so names that differ in letter case count as two
                 // annotations.
                 if (std::find(vc.annotations.begin(), vc.annotations.end(), v.text) != vc.annotations.end())
                     throw InvalidArgument(vc.name + ": --annotation " + v.text + " duplicated");
                 vc.annotations.push_back(v.text);
             }},
            {{"tranche", 1, 0, "truth sensitivity level (default: [90,99,99.9,100])"},
             ValueKind::Real,
             0,
             100,
             [](Algo& a, const OptionValue& v) { varCalOf(a).tranches.push_back(v.real); }},
            {{"all_poly", 1, 0, nullptr},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 if (parseBool(v.text, varCalOf(a).all_poly) != 0) invalid(varCalOf(a), v.name, v.text);
             }},
            {{"ignore_input_filters", 1, 0, nullptr},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 std::vector<std::string> names;
                 splitString(v.text, ",", names);
                 // Names add up over repeated options. A "." needs no entry, because passingFilter
                 // already takes it as passing.
                 for (const std::string& n : names)
                     if (n != ".") varCalOf(a).ignoreFilters.insert(n);
             }},
            {{"max_gaussians", 1, 0,
              "Maximum of gaussians for the positive model\n(default: 8/SNP, 4/INDEL)"},
             ValueKind::Int,
             kPositive,
             kAnyIntMax,
             storeParam<&Param::max_gaussians>},
            {{"max_neg_gaussians", 1, 0, "Maximum of gaussians for the negative model (default: 2)"},
             ValueKind::Int,
             kPositive,
             kAnyIntMax,
             storeParam<&Param::max_neg_gaussians>},
            {{"srand", 1, 0, "random seed"},
             ValueKind::Int,
             static_cast<double>(LONG_MIN),
             static_cast<double>(LONG_MAX),
             storeValue<&VarCal::seed>,
             nullptr,
             &kSeedNumbers},
            {{"consistent", 0, 0, nullptr},
             ValueKind::Switch,
             0,
             0,
             [](Algo& a, const OptionValue&) { varCalOf(a).param.consistent = 1; }},
            {{"partsize", 1, 0, nullptr},
             ValueKind::Int,
             kPositive,
             kAnyIntMax,
             storeParam<&Param::partsize>},
            {{"shrinkage", 1, 0, nullptr},
             ValueKind::Real,
             -kAnyReal,
             kAnyReal,
             storeParam<&Param::shrinkage>},
            {{"dirichlet", 1, 0, nullptr},
             ValueKind::Real,
             -kAnyReal,
             kAnyReal,
             storeParam<&Param::dirichlet>},
            {{"prior_counts", 1, 0, nullptr},
             ValueKind::Real,
             -kAnyReal,
             kAnyReal,
             storeParam<&Param::prior_counts>},
            {{"max_mq", 1, 0, "Maximum MQ"}, ValueKind::Real, 0, DBL_MAX, storeParam<&Param::max_mq>},
            {{"kmeans_iter", 1, 0, nullptr},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             storeParam<&Param::kmeans_iter>},
            {{"max_iter", 1, 0, "Maximum of VBEM iterations (default: 150)"},
             ValueKind::Int,
             kPositive,
             kAnyIntMax,
             storeParam<&Param::max_iter>},
            {{"min_iter", 1, 0, nullptr},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             storeParam<&Param::min_iter>},
            {{"min_training_variants", 1, 0, nullptr},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             storeParam<&Param::min_training_variants>},
            {{"std_thresh", 1, 0, nullptr}, ValueKind::Real, 0, DBL_MAX, storeParam<&Param::std_thresh>},
            {{"prob_tol", 1, 0, nullptr}, ValueKind::Real, 0, DBL_MAX, storeParam<&Param::prob_tol>},
            {{"min_accept_lod", 1, 0, nullptr},
             ValueKind::Real,
             -kAnyReal,
             kAnyReal,
             storeParam<&Param::min_accept_lod>},
            // Listed: a training without negative sites names it as the fix.
            {{"bad_lod_thresh", 1, 0,
              "Sites scoring below this under the positive model train\nthe negative model (default: -5)"},
             ValueKind::Real,
             -kAnyReal,
             kAnyReal,
             storeParam<&Param::bad_lod_thresh>},
            {{"tranches_file", 1, 0, "Tranches output file"},
             ValueKind::PlainText,
             0,
             0,
             storeValue<&VarCal::tranches_file>},
            {{"plot_sample_size", 1, 0, nullptr},
             ValueKind::Int,
             kPositive,
             kAnyIntMax,
             storeValue<&VarCal::plot_sample_size>},
            {{"plot_simu_steps", 1, 0, nullptr},
             ValueKind::Int,
             kPositive,
             kAnyIntMax,
             storeValue<&VarCal::plot_simu_steps>},
            {{"plot_file", 1, 0, "Plot data output file"},
             ValueKind::PlainText,
             0,
             0,
             storeValue<&VarCal::plot_file>},
            {{"target_titv", 1, 0, nullptr}, ValueKind::Real, 0, DBL_MAX, storeValue<&VarCal::target_titv>},
            {{"iter_for_marginal", 1, 0, nullptr},
             ValueKind::Int,
             kPositive,
             kAnyIntMax,
             storeParam<&Param::iter_for_marginal>},
            {{"iter_for_marginal_mode", 1, 0, nullptr},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             storeParam<&Param::iter_for_marginal_mode>},
            {{"debug", 1, 0, nullptr}, ValueKind::Int, kAnyIntMin, kAnyIntMax, storeParam<&Param::debug>},
        },
        kVarCalNumbers);
    // The table is built once, on the first call, and shared afterwards. Its rows hold no state of
    // an instance; each handler gets the VarCal to change as an argument.
    return table;
}

VarCal::~VarCal() = default;

void VarCal::init() {
    // Nothing is opened for a help run. recalWriter_ then stays null, which makes finish() return
    // at once.
    if (ctx->mode == RunMode::Help) return;
    // A sharded run would train on part of the data.
    Algo::init();
    // The names of the possible index files are registered along with the VCF itself.
    auto registerInput = [](const std::string& p) {
        for (const char* suffix : {"", ".tbi", ".idx", ".csi"}) RunInputs::add(p + suffix);
    };
    for (const std::string& p : aggregate_data) {
        aggregateCaches.push_back(std::make_unique<VCFCache>(p.c_str()));
        registerInput(p);
    }
    for (const auto& r : resourceArgs) {
        // Done in the order of the command line; the engines copy the resources in this same
        // order.
        auto res = std::make_unique<Resource>();
        parseResourceParam(*res, r.first, r.second);
        resources.push_back(std::move(res));
        registerInput(r.first);
    }
    if (!vcf.empty()) {
        vcfCache = std::make_unique<VCFCache>(vcf.c_str());
        registerInput(vcf);
    }
    // The outputs exist (under working names) before the traversal, so a
    // bad path fails at once; they appear together once all are written.
    recalWriter_ = std::make_unique<VCFWriter>(name);
    recalWriter_->open(output.c_str());
    // Blocks of a compressed recalibration file are deflated by the workers.
    if (ctx->coop && ctx->coop->numThreads() >= 2) recalWriter_->setCoop(ctx->coop);
    tranchesOut_ = std::make_unique<MetricFile>(tranches_file);
    if (!plot_file.empty()) plotOut_ = std::make_unique<MetricFile>(plot_file);
}

// Opening the VCF is kept apart from reading the text, so the option handler can check the text
// without opening a file.
void VarCal::parseResourceParam(Resource& resource, const std::string& path, const std::string& text) {
    readResourceParam(resource, text);
    resource.cache = std::make_unique<VCFCache>(path.c_str());
}

namespace {

// The keys of a --resource_param text after its name.
const std::string kResourceKeys[] = {"known", "training", "bad", "truth", "consensus", "prior"};

} // namespace

// Reads "name,key=value,..." into `resource`, for example
// "panel,known=false,training=true,truth=true,prior=15". Keys that are not given leave the fields
// as they were, so the caller passes a fresh Resource. Any error throws InvalidArgument, possibly
// after some fields are set.
void VarCal::readResourceParam(Resource& resource, const std::string& text) {
    // The first comma ends the name. Without one there are no keys at all, and the resource would
    // label nothing.
    const size_t comma = text.find(',');
    if (comma == std::string::npos)
        throw InvalidArgument(
            err_msg("%s: Failed to parse training data source %s\n", "ValCal", text.c_str()));
    resource.name = text.substr(0, comma);
    // The first piece is the resource's name: one that sets a key of the
    // parameter means the name was left out, and the key would be lost. The
    // key is known in another letter case or among blanks too (`Truth=true`,
    // ` truth=true`): it would be lost just the same.
    const size_t eq = resource.name.find('=');
    if (eq != std::string::npos) {
        const std::string key = lowerCase(trimSpaceTab(resource.name.substr(0, eq)));
        if (std::count(std::begin(kResourceKeys), std::end(kResourceKeys), key))
            throw InvalidArgument(err_msg("%s: The first piece %s of %s sets the key %s: the first piece is "
                                          "the resource's name, before its keys (name,known=...,prior=...)\n",
                                          "resource_param", resource.name.c_str(), text.c_str(),
                                          key.c_str()));
    }
    std::map<std::string, std::string> kv;
    parseKeyValueMap(text.substr(comma + 1), ",", "=", kv);
    // A misspelt key would leave its setting at the default without a word.
    std::string unknown;
    // All unknown keys are gathered first, so one message names them all. The comparison is exact
    // here: "Truth" is unknown as a key, although the check of the name above sees through its
    // letter case.
    for (const auto& p : kv)
        if (!std::count(std::begin(kResourceKeys), std::end(kResourceKeys), p.first))
            unknown += (unknown.empty() ? "" : ", ") + p.first;
    if (!unknown.empty()) {
        std::string keys;
        for (const std::string& k : kResourceKeys) keys += (keys.empty() ? "" : ", ") + k;
        throw InvalidArgument(err_msg("%s: Unknown param %s in %s (the keys taken are %s)\n",
                                      "resource_param", unknown.c_str(), text.c_str(), keys.c_str()));
    }
    for (const auto& p : kv) {
        // Stays null for "prior", the one key whose value is not a boolean; other names were
        // refused above.
        bool* flag = nullptr;
        if (p.first == "known") flag = &resource.known;
        if (p.first == "training") flag = &resource.training;
        if (p.first == "bad") flag = &resource.bad;
        if (p.first == "truth") flag = &resource.truth;
        if (p.first == "consensus") flag = &resource.consensus;
        if (flag) {
            if (parseBool(p.second, *flag) != 0)
                throw InvalidArgument(err_msg("%s: Invalid %s value %s\n", "resource_param", p.first.c_str(),
                                              p.second.c_str()));
        } else if (p.first == "prior") {
            // The limits shut out infinite values, while negative ones are accepted. The number is
            // on the Phred scale and is turned into log odds in Engine::result().
            if (parseWholeDoubleInRange(p.second.c_str(), -DBL_MAX, DBL_MAX, resource.prior) != 0)
                throw InvalidArgument(err_msg("%s: Invalid %s value %s\n", "resource_param", p.first.c_str(),
                                              p.second.c_str()));
        }
    }
}

Algo::Engine* VarCal::createEngine(const AlgoContext& ctx) {
    return new Engine(ctx, *this);
}

// Takes ownership of the result and moves its sites to the end of `data`. They stay in the order
// of the merge calls, and writeRecalFile relies on the sites of a contig lying together.
void VarCal::merge(const Shard&, Algo::Result* result) {
    // Owned before the type is checked, so a result of another type is freed too.
    std::unique_ptr<Algo::Result> owned(result);
    auto* r = dynamic_cast<Result*>(result);
    if (!r) return;
    data.insert(data.end(), std::make_move_iterator(r->data.begin()), std::make_move_iterator(r->data.end()));
}

// The last stage, after all results are merged. The generator, the caches and the resources are
// needed no longer than train(), so they are released here.
void VarCal::finish() {
    if (!recalWriter_) return;
    fprintf(stderr, "data size = %lu\n", static_cast<unsigned long>(data.size()));
    prepareData();
    train();
    random.reset();
    aggregateCaches.clear();
    resources.clear();
    vcfCache.reset();
}

// Adjusts raw annotation values before train() notes which are missing. It must come first because
// it can turn an MQ value into NAN. The noise is drawn in the order of `data`, so a fixed seed
// gives the same values only for the same order of sites.
void VarCal::prepareData() {
    std::vector<size_t> jitter;
    for (const char* j : {"HaplotypeScore", "FS", "InbreedingCoeff", "SQR"})
        for (size_t k = 0; k < annotations.size(); ++k)
            if (equalsNoCase(annotations[k], j)) jitter.push_back(k);
    int mq = -1;
    for (size_t k = 0; k < annotations.size(); ++k)
        if (equalsNoCase(annotations[k], "MQ")) mq = static_cast<int>(k);
    const double cap = param.max_mq + 0.01;
    // The transformed value of an MQ that sits exactly at the maximum. With max_mq 60 it is
    // ln(60.01 / 0.01), about 8.70. A max_mq of 0 turns the transformation off.
    const double logitCap = param.max_mq > 0 ? std::log(cap / 0.01) : 0;
    double largestMq = -DBL_MAX;
    for (VariantDatum& d : data) {
        // Values within 0.01 of zero get Gaussian noise with a deviation of 0.01, so that a pile
        // of exact zeros does not sit on a single point. NAN is left alone and uses up no draw.
        for (size_t k : jitter)
            if (!std::isnan(d.x[k]) && std::fabs(d.x[k]) < 0.01) d.x[k] += 0.01 * random->nextGaussian();
        if (mq < 0 || std::isnan(d.x[static_cast<size_t>(mq)])) continue;
        double& h = d.x[static_cast<size_t>(mq)];
        if (param.max_mq > 0) {
            largestMq = std::max(largestMq, h);
            // A value above the maximum has no place on the logit scale and becomes missing; the
            // small tolerance lets rounding at the maximum through.
            if (h >= param.max_mq + 0.000001) {
                h = NAN;
            } else {
                // Stretches the bounded MQ over an open scale. With max_mq 60, an MQ of 30 gives
                // ln(30.01 / 30.01) = 0, 60 gives about 8.70 and 0 about -8.70. The added 0.01 on
                // both sides keeps the logarithm finite at either end.
                h = std::log((h + 0.01) / (cap - h));
                // Many sites share the very top MQ and would land on one point; noise with a
                // deviation of 0.05 spreads them out.
                if (std::fabs(h - logitCap) < 0.01) h += 0.05 * random->nextGaussian();
            }
        } else if (std::fabs(h) < 0.01) {
            h += 0.05 * random->nextGaussian();
        }
    }
    if (param.max_mq > 0 && largestMq >= param.max_mq + 0.000001)
        fprintf(stderr, "maximum values of MQ in the vcf files is %f, bigger than --max_mq %f\n", largestMq,
                param.max_mq);
}

// Runs the stages in their fixed order: normalize, fit the positive model, pick the negative sites
// by its scores, fit the negative model, score again, then write. A model that cannot be trained
// throws before publishOutputs(), so no output appears under its final name.
void VarCal::train() {
    static Timer* timer = Timer::get("vqsr::recalibrate");
    ScopedTimer scoped(timer);
    // With no sites the outputs are still written, with a header, a run tag and no records, so
    // that a later step finds its files. The code below needs at least one site, as it reads
    // data.front().
    if (data.empty()) {
        createTranches({});
        writeRecalFile({});
        tranchesOut_->write(tranchesText_);
        if (plotOut_) plotOut_->write(runtag::line("#", runTag_));
        fprintf(stderr, "could not find training data. Skip the recalibration.\n");
        publishOutputs();
        return;
    }
    for (VariantDatum& d : data) {
        // Must come after prepareData, which can add missing values, and before normalizeData,
        // which replaces each NAN by a random number. From then on only `missing` tells them
        // apart.
        d.missing.assign(d.x.size(), false);
        for (size_t k = 0; k < d.x.size(); ++k) d.missing[k] = std::isnan(d.x[k]);
    }
    {
        static Timer* t = Timer::get("vqsr::normalizeData");
        ScopedTimer s(t);
        normalizeData(*random);
    }
    // The models take lists of Datum pointers, the plot code lists of VariantDatum pointers, so
    // both kinds are filled side by side. They point into `data`, which must not grow or be
    // reordered from here on.
    std::vector<Datum*> evaluation, positive, negative;
    std::vector<VariantDatum*> positiveList, negativeList;
    for (VariantDatum& d : data) {
        evaluation.push_back(&d);
        // normalizeData has just set `outlier`. Outliers still shape the mean and deviation, but
        // they train neither model.
        if (d.training && !d.outlier) {
            positive.push_back(&d);
            positiveList.push_back(&d);
        }
    }
    fprintf(stderr, "positive training data size %lu%s\n", static_cast<unsigned long>(positive.size()),
            static_cast<int64_t>(positive.size()) < param.min_training_variants
                ? " (Warning: too few training variant sites!)"
                : "");
    const int d = static_cast<int>(data.front().x.size());
    GaussianMixtureModel good(param.max_gaussians, d, &param, random.get());
    good.taskQueue = ctx->coop;
    {
        static Timer* t = Timer::get("vqsr::trainGoodModel");
        ScopedTimer s(t);
        good.runVBEM(positive);
        // Scores every site, aggregate ones included. After this `lod` holds the score under the
        // positive model alone, which is what the choice of negative sites goes by.
        good.evaluateData(evaluation, false);
    }
    if (!good.valid)
        throw RuntimeError(
            modelFailure("positive", param.max_gaussians, d, positive.size(), "training sites") +
            "VarCal failed: the positive model scored a site as not a number");
    evaluation.clear();
    std::vector<VariantDatum*> evaluationList;
    for (VariantDatum& v : data) {
        // A site can train both models: one from a training resource that scores below the
        // threshold keeps its training flag and becomes bad as well. Scores that are not finite
        // are left out.
        if (!v.outlier && std::isfinite(v.lod) && v.lod < param.bad_lod_thresh) {
            v.bad = true;
            negative.push_back(&v);
            negativeList.push_back(&v);
        }
        // Aggregate sites help to train the models but belong to other call sets, so they are not
        // scored again and do not reach the tranches or the recalibration file.
        if (!v.aggre) {
            evaluation.push_back(&v);
            evaluationList.push_back(&v);
        }
    }
    fprintf(stderr, "negative training data size %lu\n", static_cast<unsigned long>(negative.size()));
    // Without negative sites the negative model would fit nothing and every
    // VQSLOD would be meaningless.
    if (negative.empty())
        throw RuntimeError(noNegativeSites() + "VarCal failed: " + name +
                           ": no negative training sites below bad_lod_thresh " +
                           formatDouble("%g", param.bad_lod_thresh));
    // The negative model does not get more Gaussians than the positive one: with max_gaussians 1
    // and max_neg_gaussians 2 it is fitted with 1.
    const int negativeGaussians = std::min(param.max_neg_gaussians, param.max_gaussians);
    GaussianMixtureModel bad(negativeGaussians, d, &param, random.get());
    bad.taskQueue = ctx->coop;
    {
        static Timer* t = Timer::get("vqsr::trainBadModel");
        ScopedTimer s(t);
        bad.runVBEM(negative);
        // This second pass turns `lod` from the positive score into the value written as VQSLOD.
        // Whatever needs the positive score alone must run before it.
        bad.evaluateData(evaluation, true);
    }
    if (!bad.valid)
        throw RuntimeError(modelFailure("negative", negativeGaussians, d, negative.size(), "negative sites") +
                           "VarCal failed: the negative model scored a site as not a number");
    // Has to run while x is still normalized: writePlotFile later turns the values of the sampled
    // sites back to their own units.
    findCulprit(evaluation, &good, &bad);
    // Comes first among the writing steps, because it sets runTag_, which goes into the header of
    // the recalibration file, and the text of the tranches file.
    createTranches(evaluationList);
    writeRecalFile(evaluationList);
    if (param.debug) {
        double lo = DBL_MAX, hi = -DBL_MAX;
        for (const VariantDatum* v : evaluationList) {
            lo = std::min(lo, v->lod);
            hi = std::max(hi, v->lod);
        }
        fprintf(stderr, "srand %ld training size %ld/%ld vqslod range [%.4f, %.4f]\n",
                static_cast<long>(seed), static_cast<long>(positive.size()),
                static_cast<long>(negative.size()), lo, hi);
    }
    tranchesOut_->write(tranchesText_);
    std::vector<VariantDatum*> sample = selectPlotData(positiveList, negativeList);
    if (plotOut_) {
        plotOut_->write(runtag::line("#", runTag_));
        writePlotFile(sample, good, bad);
    }
    publishOutputs();
}

// The line that says why the negative model has nothing to train on and
// which option gives it sites: the positive model's lowest score over the
// sites that could have been taken.
std::string VarCal::noNegativeSites() const {
    size_t outliers = 0, unscored = 0, training = 0;
    // DBL_MAX doubles as the mark for no finite score at all; in that case the line ends without
    // advising a threshold.
    double lowest = DBL_MAX;
    for (const VariantDatum& v : data) {
        if (v.training) ++training;
        if (v.outlier)
            ++outliers;
        else if (!std::isfinite(v.lod))
            ++unscored;
        else
            lowest = std::min(lowest, v.lod);
    }
    const std::string thresh = formatDouble("%g", param.bad_lod_thresh);
    std::string line = name + ": the negative model has no sites to train on: of " +
                       std::to_string(data.size()) + " sites (" + std::to_string(training) +
                       " training sites, " + std::to_string(outliers) + " outliers, " +
                       std::to_string(unscored) + " without a finite score), none scored below " +
                       "--bad_lod_thresh " + thresh + " under the positive model";
    // The advice says "above" because a site must score strictly below the threshold to be taken.
    // If the lowest score is -3.2, a threshold of -3.2 still finds nothing, while -3.1 does.
    if (lowest == DBL_MAX) return line + "\n";
    return line + " (the lowest scored " + formatDouble("%.4g", lowest) + "); a --bad_lod_thresh above " +
           formatDouble("%.4g", lowest) + " gives it sites\n";
}

// The line that says which model could not be trained, on how many sites
// with how many Gaussians, and which option changes it.
std::string VarCal::modelFailure(const char* model, int gaussians, int annotationCount, size_t sites,
                                 const char* siteKind) const {
    const bool positiveModel = strcmp(model, "positive") == 0;
    std::string line = name + ": the " + model + " model could not be trained: " + std::to_string(gaussians) +
                       " Gaussian" + (gaussians == 1 ? "" : "s") + " over " +
                       std::to_string(annotationCount) + " annotation" + (annotationCount == 1 ? "" : "s") +
                       ", fitted to " + std::to_string(sites) + " " + siteKind +
                       ", scored a site as not a number; ";
    // `gaussians` is the number that was fitted, which for the negative model may be less than its
    // option. With max_neg_gaussians 4 and max_gaussians 2 the line advises a value below 2 and
    // shows 4 as the present one.
    if (gaussians > 1)
        line += std::string("fewer Gaussians fit a small or clean call set: a --") +
                (positiveModel ? "max_gaussians" : "max_neg_gaussians") + " below " +
                std::to_string(gaussians) + " (now " +
                std::to_string(positiveModel ? param.max_gaussians : param.max_neg_gaussians) + ")";
    else
        line += "one Gaussian is the fewest: leave out an --annotation";
    if (!positiveModel)
        line += ", or more negative sites: a higher --bad_lod_thresh (now " +
                formatDouble("%g", param.bad_lod_thresh) + ")";
    return line + "\n";
}

// Puts every annotation on the scale of the training sites, marks outliers and reorders the
// annotations. `annotations` itself is reordered, and the engines fill x by it, so this may run
// only after the traversal. Throws when an annotation has no training values or constant ones.
void VarCal::normalizeData(JavaUtil::Random& rnd) {
    const size_t n = annotations.size();
    // NAN stays in place for an annotation that no training site carries; the check further down
    // turns it into an error.
    means.assign(n, NAN);
    sigmas.assign(n, NAN);
    for (size_t k = 0; k < n; ++k) {
        double sum = 0;
        int64_t count = 0;
        for (const VariantDatum& d : data)
            if (d.training && !d.isMissing(k)) {
                sum += d.x[k];
                ++count;
            }
        if (count == 0) continue;
        means[k] = sum / static_cast<double>(count);
        double sq = 0;
        for (const VariantDatum& d : data)
            if (d.training && !d.isMissing(k)) sq += (d.x[k] - means[k]) * (d.x[k] - means[k]);
        // Divides by the count, not the count less one. Training values 2, 4 and 6 give a mean of
        // 4 and a deviation of sqrt(8 / 3), about 1.63, so a site with 8 is normalized to about
        // 2.45.
        sigmas[k] = std::sqrt(sq / static_cast<double>(count));
    }
    for (size_t k = 0; k < n; ++k)
        for (VariantDatum& d : data)
            d.x[k] = d.isMissing(k) ? 0.1 * rnd.nextGaussian() : (d.x[k] - means[k]) / sigmas[k];
    for (size_t k = 0; k < n; ++k) {
        if (param.debug)
            fprintf(stderr, "an[%d] %s: mean = %f sigma = %f\n", static_cast<int>(k), annotations[k].c_str(),
                    means[k], sigmas[k]);
        char msg[1024];
        if (std::isnan(means[k])) {
            snprintf(msg, sizeof msg,
                     "There is no training data for annotation %s for var_type %s. Please remove %s from "
                     "annotations\n",
                     annotations[k].c_str(), varTypeName.c_str(), annotations[k].c_str());
            throw RuntimeError(msg);
        }
        // A deviation near zero would blow up the division by sigma, so the run stops and names
        // the annotation to leave out.
        if (sigmas[k] < 0.00001) {
            snprintf(msg, sizeof msg,
                     "Training data is constant for annotation %s for var_tpe %s. Please remove %s from "
                     "annotations\n",
                     annotations[k].c_str(), varTypeName.c_str(), annotations[k].c_str());
            throw RuntimeError(msg);
        }
    }
    for (VariantDatum& d : data)
        for (size_t k = 0; k < n; ++k)
            if (std::fabs(d.x[k]) > param.std_thresh) d.outlier = true;
    // Ranks the annotations for the reordering from the sites that are not training sites; x
    // already holds normalized values here. The distance is negated so that an ascending sort puts
    // the largest first.
    std::vector<double> key(n);
    for (size_t k = 0; k < n; ++k) {
        double sum = 0;
        int64_t count = 0;
        for (const VariantDatum& d : data)
            if (!d.training && !d.isMissing(k)) {
                sum += d.x[k];
                ++count;
            }
        // With no such site the mean and the key are NAN. If that holds for all annotations, they
        // keep the order in which they were given.
        const double m = count ? sum / static_cast<double>(count) : NAN;
        key[k] = -std::fabs(means[k] - m);
    }
    std::vector<size_t> order(n);
    for (size_t k = 0; k < n; ++k) order[k] = k;
    // Keys that are not numbers compare equal to every key; ties keep the
    // smaller index first.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (std::isnan(key[a]) || std::isnan(key[b])) return false;
        return key[a] < key[b];
    });
    // Position k receives the old entry order[k]: with order {2, 0, 1} the new first annotation is
    // the old third. Means, sigmas, names, values and missing flags must all go through the same
    // order, or values would be paired with the wrong name and scale.
    auto permute = [&](auto& v) {
        auto copy = v;
        for (size_t k = 0; k < n; ++k) v[k] = copy[order[k]];
    };
    permute(means);
    permute(sigmas);
    permute(annotations);
    for (VariantDatum& d : data) {
        permute(d.x);
        std::vector<bool> copy = d.missing;
        for (size_t k = 0; k < n; ++k) d.missing[k] = copy[order[k]];
    }
    if (param.debug) {
        fprintf(stderr, "reorder annotations by order of ");
        for (size_t k = 0; k < n; ++k) fprintf(stderr, "%s(%f) ", annotations[k].c_str(), sigmas[k]);
        fprintf(stderr, "\n");
    }
}

// Writes one record per listed site through the writer that init() opened. The sites of a contig
// must follow one another, because a change of contig closes the block and its index. The file
// stays under its working name until publishOutputs().
void VarCal::writeRecalFile(const std::vector<VariantDatum*>& list) {
    VCFHeader header;
    header.addInfo("END", "1", "Integer", "\"Stop position of the interval\"");
    header.addInfo("NEGATIVE_TRAIN_SITE", "0", "Flag",
                   "\"This variant was used to build the negative training set of bad variants\"");
    header.addInfo("POSITIVE_TRAIN_SITE", "0", "Flag",
                   "\"This variant was used to build the positive training set of good variants\"");
    header.addInfo("VQSLOD", "1", "Float",
                   "\"Log odds ratio of being a true variant versus being false under the trained gaussian "
                   "mixture model\"");
    header.addInfo(
        "culprit", "1", "String",
        "\"The annotation which was the worst performing in the Gaussian mixture model, likely the "
        "reason why the variant was filtered out\"");
    header.setContigs(contigs, ctx->reference->buildName.c_str());
    char ref[1024];
    snprintf(ref, sizeof ref, "file://%s", ctx->reference->path.c_str());
    header.add("reference", ref);
    // The tranches and plot files carry the same tag: a reader given two
    // files of different runs can tell.
    header.add("runTag", runTag_.c_str());
    char date[64] = "";
    const time_t now = time(nullptr);
    struct tm tmv;
    gmtime_r(&now, &tmv);
    strftime(date, sizeof date, "\"%FT%TZ\"", &tmv);
    const std::string kind = "QuiravelCommandLine." + name;
    const std::string version = std::string("\"") + kProgramVersion + "\"";
    header.addItem(kind.c_str(), name.c_str(), "Version", version.c_str(), "Date", date, "CommandLine",
                   commandLine.c_str(), nullptr);
    VCFWriter& w = *recalWriter_;
    w.genomeIndex()->setContigs(contigs);
    w.writeHeader(header);
    // -1 is a real value here, a site whose contig the reference lacks, so -2 marks that no contig
    // has been started.
    int32_t current = -2;
    auto finishContig = [&] {
        VCFWriter::Result r;
        w.finishContig(&r);
        // Hands the index of the finished contig over to the genome index, which owns it from then
        // on.
        if (r.ci) w.genomeIndex()->addContigIndex(r.ci.release());
    };
    std::string line;
    for (const VariantDatum* d : list) {
        if (d->contig != current) {
            if (current != -2) finishContig();
            current = d->contig;
            w.beginContig(d->contig >= 0 ? contigs[static_cast<size_t>(d->contig)].name : "");
        }
        // The same function makes the lines that createTranches hashes, so the tag matches what is
        // written here.
        line = recalLine(*d);
        VCFWriter::RecordGuard g(w, static_cast<uint32_t>(d->pos), static_cast<uint32_t>(d->pos + d->refLen));
        // The line is passed as an argument, not as the format, so a "%" in an annotation name
        // stays as it is.
        g.printf("%s", line.c_str());
    }
    if (current != -2) finishContig();
}

// Limits a score to -4 through 4 for the plot grid: 7.3 becomes 4 and -12 becomes -4. A score that
// is not a number is plotted as 4.
double VarCal::plotLod(double lod) {
    return std::isnan(lod) ? 4.0 : std::max(-4.0, std::min(4.0, lod));
}

std::string VarCal::recalInfo(const VariantDatum& d, const std::vector<std::string>& names) {
    char buf[64];
    // `pos` counts from 0, so pos + refLen is the last covered base counted from 1. A three-base
    // REF at pos 99 is written with POS 100 and END 102.
    snprintf(buf, sizeof buf, "END=%d", d.pos + d.refLen);
    std::string info = buf;
    if (d.bad) info += ";NEGATIVE_TRAIN_SITE";
    if (d.training) info += ";POSITIVE_TRAIN_SITE";
    snprintf(buf, sizeof buf, ";VQSLOD=%.4f", d.lod);
    info += buf;
    info += ";culprit=";
    // A negative culprit means that none was found. Otherwise it indexes the annotations in their
    // reordered form, so `names` must be in that order too.
    info += d.culprit >= 0 ? names[static_cast<size_t>(d.culprit)] : "NULL";
    return info;
}

std::string VarCal::recalLine(const VariantDatum& d) const {
    const std::string info = recalInfo(d, annotations);
    const char* contig = d.contig >= 0 ? contigs[static_cast<size_t>(d.contig)].name : "";
    // The 64 spare bytes cover the fixed columns, the tabs and the digits of the position; the
    // string is cut to the printed length afterwards.
    std::string line(strlen(contig) + info.size() + 64, '\0');
    const int n =
        snprintf(&line[0], line.size(), "%s\t%d\t.\tN\t<VQSR>\t.\t.\t%s\n", contig, d.pos + 1, info.c_str());
    line.resize(static_cast<size_t>(n));
    return line;
}

void VarCal::createTranches(const std::vector<VariantDatum*>& list) {
    // The defaults apply only when no --tranche was given; a single one replaces them all.
    if (tranches.empty()) tranches = {100.0, 99.9, 99.0, 90.0};
    static Timer* timer = Timer::get("vqsr::createTranches");
    ScopedTimer scoped(timer);
    TrancheList made = computeTranches(list, tranches, varTypeMask);
    // The tag is a digest of what the tranches and recalibration files
    // hold, so that runs with the same inputs write the same tag.
    RecalTagDigest digest(tranchesFileText(made));
    for (const VariantDatum* d : list) {
        const std::string line = recalLine(*d);
        // recalLine ends in a newline, which is not part of the record's key.
        digest.addRecord(line.data(), line.size() - 1);
    }
    runTag_ = digest.tag();
    tranchesText_ = tranchesFileText(made, runTag_);
}

// Draws up to plot_sample_size sites each from the unlabelled, the positive and the negative ones.
// With a size of 1000 and only 300 negative sites, all 300 are taken. Both lists passed in are
// left shuffled.
std::vector<VariantDatum*> VarCal::selectPlotData(std::vector<VariantDatum*>& positive,
                                                  std::vector<VariantDatum*>& negative) {
    std::vector<VariantDatum*> other;
    for (VariantDatum& d : data)
        if (!d.training && !d.bad && !d.outlier) other.push_back(&d);
    // Taking the front of a shuffled list is a random draw without repeats.
    shuffleData(other, *random);
    shuffleData(positive, *random);
    shuffleData(negative, *random);
    std::vector<VariantDatum*> sample;
    const size_t cap = static_cast<size_t>(plot_sample_size);
    for (const auto* list : {&other, &positive, &negative})
        sample.insert(sample.end(), list->begin(),
                      list->begin() + static_cast<std::ptrdiff_t>(std::min(cap, list->size())));
    // Sorting the pointers brings equal ones together, so a site that trained both models is kept
    // once. The writer would otherwise also convert its values back to their own units twice. The
    // shuffle after it removes the order of position that sorting brings.
    std::sort(sample.begin(), sample.end());
    sample.erase(std::unique(sample.begin(), sample.end()), sample.end());
    shuffleData(sample, *random);
    return sample;
}

// For each pair of annotations, writes the sampled sites and a grid of model scores over the same
// range. Five annotations give 10 pairs. It overwrites x of the sampled sites in `data`, so
// nothing that needs normalized values may follow it.
void VarCal::writePlotFile(std::vector<VariantDatum*>& sample, GaussianMixtureModel& positive,
                           GaussianMixtureModel& negative) {
    const size_t n = annotations.size();
    const int s = plot_simu_steps;
    std::vector<std::string> names = annotations;
    if (param.max_mq > 0)
        for (std::string& a : names)
            if (equalsNoCase(a, "MQ")) a = "logit_MQ";
    // plot_simu_steps counts the intervals, so each axis has one point more: 20 steps make a grid
    // of 21 by 21 = 441 points.
    const size_t gridSize = static_cast<size_t>(s + 1) * static_cast<size_t>(s + 1);
    std::vector<VariantDatum> grid(gridSize);
    for (VariantDatum& g : grid) g.resize(static_cast<int>(n));
    // The ranges are taken while x is still normalized, because the models score the grid on that
    // scale.
    std::vector<double> lo(n, DBL_MAX), hi(n, -DBL_MAX);
    for (const VariantDatum* d : sample)
        for (size_t k = 0; k < n; ++k) {
            lo[k] = std::min(lo[k], d->x[k]);
            hi[k] = std::max(hi[k], d->x[k]);
        }
    // Undoes the normalization for printing: with sigma 2 and mean 10, 1.5 becomes 13. It must
    // follow the range scan above. MQ stays on the logit scale, which is why its column is
    // renamed.
    for (VariantDatum* d : sample)
        for (size_t k = 0; k < n; ++k) d->x[k] = d->x[k] * sigmas[k] + means[k];
    std::vector<Datum*> gridList;
    for (VariantDatum& g : grid) gridList.push_back(&g);
    std::string text;
    char line[256];
    for (size_t e = 0; e < n; ++e)
        for (size_t f = e + 1; f < n; ++f) {
            const double stepE = (hi[e] - lo[e]) / s, stepF = (hi[f] - lo[f]) / s;
            for (int i = 0; i <= s; ++i)
                for (int j = 0; j <= s; ++j) {
                    VariantDatum& g =
                        grid[static_cast<size_t>(i) * static_cast<size_t>(s + 1) + static_cast<size_t>(j)];
                    // The grid is used again for each pair, so values, missing flags and prior are
                    // set afresh; the previous pair left x in its own units.
                    g.prior = 0;
                    std::fill(g.x.begin(), g.x.end(), 0.0);
                    // All annotations but the two on the axes are marked missing, so a score
                    // depends on that pair and not on made-up values for the rest.
                    g.missing.assign(n, true);
                    g.missing[e] = g.missing[f] = false;
                    g.x[e] = lo[e] + i * stepE;
                    g.x[f] = lo[f] + j * stepF;
                }
            // Same order as in train(): the positive pass sets `lod` and the negative one
            // completes it.
            positive.evaluateData(gridList, false);
            negative.evaluateData(gridList, true);
            for (VariantDatum& g : grid)
                for (size_t k = 0; k < n; ++k) g.x[k] = g.x[k] * sigmas[k] + means[k];
            snprintf(line, sizeof line, "#%s_vqsr_data_%d_%d\n", varTypeName.c_str(), static_cast<int>(e),
                     static_cast<int>(f));
            text += line;
            text += names[e] + "," + names[f] + ",outcome,training,known\n";
            for (const VariantDatum* d : sample) {
                // Unlabelled sites are not printed, but they have taken part in setting the range
                // of the axes.
                if (!d->training && !d->bad) continue;
                const int outcome = (d->lod >= param.bad_lod_thresh || std::isnan(d->lod)) ? 1 : -1;
                snprintf(line, sizeof line, "%.4f,%.4f,%d,%d,%d\n", d->x[e], d->x[f], outcome,
                         d->bad ? -1 : 1, d->known ? 1 : -1);
                text += line;
            }
            snprintf(line, sizeof line, "#%s_vqsr_simu_%d_%d\n", varTypeName.c_str(), static_cast<int>(e),
                     static_cast<int>(f));
            text += line;
            text += names[e] + "," + names[f] + ",lod\n";
            for (const VariantDatum& g : grid) {
                const double lod = plotLod(g.lod);
                snprintf(line, sizeof line, "%.4f,%.4f,%.4f\n", g.x[e], g.x[f], lod);
                text += line;
            }
            // Written pair by pair, so the text in memory does not grow with the number of pairs.
            plotOut_->write(text);
            text.clear();
        }
}

// Closes every output first and gives them their final names only afterwards. A write that fails
// on closing therefore leaves none of them published. The resets at the end also keep a second
// finish() from doing anything.
void VarCal::publishOutputs() {
    recalWriter_->setCoop(nullptr);
    recalWriter_->closeUnpublished();
    tranchesOut_->closeUnpublished(name);
    if (plotOut_) plotOut_->closeUnpublished(name);
    recalWriter_->publish();
    tranchesOut_->publish(name);
    if (plotOut_) plotOut_->publish(name);
    recalWriter_.reset();
    tranchesOut_.reset();
    plotOut_.reset();
}

// ---------------------------------------------------------------------------
// VarCal::Engine

VarCal::Engine::Engine(const AlgoContext& ctx, VarCal& algo) : Algo::Engine(ctx, algo), algo_(algo) {
    // Each engine gets its own copies of the caches, because setContig() and advance() move them
    // along and engines work on different shards.
    for (const auto& c : algo.aggregateCaches) aggregates_.push_back(std::make_unique<VCFCache>(*c));
    for (const auto& r : algo.resources) {
        // Resource holds its cache by unique pointer and cannot simply be copied, so the fields
        // are taken over one by one. A field added to Resource must be added here too, or the
        // engines will see its default.
        Resource copy;
        copy.cache = std::make_unique<VCFCache>(*r->cache);
        copy.known = r->known;
        copy.training = r->training;
        copy.bad = r->bad;
        copy.truth = r->truth;
        copy.consensus = r->consensus;
        copy.prior = r->prior;
        copy.name = r->name;
        resources_.push_back(std::move(copy));
    }
    if (algo.vcfCache) vcf_ = std::make_unique<VCFCache>(*algo.vcfCache);
}

void VarCal::Engine::init() {
    Algo::Engine::init();
    const char* contig = ctx->shard.contig;
    for (auto& c : aggregates_) c->setContig(contig);
    for (Resource& r : resources_) r.cache->setContig(contig);
    if (vcf_) vcf_->setContig(contig);
}

void VarCal::Engine::collect(Locus start, Locus end, const std::vector<const VCFCache::Event*>& events,
                             std::vector<VariantDatum>& out, bool aggre) {
    for (const VCFCache::Event* e : events) {
        // Only records that start in the window are taken. A long deletion that reaches into the
        // next window is fetched there again and would otherwise be counted twice.
        if (e->pos < 0 || static_cast<Locus>(e->pos) < start || static_cast<Locus>(e->pos) >= end) continue;
        VariantDatum d;
        d.aggre = aggre;
        d.typeMask = static_cast<int16_t>(
            classifyAlleles(e->column(VCFCache::Event::REF), e->column(VCFCache::Event::ALT), &d.altCount));
        if (d.typeMask == 0) continue;
        // Each site falls into one class. Any allele of another length makes it an indel, so a
        // mixed mask of 3 counts as INDEL only; an MNP, mask 4, goes with the SNPs.
        const int cls = (d.typeMask & 2) ? 2 : 1;
        if (!(cls & algo_.varTypeMask)) continue;
        if (!fillDatum(*e, d, algo_.annotations, algo_.contigIndex, algo_.ignoreFilters, algo_.param.debug))
            continue;
        out.push_back(std::move(d));
    }
}

// Collects the sites of one window and labels them from the resources. The call sites come first
// and the aggregate sites after them, all appended to data_; the labels are then matched by
// position.
void VarCal::Engine::exec(Locus start, Locus end) {
    static Timer* timer = Timer::get("fetch_db");
    if (!vcf_) return;
    ScopedTimer scoped(timer);
    const size_t first = data_.size();
    events_.clear();
    vcf_->advance(start, end);
    vcf_->fetch(start, end, events_);
    collect(start, end, events_, data_, false);
    for (auto& c : aggregates_) {
        events_.clear();
        c->advance(start, end);
        c->fetch(start, end, events_);
        collect(start, end, events_, data_, true);
    }
    // Only this window's data: a resource record that spans into a later
    // window is fetched again there and must not count twice.
    std::multimap<int32_t, size_t> byPos;
    for (size_t i = first; i < data_.size(); ++i) byPos.emplace(data_[i].pos, i);
    if (byPos.empty()) return;
    for (Resource& r : resources_) {
        events_.clear();
        r.cache->advance(start, end);
        r.cache->fetch(start, end, events_);
        for (const VCFCache::Event* e : events_) {
            // No check against `end` is needed: byPos holds only positions of this window, so a
            // later record finds no match.
            if (e->pos < 0 || static_cast<Locus>(e->pos) < start) continue;
            const auto range = byPos.equal_range(e->pos);
            if (range.first == range.second) continue;
            const int mask =
                classifyAlleles(e->column(VCFCache::Event::REF), e->column(VCFCache::Event::ALT));
            const std::string filter = e->column(VCFCache::Event::FILTER);
            const bool passes = passingFilter(filter);
            // Against a one-base REF an ALT of "." classifies as 1, like a substitution, so the
            // mask alone would not keep such a record from labelling a site.
            const bool dotAlt = strcmp(e->column(VCFCache::Event::ALT), ".") == 0;
            for (auto it = range.first; it != range.second; ++it) {
                VariantDatum& d = data_[it->second];
                // Taken before the checks on kind and filter, so a bad resource marks each site at
                // its position; the other labels have to pass those checks first.
                d.bad = d.bad || r.bad;
                // The record and the site must both be indels or both not. The alleles themselves
                // are not compared, so a different base change at the same position still labels
                // the site.
                if (mask == 0 || (((mask & 2) != 0) != ((d.typeMask & 2) != 0))) continue;
                if (dotAlt || !passes) continue;
                d.known = d.known || r.known;
                d.truth = d.truth || r.truth;
                d.training = d.training || r.training;
                if (r.consensus) ++d.cc;
                // The highest prior among the matching resources wins, whatever their order. It is
                // still on the Phred scale here.
                d.prior = std::max(d.prior, r.prior);
            }
        }
    }
}

// Hands the shard's sites to merge(), which takes ownership of the released pointer. The priors
// are converted to log10 odds here, after the last window, because exec() compares them on the
// Phred scale; converting them a second time would spoil them.
Algo::Result* VarCal::Engine::result() {
    auto r = std::make_unique<Result>();
    for (VariantDatum& d : data_) d.prior = phredToLog10Odds(d.prior);
    r->data = std::move(data_);
    data_.clear();
    return r.release();
}

} // namespace quiravel
