/*
 * Applies recalibration tables to reads, or puts back the qualities saved in OQ. setParams parses
 * the options, hands the table and its flags to the process-wide QualCalTableSet and keeps a bare
 * pointer; prepare then readies that set for the run's header. For a read, filter asks the set
 * which table serves its read group, and passes the read on untouched when that is another
 * filter's table. Otherwise change adds the missing tags and runs the table, or restores from OQ
 * when there is none. Lookups go through the shared set, so parameters and prepare come before the
 * first read.
 */
#include "algo/qcal/QualCalFilter.h"

#include <cfloat>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "algo/qcal/QualCalTableSet.h"
#include "algo/qcal/ReadQualCal.h"
#include "base/Exception.h"
#include "base/ParseUtils.h"
#include "readdata/filter/FilterParamTable.h"
#include "readdata/filter/QualTags.h"
#include "readdata/filter/ReadFilterBuilder.h"
#include "readdata/filter/ReadFilterParams.h"
#include "readdata/io/RunInputs.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"

namespace quiravel {

namespace {
TemplateReadFilterBuilder<QualCalFilter> builder("QualCalFilter", "QualCalFilter");

// The table's settings: every unusable number is invalid, and the first bad
// setting ends the reading.
constexpr FilterNumberRule kSettingRule = {
    IntParamSyntax::Decimal, kFilterInvalidValue, nullptr, nullptr, ParamResult::Stop, true};

// levels=A/B/...: whole non-negative integers. A piece that is no number
// ends the reading; every negative one is named.
ParamResult readLevels(const std::string& filter, const std::string& key, const std::string& value,
                       ReadQualCal& qc) {
    std::vector<std::string> pieces;
    splitString(value, "/", pieces);
    std::vector<int> levels;
    bool negative = false;
    for (const std::string& piece : pieces) {
        int64_t v = 0;
        // The full int range is accepted here so that a negative number reaches its own message
        // below, and so that the later cast to int loses nothing. With 10/-1/-5 both -1 and -5 are
        // named before the reading stops.
        if (parseWholeIntInRange(piece.c_str(), kSettingRule.ints, INT_MIN, INT_MAX, v) != 0) {
            fprintf(stderr, kFilterInvalidValue, filter.c_str(), key.c_str(), value.c_str());
            return ParamResult::Stop;
        }
        if (v < 0) {
            fprintf(stderr, "%s: Negative level %s\n", filter.c_str(), piece.c_str());
            negative = true;
        }
        levels.push_back(static_cast<int>(v));
    }
    if (negative) return ParamResult::Stop;
    // Reached only when all pieces passed, so a refused list leaves the levels of qc as they were.
    qc.setQuantizationLevels(std::move(levels));
    return ParamResult::Ok;
}
} // namespace

// Prints a message and returns false when the parameters cannot be used. Problems met while
// reading are gathered in error instead of returned at once, so that one run can report several;
// the table is built only after the other options have passed.
bool QualCalFilter::setParams(const char* params) {
    // Without parameters the filter has no table and changes nothing.
    if (!params) return true;
    const char* n = name.c_str();
    const FilterParams kv(name, params);
    const OQFlagBits bits{kKeepOQ, kUseOQ, kRemoveBIBD, kRemoveOQ};
    // The table's settings are read once the table is, below.
    std::vector<FilterParamRow> rows = oqFlagRows(flags, bits);
    // These keys get no handler yet, only a place among the known names, so that the first pass
    // does not report them as unknown.
    for (const char* later : {"table", "prior", "min_qual", "levels", "rounding_down"})
        rows.push_back({later, nullptr});
    // The bit is the inverse of the option: flags start at 0, so BI and BD are handled unless
    // indel=false sets kNoIndel.
    rows.push_back(
        boolParamRow("indel", [this](bool on) { flags = on ? flags & ~kNoIndel : flags | kNoIndel; }));
    bool error = !kv.read(rows, [](const std::string& filter, const std::string& key) {
        fprintf(stderr, "%s: Unknown param %s\n", filter.c_str(), key.c_str());
    });
    if (!kv.readKnown(oqRemoveRows(flags, bits))) error = true;
    const std::string* tablePath = kv.find("table");

    QualCalTableSet& set = QualCalTableSet::instance();
    if (!tablePath) {
        if (error) return false;
        if (!(flags & kUseOQ)) {
            fprintf(stderr, "%s: missing param table\n", n);
            return false;
        }
        // The null table is still added to the set with its flags, while this filter's own table
        // stays null; that null is what makes change restore from OQ.
        set.add(nullptr, flags);
        return true;
    }
    if (flags & kUseOQ) {
        fprintf(stderr, "%s: table and use_oq cannot be used together\n", n);
        return false;
    }
    if (error) return false;

    // The table is an input of the run; whether it reads is its reader's to
    // say, with the reader's own message.
    RunInputs::add(*tablePath);
    auto qc = std::make_unique<ReadQualCal>(*tablePath);
    const std::vector<FilterParamRow> settings = {
        realParamRow("prior", -DBL_MAX, DBL_MAX, kSettingRule, qc->prior),
        intParamRow("min_qual", INT_MIN, INT_MAX, kSettingRule, qc->minQual),
        {"rounding_down",
         [&](const std::string& f, const std::string& k, const std::string& v) {
             // A result other than Ok becomes Stop, so a bad rounding_down ends the reading just
             // as a bad number does under kSettingRule.
             return boolParamRow(k, qc->roundingDown).read(f, k, v) == ParamResult::Ok ? ParamResult::Ok
                                                                                       : ParamResult::Stop;
         }},
        {"levels", [&](const std::string& f, const std::string& k,
                       const std::string& v) { return readLevels(f, k, v, *qc); }},
    };
    if (!kv.readKnown(settings)) error = true;
    if (error) return false;
    try {
        // The settings are already stored in qc when init runs. A RuntimeError becomes a printed
        // message and false, and qc is freed on return because the set does not own it yet.
        qc->init();
    } catch (const RuntimeError& e) {
        fputs(e.what(), stderr);
        return false;
    }
    // The plain pointer is taken before the move, which leaves qc empty.
    table = qc.get();
    set.add(std::move(qc), flags);
    return true;
}

bool QualCalFilter::prepare(const ReadFileHeader& header, FAHandle*, thread_coop* coop) {
    return QualCalTableSet::instance().prepare(header, coop);
}

// Counts the bytes of the tags that change would have to append. A text tag takes two name
// letters, a type byte, the text and a closing NUL, hence seq_len + 4: a read of 100 bases that
// lacks BI, BD and OQ needs 3 x 104 = 312 under keep_oq. The flags are those stored with the table
// that serves the read group, not this filter's own.
int QualCalFilter::extraBytes(const ReadGroup* rg, bam1_t* record) {
    if (!rg) return 0;
    const QualCalTableSet& set = QualCalTableSet::instance();
    const QualCalGroup* entry = set.entryOf(rg->index);
    if (!entry) return 0;
    const int f = set.flags[static_cast<size_t>(entry->table)];
    const int per = record->core.seq_len + 4;
    int extra = 0;
    if (!(f & kNoIndel)) {
        if (!bam_tag_find(record, "BI")) extra += per;
        if (!bam_tag_find(record, "BD")) extra += per;
    }
    if ((f & kKeepOQ) && !bam_tag_find(record, "OQ")) extra += per;
    return extra;
}

ReadFilter* QualCalFilter::clone(FAHandle*) const {
    return new QualCalFilter(*this);
}

void QualCalFilter::printHelp(const char* name) {
    fprintf(stderr, "%s option:\n", name);
    fprintf(
        stderr,
        "\n  --read_filter "
        "%s,table=qctable_file,prior=FLOAT,min_qual=INT,indel=true/false,levels=l1/l2/l3,rounding_down=true/"
        "false,keep_oq=true/false\n",
        name);
    // Shown as a form of its own, since setParams refuses use_oq together with table.
    fprintf(stderr, "\n  --read_filter %s,use_oq=true", name);
    fprintf(stderr, "\n");
}

Read* QualCalFilter::filter(Read* read) {
    if (!read->rg) return read;
    const QualCalTableSet& set = QualCalTableSet::instance();
    const QualCalGroup* entry = set.entryOf(read->rg->index);
    if (table) {
        // With several filters in a run, this test keeps a read from being recalibrated by a table
        // that does not serve its group.
        if (!entry || set.tables[static_cast<size_t>(entry->table)] != table) return read;
    } else if (!(flags & kUseOQ)) {
        return read;
    }
    if (auto* br = dynamic_cast<BAMRead*>(read)) {
        change(*br);
        return read;
    }
    // Another kind of read is rebuilt as a record first.
    bam1_t tmp{};
    // tmp is on the stack but its data is on the heap; this guard frees the data on return and on
    // a throw, and freeing the initial null does nothing.
    struct FreeData {
        bam1_t& record;
        ~FreeData() { free(record.data); }
    } freeData{tmp};
    if (read->toBam(&tmp) < 0) throw std::bad_alloc();
    // Held by a unique_ptr until the release below, because change throws on a tag of the wrong
    // length.
    auto copy = std::make_unique<BAMRead>(&tmp, read->rg, 0);
    copy->input = read->input;
    change(*copy);
    return copy.release();
}

void QualCalFilter::change(BAMRead& read) {
    bam1_t* b = &read.bam;
    const int s = b->core.seq_len;
    // Without qualities there is nothing to recalibrate or restore, and an
    // OQ made from them would hold no qualities either.
    if (s <= 0 || lacksQualities(b)) return;
    const char* rname = bam_rec_name(b);
    if (!table) {
        restoreQualitiesFromOQ(read, (flags & kRemoveOQ) != 0, (flags & kRemoveBIBD) != 0);
        return;
    }
    const bool indel = !(flags & kNoIndel);
    bool addBI = false, addBD = false, addOQ = false;
    // The length checks all come before the first append, so a read that is refused here has not
    // been altered.
    if (indel) {
        const uint8_t* bi = bam_tag_find(b, "BI");
        const uint8_t* bd = bam_tag_find(b, "BD");
        if (bi && qualTagLength(b, bi) != s)
            throw RuntimeError(err_msg("Read %s has BI length not consistent with seq length\n", rname));
        if (bd && qualTagLength(b, bd) != s)
            throw RuntimeError(err_msg("Read %s has BD length not consistent with seq length\n", rname));
        addBI = !bi;
        addBD = !bd;
    }
    if (flags & kKeepOQ) {
        const uint8_t* oq = bam_tag_find(b, "OQ");
        if (oq && qualTagLength(b, oq) != s)
            throw RuntimeError(err_msg("Read %s has OQ length not consistent with seq length\n", rname));
        addOQ = !oq;
    }
    // New BI and BD tags start as N, ASCII 78 and so quality 45 at an offset of 33, and
    // recalibrateRead then works on them.
    if (addBI) appendFilledTextTag(b, "BI", s, 'N');
    if (addBD) appendFilledTextTag(b, "BD", s, 'N');
    if (addOQ) {
        appendFilledTextTag(b, "OQ", s, '!');
        // Fetched after the append, which may have moved the record's data.
        const uint8_t* q = bam_rec_qual(b);
        // OQ was appended last, so its text and closing NUL are the final s + 1 bytes; another
        // append in between would break this. Quality 30 is stored as 63, a question mark. The
        // copy precedes recalibrateRead, which is handed the same quality array.
        uint8_t* oq = b->data + b->data_len - (s + 1);
        for (int i = 0; i < s; ++i) oq[i] = static_cast<uint8_t>(q[i] + 33);
    }
    if (addBI || addBD || addOQ) read.refresh();
    char* bi = nullptr;
    char* bd = nullptr;
    if (indel) {
        // Looked up again because the appends may have moved the data. Both tags exist by now, and
        // the + 1 steps over the type byte to the first quality letter.
        bi = reinterpret_cast<char*>(bam_tag_find(b, "BI") + 1);
        bd = reinterpret_cast<char*>(bam_tag_find(b, "BD") + 1);
    }
    const QualCalGroup* entry = QualCalTableSet::instance().entryOf(read.rg ? read.rg->index : -1);
    if (entry) table->recalibrateRead(read, bam_rec_qual(b), bi, bd, *entry);
}

} // namespace quiravel
