// The summary of a list of posterior samples: the mode of a Gaussian kernel
// density estimate, the narrowest interval holding 1 - alpha of the samples,
// and the nine deciles.
#pragma once

#include <vector>

namespace quiravel {

struct PosteriorSummary {
    double centre = 0;
    double lower = 0;
    double upper = 0;
    double deciles[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
};

// Throws InvalidArgument for no samples or alpha outside (0, 1).
PosteriorSummary getPosteriorSummary(const std::vector<double>& samples, double alpha);

// Two summaries read as Gaussians and multiplied; only the centre and the
// bounds are set. A summary with a NaN centre gives way to the other.
PosteriorSummary combinePosteriorSummaries(const PosteriorSummary& a, const PosteriorSummary& b);

} // namespace quiravel
