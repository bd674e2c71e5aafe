# Seeded steps and flat stretches, segmented by DNAcopy as an independent
# check. Prints, per case, "case NAME", the values, and the segment ends.
suppressMessages(library(DNAcopy))
set.seed(11)
cases <- list(
  flat = rnorm(120, 0, 0.2),
  step = c(rnorm(60, 0, 0.2), rnorm(40, 1.0, 0.2), rnorm(50, 0, 0.2)),
  short = c(rnorm(50, 0, 0.15), rnorm(6, -1.2, 0.15), rnorm(50, 0, 0.15)),
  long = c(rnorm(300, 0, 0.25), rnorm(150, 0.8, 0.25), rnorm(250, -0.9, 0.25))
)
for (nm in names(cases)) {
  x <- cases[[nm]]
  cna <- CNA(x, rep(1, length(x)), seq_along(x), data.type = "logratio", sampleid = nm)
  sm <- smooth.CNA(cna)
  seg <- segment(sm, verbose = 0)
  cat("case", nm, "\n")
  cat("values", sprintf("%.17g", x), "\n")
  cat("ends", cumsum(seg$output$num.mark), "\n")
}
