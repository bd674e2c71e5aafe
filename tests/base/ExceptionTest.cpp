#include <gtest/gtest.h>

#include <cstring>

#include "base/ErrorFormatRegistry.h"
#include "base/Exception.h"

namespace quiravel {

const char* err_msg_with_registry(const ErrorFormatRegistry& reg, const char* fmt, ...);
const char* err_fmt_with_registry(const ErrorFormatRegistry& reg, const char* fmt);

TEST(ErrMsg, PrefixesAndFormats) {
    EXPECT_STREQ(err_msg("%s: Missing reference", "Dedup"), "Error: Dedup: Missing reference");
    EXPECT_STREQ(err_msg("100%% of %d", 5), "Error: 100% of 5");
    EXPECT_STREQ(err_fmt("Invalid read filter string \"%s\"\n"),
                 "Error: Invalid read filter string \"%s\"\n");
}

TEST(ErrMsg, ExceptionsCarryTheMessage) {
    try {
        throw InvalidArgument(err_msg("%s: Missing param %s", "Dedup", "--score_info"));
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Error: Dedup: Missing param --score_info");
    }
    RuntimeError a("x");
    RuntimeError b = a;
    EXPECT_STREQ(b.what(), "x");
}

TEST(ErrMsg, LongMessagesAreCut) {
    std::string big(10000, 'a');
    const char* m = err_msg("%s", big.c_str());
    EXPECT_LT(strlen(m), 4096u);
    EXPECT_EQ(strncmp(m, "Error: aaa", 10), 0);
}

TEST(ErrorFormatRegistry, CatalogueEntriesReplaceFormats) {
    const char* cat[] = {"7) Failed to open file %s: %s\n", "8) dup %d\n", "9) dup %d\n", "noparen", nullptr};
    ErrorFormatRegistry reg(cat, {});
    EXPECT_STREQ(err_msg_with_registry(reg, "Failed to open file %s: %s\n", "a.bam", "No such file"),
                 "7) Failed to open file a.bam: No such file\n");
    EXPECT_STREQ(reg.find("dup %d\n"), "9) dup %d\n"); // the later entry wins
    EXPECT_STREQ(err_fmt_with_registry(reg, "dup %d\n"), "9) dup %d\n");
    EXPECT_EQ(reg.find("noparen"), nullptr);

    const char* fmts[] = {"Failed to open file %s: %s\n", "b other\n", "A other\n", "b other\n"};
    ErrorFormatRegistry reg2(cat, std::vector<const char*>(fmts, fmts + 4));
    EXPECT_EQ(reg2.count("b other\n"), 2);
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    reg2.print(f);
    fclose(f);
    EXPECT_STREQ(buf, "7\tFailed to open file %s: %s\n9\tdup %d\n-1\tA other\n-1\tb other\n");
    free(buf);
}

TEST(ErrorFormatRegistry, CallSitesAreRegistered) {
    // Two call sites of one format: counted twice, listed once.
    for (int i = 0; i < 2; ++i) (void)err_msg("registry probe format %d\n", i);
    (void)err_msg("registry probe format %d\n", 3);
    const auto& reg = ErrorFormatRegistry::instance();
    EXPECT_EQ(reg.count("registry probe format %d\n"), 2);
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    query_error_format(f);
    fclose(f);
    std::string s(buf);
    free(buf);
    size_t p = s.find("-1\tregistry probe format %d\n");
    ASSERT_NE(p, std::string::npos);
    EXPECT_EQ(s.find("registry probe format", p + 5), std::string::npos);
}

} // namespace quiravel
