// One region's feature-thread graph with what the splitting steps read: the
// region's features and threads, where each feature occurs in the threads,
// and the pruning parameters. Built, split and read by one engine thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algo/phaser/FeatureThreadGraph.h"

namespace quiravel {

// One region's graph and the maps the splitting reads.
class FeatureThreadGraphSplit {
public:
    FeatureThreadGraphSplit(const std::vector<Feature>& features, const std::vector<FeatureThread>& threads)
        : features(features), threads(threads) {}

    // Builds `graph`: a vertex per feature with an allele, an edge per
    // consecutive pair of features in a thread (weight: the threads).
    void initFtGraph();
    // Fills feature_index from `features` and feature_rid_pos from the
    // threads.
    void indexFeatures();
    // Writes `graph` in the dot language.
    void dumpFtGraph(FILE* out) const;
    // Resolves every crossing of the graph (an x-shape: a chain entered by
    // two or more edges and left by two or more) by the threads that pass
    // through it: each supported pair of a way in and a way out gets its own
    // instance of the chain. Changes `graph` in place.
    void splitByReadThread();

    const std::vector<Feature>& features;
    const std::vector<FeatureThread>& threads;
    int32_t prune_factor = 3;
    double prune_ratio = 0.15;
    bool debug = false;
    std::string name;
    std::map<Feature, size_t> feature_index;
    // Per feature index: (thread index, position in the thread) of each
    // occurrence.
    std::vector<std::vector<std::pair<uint64_t, uint64_t>>> feature_rid_pos;
    std::unique_ptr<FeatureThreadGraph> graph;
};

} // namespace quiravel
