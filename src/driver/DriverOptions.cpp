#include "driver/DriverOptions.h"

#include <strings.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

#include "algo/Algo.h"
#include "algo/AlgoBuilder.h"
#include "algo/MergeParts.h"
#include "algo/RecordedCommandLine.h"
#include "base/Env.h"
#include "base/Exception.h"
#include "base/ParseUtils.h"
#include "base/StringUtils.h"
#include "readdata/cram/CRAMImpl.h"
#include "readdata/cram/CramWriter.h"
#include "readdata/filter/ReadFilterBuilder.h"
#include "readdata/filter/ReadFilterHelp.h"
#include "readdata/genome/IntervalList.h"
#include "readdata/io/RunInputs.h"
#include "readdata/reads/ReadFilter.h"
#include "readdata/reads/ReadGroupModifier.h"

namespace quiravel {

const char* const kQuiravelVersion = "quiravel-1.0.0";

int32_t progressLevel = 1;

namespace {

std::map<std::string, HelpTopicCallback>& helpTopics() {
    static std::map<std::string, HelpTopicCallback> topics;
    return topics;
}

// The topics of the program.
const bool kTopicsRegistered = [] {
    registerHelpTopic("algo", printAlgoHelp);
    registerHelpTopic("cram_read_options", [](int, char**) { CRAMImpl::printReadOptionsHelp(); });
    registerHelpTopic("cram_write_options", [](int, char**) { printCramWriteOptionsHelp(); });
    registerHelpTopic("read_filter", printReadFilterHelp);
    registerHelpTopic("read_flag_bits", printReadFlagBits);
    return true;
}();

void printTopicList() {
    fprintf(stderr, "\nFor algo or other help information, type\n");
    for (const auto& name : helpTopicNames()) fprintf(stderr, "  driver --help %s\n", name.c_str());
}

// The long name of what getopt_long returned: a row's name for 0, the row
// of the letter otherwise; null for '?' and anything unknown.
const char* optionName(const OptionParser& parser, int c, int longIndex) {
    if (c == 0) return parser.longName(longIndex);
    for (const OptionSpec& s : parser.specs())
        if (s.shortName && s.shortName == c) return s.name;
    return nullptr;
}

// A decimal option value: the whole text is a number in the int range.
// False for anything else ("4abc", "", "1e300"), which would otherwise run
// as a number nobody asked for.
bool decimalValue(const char* text, int32_t& out) {
    long v = 0;
    if (parseWholeLongInRange(text, IntDigits::Decimal, INT32_MIN, INT32_MAX, v) != 0) return false;
    out = static_cast<int32_t>(v);
    return true;
}

// The names of the steal policies of one option, in the order its message
// lists them.
struct PolicyName {
    const char* name;
    int32_t value;
};
const PolicyName kIntraPolicies[] = {
    {"first", StealPolicy::First}, {"last", StealPolicy::Last}, {"random", StealPolicy::IntraRandom}};
const PolicyName kInterPolicies[] = {
    {"least", StealPolicy::Least}, {"most", StealPolicy::Most}, {"random", StealPolicy::InterRandom}};

// A steal policy option's value by name, without regard to case. False, with
// the message on standard error, for any other text.
bool parseStealPolicy(const char* opt, const char* val, const PolicyName (&choices)[3], int32_t& policy) {
    for (const PolicyName& c : choices) {
        if (!strcasecmp(val, c.name)) {
            policy = c.value;
            return true;
        }
    }
    fprintf(stderr, "Invalid --%s %s, %s/%s/%s expected\n", opt, val, choices[0].name, choices[1].name,
            choices[2].name);
    return false;
}

// "--scheduler_memory_capacity": base-10 digits, then an optional K, M or G
// (any case) with a B after it or not, and nothing else: no blank, sign
// or text around them (" 5G" and "5Gx" were meant as something else). A
// size of 2^63 bytes or more is refused: no machine holds it, so it was
// meant as something else too, and as the most a 64-bit count holds it
// would lift the limit without a word.
bool parseMemoryCapacity(const char* text, int64_t& bytes) {
    if (*text < '0' || *text > '9') return false;
    char* end = nullptr;
    errno = 0;
    long long v = strtoll(text, &end, 10);
    if (end == text || v < 0 || errno == ERANGE) return false;
    if (*end != '\0' && end[1] != '\0' && !((end[1] == 'B' || end[1] == 'b') && end[2] == '\0')) return false;
    long long unit = 1;
    switch (*end) {
        case '\0': break;
        case 'k':
        case 'K': unit = 1024LL; break;
        case 'm':
        case 'M': unit = 1048576LL; break;
        case 'g':
        case 'G': unit = 1073741824LL; break;
        default: return false;
    }
    if (v > INT64_MAX / unit) return false;
    bytes = v * unit;
    return true;
}

// The contig names of the reference's .fai index (ref.fa.fai, else ref.fai
// in place of the last extension), read quietly: the reference itself is
// opened, and any problem with it reported, when the run sets up. False when
// no index could be read.
bool readReferenceContigNames(const std::string& reference, ContigNameMap& names) {
    if (reference.empty()) return false;
    std::string fai = reference + ".fai";
    if (access(fai.c_str(), R_OK) != 0) {
        const size_t slash = reference.rfind('/');
        const size_t dot = reference.rfind('.');
        if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
        fai = reference.substr(0, dot) + ".fai";
        if (access(fai.c_str(), R_OK) != 0) return false;
    }
    std::ifstream in(fai);
    if (!in) return false;
    std::string line;
    int k = 0;
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos || tab == 0) continue;
        names.emplace(line.substr(0, tab), k++);
    }
    return !names.empty();
}

