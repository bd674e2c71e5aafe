# Seeded steps and flat stretches, segmented by DNAcopy as an independent
# check. Prints, per case, "case NAME UNDO", the values, and the segment ends
# (UNDO: none, prune or sdundo at their default strengths).
suppressMessages(library(DNAcopy))
set.seed(11)
cases <- list(
  flat = rnorm(120, 0, 0.2),
  step = c(rnorm(60, 0, 0.2), rnorm(40, 1.0, 0.2), rnorm(50, 0, 0.2)),
  short = c(rnorm(50, 0, 0.15), rnorm(6, -1.2, 0.15), rnorm(50, 0, 0.15)),
  long = c(rnorm(300, 0, 0.25), rnorm(150, 0.8, 0.25), rnorm(250, -0.9, 0.25)),
  weak = c(rnorm(80, 0, 0.3), rnorm(30, 0.35, 0.3), rnorm(60, 0, 0.3), rnorm(12, 1.5, 0.3), rnorm(70, 0, 0.3))
)
for (nm in names(cases)) {
  x <- cases[[nm]]
  cna <- CNA(x, rep(1, length(x)), seq_along(x), data.type = "logratio", sampleid = nm)
  sm <- smooth.CNA(cna)
  for (undo in c("none", "prune", "sdundo")) {
    seg <- segment(sm, verbose = 0, undo.splits = undo)
    cat("case", nm, undo, "\n")
    cat("values", sprintf("%.17g", x), "\n")
    cat("ends", cumsum(seg$output$num.mark), "\n")
  }
}
