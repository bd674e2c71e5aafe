#include "algo/AlgoBuilder.h"

#include <cstdio>
#include <exception>
#include <memory>

#include "algo/AlgoOptionTable.h"
#include "base/Exception.h"

namespace quiravel {

std::map<std::string, AlgoBuilder*>& algoRegistry() {
    // Never destroyed before the builders: it is complete before the first
    // builder's constructor returns, so it is torn down after all of them.
    static std::map<std::string, AlgoBuilder*> registry;
    return registry;
}

AlgoBuilder* findAlgoBuilder(const std::string& name) {
    auto& reg = algoRegistry();
    auto it = reg.find(name);
    return it == reg.end() ? nullptr : it->second;
}

Algo* buildAlgo(Algo* (*make)(const AlgoContext& ctx, int argc, char** argv), const AlgoContext& ctx,
                int argc, char** argv) {
    // A note left by an earlier build that failed before reporting it is not
    // this algorithm's.
    AlgoOptionTable::takeUnreadableNotes();
    std::unique_ptr<Algo> algo;
    try {
        algo.reset(make(ctx, argc, argv));
    } catch (const Exception& e) {
        const std::string notes = AlgoOptionTable::takeUnreadableNotes();
        if (notes.empty()) throw;
        throw InvalidArgument(notes + e.what());
    } catch (const std::exception& e) {
        const std::string name = argc > 0 && argv[0] ? argv[0] : "algo";
        throw InvalidArgument(AlgoOptionTable::takeUnreadableNotes() + name + ": " + e.what());
    }
    const std::string notes = AlgoOptionTable::takeUnreadableNotes();
    if (!notes.empty()) throw InvalidArgument(notes);
    return algo.release();
}

void printAlgoHelp(int argc, char** argv) {
    if (argc < 1) return;
    if (argc == 1) {
        fprintf(stderr, "\nAvailable algos:\n");
        for (const auto& entry : algoRegistry())
            if (entry.second->visible()) fprintf(stderr, "  %s\n", entry.first.c_str());
        fprintf(stderr, "\nFor specific algo help information, type\n");
        fprintf(stderr, "  driver --help algo algo_name\n");
        return;
    }
    const AlgoContext helpCtx = AlgoContext::forHelp();
    for (int i = 1; i < argc; ++i) {
        AlgoBuilder* builder = findAlgoBuilder(argv[i]);
        if (!builder) {
            fprintf(stderr, "Unknown algo %s\n", argv[i]);
            continue;
        }
        char* words[2] = {argv[i], nullptr};
        std::unique_ptr<Algo> algo(builder->create(helpCtx, 1, words));
    }
}

} // namespace quiravel