// ---------------------------------------------------------------------------
// The option rows: what each option takes, how it is shown in the usage and
// what it does to the record.

// One parse of the driver's words: the record and the objects it fills, and
// the values that are read only once every option is known.
struct ParseState {
    ParseState(DriverOptions& o, DriverOptionObjects& made) : opts(o), objects(made) {}

    DriverOptions& opts;
    DriverOptionObjects& objects;
    int32_t padding = 0;
    std::vector<std::string> intervalValues;
    std::vector<std::string> shardValues;
    std::vector<std::string> referenceValues; // every --reference given, in order
};

using Outcome = DriverOptions::Outcome;

// Checks and applies one option's value (null for an option without one).
// Anything but Proceed ends the parse, a failure after its message.
using ApplyOption = Outcome (*)(ParseState& p, const char* opt, const char* val);

// Whether a row's value names a file the run reads.
enum class Reads : uint8_t {
    Nothing,        // no file: a number, a name, a directory to write in
    File,           // a file read while the options are parsed
    FileAtSetUp,    // a file the run opens at set-up, which names it if it cannot
    FileIfReadable, // a file when a readable file of that name exists, else text
};
// (The files that read_filter parameters name are checked and registered
// by the filters themselves.)

struct DriverOptionRow {
    OptionSpec spec; // names, argument and usage text
    ApplyOption apply;
    Reads reads;
};

Outcome setReference(ParseState& p, const char*, const char* val) {
    p.opts.referencePath = val;
    p.referenceValues.emplace_back(val);
    return DriverOptions::Proceed;
}

Outcome addInput(ParseState& p, const char*, const char* val) {
    p.opts.inputPaths.push_back(val);
    return DriverOptions::Proceed;
}

template <int32_t Mode>
Outcome setMode(ParseState& p, const char*, const char*) {
    p.opts.mode = Mode;
    return DriverOptions::Proceed;
}

Outcome setSkipNoCoor(ParseState& p, const char*, const char*) {
    p.opts.skipNoCoor = 1;
    return DriverOptions::Proceed;
}

// A driver read filter from its text; `invalid` is the message format for
// the value when no filter comes of it.
Outcome addReadFilter(ParseState& p, const std::string& text, const char* invalid, const char* val) {
    // The format lives in the thread's message buffer, which a filter that
    // builds its own error messages overwrites: keep a copy.
    const std::string invalidFormat(invalid);
    std::unique_ptr<ReadFilter> f = createReadFilter(text);
    if (!f) {
        fprintf(stderr, invalidFormat.c_str(), val);
        return DriverOptions::ExitFailure;
    }
    p.opts.readFilters.push_back(f.get());
    p.objects.readFilters.push_back(std::move(f));
    return DriverOptions::Proceed;
}

