// Fuzz target of the model payloads past the bundle container: the first
// byte picks the reader, the rest is the payload, sealed into a bundle
// where the reader takes a file. 0: a germline genotype model (JSON
// parameters, feature lists, both booster texts); 1: a somatic forest model
// description (JSON, forest texts, feature expressions compiled against a
// tumor/normal header); 2: a long-read SV candidate model (JSON, features,
// booster text, options). A payload that is no model must end in an error.
#include "FuzzTarget.h"
#include "FuzzUtil.h"
#include "algo/ModelFile.h"
#include "algo/sv/CandidateModel.h"
#include "algo/tnmodel/TNModel.h"
#include "algo/vmodel/DNAModelApply.h"
#include "base/Exception.h"
#include "readdata/io/IOHandle.h"
#include "readdata/vcf/VCFHeader.h"

#include <exception>
#include <memory>
#include <string>

using namespace quiravel;

namespace {

const char kTumorNormalHeader[] =
    "##fileformat=VCFv4.2\n"
    "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
    "##INFO=<ID=TLOD,Number=A,Type=Float,Description=\"Tumor LOD\">\n"
    "##INFO=<ID=NLOD,Number=A,Type=Float,Description=\"Normal LOD\">\n"
    "##INFO=<ID=POPAF,Number=A,Type=Float,Description=\"Population allele frequency\">\n"
    "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Allele depths\">\n"
    "##FORMAT=<ID=AF,Number=A,Type=Float,Description=\"Allele fraction\">\n"
    "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTUMOR\tNORMAL\n";

} // namespace

QUIRAVEL_FUZZ_TARGET(model_payload) {
    if (size == 0) return;
    const std::string payload(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string path = fuzz::scratchFile("model.bundle", "", 0);
    try {
        switch (data[0] % 3) {
            case 0: {
                if (!writeModelFile(path, "##fuzz\n", payload)) return;
                DNAModelApply::Model model;
                VCFHeader header;
                DNAModelApply::loadModel(model, path, header, "DNAModelApply");
                break;
            }
            case 1: {
                ModelInputs inputs;
                inputs.inputHeaders.push_back(std::make_unique<VCFHeader>());
                MemoryIOHandle in(kTumorNormalHeader, sizeof kTumorNormalHeader - 1, 0);
                inputs.inputHeaders.back()->read(&in);
                TNModel model(inputs);
                model.fromJson(payload, "tn.model");
                break;
            }
            default: {
                if (!writeModelFile(path, "##fuzz\n", payload)) return;
                CandidateModel model;
                model.loadModel(path);
            }
        }
    } catch (const std::exception&) {
        // Our readers throw their own errors; the JSON library's type and
        // range errors, where a reader lets them through, are errors too.
    }
}
