// The record parser lives below the algorithm families, so that the genotype
// models and the callers that run them can both use it without a cycle.
#pragma once

#include "algo/VariantGetter.h"
