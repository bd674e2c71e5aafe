// ReadMetrics: one set of counters that reads are added to, and the tables it
// prints at the end of a run; ReadMetricsFactory: the shared configuration
// that makes fresh, zeroed metrics of one kind.
//
// Ownership: a factory owns its configuration (options, adapter lists) and
// outlives every metric it made; a metric refers to that configuration by
// pointer and owns only its counters and histograms. Reads handed to a metric
// belong to the read cache and live only during the call.
//
// Metrics are additive: a run total is the merge of the per-shard metrics, so
// a metric's counters are sums (or histograms of sums) and every derived
// value is computed by finalize() from them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quiravel {

class Read;

class ReadMetrics {
public:
    ReadMetrics() = default;
    virtual ~ReadMetrics() = default;
    ReadMetrics(const ReadMetrics&) = delete;
    ReadMetrics& operator=(const ReadMetrics&) = delete;

    // Adds one read. `ref` holds the reference bases of the read's contig
    // from `refStart` on and covers the aligned span of the read (NUL bytes
    // where no reference is known).
    virtual void handleRead(const Read& read, const char* ref, int64_t refStart) = 0;
    // The same with the read's overlapping mate, or null. Only a metric whose
    // readsMate() is true is handed a mate; the default ignores it.
    virtual void handleRead(const Read& read, const Read* mate, const char* ref, int64_t refStart) {
        (void)mate;
        handleRead(read, ref, refStart);
    }
    // True when the metric looks at the mate: only then does the engine pair
    // the reads of its windows.
    virtual bool readsMate() const { return false; }

    // Adds the counters of a metric of the same class (another class is a
    // programming error: std::bad_cast).
    virtual void merge(const ReadMetrics& other) = 0;
    // Back to the state after construction.
    virtual void reset() = 0;
    // Derives rates and medians from the counters; called once, before output.
    virtual void finalize() = 0;
    // Number of tables the metric prints.
    virtual int numTypes() const { return 1; }
    // One header line per table: column names joined by tabs, no newline.
    virtual void getTitles(std::vector<std::string>& titles) const = 0;
    // One list of rows per table, each row tab-separated without a newline.
    virtual void getTextOutputs(std::vector<std::vector<std::string>>& tables) const = 0;
    // Reads counted, as the metric defines them.
    virtual int64_t getCount() const = 0;
};

class ReadMetricsFactory {
public:
    ReadMetricsFactory() = default;
    virtual ~ReadMetricsFactory() = default;
    ReadMetricsFactory(const ReadMetricsFactory&) = delete;
    ReadMetricsFactory& operator=(const ReadMetricsFactory&) = delete;

    // A new zeroed metric referring to this factory's configuration. Safe to
    // call from several threads at once.
    virtual std::unique_ptr<ReadMetrics> create() const = 0;
};

// The usual factory: every metric it makes refers to the factory's own copy
// of the settings, which outlives them all because the algorithm keeps its
// factories until the run ends.
template <class Metric, class Settings>
class SettingsMetricsFactory : public ReadMetricsFactory {
public:
    explicit SettingsMetricsFactory(const Settings& s) : settings_(s) {}
    std::unique_ptr<ReadMetrics> create() const override {
        return std::unique_ptr<ReadMetrics>(new Metric(&settings_));
    }

private:
    Settings settings_;
};

} // namespace quiravel
