// The VCF writing layer in one include: output records and alleles, gVCF
// reference blocks, the VCF, gVCF and split-by-sample writers with their
// shard and part merges, and the indexing copy of a sorted VCF.
#pragma once

#include "readdata/vcf/GQBlock.h"
#include "readdata/vcf/GVCFWriter.h"
#include "readdata/vcf/VCFSplitWriter.h"
#include "readdata/vcf/VCFWriter.h"
#include "readdata/vcf/VariantContext.h"
#include "readdata/vcf/indexVcfFile.h"
