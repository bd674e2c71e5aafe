#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/Algo.h"
#include "algo/AlgoBuilder.h"
#include "algo/AlgoOptionTable.h"
#include "algo/OptionParser.h"
#include "base/Exception.h"

namespace quiravel {

namespace {

// Integers in any base (--min_qual=0x10), as the option tables read them.
const NumberRule kProbeNumbers{optionValueMessages("%s: unknown option", IntSyntax::AnyBase)};

using testutil::Words;

// A test algorithm built the way every algorithm is: options from a table,
// help in help mode, checked values, the output as the last word.
class ProbeCounter : public Algo {
public:
    static const OptionSpec kOptions[];

    ProbeCounter(const AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argv[0]) {
        OptionParser parser;
        parser.add(kOptions);
        if (ctx.mode == RunMode::Help) {
            fprintf(stderr, "Usage for %s: driver [driver_options] --algo %s [options] output\n",
                    name.c_str(), name.c_str());
            parser.printHelp(stderr, "Options for %s:\n", name.c_str());
            return;
        }
        int c, idx = -1;
        while ((c = parser.parse(argc, argv, &idx)) != -1) {
            if (c == 'q')
                minQual = static_cast<int>(kProbeNumbers.integer(*this, "min_qual", optarg, 0, 255));
            else if (c == 0 && !strcmp(parser.longName(idx), "ratio"))
                ratio = doubleOptionValue(name, "ratio", optarg, 0.0, 1.0);
            else if (c == 0 && !strcmp(parser.longName(idx), "model")) {
                ParamList p(name, optarg);
                static const char* const keys[] = {"kind", "depth", nullptr};
                p.checkKnown(keys);
                p.require("kind");
                depth = p.getInt("depth", 1, 10, depth);
            } else
                throw InvalidArgument(name + ": unknown option");
            idx = -1;
        }
        if (optind + 1 != argc) throw InvalidArgument(name + ": missing output file");
        output = argv[optind];
        modeMask |= modeBit(RunMode::NonTraversal);
    }

    void merge(const Shard&, Algo::Result* r) override { delete r; }
    Algo::Engine* createEngine(const AlgoContext&) override { return nullptr; }

