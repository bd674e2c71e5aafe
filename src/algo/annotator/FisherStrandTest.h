// Fisher's exact test of a 2x2 strand table, the test behind the strand-bias
// annotations (FS and its allele-specific form) and the somatic callers'
// strand filters.
#pragma once

namespace quiravel {

// table: four non-negative counts; cells 0 and 1 form the first row, cells 2
// and 3 the second. When the table's total exceeds 2 x target, every cell is
// scaled in place to cell x target / total, truncated, so that deep sites do
// not make every small imbalance significant.
//
// With P the hypergeometric probability of the table, the tables of the same
// margins are walked in both directions (first side: cells 0 and 3 down by
// one, cells 1 and 2 up by one, repeatedly; second side the reverse), and the
// probabilities not above P x (1 + 1e-10) are summed per side. Two-sided
// (oneSided 0): both side sums plus P. One-sided (oneSided non-zero): when no
// table on the first side exceeds the bound, the smaller side sum (the first
// side's when a table of the second side exceeds it) plus P; otherwise the
// second side's sum plus P. The p-value is capped at 1.
double fisherStrandTest(int target, int table[4], int oneSided);

// The phred-scaled strand bias of a table: max(0, -10 log10 p) of the
// two-sided test with target 200, so that no site prints as "-0".
double fisherStrandPhred(int table[4]);

// The symmetric odds ratio of a strand table (ref forward, ref reverse, alt
// forward, alt reverse), each count taken plus one.
double strandOddsRatio(const int table[4]);

} // namespace quiravel
