#include "driver/DriverOptions.h"

#include <strings.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "algo/Algo.h"
#include "algo/AlgoBuilder.h"
#include "base/Exception.h"
#include "base/ParseUtils.h"
#include "readdata/genome/IntervalList.h"
#include "readdata/reads/ReadFilter.h"
#include "readdata/reads/ReadGroupModifier.h"

namespace quiravel {

const char* const kQuiravelVersion = "quiravel-1.0.0";

int32_t progressLevel = 1;

const OptionSpec kDriverOptionTable[] = {
    {"reference", 1, 'r', "Reference file (FASTA)"},
    {"input", 1, 'i', "Read sequence input file (BAM/CRAM)"},
    {"qual_cal", 1, 'q', "Base quality calibration table"},
    {"thread_count", 1, 't', "Number of threads"},
    {"interval", 1, 0, "Interval string or file (BED/Picard)"},
    {"interval_padding", 1, 0, "Amount to pad all intervals"},
    {"skip_no_coor", 0, 0, "Skip unmapped reads"},
    {"passthru", 0, 0, nullptr},
    {"scheduler_capacity", 1, 0, nullptr},
    {"traverse_group_ref_len", 1, 0, nullptr},
    {"traverse_group_ref_gap", 1, 0, nullptr},
    {"inter_traverse_group_steal_policy", 1, 0, nullptr},
    {"intra_traverse_group_steal_policy", 1, 0, nullptr},
    {"scheduler_memory_capacity", 1, 0, nullptr},
    {"shard", 1, 0, nullptr},
    {"traverse_param", 1, 0, nullptr},
    {"temp_dir", 1, 0, "Directory for temporary files"},
    {"progress", 1, 0, nullptr},
    {"cram_read_options", 1, 0, "CRAM read options"},
    {"version", 0, 0, "Display version string"},
    {"help", 0, 'h', "Display help information"},
    {"query_error_format", 0, 0, nullptr},
    {"read_filter", 1, 0, "Read filter name and params"},
    {"replace_rg", 1, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

namespace {

std::map<std::string, HelpTopicCallback>& helpTopics() {
    static std::map<std::string, HelpTopicCallback> topics;
    return topics;
}

// The topics of the program. The topics of the read-filter and CRAM layers
// ("read_filter", "read_flag_bits", "cram_read_options",
// "cram_write_options") belong here beside "algo" when those layers are part
// of the program.
const bool kTopicsRegistered = [] {
    registerHelpTopic("algo", printAlgoHelp);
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

// A decimal option value as atoi reads it (leading number, 0 when there is
// none), saturated to the int range instead of overflowing.
int32_t decimalValue(const char* text) {
    const long v = strtol(text, nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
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

// "--scheduler_memory_capacity": digits, then an optional K, M or G (any
// case); characters after a valid suffix are ignored. False for any other
// character after the digits, and for a text without digits or a negative
// number, which would otherwise pass as a capacity of 0 or less.
bool parseMemoryCapacity(const char* text, int64_t& bytes) {
    char* end = nullptr;
    long long v = strtoll(text, &end, 10);
    if (end == text || v < 0) return false;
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
    bytes = v > INT64_MAX / unit ? INT64_MAX : v * unit;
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

} // namespace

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

ReadFilter* createReadFilter(const std::string& text) {
    std::string name, params;
    splitFirst(text, ",", name, params);
    // No read filter is registered in this build, so every name is unknown.
    fprintf(stderr, "Unknown ReadFilter %s\n", name.c_str());
    return nullptr;
}

Algo* createAlgoForHelp(const AlgoContext& ctx, int argc, char** argv) {
    if (argc < 1) return nullptr;
    AlgoBuilder* builder = findAlgoBuilder(argv[0]);
    if (!builder) {
        fprintf(stderr, "Unknown algo %s\n", argv[0]);
        return nullptr;
    }
    return builder->create(ctx, argc, argv);
}

DriverOptions::DriverOptions() {}

DriverOptions::~DriverOptions() {
    for (ReadFilter* f : readFilters) delete f;
    for (ReadHeaderModifier* m : headerModifiers) delete m;
}

DriverOptions::Outcome DriverOptions::tryParse(OptionParser& parser, int argc, char** argv) {
    if (const char* env = getenv("QUIRAVEL_TMPDIR")) tempDir = env;
    commandLine = argc > 0 ? argv[0] : "driver";
    for (int i = 1; i < argc; ++i) {
        commandLine += ' ';
        commandLine += argv[i];
    }

    int32_t padding = 0;
    std::vector<std::string> intervalValues, shardValues;
    int c, longIndex = -1;
    while ((c = parser.parse(argc, argv, &longIndex)) != -1) {
        const char* opt = optionName(parser, c, longIndex);
        const char* val = optarg;
        longIndex = -1;
        if (!opt || c == '?') {
            fprintf(stderr, "Unknown option\n");
            printUsage(argv[0], parser);
            return ExitFailure;
        }
        if (!strcmp(opt, "reference")) {
            referencePath = val;
        } else if (!strcmp(opt, "input")) {
            inputPaths.push_back(val);
        } else if (!strcmp(opt, "help")) {
            mode = RunMode::Help;
        } else if (!strcmp(opt, "passthru")) {
            mode = RunMode::NonTraversal;
        } else if (!strcmp(opt, "skip_no_coor")) {
            skipNoCoor = 1;
        } else if (!strcmp(opt, "qual_cal")) {
            ReadFilter* f = createReadFilter(std::string("QualCalFilter,table=") + val);
            if (!f) {
                fprintf(stderr, err_fmt("Invalid QualCal table \"%s\"\n"), val);
                return ExitFailure;
            }
            readFilters.push_back(f);
        } else if (!strcmp(opt, "read_filter")) {
            ReadFilter* f = createReadFilter(val);
            if (!f) {
                fprintf(stderr, err_fmt("Invalid read filter string \"%s\"\n"), val);
                return ExitFailure;
            }
            readFilters.push_back(f);
        } else if (!strcmp(opt, "thread_count")) {
            threadCount = decimalValue(val);
            if (threadCount < 1) {
                fprintf(stderr, "Invalid thread count %s\n", val);
                return ExitFailure;
            }
        } else if (!strcmp(opt, "interval")) {
            intervalValues.push_back(val);
        } else if (!strcmp(opt, "interval_padding")) {
            padding = decimalValue(val);
        } else if (!strcmp(opt, "scheduler_capacity")) {
            schedulerCapacity = decimalValue(val);
        } else if (!strcmp(opt, "traverse_group_ref_len")) {
            groupLength = decimalValue(val);
        } else if (!strcmp(opt, "traverse_group_ref_gap")) {
            groupGap = decimalValue(val);
        } else if (!strcmp(opt, "progress")) {
            progressLevel = decimalValue(val);
        } else if (!strcmp(opt, "intra_traverse_group_steal_policy")) {
            if (!parseStealPolicy(opt, val, kIntraPolicies, intraStealPolicy)) return ExitFailure;
        } else if (!strcmp(opt, "inter_traverse_group_steal_policy")) {
            if (!parseStealPolicy(opt, val, kInterPolicies, interStealPolicy)) return ExitFailure;
        } else if (!strcmp(opt, "scheduler_memory_capacity")) {
            if (!parseMemoryCapacity(val, schedulerMemoryCapacity)) {
                fprintf(stderr, "Invalid %s %s\n", opt, val);
                return ExitFailure;
            }
        } else if (!strcmp(opt, "shard")) {
            shardValues.push_back(val);
        } else if (!strcmp(opt, "traverse_param")) {
            // A step or chunk of 0 would cut shards that never advance, so a
            // value that does not give positive numbers is rejected.
            unsigned step = 0, chunk = 0;
            const int n = sscanf(val, "%u/%u", &step, &chunk);
            if (n < 1 || step == 0 || (n == 2 && chunk == 0)) {
                fprintf(stderr, "Invalid %s %s\n", opt, val);
                return ExitFailure;
            }
            shardStep = step;
            if (n == 2) chunkLength = chunk;
        } else if (!strcmp(opt, "temp_dir")) {
            tempDir = val;
        } else if (!strcmp(opt, "cram_read_options")) {
            parseKeyValueMap(val, ",", "=", cramReadOptions);
        } else if (!strcmp(opt, "version")) {
            printf("%s\n", kQuiravelVersion);
            fflush(stdout);
            return ExitSuccess;
        } else if (!strcmp(opt, "query_error_format")) {
            query_error_format(stderr);
            return ExitSuccess;
        } else if (!strcmp(opt, "replace_rg")) {
            const int inputsSoFar = static_cast<int>(inputPaths.size());
            // A malformed value is an option error like any other: reported
            // with status 1 rather than ending the process abruptly.
            try {
                headerModifiers.push_back(new ReadGroupModifier(val, inputsSoFar));
            } catch (const InvalidArgument& e) {
                fprintf(stderr, "%s\n", e.what());
                return ExitFailure;
            }
            readGroupReplacements.emplace_back(val, inputsSoFar);
        } else {
            fprintf(stderr, "Unknown option\n");
            printUsage(argv[0], parser);
            return ExitFailure;
        }
    }

    // Interval texts are read once every option is known: a contig name may
    // itself hold ':' (such as HLA-A*01:01), and only the reference's
    // contig names tell such a name from a range of another contig.
    if (!intervalValues.empty() || !shardValues.empty()) {
        ContigNameMap dictionary;
        const bool haveDictionary = readReferenceContigNames(referencePath, dictionary);
        const ContigNameMap* dict = haveDictionary ? &dictionary : nullptr;
        for (const std::string& val : intervalValues) {
            if (!intervals) intervals.reset(new IntervalList());
            intervals->setContigDictionary(dict);
            const bool ok = access(val.c_str(), R_OK) == 0 ? intervals->load(val.c_str())
                                                           : intervals->addIntervals(val.c_str());
            intervals->setContigDictionary(nullptr);
            if (!ok) return ExitFailure;
        }
        for (const std::string& val : shardValues) {
            std::vector<char> text(val.c_str(), val.c_str() + val.size() + 1);
            if (!parseIntervalStrings(text.data(), shardSelections, dict)) return ExitFailure;
        }
    }

    if (optind < argc) {
        if (mode == RunMode::Help) {
            if (HelpTopicCallback cb = findHelpTopic(argv[optind])) {
                cb(argc - optind, argv + optind);
                return ExitSuccess;
            }
            fprintf(stderr, "Unknown --help %s\n", argv[optind]);
            printTopicList();
            return ExitFailure;
        }
        fprintf(stderr, "driver: extra argument \"%s\"\n", argv[optind]);
        return ExitFailure;
    }

    bool modeByRule = false;
    if (mode == -1) {
        if (inputPaths.empty() && referencePath.empty()) {
            if (!shardSelections.empty()) {
                fprintf(stderr, "Non-sharded mode with --shard options\n");
                return ExitFailure;
            }
            mode = RunMode::NonTraversal;
            modeByRule = true;
        } else {
            mode = shardSelections.empty() ? RunMode::Traversal : RunMode::ShardedTraversal;
        }
    }
    if (!modeByRule) {
        for (const auto& in : inputPaths)
            if (in == "-") {
                fprintf(stderr, "driver: Don't support \"-\" as input file name\n");
                return ExitFailure;
            }
        if (!shardSelections.empty() && mode != RunMode::ShardedTraversal) {
            fprintf(stderr, "Non-sharded mode with --shard options\n");
            return ExitFailure;
        }
    }

    if (!readGroupReplacements.empty() &&
        readGroupReplacements.back().second == static_cast<int>(inputPaths.size()))
        fprintf(stderr, err_fmt("Warning: No input BAM is after option --replace_rg %s\n"),
                readGroupReplacements.back().first.c_str());

    if (threadCount < 0) threadCount = mode == RunMode::NonTraversal ? 1 : get_nprocs();
    if (groupLength < 1) groupLength = 1;

    if (intervals) {
        intervals->pad(padding);
        intervals->merge();
    }

    if (!tempDir.empty()) tempDir += "/job" + std::to_string(static_cast<int>(getpid()));
    return Proceed;
}

void DriverOptions::parse(OptionParser& parser, int argc, char** argv) {
    const Outcome r = tryParse(parser, argc, argv);
    if (r == Proceed) return;
    fflush(stdout);
    exit(r == ExitSuccess ? 0 : 1);
}

} // namespace quiravel