    int minQual = 20;
    double ratio = 0.5;
    int depth = 3;
    std::string output;
};

const OptionSpec ProbeCounter::kOptions[] = {
    {"min_qual", 1, 'q', "Minimum base quality (default: 20)"},
    {"ratio", 1, 0, "Fraction of reads to keep (default: 0.5)"},
    {"model", 1, 0, "Model: kind=NAME[,depth=N] (default: none)"},
    {nullptr, 0, 0, nullptr},
};

class ProbeOther : public ProbeCounter {
public:
    using ProbeCounter::ProbeCounter;
};

// Hidden ones run and print help like any other, but are not listed.
TemplateAlgoBuilder<ProbeCounter> gVisible("ProbeCounter", "");
TemplateAlgoBuilder<ProbeCounter> gNullLabel("ProbeNullLabel", nullptr);
TemplateAlgoBuilder<ProbeCounter> gHidden("ProbeHidden", kHiddenAlgoLabel);
TemplateAlgoBuilder<ProbeCounter> gUnderscore("ProbeUnderscore", "_internal");
TemplateAlgoBuilder<ProbeCounter> gLabelled("ProbeLabelled", "metrics");
TemplateAlgoBuilder<ProbeCounter> gReplaced("ProbeReplaced", "");
TemplateAlgoBuilder<ProbeOther> gReplacement("ProbeReplaced", "");

std::string helpOutput(Words w) {
    ::testing::internal::CaptureStderr();
    printAlgoHelp(w.argc(), w.argv());
    return ::testing::internal::GetCapturedStderr();
}

const char kProbeHelp[] = "Usage for %s: driver [driver_options] --algo %s [options] output\n"
                          "Options for %s:\n"
                          "  -q, --min_qual        Minimum base quality (default: 20)\n"
                          "      --ratio           Fraction of reads to keep (default: 0.5)\n"
                          "      --model           Model: kind=NAME[,depth=N] (default: none)\n";

std::string probeHelp(const char* name) {
    char buf[1024];
    snprintf(buf, sizeof buf, kProbeHelp, name, name, name);
    return buf;
}

TEST(AlgoRegistry, LookupIsExact) {
    EXPECT_EQ(findAlgoBuilder("ProbeCounter"), &gVisible);
    EXPECT_EQ(findAlgoBuilder("ProbeHidden"), &gHidden);
    EXPECT_EQ(findAlgoBuilder("probecounter"), nullptr);
    EXPECT_EQ(findAlgoBuilder("ProbeCount"), nullptr);
    EXPECT_EQ(findAlgoBuilder(""), nullptr);
    // A later registration of a name replaces the earlier builder.
    EXPECT_EQ(findAlgoBuilder("ProbeReplaced"), &gReplacement);
}

TEST(AlgoRegistry, Visibility) {
    struct Case {
        const AlgoBuilder* builder;
        bool visible;
        const char* label;
    };
    const Case cases[] = {
        {&gVisible, true, ""},
        {&gNullLabel, true, ""},
        {&gHidden, false, kHiddenAlgoLabel},
        {&gUnderscore, false, "_internal"},
        {&gLabelled, true, "metrics"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.builder->visible(), c.visible) << c.label;
        EXPECT_EQ(c.builder->label, c.label);
    }
}

TEST(AlgoHelp, ListsVisibleNamesInByteOrder) {
    const std::string out = helpOutput({"algo"});
    const std::string head = "\nAvailable algos:\n";
    const std::string tail = "\nFor specific algo help information, type\n  driver --help algo algo_name\n";
    ASSERT_EQ(out.compare(0, head.size(), head), 0) << out;
    ASSERT_GE(out.size(), head.size() + tail.size());
    ASSERT_EQ(out.compare(out.size() - tail.size(), tail.size(), tail), 0) << out;

    // Every registered algorithm of the program is listed with the probes, so
    // the check is on the probes and on the order, not on the whole list.
    std::vector<std::string> names;
    const std::string body = out.substr(head.size(), out.size() - head.size() - tail.size());
    for (size_t pos = 0; pos < body.size();) {
        const size_t nl = body.find('\n', pos);
        ASSERT_NE(nl, std::string::npos);
        const std::string line = body.substr(pos, nl - pos);
        ASSERT_EQ(line.compare(0, 2, "  "), 0) << line;
        names.push_back(line.substr(2));
        pos = nl + 1;
    }
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    std::vector<std::string> probes;
    for (const auto& n : names)
        if (n.compare(0, 5, "Probe") == 0) probes.push_back(n);
    EXPECT_EQ(probes,
              (std::vector<std::string>{"ProbeCounter", "ProbeLabelled", "ProbeNullLabel", "ProbeReplaced"}));
    size_t visible = 0;
    for (const auto& entry : algoRegistry()) visible += entry.second->visible();
    EXPECT_EQ(names.size(), visible);
}

TEST(AlgoHelp, NamedAlgorithmsPrintTheirHelpInOrder) {
    EXPECT_EQ(helpOutput({"algo", "ProbeHidden"}), probeHelp("ProbeHidden"));
    EXPECT_EQ(helpOutput({"algo", "ProbeCounter", "NoSuchAlgo", "ProbeUnderscore"}),
              probeHelp("ProbeCounter") + "Unknown algo NoSuchAlgo\n" + probeHelp("ProbeUnderscore"));
    EXPECT_EQ(helpOutput({}), "");
}

TEST(AlgoBuilder, CreateParsesTheGroup) {
    AlgoContext ctx;
    struct Case {
        std::vector<const char*> words;
        const char* error; // empty: built
        int minQual;
        double ratio;
        int depth;
        const char* output;
    };
    const Case cases[] = {
        {{"ProbeCounter", "out.txt"}, "", 20, 0.5, 3, "out.txt"},
        {{"ProbeCounter", "out.txt", "-q", "30", "--ratio", "0.25", "--model", "kind=a,depth=7"},
         "",
         30,
         0.25,
         7,
         "out.txt"},
        {{"ProbeCounter", "--min_qual=0x10", "o"}, "", 16, 0.5, 3, "o"},
        {{"ProbeCounter", "--nosuch", "o"}, "ProbeCounter: unknown option", 0, 0, 0, ""},
        {{"ProbeCounter", "-q", "abc", "o"},
         "Error: ProbeCounter: Invalid min_qual value abc\n",
         0,
         0,
         0,
         ""},
        {{"ProbeCounter", "-q", "256", "o"},
         "Error: ProbeCounter: min_qual value 256 is out of range [0, 255].\n",
         0,
         0,
         0,
         ""},
        {{"ProbeCounter", "--model", "depth=2", "o"},
         "Error: ProbeCounter: Missing param kind\n",
         0,
         0,
         0,
         ""},
        {{"ProbeCounter", "--model", "kind=a,size=2", "o"},
         "Error: ProbeCounter: Unknown param size\n",
         0,
         0,
         0,
         ""},
        {{"ProbeCounter", "--model", "kind=a,depth=11", "o"},
         "Error: ProbeCounter: depth val 11 is out of range [1, 10]\n",
         0,
         0,
         0,
         ""},
        {{"ProbeCounter"}, "ProbeCounter: missing output file", 0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<char>> store;
        std::vector<char*> argv;
        for (const char* s : c.words) store.emplace_back(s, s + strlen(s) + 1);
        for (auto& s : store) argv.push_back(s.data());
        argv.push_back(nullptr);
        std::string err;
        std::unique_ptr<Algo> algo;
        ::testing::internal::CaptureStderr(); // getopt_long's own diagnostics
        try {
            algo.reset(
                findAlgoBuilder(c.words[0])->create(ctx, static_cast<int>(c.words.size()), argv.data()));
        } catch (const InvalidArgument& e) {
            err = e.what();
        }
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, c.error) << c.words.size();
        if (!*c.error) {
            ASSERT_TRUE(algo);
            auto* p = static_cast<ProbeCounter*>(algo.get());
            EXPECT_EQ(p->name, "ProbeCounter");
            EXPECT_EQ(p->ctx, &ctx);
            EXPECT_EQ(p->minQual, c.minQual);
            EXPECT_DOUBLE_EQ(p->ratio, c.ratio);
            EXPECT_EQ(p->depth, c.depth);
            EXPECT_EQ(p->output, c.output);
            EXPECT_EQ(p->modeMask, 1u | 4u);
        }
    }
}

TEST(AlgoBuilder, ReplacementBuildsTheLaterClass) {
    AlgoContext ctx;
    Words w{"ProbeReplaced", "out"};
    std::unique_ptr<Algo> a(findAlgoBuilder("ProbeReplaced")->create(ctx, w.argc(), w.argv()));
    EXPECT_NE(dynamic_cast<ProbeOther*>(a.get()), nullptr);
}

} // namespace

} // namespace quiravel
