// The slice decoder's 256-record batches against record-by-record reading:
// every slice of samtools' files decodes to the same records both ways, and
// a series whose block another series also reads is never batched (its
// values would otherwise be taken out of order).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/cram/cram_codecs.h"
#include "readdata/cram/cram_decode.h"
#include "readdata/cram/cram_io.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/io/IOHandle.h"

namespace quiravel {
namespace {

using testutil::run;

using testutil::kHtslibTestData;

// Every slice of a file, ready to decode.
struct SliceData {
    std::shared_ptr<cram_compression_header> comp;
    cram_slice_header sh;
    std::vector<cram_block> blocks;
};

std::vector<SliceData> readSlices(const std::string& path, CramDecodeContext& ctx) {
    std::vector<SliceData> out;
    std::unique_ptr<IOHandle> io = IOHandle::open(path.c_str(), "r");
    int major = 0, minor = 0;
    std::string err, text;
    EXPECT_TRUE(cram_read_file_def(io.get(), &major, &minor, err)) << err;
    const int v = cramVersion(major, minor);
    ctx.version = v;
    EXPECT_TRUE(cram_read_sam_header(io.get(), v, true, text, err)) << err;
    bool lastUnknown = false;
    cram_parse_header_text(text, ctx.contigNames, ctx.contigLengths, ctx.readGroups, lastUnknown);
    cram_container c;
    while (cram_read_container(io.get(), v, true, c, err) == 1) {
        std::vector<uint8_t> body(static_cast<size_t>(c.length));
        EXPECT_EQ(static_cast<ssize_t>(body.size()), io->read(body.data(), body.size()));
        if (c.landmark.empty()) continue;
        CramCursor in(body.data(), body.size());
        cram_block b;
        EXPECT_TRUE(cram_read_block(in, v, true, b, err) && cram_uncompress_block(b, err)) << err;
        auto comp = std::make_shared<cram_compression_header>();
        EXPECT_TRUE(cram_decode_compression_header(b, v, *comp, err)) << err;
        for (int32_t off : c.landmark) {
            CramCursor s(body.data() + off, body.size() - static_cast<size_t>(off));
            SliceData d;
            d.comp = comp;
            cram_block hb;
            EXPECT_TRUE(cram_read_block(s, v, true, hb, err) && cram_uncompress_block(hb, err)) << err;
            EXPECT_TRUE(cram_decode_slice_header(hb, v, d.sh, err)) << err;
            d.blocks.resize(static_cast<size_t>(d.sh.num_blocks));
            for (cram_block& x : d.blocks)
                EXPECT_TRUE(cram_read_block(s, v, true, x, err) && cram_uncompress_block(x, err)) << err;
            out.push_back(std::move(d));
        }
    }
    return out;
}

// The outcome of decoding one slice: the error text, or the records' bytes.
std::string decodeOnce(const CramDecodeContext& ctx, SliceData& d) {
    CramSliceDecoder dec;
    std::string err;
    if (!dec.decode(ctx, *d.comp, d.sh, d.blocks, err)) return "failed: " + err;
    std::string s;
    for (size_t i = 0; i < dec.size(); ++i) {
        const bam1_t* b = dec.record(i);
        s.append(reinterpret_cast<const char*>(&b->core), sizeof b->core);
        s.append(reinterpret_cast<const char*>(b->data), static_cast<size_t>(b->data_len));
    }
    return s;
}

TEST(CramSliceDecoder, BatchesDecodeAsRecordByRecordReading) {
    QUIRAVEL_SKIP_WITHOUT("samtools", kHtslibTestData + "ce.fa"); // the data of htslib-test
    const std::string dir = testutil::makeTempDir("cramslice");
    const std::string fa = kHtslibTestData + "ce.fa";
    FAHandle ref(fa.c_str());
    // Slices of 1000 records (three full batches and a part), of 300 and of
    // exactly 256, in both versions the files are written in.
    const char* opts[] = {
        "version=3.0", "version=2.1", "version=3.0 --output-fmt-option seqs_per_slice=300",
        "version=3.0 --output-fmt-option seqs_per_slice=256 --output-fmt-option use_rans=0"};
    int n = 0;
    for (const char* o : opts) {
        const std::string cram = dir + "/" + std::to_string(n++) + ".cram";
        ASSERT_EQ(0,
                  run("REF_PATH=" + dir + " REF_CACHE=" + dir + " samtools view --no-PG -C -T " + fa +
                      " --output-fmt-option " + o + " -o " + cram + " '" + kHtslibTestData + "ce#1000.sam'"));
        CramDecodeContext ctx;
        ctx.fetchRef = [&ref, &ctx](int tid, int64_t s, int64_t e, std::string& out, std::string& err) {
            const std::string& name = ctx.contigNames[static_cast<size_t>(tid)];
            out.resize(static_cast<size_t>(e - s));
            const int got = ref.fetch(name.c_str(), static_cast<Locus>(s), static_cast<Locus>(e), &out[0]);
            if (got < 0) err = "no reference";
            out.resize(static_cast<size_t>(std::max(got, 0)));
            return got >= 0;
        };
        std::vector<SliceData> slices = readSlices(cram, ctx);
        ASSERT_FALSE(slices.empty()) << o;
        size_t records = 0;
        for (SliceData& d : slices) {
            CramDecodeContext perRecord = ctx;
            perRecord.batchSeries = false;
            const std::string batched = decodeOnce(ctx, d);
            EXPECT_EQ(decodeOnce(perRecord, d), batched) << o;
            records += static_cast<size_t>(d.sh.num_records);

            // Two batchable series read from one block: neither may then be
            // batched, so both ways must agree on whatever comes out.
            std::vector<int> ext;
            for (int ds : {DS_BF, DS_CF, DS_RL, DS_AP, DS_RG})
                if (d.comp->codecs[ds] && d.comp->codecs[ds]->id == CRAM_CODEC_EXTERNAL) ext.push_back(ds);
            ASSERT_GE(ext.size(), 2u) << o;
            std::unique_ptr<cram_codec>& moved = d.comp->codecs[ext[1]];
            const int target = d.comp->codecs[ext[0]]->externalId();
            ASSERT_LT(target, 128);
            const uint8_t param = static_cast<uint8_t>(target);
            std::string err;
            std::unique_ptr<cram_codec> own = std::move(moved);
            moved = cram_decoder_init(CRAM_CODEC_EXTERNAL, &param, 1, ctx.version, err);
            ASSERT_TRUE(moved) << err;
            const std::string mixed = decodeOnce(ctx, d);
            EXPECT_EQ(decodeOnce(perRecord, d), mixed) << o;
            EXPECT_NE(batched, mixed) << o;
            moved = std::move(own);
        }
        EXPECT_EQ(1000u, records) << o;
    }
}

// Bases are packed as the record layer packs them, whatever the letters: the
// usual A, C, G, T and N, other codes, lower case and bytes no base has, in
// stretches of every length around the sixteen letters packed at once.
TEST(CramPackBases, EqualsTheRecordLayer) {
    std::mt19937 rng(9);
    const std::string usual = "ACGTN", odd = "=MRSVWYHKDBacgtnx*.";
    for (int n = 0; n <= 80; ++n)
        for (int kind = 0; kind < 4; ++kind) {
            std::string s(static_cast<size_t>(n), 'A');
            for (char& c : s) c = usual[rng() % usual.size()];
            if (kind == 1 && n) s[rng() % s.size()] = odd[rng() % odd.size()];
            if (kind == 2)
                for (char& c : s) c = static_cast<char>(rng() % 256);
            if (kind == 3 && n) s.back() = 'Z';
            std::vector<uint8_t> want(static_cast<size_t>(n + 1) / 2 + 1, 0xee), got = want;
            bam_pack_bases(n, want.data(), s.data(), false);
            cram_pack_bases(s.data(), n, got.data());
            EXPECT_EQ(want, got) << n << " " << kind;
        }
}

// MD and NM are found among stored tags as the record layer finds them: by a
// walk over whole entries that stops at one running past the end.
TEST(CramTagWalk, FindsMdAndNmAsTheRecordLayer) {
    auto bytes = [](std::initializer_list<int> v) {
        std::vector<uint8_t> out;
        for (int x : v) out.push_back(static_cast<uint8_t>(x));
        return out;
    };
    const std::vector<std::vector<uint8_t>> cases = {
        {},
        bytes({'M', 'D', 'Z', '1', '0', 0}),
        bytes({'X', 'A', 'Z', 'M', 'D', 0, 'N', 'M', 'i', 1, 0, 0, 0}),
        bytes({'A', 'S', 'C', 7, 'X', 'S', 's', 1, 0, 'M', 'D', 'Z', '5', 0}),
        bytes({'X', 'F', 'f', 0, 0, 0, 0, 'N', 'M', 'I', 2, 0, 0, 0}),
        bytes({'X', 'a', 'a', 'Q', 'N', 'M', 'c', 1}),                        // lower-case type
        bytes({'X', 'B', 'B', 'C', 2, 0, 0, 0, 9, 9, 'M', 'D', 'Z', '3', 0}), // array
        bytes({'X', 'Z', 'Z', 'a', 'b', 'M', 'D', 'Z', '3'}),                 // text without its end
        bytes({'N', 'M', 'i', 1, 0}),                                         // cut integer
        bytes({'X', 'C', 'C', 'N', 'M', 'C', 1}),                             // "NM" inside a value
        bytes({'X', 'Q', '?', 'M', 'D', 'Z', '1', 0}),                        // unknown type
        bytes({'M', 'D'}),
    };
    for (size_t k = 0; k < cases.size(); ++k) {
        std::vector<uint8_t> aux = cases[k];
        bam1_t probe{};
        probe.data = aux.data();
        probe.data_len = static_cast<int32_t>(aux.size());
        probe.aux_len = probe.data_len;
        bool md = false, nm = false;
        findMdNm(aux.data(), aux.data() + aux.size(), md, nm);
        EXPECT_EQ(bam_tag_find(&probe, "MD") != nullptr, md) << k;
        EXPECT_EQ(bam_tag_find(&probe, "NM") != nullptr, nm) << k;
    }
}

} // namespace
} // namespace quiravel
