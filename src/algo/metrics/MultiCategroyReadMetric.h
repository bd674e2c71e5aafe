// MultiCategroyReadMetric<MetricType, MetricBuilderType>: one inner metric
// per pair category (UNPAIRED, FIRST_OF_PAIR, SECOND_OF_PAIR, PAIR), each
// read counted in the categories its flags give, and the tables printed with
// a leading CATEGORY column.
//
// A paired read counts in FIRST_OF_PAIR when it has the first-of-pair flag
// and in SECOND_OF_PAIR otherwise, and always in PAIR; an unpaired read in
// UNPAIRED. The read is handed straight to each of its categories, which
// gives the same totals as counting it alone and merging, since inner
// metrics are additive.
//
// MetricType is a ReadMetrics; MetricBuilderType makes zeroed inner metrics
// with createMetric() -> std::unique_ptr<MetricType> and outlives them.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "algo/metrics/ReadMetrics.h"
#include "readdata/reads/Read.h"

namespace quiravel {

template <class MetricType, class MetricBuilderType>
class MultiCategroyReadMetric : public ReadMetrics {
public:
    enum Category { UNPAIRED = 0, FIRST_OF_PAIR = 1, SECOND_OF_PAIR = 2, PAIR = 3 };

    explicit MultiCategroyReadMetric(const MetricBuilderType& builder) {
        for (auto& c : categories) c = builder.createMetric();
    }

    void handleRead(const Read& read, const char* ref, int64_t refStart) override {
        if (read.flag & 0x1) {
            categories[(read.flag & 0x40) ? FIRST_OF_PAIR : SECOND_OF_PAIR]->handleRead(read, ref, refStart);
            categories[PAIR]->handleRead(read, ref, refStart);
        } else {
            categories[UNPAIRED]->handleRead(read, ref, refStart);
        }
    }

    void merge(const ReadMetrics& other) override {
        const auto& o = dynamic_cast<const MultiCategroyReadMetric&>(other);
        for (size_t i = 0; i < categories.size(); ++i) categories[i]->merge(*o.categories[i]);
    }
    void reset() override {
        for (auto& c : categories) c->reset();
    }
    void finalize() override {
        for (auto& c : categories) c->finalize();
    }
    int numTypes() const override { return categories[UNPAIRED]->numTypes(); }

    void getTitles(std::vector<std::string>& titles) const override {
        const size_t n = static_cast<size_t>(numTypes());
        std::vector<std::string> inner;
        categories[UNPAIRED]->getTitles(inner);
        inner.resize(n);
        titles.resize(n);
        for (size_t t = 0; t < n; ++t) titles[t] = "CATEGORY\t" + inner[t];
    }

    // A paired run prints FIRST_OF_PAIR, SECOND_OF_PAIR and PAIR; a run with
    // unpaired reads (or no paired ones) also UNPAIRED.
    void getTextOutputs(std::vector<std::vector<std::string>>& tables) const override {
        static const char* const kNames[] = {"UNPAIRED", "FIRST_OF_PAIR", "SECOND_OF_PAIR", "PAIR"};
        const size_t n = static_cast<size_t>(numTypes());
        tables.assign(n, {});
        auto append = [&](int c) {
            std::vector<std::vector<std::string>> rows;
            categories[c]->getTextOutputs(rows);
            rows.resize(n);
            for (size_t t = 0; t < n; ++t)
                for (const std::string& row : rows[t])
                    tables[t].push_back(std::string(kNames[c]) + "\t" + row);
        };
        const bool paired = categories[FIRST_OF_PAIR]->getCount() > 0;
        if (paired)
            for (int c : {FIRST_OF_PAIR, SECOND_OF_PAIR, PAIR}) append(c);
        if (categories[UNPAIRED]->getCount() >= 1 || !paired) append(UNPAIRED);
    }

    int64_t getCount() const override {
        return categories[UNPAIRED]->getCount() + categories[PAIR]->getCount();
    }

    std::array<std::unique_ptr<MetricType>, 4> categories;
};

} // namespace quiravel
