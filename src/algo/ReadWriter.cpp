/*
 * Builds the algorithm from its argument group: the command line is recorded first, the writer
 * options are parsed, and the one word left over becomes the output. In help mode the usage and
 * the option list are printed and construction ends before the arguments are checked.
 */
#include "algo/ReadWriter.h"

#include "algo/AlgoBuilder.h"
#include "algo/OptionParser.h"
#include "base/Exception.h"

namespace quiravel {

void printReadWriterUsage(FILE* out, const std::string& name) {
    fprintf(out,
            "Usage for %s:\n  driver -i input.bam [driver_options] \\\n"
            "         --algo %s [algo_options] output.bam\n\n",
            name.c_str(), name.c_str());
}

ReadWriterAlgo::ReadWriterAlgo(const AlgoContext& ctx, int argc, char** argv)
    : Algo(ctx, argc > 0 ? argv[0] : kReadWriterAlgoName) {
    // Taken before option parsing, which reorders argv.
    commandLine = programCommandLine(ctx.commandLine, argc, argv);

    OptionParser parser;
    parser.add(writerOptions());
    if (ctx.mode == RunMode::Help) {
        modeMask |= modeBit(RunMode::Help);
        printReadWriterUsage(stderr, name);
        parser.printHelp(stderr, "Options for %s:\n", name.c_str());
        return;
    }

    int longIndex = -1;
    int c;
    while ((c = parser.parse(argc, argv, &longIndex)) != -1) {
        // A nonzero code is refused at once; the option's name is looked up only for code 0.
        if (c != 0 || !applyWriterOption(parser.longName(longIndex), optarg))
            throw InvalidArgument(name + ": unknown option");
    }

    // With argc 4 and optind 3 one word is left, argv[3]; none or two are refused.
    const int words = argc - optind;
    if (words < 1) throw InvalidArgument(name + ": missing output file");
    if (words > 1) throw InvalidArgument(name + ": extra argument after output");
    if (!ctx.reads) throw InvalidArgument(err_msg("%s: Missing bam input", name.c_str()));
    output = argv[optind];
    checkOutputDirectory();
    modeMask |= modeBit(RunMode::ShardedTraversal);
}

namespace {
TemplateAlgoBuilder<ReadWriterAlgo> readWriterBuilder(kReadWriterAlgoName, "");
}

} // namespace quiravel
