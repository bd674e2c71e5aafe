/*
 * Opens one VCF cache per path, in the order given, and turns a RuntimeError from an open into
 * InvalidArgument.
 */
#include "algo/KnownSites.h"

#include "base/Exception.h"

namespace quiravel {

std::vector<std::unique_ptr<VCFCache>> openKnownSites(const std::string& owner,
                                                      const std::vector<std::string>& paths) {
    std::vector<std::unique_ptr<VCFCache>> sites;
    for (const std::string& k : paths) {
        try {
            sites.push_back(std::make_unique<VCFCache>(k.c_str()));
        } catch (const RuntimeError& e) {
            // Trailing newlines are dropped from the reason, which ends the new message.
            std::string why = e.what();
            while (!why.empty() && why.back() == '\n') why.pop_back();
            // The first failure ends the loop; unwinding frees the caches already in `sites`.
            throw InvalidArgument(owner + ": known sites " + k + " cannot be read by region: " + why);
        }
    }
    return sites;
}

} // namespace quiravel
