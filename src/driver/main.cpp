// Entry point of the driver: one invocation is one run.
//
// The command line reads: driver, the driver options, then one or more groups
// of --algo, an algorithm name and that algorithm's options (its last words
// name its output). The words before the first --algo belong to the driver.
#include <sys/sysinfo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algo/Algo.h"
#include "algo/AlgoBuilder.h"
#include "algo/OptionParser.h"
#include "base/CrashHandler.h"
#include "base/Exception.h"
#include "base/ProcessInfo.h"
#include "driver/DriverOptions.h"

namespace {

// The algorithm groups: (index of a word equal to "--algo", index of the next
// such word or the word count).
std::vector<std::pair<int, int>> findAlgoGroups(int argc, char** argv) {
    std::vector<std::pair<int, int>> groups;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--algo") != 0) continue;
        if (!groups.empty()) groups.back().second = i;
        groups.emplace_back(i, argc);
    }
    return groups;
}

// Help mode with algorithm groups: each algorithm prints its usage while it
// parses its words in help mode. Returns the exit status.
int printAlgoGroupsHelp(char** argv, const std::vector<std::pair<int, int>>& groups) {
    const AlgoContext helpCtx = AlgoContext::forHelp();
    for (size_t g = 0; g < groups.size(); ++g) {
        if (g > 0) fprintf(stderr, "\n");
        const int words = groups[g].second - groups[g].first;
        if (words < 2) {
            fprintf(stderr, "Missing algo name\n");
            continue;
        }
        optind = 1;
        try {
            std::unique_ptr<Algo> algo(createAlgoForHelp(helpCtx, words - 1, argv + groups[g].first + 1));
        } catch (const Exception& e) {
            fprintf(stderr, "%s\n", e.what());
            return 1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    installCrashHandler();

    OptionParser parser;
    parser.add(kDriverOptionTable);
    if (argc < 2) {
        printUsage(argv[0], parser);
        return 0;
    }

    std::string cmdline = argv[0];
    for (int i = 1; i < argc; ++i) {
        cmdline += ' ';
        cmdline += argv[i];
    }
    const std::vector<std::pair<int, int>> groups = findAlgoGroups(argc, argv);
    const int driverArgc = groups.empty() ? argc : groups.front().first;

    DriverOptions opts;
    try {
        opts.parse(parser, driverArgc, argv);
    } catch (const Exception& e) {
        fprintf(stderr, "%s\n", e.what());
        fflush(stderr);
        quick_exit(-1);
    }

    if (opts.mode == RunMode::Help) {
        if (groups.empty()) {
            printUsage(argv[0], parser);
            return 0;
        }
        return printAlgoGroupsHelp(argv, groups);
    }
    if (groups.empty()) {
        fprintf(stderr, "Please specify at least one algo.\n");
        printUsage(argv[0], parser);
        return 1;
    }

    fprintf(stderr, "cmdline: %s\n", cmdline.c_str());

    std::string startupLog;
    startupLog += "sw version: ";
    startupLog += kQuiravelVersion;
    startupLog += '\n';
    if (const char* sys = printSystemInfo()) startupLog += sys;
    startupLog += "threads: " + std::to_string(opts.threadCount) + " max " + std::to_string(get_nprocs()) + "\n";
    if (const char* tag = getenv("QUIRAVEL_JOB_TAG")) startupLog += std::string("job tag: ") + tag + "\n";

    for (const auto& g : groups) {
        if (g.second - g.first < 2) {
            fprintf(stderr, "Missing algo name\n");
            return 1;
        }
        const char* name = argv[g.first + 1];
        if (!findAlgoBuilder(name)) {
            fprintf(stderr, "Unknown algo %s\n", name);
            return 1;
        }
    }

    fprintf(stderr, "%s", startupLog.c_str());
    // Opening the inputs, building the algorithms and walking the shards
    // come with the run itself, which this build does not have yet.
    fprintf(stderr, "driver: running algorithms is not built yet\n");
    return 1;
}