Outcome addQualCal(ParseState& p, const char*, const char* val) {
    return addReadFilter(p, std::string("QualCalFilter,table=") + val,
                         err_fmt("Invalid QualCal table \"%s\"\n"), val);
}

Outcome addNamedReadFilter(ParseState& p, const char*, const char* val) {
    return addReadFilter(p, val, err_fmt("Invalid read filter string \"%s\"\n"), val);
}

Outcome setThreadCount(ParseState& p, const char*, const char* val) {
    if (!decimalValue(val, p.opts.threadCount) || p.opts.threadCount < 1) {
        fprintf(stderr, "Invalid thread count %s\n", val);
        return DriverOptions::ExitFailure;
    }
    return DriverOptions::Proceed;
}

Outcome addInterval(ParseState& p, const char*, const char* val) {
    p.intervalValues.push_back(val);
    return DriverOptions::Proceed;
}

// "Invalid <option> <value>" for a number that is none, and the failure.
Outcome invalidNumber(const char* opt, const char* val) {
    fprintf(stderr, "Invalid %s %s\n", opt, val);
    return DriverOptions::ExitFailure;
}

Outcome setPadding(ParseState& p, const char* opt, const char* val) {
    return decimalValue(val, p.padding) ? DriverOptions::Proceed : invalidNumber(opt, val);
}

// A field of the record set to a decimal value without further check.
template <int32_t DriverOptions::*Field>
Outcome setDecimal(ParseState& p, const char* opt, const char* val) {
    return decimalValue(val, p.opts.*Field) ? DriverOptions::Proceed : invalidNumber(opt, val);
}

Outcome setProgress(ParseState&, const char* opt, const char* val) {
    return decimalValue(val, progressLevel) ? DriverOptions::Proceed : invalidNumber(opt, val);
}

Outcome setIntraPolicy(ParseState& p, const char* opt, const char* val) {
    return parseStealPolicy(opt, val, kIntraPolicies, p.opts.intraStealPolicy) ? DriverOptions::Proceed
                                                                               : DriverOptions::ExitFailure;
}

Outcome setInterPolicy(ParseState& p, const char* opt, const char* val) {
    return parseStealPolicy(opt, val, kInterPolicies, p.opts.interStealPolicy) ? DriverOptions::Proceed
                                                                               : DriverOptions::ExitFailure;
}

Outcome setMemoryCapacity(ParseState& p, const char* opt, const char* val) {
    return parseMemoryCapacity(val, p.opts.schedulerMemoryCapacity) ? DriverOptions::Proceed
                                                                    : invalidNumber(opt, val);
}

Outcome addShard(ParseState& p, const char*, const char* val) {
    p.shardValues.push_back(val);
    return DriverOptions::Proceed;
}

// One positive unsigned decimal of traverse_param, up to `stop` (a '/' or
// the end); `text` moves past it.
bool traverseNumber(const char*& text, char stop, uint32_t& out) {
    if (*text < '0' || *text > '9') return false;
    const char* end = stop ? strchr(text, stop) : nullptr;
    if (stop && !end) return false;
    const std::string piece = end ? std::string(text, end) : std::string(text);
    long v = 0;
    if (parseWholeLongInRange(piece.c_str(), IntDigits::Strict, 1, UINT32_MAX, v) != 0) return false;
    out = static_cast<uint32_t>(v);
    text += piece.size();
    return true;
}

// "STEP" or "STEP/CHUNK", each a whole positive number: a step or chunk of 0
// would cut shards that never advance, and text after a number is a typo.
Outcome setTraverseParam(ParseState& p, const char* opt, const char* val) {
    uint32_t step = 0, chunk = 0;
    const char* t = val;
    const bool withChunk = strchr(val, '/') != nullptr;
    if (!traverseNumber(t, withChunk ? '/' : '\0', step) || (withChunk && !traverseNumber(++t, '\0', chunk)))
        return invalidNumber(opt, val);
    p.opts.shardStep = step;
    if (withChunk) p.opts.chunkLength = chunk;
    return DriverOptions::Proceed;
}

