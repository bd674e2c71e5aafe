// Algorithm builders and the registry that maps --algo names to them.
//
// Each algorithm class X has one builder, a static object of X's own unit:
//
//     static TemplateAlgoBuilder<Dedup> builder("Dedup", "");
//
// Its constructor runs during static initialisation, before main, and enters
// the builder into algoRegistry() under the algorithm's name. Nothing is
// registered or removed after main starts, so the registry is read without
// locks. A label that begins with '_' hides the algorithm from the
// "Available algos" list (test-only and experimental algorithms use
// kHiddenAlgoLabel); hidden algorithms still run and print their help.
#pragma once

#include <map>
#include <string>

#include "algo/Algo.h"

namespace quiravel {

class AlgoBuilder {
public:
    explicit AlgoBuilder(const char* label) : label(label ? label : "") {}
    virtual ~AlgoBuilder() {}

    AlgoBuilder(const AlgoBuilder&) = delete;
    AlgoBuilder& operator=(const AlgoBuilder&) = delete;

    // A new algorithm built from the context and its argument group (the
    // first word is the name); owned by the caller. The algorithm's
    // constructor exceptions pass through.
    virtual Algo* create(const AlgoContext& ctx, int argc, char** argv) = 0;
    // Listed among the available algorithms.
    virtual bool visible() const { return true; }

    std::string label;
};

// Label that registers an algorithm without listing it.
constexpr const char* kHiddenAlgoLabel = "_hidden";

// Names to builders, ordered byte-wise. Built on first use, so that a builder
// of any unit finds it in place whatever the order of static initialisation.
// It does not own the builders.
std::map<std::string, AlgoBuilder*>& algoRegistry();

// The builder registered under exactly `name`, or null.
AlgoBuilder* findAlgoBuilder(const std::string& name);

// Builds an algorithm with `make` and holds it to the checks of its option
// table: files its ReadPath options named that could not be read
// (AlgoOptionTable::takeUnreadableNotes) fail the build with
// InvalidArgument, their notes first, then the message of whatever failed on
// them, if anything did. An exception that is no Exception of ours (thrown
// by a library) becomes InvalidArgument "<algo name>: <what>", so that a
// refused set-up never ends the run abruptly.
Algo* buildAlgo(Algo* (*make)(const AlgoContext& ctx, int argc, char** argv), const AlgoContext& ctx,
                int argc, char** argv);

template <class X>
class TemplateAlgoBuilder : public AlgoBuilder {
public:
    // A later registration of the same name replaces the earlier builder.
    TemplateAlgoBuilder(const char* name, const char* label) : AlgoBuilder(label) {
        algoRegistry()[name] = this;
    }

    Algo* create(const AlgoContext& ctx, int argc, char** argv) override {
        return buildAlgo(&make, ctx, argc, argv);
    }

    bool visible() const override { return label.empty() || label[0] != '_'; }

private:
    static Algo* make(const AlgoContext& ctx, int argc, char** argv) { return new X(ctx, argc, argv); }
};

// Handler of the help topic "algo"; argv[0] is the topic word itself. With no
// further words it lists the visible algorithms; otherwise it builds each
// named algorithm in help mode, which prints its usage, and reports unknown
// names with "Unknown algo %s\n". Everything goes to standard error.
void printAlgoHelp(int argc, char** argv);

} // namespace quiravel
