#include "algo/Algo.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "algo/OptionParser.h"
#include "base/Exception.h"
#include "readdata/io/ScratchDir.h"
#include "readdata/io/TempFiles.h"

namespace quiravel {

const char* RunMode::text(int32_t mode) {
    switch (mode) {
        case Traversal: return "traversal";
        case ShardedTraversal: return "sharded traversal";
        case NonTraversal: return "non-traversal";
        default: return nullptr;
    }
}

AlgoContext AlgoContext::forHelp() {
    AlgoContext ctx;
    ctx.mode = RunMode::Help;
    return ctx;
}

struct Algo::ScratchFolders {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<ScratchDir>> byOutput;
};

Algo::Algo(const AlgoContext& ctx, const char* name)
    : ctx(&ctx), name(name ? name : ""), modeMask(modeBit(RunMode::Traversal)),
      scratch_(std::make_unique<ScratchFolders>()) {}

Algo::~Algo() {}

void Algo::noteOptionTable(const AlgoOptionTable* table) {
    if (std::find(optionTables_.begin(), optionTables_.end(), table) == optionTables_.end())
        optionTables_.push_back(table);
}

bool Algo::printHelpIfAsked(const OptionParser& parser, const char* usage) {
    if (ctx->mode != RunMode::Help) return false;
    modeMask |= modeBit(RunMode::Help);
    fprintf(stderr, usage, name.c_str(), name.c_str());
    parser.printHelp(stderr, "Options for %s:\n", name.c_str());
    return true;
}

void Algo::init() {
    const int32_t m = ctx->mode;
    if (m >= 0 && (modeMask & modeBit(m))) return;
    // The text is the whole message (no catalogue prefix) and, like every
    // message of the framework, fits 255 characters.
    char buf[256];
    if (const char* t = RunMode::text(m))
        snprintf(buf, sizeof buf, "Algo %s does not support %s mode", name.c_str(), t);
    else
        snprintf(buf, sizeof buf, "Algo %s unknown mode %d", name.c_str(), m);
    throw RuntimeError(buf);
}

void Algo::destroyEngine(Engine* engine) {
    delete engine;
}

// ---- temporary files ------------------------------------------------------

std::string Algo::tempfile(const std::string& dir, const std::string& path, int slen) {
    return TempFiles::tempfile(dir, path, slen);
}

std::string Algo::makeTempDir(const std::string& path) {
    return TempFiles::makeTempDir(path);
}

const std::string& Algo::scratchFolder(const std::string& output) {
    if (!ctx->tempDir.empty()) return ctx->tempDir;
    std::lock_guard<std::mutex> lock(scratch_->mutex);
    std::unique_ptr<ScratchDir>& dir = scratch_->byOutput[output];
    if (!dir) {
        auto made = std::make_unique<ScratchDir>();
        made->create(std::string(), output);
        dir = std::move(made);
    }
    return dir->path();
}

// ---------------------------------------------------------------------------

Algo::Engine::Engine(const AlgoContext& ctx, Algo& algo) : ctx(&ctx), algo(&algo), start(0), end(0) {}

void Algo::Engine::init() {
    start = ctx->shard.start;
    end = ctx->shard.end;
}

void Algo::Engine::exec_no_coor() {
    if (!(!algo->ignoreNoCoor()))
        ::quiravel::contractFailed("!algo.ignoreNoCoor()", __FILE__, __LINE__, __func__);
}

// ---- temporary files ------------------------------------------------------

std::string Algo::Engine::tempfile(const std::string& file, int slen) const {
    return tempfileIn(algo->scratchFolder(file), file, slen);
}

std::string Algo::Engine::tempfileIn(const std::string& dir, const std::string& file, int slen) const {
    QV_CHECK(slen >= 0);
    QV_CHECK(file.size() > (size_t)slen);
    char mark[16];
    snprintf(mark, sizeof mark, "_%d", ctx->shard.seq);
    const size_t keep = file.size() - slen;
    const std::string marked = file.substr(0, keep) + mark + file.substr(keep);
    return Algo::tempfile(dir, marked, slen);
}

// ---------------------------------------------------------------------------

} // namespace quiravel
