# Seeded steps and flat stretches, segmented by DNAcopy as an independent
# check. Prints, per case, "case NAME UNDO", the values, and the segment ends
# (UNDO: none, prune or sdundo at their default strengths). In the cases with
# targets without reads the ends are those of the other values alone.
suppressMessages(library(DNAcopy))
set.seed(11)
cases <- list(
  flat = rnorm(120, 0, 0.2),
  step = c(rnorm(60, 0, 0.2), rnorm(40, 1.0, 0.2), rnorm(50, 0, 0.2)),
  short = c(rnorm(50, 0, 0.15), rnorm(6, -1.2, 0.15), rnorm(50, 0, 0.15)),
  long = c(rnorm(300, 0, 0.25), rnorm(150, 0.8, 0.25), rnorm(250, -0.9, 0.25)),
  weak = c(rnorm(80, 0, 0.3), rnorm(30, 0.35, 0.3), rnorm(60, 0, 0.3), rnorm(12, 1.5, 0.3), rnorm(70, 0, 0.3))
)
# A low-depth case: 752 targets with noise of sd 0.39, eight gains and losses,
# and targets without reads at the floor log2(1e-9) of tangent normalisation:
# a close pair inside a loss, or 36 spread over the sample, some within one
# smoothing window of each other (which, segmented with the rest, leaves the
# whole sample one segment).
floor <- log2(1e-9)
x <- rnorm(752, 0, 0.39)
for (e in list(c(40, 20, -0.96), c(120, 50, 0.91), c(230, 12, -0.96), c(300, 35, 0.91), c(420, 8, -0.96),
               c(500, 50, 0.91), c(600, 25, -0.96), c(690, 30, 0.91))) {
  i <- e[1]:(e[1] + e[2] - 1)
  x[i] <- x[i] + e[3]
}
pair <- x
pair[c(45, 49)] <- floor
spread <- x
spread[sort(sample(seq_along(x), 36))] <- floor
cases$zeropair <- pair
cases$zerospread <- spread
for (nm in names(cases)) {
  x <- cases[[nm]]
  y <- x[x > -20]
  cna <- CNA(y, rep(1, length(y)), seq_along(y), data.type = "logratio", sampleid = nm)
  sm <- smooth.CNA(cna)
  # Pruning here merges one run of neighbouring segments, where DNAcopy drops
  # the best set of change points, neighbours or not: on the zero-count cases
  # the two differ, so those are compared without it.
  undos <- if (startsWith(nm, "zero")) c("none", "sdundo") else c("none", "prune", "sdundo")
  for (undo in undos) {
    seg <- segment(sm, verbose = 0, undo.splits = undo)
    cat("case", nm, undo, "\n")
    cat("values", sprintf("%.17g", x), "\n")
    cat("ends", cumsum(seg$output$num.mark), "\n")
  }
}