Outcome setTempDir(ParseState& p, const char*, const char* val) {
    p.opts.tempDir = val;
    return DriverOptions::Proceed;
}

Outcome setCramReadOptions(ParseState& p, const char*, const char* val) {
    parseKeyValueMap(val, ",", "=", p.opts.cramReadOptions);
    // Checked now, so that a run on BAM inputs refuses a bad value too.
    try {
        CRAMImpl::checkReadOptions(p.opts.cramReadOptions);
    } catch (const InvalidArgument& e) {
        fprintf(stderr, "%s\n", e.what());
        return DriverOptions::ExitFailure;
    }
    return DriverOptions::Proceed;
}

Outcome printVersion(ParseState&, const char*, const char*) {
    printf("%s\n", kQuiravelVersion);
    fflush(stdout);
    return DriverOptions::ExitSuccess;
}

Outcome printErrorFormats(ParseState&, const char*, const char*) {
    query_error_format(stderr);
    return DriverOptions::ExitSuccess;
}

Outcome addReadGroupReplacement(ParseState& p, const char*, const char* val) {
    const int inputsSoFar = static_cast<int>(p.opts.inputPaths.size());
    // A malformed value is an option error like any other: reported with
    // status 1 rather than ending the process abruptly.
    try {
        p.objects.headerModifiers.push_back(std::make_unique<ReadGroupModifier>(val, inputsSoFar));
    } catch (const InvalidArgument& e) {
        fprintf(stderr, "%s\n", e.what());
        return DriverOptions::ExitFailure;
    }
    p.opts.headerModifiers.push_back(p.objects.headerModifiers.back().get());
    p.opts.readGroupReplacements.emplace_back(val, inputsSoFar);
    return DriverOptions::Proceed;
}

// The driver options in table order; rows without help text are hidden from
// the usage.
constexpr DriverOptionRow kDriverOptionRows[] = {
    {{"reference", 1, 'r', "Reference file (FASTA)"}, setReference, Reads::FileAtSetUp},
    {{"input", 1, 'i', "Read sequence input file (BAM/CRAM)"}, addInput, Reads::FileAtSetUp},
    {{"qual_cal", 1, 'q', "Base quality calibration table"}, addQualCal, Reads::File},
    {{"thread_count", 1, 't', "Number of threads"}, setThreadCount, Reads::Nothing},
    {{"interval", 1, 0, "Interval string or file (BED/Picard)"}, addInterval, Reads::FileIfReadable},
    {{"interval_padding", 1, 0, "Amount to pad all intervals"}, setPadding, Reads::Nothing},
    {{"skip_no_coor", 0, 0, "Skip unmapped reads"}, setSkipNoCoor, Reads::Nothing},
    {{"passthru", 0, 0, nullptr}, setMode<RunMode::NonTraversal>, Reads::Nothing},
    {{"scheduler_capacity", 1, 0, nullptr}, setDecimal<&DriverOptions::schedulerCapacity>, Reads::Nothing},
    {{"traverse_group_ref_len", 1, 0, nullptr}, setDecimal<&DriverOptions::groupLength>, Reads::Nothing},
    {{"traverse_group_ref_gap", 1, 0, nullptr}, setDecimal<&DriverOptions::groupGap>, Reads::Nothing},
    {{"inter_traverse_group_steal_policy", 1, 0, nullptr}, setInterPolicy, Reads::Nothing},
    {{"intra_traverse_group_steal_policy", 1, 0, nullptr}, setIntraPolicy, Reads::Nothing},
    {{"scheduler_memory_capacity", 1, 0, nullptr}, setMemoryCapacity, Reads::Nothing},
    {{"shard", 1, 0, nullptr}, addShard, Reads::Nothing},
    {{"traverse_param", 1, 0, nullptr}, setTraverseParam, Reads::Nothing},
    {{"temp_dir", 1, 0, "Directory for temporary files"}, setTempDir, Reads::Nothing},
    {{"progress", 1, 0, nullptr}, setProgress, Reads::Nothing},
    {{"cram_read_options", 1, 0, "CRAM read options"}, setCramReadOptions, Reads::Nothing},
    {{"version", 0, 0, "Display version string"}, printVersion, Reads::Nothing},
    {{"help", 0, 'h', "Display help information"}, setMode<RunMode::Help>, Reads::Nothing},
    {{"query_error_format", 0, 0, nullptr}, printErrorFormats, Reads::Nothing},
    {{"read_filter", 1, 0, "Read filter name and params"}, addNamedReadFilter, Reads::Nothing},
    {{"replace_rg", 1, 0, nullptr}, addReadGroupReplacement, Reads::Nothing},
};

