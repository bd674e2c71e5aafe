// Opening an alignment file by its content: the one place that knows every
// kind of BAMHandle, so the handle classes themselves stay independent of
// each other.
#include "readdata/bam/BAMHandle.h"

#include <cstring>
#include <memory>

#include "base/Exception.h"
#include "readdata/bam/BamIndex.h"
#include "readdata/bam/detail/BAMImpl.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/RunInputs.h"

namespace quiravel {

namespace {

BAMHandle::CramOpener& cramOpener() {
    static BAMHandle::CramOpener opener = nullptr;
    return opener;
}

BAMHandle::ReferenceReleaser& referenceReleaser() {
    static BAMHandle::ReferenceReleaser releaser = nullptr;
    return releaser;
}

} // namespace

void BAMHandle::registerReferenceReleaser(ReferenceReleaser releaser) {
    referenceReleaser() = releaser;
}

void BAMHandle::registerCramOpener(CramOpener opener) {
    cramOpener() = opener;
}

std::unique_ptr<BAMHandle> BAMHandle::open(const char* path, FAHandle* ref, bool withIndex) {
    if (cramOpener())
        if (std::unique_ptr<BAMHandle> h = cramOpener()(path, ref, withIndex)) return h;
    auto h = std::make_unique<BAMImpl>(path);
    h->open("r");
    RunInputs::add(path);
    if (!withIndex) return h;
    auto index = std::make_unique<BamIndex>(path, "0");
    index->load(path);
    index->print(stderr);
    h->setIndex(index.release());
    return h;
}

std::unique_ptr<BAMHandle> BAMHandle::openOwnPart(const char* path) {
    auto h = std::make_unique<BAMImpl>(path);
    h->open("r");
    return h;
}

void BAMHandle::releaseReference(FAHandle* ref) {
    if (referenceReleaser()) referenceReleaser()(ref);
}

} // namespace quiravel
