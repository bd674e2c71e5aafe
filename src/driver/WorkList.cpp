#include "driver/WorkList.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "readdata/genome/IntervalList.h"

namespace quiravel {

namespace {

bool isNoCoor(const char* name) {
    return strcmp(name, kNoCoorName) == 0;
}

} // namespace

void WorkList::buildEntries(const std::vector<Contig>& contigs, const IntervalList* intervals,
                            std::vector<Interval>& entries) {
    entries.clear();
    if (!intervals) {
        for (const Contig& c : contigs) entries.push_back(Interval{c.name, c.start, c.end});
        return;
    }
    IntervalMap byContig;
    intervals->getIntervals(byContig);
    for (const Contig& c : contigs) {
        auto it = byContig.find(c.name);
        if (it == byContig.end()) continue;
        const bool unplaced = isNoCoor(c.name);
        for (const Interval& iv : it->second) {
            const Locus s = std::max(iv.start, c.start);
            const Locus e = std::min(iv.end, c.end);
            // An interval lying wholly beyond its contig's end would become
            // an inverted stretch that engines cannot size; there is nothing
            // to walk there.
            if (!unplaced && s >= e) continue;
            entries.push_back(Interval{c.name, s, e});
        }
        byContig.erase(it);
    }
    for (const auto& left : byContig) fprintf(stderr, "Unknown contig %s, ignored\n", left.first.c_str());
}

bool WorkList::checkSelections(const std::vector<Contig>& contigs, IntervalMap& selections) {
    mergeIntervals(selections);
    int prev = -1;
    const Interval* prevIv = nullptr;
    for (size_t k = 0; k < contigs.size(); ++k) {
        auto it = selections.find(contigs[k].name);
        if (it == selections.end() || it->second.empty()) continue;
        const std::vector<Interval>& sel = it->second;
        if (prevIv) {
            const bool continues =
                static_cast<int>(k) == prev + 1 && prevIv->end >= contigs[prev].end && sel.front().start == 0;
            if (!continues) {
                fprintf(stderr, "Discontinuity between shard %s and %s\n", prevIv->toString().c_str(),
                        sel.front().toString().c_str());
                return false;
            }
        }
        if (sel.size() >= 2) {
            fprintf(stderr, "Discontinuity between shard %s and %s\n", sel[0].toString().c_str(),
                    sel[1].toString().c_str());
            return false;
        }
        prev = static_cast<int>(k);
        prevIv = &sel.front();
    }
    return true;
}

std::vector<std::string> WorkList::unknownContigs(const std::vector<Contig>& contigs,
                                                  const IntervalMap& selections) {
    std::vector<std::string> unknown;
    for (const auto& kv : selections) {
        if (kv.second.empty()) continue;
        const bool known =
            std::any_of(contigs.begin(), contigs.end(), [&](const Contig& c) { return kv.first == c.name; });
        if (!known) unknown.push_back(kv.first);
    }
    return unknown;
}

void WorkList::itemsFromEntries() {
    for (size_t k = 0; k < entries_.size(); ++k) {
        const Interval& e = entries_[k];
        Shard item;
        item.contig = e.name;
        item.start = e.start;
        item.end = e.end;
        item.workIndex = static_cast<int32_t>(k);
        item.seq = 0;
        item.entry = &e;
        items_.push_back(item);
        if (e.start < e.end) totalBases_ += e.end - e.start;
    }
}

void WorkList::itemsFromSelections(const IntervalMap& merged) {
    const std::vector<Interval>* sel = nullptr;
    size_t cur = 0;
    const char* prevName = nullptr;
    for (size_t k = 0; k < entries_.size(); ++k) {
        const Interval& e = entries_[k];
        if (!prevName || strcmp(prevName, e.name) != 0) {
            auto it = merged.find(e.name);
            sel = it == merged.end() ? nullptr : &it->second;
            cur = 0;
            prevName = e.name;
        }
        if (!sel) continue;
        auto addItem = [&](Locus s, Locus t) {
            Shard item;
            item.contig = e.name;
            item.start = s;
            item.end = t;
            item.workIndex = static_cast<int32_t>(k);
            item.seq = 0;
            item.entry = &e;
            items_.push_back(item);
        };
        if (isNoCoor(e.name)) {
            if (cur < sel->size()) {
                const Interval& s = (*sel)[cur];
                addItem(std::max(e.start, s.start), std::min(e.end, s.end));
            }
            continue;
        }
        while (cur < sel->size() && (*sel)[cur].end <= e.start) ++cur;
        while (cur < sel->size() && (*sel)[cur].start < e.end) {
            const Interval& s = (*sel)[cur];
            const Locus a = std::max(e.start, s.start), b = std::min(e.end, s.end);
            addItem(a, b);
            totalBases_ += b - a;
            if (s.end > e.end) break; // reaches into the next entry
            ++cur;
        }
    }
}

bool WorkList::build(const std::vector<Contig>& contigs, const IntervalList* intervals,
                     const IntervalMap* selections) {
    entries_.clear();
    items_.clear();
    totalBases_ = 0;

    buildEntries(contigs, intervals, entries_);

    IntervalMap merged;
    const bool restricted = selections && !selections->empty();
    if (restricted) {
        merged = *selections;
        // The copied intervals still point at the caller's keys; point them
        // at this copy's own keys.
        for (auto& kv : merged)
            for (Interval& iv : kv.second) iv.name = kv.first.c_str();
        if (!checkSelections(contigs, merged)) {
            entries_.clear();
            return false;
        }
    }

    items_.reserve(entries_.size());
    if (restricted)
        itemsFromSelections(merged);
    else
        itemsFromEntries();
    return true;
}

std::string WorkList::logLine() const {
    return "contig: " + std::to_string(entries_.size()) + " intervals " + std::to_string(totalBases_) +
           " bases\n";
}

} // namespace quiravel