// The rows' OptionSpec parts, in row order, and the null row that ends them.
template <size_t... I>
constexpr std::array<OptionSpec, sizeof...(I) + 1> optionSpecsOf(std::index_sequence<I...>) {
    return {{kDriverOptionRows[I].spec..., OptionSpec{nullptr, 0, 0, nullptr}}};
}
constexpr std::array<OptionSpec, std::size(kDriverOptionRows) + 1> kDriverOptionSpecs =
    optionSpecsOf(std::make_index_sequence<std::size(kDriverOptionRows)>());

const DriverOptionRow* findRow(const char* name) {
    if (!name) return nullptr;
    for (const DriverOptionRow& row : kDriverOptionRows)
        if (!strcmp(row.spec.name, name)) return &row;
    return nullptr;
}

// A value that names a file the run reads, before its row acts: a directory
// ends the parse; a file read now that cannot be read is named with its
// option, and the row still acts, so that the reader's own message follows
// (and the parse fails there). A readable file is an input of the run from
// here on.
bool checkFileValue(const DriverOptionRow& row, const char* val) {
    if (row.reads == Reads::FileIfReadable && access(val, R_OK) != 0) return true;
    bool directory = false;
    const std::string why = RunInputs::whyUnreadable(val, &directory);
    if (why.empty()) {
        RunInputs::add(val);
        return true;
    }
    if (directory || row.reads != Reads::FileAtSetUp)
        fprintf(stderr, "driver: --%s %s: %s\n", row.spec.name, val, why.c_str());
    return !directory;
}

// ---------------------------------------------------------------------------
// The passes of a parse, in order.

// Every option in command-line order, each acting at once.
Outcome applyOptions(ParseState& p, OptionParser& parser, int argc, char** argv) {
    int c, longIndex = -1;
    while ((c = parser.parse(argc, argv, &longIndex)) != -1) {
        const char* opt = optionName(parser, c, longIndex);
        longIndex = -1;
        const DriverOptionRow* row = c == '?' ? nullptr : findRow(opt);
        if (!row) {
            fprintf(stderr, "Unknown option\n");
            printUsage(argv[0], parser);
            return DriverOptions::ExitFailure;
        }
        if (row->reads != Reads::Nothing && optarg && !checkFileValue(*row, optarg))
            return DriverOptions::ExitFailure;
        const Outcome r = row->apply(p, opt, optarg);
        if (r != DriverOptions::Proceed) return r;
    }
    return DriverOptions::Proceed;
}

// Interval texts are read once every option is known: a contig name may
// itself hold ':' (such as HLA-A*01:01), and only the reference's contig
// names tell such a name from a range of another contig.
Outcome readIntervals(ParseState& p) {
    if (p.intervalValues.empty() && p.shardValues.empty()) return DriverOptions::Proceed;
    DriverOptions& opts = p.opts;
    ContigNameMap dictionary;
    const bool haveDictionary = readReferenceContigNames(opts.referencePath, dictionary);
    const ContigNameMap* dict = haveDictionary ? &dictionary : nullptr;
    for (const std::string& val : p.intervalValues) {
        if (!opts.intervals) opts.intervals = std::make_unique<IntervalList>();
        opts.intervals->setContigDictionary(dict);
        const bool ok = access(val.c_str(), R_OK) == 0 ? opts.intervals->load(val.c_str())
                                                       : opts.intervals->addIntervals(val.c_str());
        opts.intervals->setContigDictionary(nullptr);
        if (!ok) return DriverOptions::ExitFailure;
    }
    for (const std::string& val : p.shardValues) {
        std::vector<char> text(val.c_str(), val.c_str() + val.size() + 1);
        if (!parseIntervalStrings(text.data(), opts.shardSelections, dict)) return DriverOptions::ExitFailure;
    }
    return DriverOptions::Proceed;
}

