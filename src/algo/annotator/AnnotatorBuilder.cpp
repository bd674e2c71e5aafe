#include "algo/annotator/AnnotatorBuilder.h"

namespace quiravel {

AnnotatorBuilder::~AnnotatorBuilder() = default;

void AnnotatorBuilder::registerKeys() {
    for (const AnnotationDesc* row = fields; row && row->id; ++row) {
        AnnotatorRegistry& registry =
            row->kind == kInfoAnnotation ? infoAnnotatorRegistry() : formatAnnotatorRegistry();
        // A multimap inserts after the entries of an equal key, which keeps
        // each key's builders in registration order.
        registry.emplace(row->id, this);
    }
}

AnnotatorRegistry& infoAnnotatorRegistry() {
    // Constructed inside the first builder's constructor, so destroyed after
    // every builder.
    static AnnotatorRegistry registry;
    return registry;
}

AnnotatorRegistry& formatAnnotatorRegistry() {
    static AnnotatorRegistry registry;
    return registry;
}

AnnotatorBuilder* findAnnotatorBuilder(const AnnotatorRegistry& registry, const std::string& key,
                                       const Algo* algo) {
    AnnotatorBuilder* best = nullptr;
    int bestPriority = 0;
    const auto range = registry.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) {
        const int p = it->second->priority(algo);
        // Strictly greater: the first registered keeps a tie.
        if (p > bestPriority) {
            best = it->second;
            bestPriority = p;
        }
    }
    return best;
}

} // namespace quiravel
