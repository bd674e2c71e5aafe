// The driver's own options (the words before the first --algo), the usage
// text, the --help topics and the version text.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algo/OptionParser.h"
#include "readdata/genome/Interval.h"

namespace quiravel {

class Algo;
class BAMHandle;
class FAHandle;
class IntervalList;
class ReadCache;
class ReadFilter;
class ReadHeaderModifier;
struct AlgoContext;

// The program's version text, printed by --version and logged at start-up.
extern const char* const kQuiravelVersion;

// The driver option table as the option parser takes it, ended by a row with
// a null name. Rows without help text parse like the others but are left out
// of the usage. It is derived from the rows in DriverOptions.cpp that also
// hold each option's effect, so the usage and the parsing cannot drift apart.
extern const OptionSpec* const kDriverOptionTable;

// Progress reporting of the Walkers: 0 nothing, 1 progress lines, 2 also one
// line per shard. Set by --progress; default 1.
extern int32_t progressLevel;

// Steal policies of the shard scheduler.
namespace StealPolicy {
// Inside a traverse group (--intra_traverse_group_steal_policy).
enum : int32_t { First = 0, Last = 1, IntraRandom = 2 };
// Between traverse groups (--inter_traverse_group_steal_policy).
enum : int32_t { Least = 0, Most = 1, InterRandom = 2 };
} // namespace StealPolicy

// What the driver options build while they are parsed: the driver read
// filters (--qual_cal, --read_filter) and the read-group modifiers
// (--replace_rg). Whoever parses owns them (the run, for its whole length);
// DriverOptions holds plain pointers to them.
struct DriverOptionObjects {
    std::vector<std::unique_ptr<ReadFilter>> readFilters;
    std::vector<std::unique_ptr<ReadHeaderModifier>> headerModifiers;

    DriverOptionObjects();
    ~DriverOptionObjects();
    DriverOptionObjects(const DriverOptionObjects&) = delete;
    DriverOptionObjects& operator=(const DriverOptionObjects&) = delete;
};

struct DriverOptions {
    std::string referencePath;           // empty when absent
    std::vector<std::string> inputPaths; // in command-line order
    int32_t mode = -1;                   // RunMode value; -1 while unset
    uint32_t shardStep = 1000000;        // first number of --traverse_param
    uint32_t chunkLength = 1000;         // second number of --traverse_param
    int32_t groupLength = 1;             // --traverse_group_ref_len
    int32_t groupGap = 1;                // --traverse_group_ref_gap
    int32_t intraStealPolicy = StealPolicy::Last;
    int32_t interStealPolicy = StealPolicy::InterRandom;
    std::unique_ptr<IntervalList> intervals;        // null when no --interval was given
    IntervalMap shardSelections;                    // --shard intervals by contig name
    int32_t threadCount = -1;                       // -1 while unset
    int32_t schedulerCapacity = 1000000;            // results in flight
    int64_t schedulerMemoryCapacity = 6442450944LL; // bytes
    int32_t readCountFlag = 1;                      // cleared when an input cannot estimate read counts
    int32_t skipNoCoor = 0;                         // skip the unmapped reads

    // The run's reference, inputs and shared read cache: owned by the run,
    // which sets these pointers while it sets up and clears them when it
    // releases the objects.
    FAHandle* reference = nullptr;
    std::vector<BAMHandle*> inputs;
    ReadCache* readCache = nullptr;

    // Driver-level read filters (owned by the DriverOptionObjects given to
    // tryParse); the run hands them to the read cache during init, which
    // leaves this list empty.
    std::vector<ReadFilter*> readFilters;
    // --replace_rg values, each with the number of inputs named before it,
    // and the read-group modifiers built from them (owned like the filters;
    // handed to the read cache in this order when it is built).
    std::vector<std::pair<std::string, int>> readGroupReplacements;
    std::vector<ReadHeaderModifier*> headerModifiers;

    std::map<std::string, std::string> cramReadOptions;
    // The --temp_dir value (default $QUIRAVEL_TMPDIR); after parsing,
    // "<dir>/job<pid>", and once the run has created its own private
    // directory, that directory ("<dir>/job<pid>_XXXXXX", unique). Empty when
    // none is set.
    std::string tempDir;
    // The program's name followed by each driver word, each preceded by one
    // space.
    std::string commandLine;

    DriverOptions();
    ~DriverOptions();
    DriverOptions(const DriverOptions&) = delete;
    DriverOptions& operator=(const DriverOptions&) = delete;

    enum Outcome { Proceed, ExitSuccess, ExitFailure };

    // Fills the record from the driver's words (argv[0] is the program); the
    // read filters and read-group modifiers the options build go into
    // `objects`, which must outlive this record's use of them. The
    // --interval and --shard values are read after every option is known,
    // with the contig names of the reference's .fai index (when it can be
    // read) as dictionary, so a contig name holding ':' is not mistaken for a
    // range of another contig. Every
    // rejected option has printed its message to standard error when
    // ExitFailure comes back; help topics, --version and
    // --query_error_format print and give ExitSuccess (or ExitFailure for an
    // unknown topic).
    Outcome tryParse(OptionParser& parser, int argc, char** argv, DriverOptionObjects& objects);
    // tryParse, ending the process on anything but Proceed (status 0 or 1).
    void parse(OptionParser& parser, int argc, char** argv, DriverOptionObjects& objects);
};

// The usage text on standard error: the usage line, the visible options and
// one "driver --help TOPIC" line per help topic.
void printUsage(const char* program, const OptionParser& parser);

// Help topics: printers given the words after --help (the topic first).
typedef void (*HelpTopicCallback)(int argc, char** argv);
// Inserts or replaces a topic. Topics are registered by static initialisers
// before main and read-only afterwards.
void registerHelpTopic(const std::string& name, HelpTopicCallback callback);
// The topic names in name order.
std::vector<std::string> helpTopicNames();
// The printer of a topic, or null.
HelpTopicCallback findHelpTopic(const std::string& name);

// A read filter from "NAME" or "NAME,PARAMS"; null after
// "Unknown ReadFilter %s\n" (or the filter's own message) on standard error.
std::unique_ptr<ReadFilter> createReadFilter(const std::string& text);

// The algorithm named by argv[0], built from its words; null after
// "Unknown algo %s\n" on standard error.
std::unique_ptr<Algo> createAlgoForHelp(const AlgoContext& ctx, int argc, char** argv);

} // namespace quiravel