// Words left after the options: a help topic in help mode, an error
// otherwise.
Outcome handleLeftWords(const DriverOptions& opts, int argc, char** argv) {
    if (optind >= argc) return DriverOptions::Proceed;
    if (opts.mode == RunMode::Help) {
        if (HelpTopicCallback cb = findHelpTopic(argv[optind])) {
            cb(argc - optind, argv + optind);
            return DriverOptions::ExitSuccess;
        }
        fprintf(stderr, "Unknown --help %s\n", argv[optind]);
        printTopicList();
        return DriverOptions::ExitFailure;
    }
    fprintf(stderr, "driver: extra argument \"%s\"\n", argv[optind]);
    return DriverOptions::ExitFailure;
}

// The run mode when no option set it, and the checks that depend on it.
Outcome settleMode(DriverOptions& opts) {
    bool modeByRule = false;
    if (opts.mode == -1) {
        if (opts.inputPaths.empty() && opts.referencePath.empty()) {
            if (!opts.shardSelections.empty()) {
                fprintf(stderr, "Non-sharded mode with --shard options\n");
                return DriverOptions::ExitFailure;
            }
            opts.mode = RunMode::NonTraversal;
            modeByRule = true;
        } else {
            opts.mode = opts.shardSelections.empty() ? RunMode::Traversal : RunMode::ShardedTraversal;
        }
    }
    if (modeByRule) return DriverOptions::Proceed;
    for (const auto& in : opts.inputPaths)
        if (in == "-") {
            fprintf(stderr, "driver: Don't support \"-\" as input file name\n");
            return DriverOptions::ExitFailure;
        }
    if (!opts.shardSelections.empty() && opts.mode != RunMode::ShardedTraversal) {
        fprintf(stderr, "Non-sharded mode with --shard options\n");
        return DriverOptions::ExitFailure;
    }
    return DriverOptions::Proceed;
}

// Inputs given twice are read twice: the reads of a BAM named twice would
// count twice in every depth, so the run is refused. A BAM whose two
// occurrences --replace_rg gives different read groups may be one BAM read
// as two samples on purpose: once the inputs are open, it is read only when
// they are given different samples, as two files that hold the same data
// are refused. The last reference given is the run's.
Outcome refuseRepeatedFiles(const ParseState& p) {
    const std::vector<std::string>& inputs = p.opts.inputPaths;
    std::vector<std::string> groups(inputs.size());
    for (const auto& r : p.opts.readGroupReplacements)
        if (r.second >= 0 && (size_t)r.second < groups.size()) groups[(size_t)r.second] += r.first + "\n";
    try {
        MergeParts::refuseRepeats("driver", "--input", "input", inputs,
                                  "its reads would be read and counted twice", groups);
    } catch (const InvalidArgument& e) {
        fprintf(stderr, "%s\n", e.what());
        return DriverOptions::ExitFailure;
    }
    const std::vector<std::string>& refs = p.referenceValues;
    const auto same = RunInputs::repeatedFiles(refs);
    if (refs.size() < 2 || (same.size() == 1 && same.front().size() == refs.size()))
        return DriverOptions::Proceed;
    std::string dropped;
    for (size_t i = 0; i + 1 < refs.size(); ++i) dropped += (dropped.empty() ? "" : ", ") + refs[i];
    fprintf(stderr,
            "Warning: driver: --reference takes one file and is given %zu times: %s is read, %s %s not\n",
            refs.size(), refs.back().c_str(), dropped.c_str(), refs.size() > 2 ? "are" : "is");
    return DriverOptions::Proceed;
}

// A list that holds no interval is a run over nothing, not a refusal: the
// shards of a scatter over more parts than intervals get such lists, and
// their empty outputs merge with the others. Said, since every output of
// the run is then empty.
void warnEmptyIntervals(const ParseState& p) {
    if (p.opts.intervals->size() != 0) return;
    std::string names;
    for (const std::string& val : p.intervalValues) names += (names.empty() ? "" : ", ") + val;
    fprintf(stderr, "Warning: --interval %s %s no interval: the output has no records\n", names.c_str(),
            p.intervalValues.size() > 1 ? "hold" : "holds");
}

