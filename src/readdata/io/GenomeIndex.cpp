#include "readdata/io/GenomeIndex.h"

#include "base/Exception.h"

#include <cstring>
#include <string>
#include <unistd.h>

namespace quiravel {

namespace {

bool exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

} // namespace

bool GenomeIndex::hasGzExtension(const char* path) {
    const char* slash = std::strrchr(path, '/');
    const char* base = slash ? slash + 1 : path;
    const char* dot = std::strrchr(base, '.');
    return dot && std::strcmp(dot + 1, "gz") == 0;
}

GenomeIndex::Kind GenomeIndex::chooseKind(const char* dataPath, Use use) {
    if (use == Use::Read) {
        const std::string path(dataPath);
        // An existing .idx wins over a .tbi for the same file.
        if (exists(path + ".idx")) return Kind::Linear;
        if (exists(path + ".tbi")) return Kind::Tabix;
    }
    return hasGzExtension(dataPath) ? Kind::Tabix : Kind::Linear;
}

GenomeIndex::GenomeIndex(const Param& param) : param_(param) {}

GenomeIndex::~GenomeIndex() = default;

GenomeIndex::ContigIndex* GenomeIndex::getContigIndex(const char* name) {
    auto it = indices_.find(name);
    return it == indices_.end() ? nullptr : it->second.get();
}

void GenomeIndex::releaseContigIndex(ContigIndex*) {}

void GenomeIndex::setContigs(const std::vector<Contig>& list) {
    // Enter the names first: `list` may point at names this index owns.
    std::vector<Contig> copy;
    copy.reserve(list.size());
    for (const Contig& c : list) {
        auto it = indices_.emplace(std::string(c.name), nullptr).first;
        copy.push_back(Contig{it->first.c_str(), c.start, c.end});
    }
    contigs_ = std::move(copy);
}

void GenomeIndex::addContigIndex(ContigIndex* ci) {
    std::unique_ptr<ContigIndex> owned(ci);
    if (!owned) throw InvalidArgument(err_msg("GenomeIndex: null contig index\n"));
    auto pib = indices_.emplace(owned->name, nullptr);
    if (pib.first->second)
        throw RuntimeError(err_msg("GenomeIndex: a second index for contig %s\n", owned->name.c_str()));
    if (pib.second) contigs_.push_back(Contig{pib.first->first.c_str(), 0, 0});
    recordCount_ += owned->recordCount;
    pib.first->second = std::move(owned);
}

} // namespace quiravel
