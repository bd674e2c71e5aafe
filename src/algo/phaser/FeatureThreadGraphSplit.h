// One region's feature-thread graph with what the splitting steps read: the
// region's features and threads, where each feature occurs in the threads,
// and the pruning parameters. Built, split and read by one engine thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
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

    // One haplotype path as far as the dynamic programme has built it.
    struct HaplotypeInfo {
        std::vector<FeatureThreadGraph::Vertex> vss; // vertex per locus so far
        std::vector<Feature> hap;                    // their features
        std::vector<int> matched;                    // threads wholly consumed along the path
        std::vector<std::pair<int, int>> thread_pos; // threads being followed: last position consumed
        int penalty = 0;                             // joins that are not graph edges
    };

    // Extends `from` by vertex v carrying feature f into `to`: threads whose
    // next feature is f (or shows no allele) follow, finished threads become
    // matched, the others are dropped.
    void updateHaplotypeInfo(const HaplotypeInfo& from, FeatureThreadGraph::Vertex v, const Feature& f,
                             HaplotypeInfo& to) const;
    // Whether the thread's features from `depth` on can be followed along the
    // graph from v.
    bool fullMatch(FeatureThreadGraph::Vertex v, const FeatureThread& ft, int depth) const;
    // Whether a path may pass from a to b: an edge, or a loose end.
    bool isLinked(FeatureThreadGraph::Vertex a, FeatureThreadGraph::Vertex b) const;
    // Picks two haplotype paths through the graph, locus by locus, scoring a
    // pair of paths by the distinct threads agreeing with either, less
    // penalties for joins without an edge. False when no pair scores above 0
    // or the reads are too unevenly shared (|a - b| test on the threads that
    // agree with one path only). On true: haps has two feature vectors (one
    // feature per locus), homo one byte per locus (1 where both paths share
    // a vertex), reads the threads agreeing with each path.
    bool callDipoldyByDP(std::vector<std::vector<Feature>>& haps, std::vector<unsigned char>& homo,
                         std::vector<std::set<int>>& reads) const;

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

// The balance test of a diploid split: a and b count the threads that agree
// with one haplotype only; true when ((a + b) / 2 - min(a, b)) * 2 /
// sqrt(a + b) stays below 3 (integer halving).
bool balancedSplit(int a, int b);

} // namespace quiravel