// The defaults that depend on other options, the padding and merging of the
// interval list and the job directory's name.
void completeOptions(ParseState& p) {
    DriverOptions& opts = p.opts;
    if (!opts.readGroupReplacements.empty() &&
        opts.readGroupReplacements.back().second == static_cast<int>(opts.inputPaths.size()))
        fprintf(stderr, err_fmt("Warning: No input BAM is after option --replace_rg %s\n"),
                opts.readGroupReplacements.back().first.c_str());

    if (opts.threadCount < 0) opts.threadCount = opts.mode == RunMode::NonTraversal ? 1 : get_nprocs();
    if (opts.groupLength < 1) opts.groupLength = 1;

    if (opts.intervals) {
        opts.intervals->pad(p.padding);
        opts.intervals->merge();
        warnEmptyIntervals(p);
    }

    if (!opts.tempDir.empty()) opts.tempDir += "/job" + std::to_string(static_cast<int>(getpid()));
}

} // namespace

const OptionSpec* const kDriverOptionTable = kDriverOptionSpecs.data();

// The command lines that parts and model files record are read by the
// algorithms with the driver's own table, so that an abbreviation the
// driver took reads as its option.
[[maybe_unused]] static const bool kDriverTableHandedDown =
    (RecordedCommandLine::setDriverOptions(kDriverOptionTable), true);

void registerHelpTopic(const std::string& name, HelpTopicCallback callback) {
    helpTopics()[name] = callback;
}

std::vector<std::string> helpTopicNames() {
    std::vector<std::string> names;
    for (const auto& t : helpTopics()) names.push_back(t.first);
    return names;
}

HelpTopicCallback findHelpTopic(const std::string& name) {
    auto it = helpTopics().find(name);
    return it == helpTopics().end() ? nullptr : it->second;
}

void printUsage(const char* program, const OptionParser& parser) {
    fprintf(stderr, "Usage: %s [options] --algo <algo_name> [algo_options]\n", program);
    parser.printHelp(stderr, "\nOptions:\n");
    printTopicList();
}

std::unique_ptr<ReadFilter> createReadFilter(const std::string& text) {
    return quiravel::createReadFilter(text.c_str());
}

std::unique_ptr<Algo> createAlgoForHelp(const AlgoContext& ctx, int argc, char** argv) {
    if (argc < 1) return nullptr;
    AlgoBuilder* builder = findAlgoBuilder(argv[0]);
    if (!builder) {
        fprintf(stderr, "Unknown algo %s\n", argv[0]);
        return nullptr;
    }
    return std::unique_ptr<Algo>(builder->create(ctx, argc, argv));
}

DriverOptionObjects::DriverOptionObjects() = default;
DriverOptionObjects::~DriverOptionObjects() = default;

DriverOptions::DriverOptions() = default;
DriverOptions::~DriverOptions() = default;

DriverOptions::Outcome DriverOptions::tryParse(OptionParser& parser, int argc, char** argv,
                                               DriverOptionObjects& objects) {
    if (const char* env = Env::get("QUIRAVEL_TMPDIR")) tempDir = env;
    // The text every log line and output header shows: credentials and
    // signatures in URLs never appear in it.
    commandLine = argc > 0 ? argv[0] : "driver";
    for (int i = 1; i < argc; ++i) {
        commandLine += ' ';
        commandLine += redactCommandWord(argv[i]);
    }

    ParseState state(*this, objects);
    Outcome r = applyOptions(state, parser, argc, argv);
    if (r == Proceed) r = readIntervals(state);
    if (r == Proceed) r = handleLeftWords(*this, argc, argv);
    if (r == Proceed) r = settleMode(*this);
    if (r == Proceed) r = refuseRepeatedFiles(state);
    if (r == Proceed) completeOptions(state);
    return r;
}

void DriverOptions::parse(OptionParser& parser, int argc, char** argv, DriverOptionObjects& objects) {
    const Outcome r = tryParse(parser, argc, argv, objects);
    if (r == Proceed) return;
    fflush(stdout);
    exit(r == ExitSuccess ? 0 : 1);
}

} // namespace quiravel
