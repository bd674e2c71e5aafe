// Opening an alignment file by its content: the one place that knows every
// kind of BAMHandle, so the handle classes themselves stay independent of
// each other.
#include "readdata/bam/BAMHandle.h"

#include <cctype>
#include <cstring>
#include <memory>

#include "base/Exception.h"
#include "base/StringUtils.h"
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

// True when the file starts as SAM text does: with a header line, or with a
// record's printable name where BAM (gzip) and CRAM have their magic.
bool isSamText(const std::string& path) {
    std::unique_ptr<IOHandle> io = IOHandle::open(path.c_str(), "r");
    char head[4] = {0, 0, 0, 0};
    if (!io || io->read(head, sizeof head) != static_cast<ssize_t>(sizeof head)) return false;
    if (head[0] == '@') return true;
    return memcmp(head, "CRAM", 4) != 0 && std::isgraph(static_cast<unsigned char>(head[0]));
}

// The SO value of the header's @HD line; empty when there is none.
std::string sortOrder(const bam_header_t* header) {
    if (!header || !header->text) return "";
    const char* text = header->text;
    if (strncmp(text, "@HD", 3) != 0) return "";
    const char* end = strchr(text, '\n');
    std::string hd(text, end ? static_cast<size_t>(end - text) : strlen(text));
    const size_t so = hd.find("\tSO:");
    if (so == std::string::npos) return "";
    return hd.substr(so + 4, hd.find('\t', so + 4) - (so + 4));
}

} // namespace

std::string BAMHandle::explainMissingIndex(const std::string& failure, BAMHandle& handle,
                                           const std::vector<std::string>& tried) {
    std::string out = failure;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    std::string names;
    for (const std::string& n : tried) names += (names.empty() ? "" : ", ") + redactCommandWord(n);
    const std::string& shown = handle.shownPath();
    out += "\nIndex names tried: " + names + ". ";
    if (isSamText(handle.getPath())) {
        out += shown +
               " is SAM text, which cannot be indexed: convert it to a sorted BAM first "
               "(samtools sort -o sorted.bam " +
               shown + "), then index that (samtools index sorted.bam)";
        return out;
    }
    std::string so;
    try {
        so = sortOrder(handle.getHeader());
    } catch (const Exception&) {
        // An unreadable header says nothing about the order.
    }
    if (!so.empty() && so != "coordinate") {
        out += shown + " is not coordinate-sorted (@HD SO:" + so +
               "): sort it first (samtools sort -o sorted.bam " + shown +
               "), then index the sorted file (samtools index sorted.bam)";
        return out;
    }
    out += "Make the index with: samtools index " + shown;
    return out;
}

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
    try {
        index->load(path);
    } catch (const InvalidArgument& e) {
        if (index->missingNames.empty()) throw;
        throw InvalidArgument(explainMissingIndex(e.what(), *h, index->missingNames));
    }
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
