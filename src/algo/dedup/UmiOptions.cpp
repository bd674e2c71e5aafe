/*
 * Turns the key and value strings of the UMI options into typed settings, throwing on a malformed
 * tag and leaving the range checks of numbers to decimalOptionValue().
 */
#include "algo/dedup/UmiOptions.h"

#include <cctype>
#include <climits>

#include "algo/OptionParser.h"
#include "base/Exception.h"

namespace quiravel {

UmiOptions UmiOptions::parse(const std::string& owner, const std::string& where,
                             const std::map<std::string, std::string>& items) {
    UmiOptions o;
    const std::string who = where.empty() ? owner : owner + ": " + where;
    // An absent key leaves `to` alone, so its -1 survives; the accepted minimums are 0 or 1, so no
    // given value can be mistaken for it.
    auto number = [&](const char* key, long min, long max, int32_t& to) {
        auto it = items.find(key);
        if (it != items.end()) to = decimalOptionValue(who, key, it->second.c_str(), min, max);
    };
    auto tag = [&](const char* key, std::string& to) {
        auto it = items.find(key);
        if (it == items.end()) return;
        // A letter, then a letter or digit: RX and B2 pass, 2B does not. The casts keep negative
        // chars away from isalpha() and isalnum().
        if (it->second.size() != 2 || !isalpha((unsigned char)it->second[0]) ||
            !isalnum((unsigned char)it->second[1]))
            throw InvalidArgument(err_msg("%s: Invalid %s value %s: a tag name is two characters\n",
                                          who.c_str(), key, it->second.c_str()));
        to = it->second;
    };
    tag("umi_tag", o.umiTag);
    tag("umi_group_size_tag", o.groupSizeTag);
    number("umi_ecc_dist", 0, INT_MAX, o.eccDistance);
    number("umi_min_reads", 1, INT_MAX, o.minReads);
    number("umi_min_base_qual", 0, 255, o.minBaseQual);
    number("umi_polish_sc", 0, INT_MAX, o.polishSoftClips);
    number("umi_err_model_mode", 1, 3, o.errModelMode);
    return o;
}

} // namespace quiravel
