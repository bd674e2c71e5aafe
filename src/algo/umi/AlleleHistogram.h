// Histogram layout of the training statistics: for each family size k = 2..8
// (units at one position), k + 1 buckets by how many units lie off the
// site's major allele; bucket 0 collects families that fit no slice.
#pragma once

namespace quiravel {
namespace UMI_MODEL {

constexpr int kAlleleHistBuckets = 43;
constexpr int kMaxFamilyUnits = 8;

// First bucket of the slice of families of k units (k = 2..8).
constexpr int alleleHistOffset(int k) {
    return 1 + (k - 2) * (k + 3) / 2;
}

// The bucket of one family of k = sum of counts units (2..8), given the
// units per class and the site's major class: off(k) + units off the major
// when the major has units, off(k) + k when none and all units share one
// class, else 0. Families spread over too many classes also go to 0.
int alleleHistBucket(const int* classCounts, int nClasses, int major);

} // namespace UMI_MODEL
} // namespace quiravel
