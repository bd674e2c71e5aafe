// processCredentials<Credentials>(): the one credential record of a kind
// that serves the whole process, made and loaded from every source on first
// use. Threads that race on the first use may each run the chain, but only
// one record is published and all of them get it; an exception of load()
// passes through and publishes nothing, so a later use tries again. The
// record lives to the end of the process, as handles may sign until then.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "readdata/remote/AWSCredentials.h"

namespace quiravel {

template <class Credentials>
Credentials& processCredentials() {
    static std::atomic<Credentials*> published{nullptr};
    static std::mutex publishMutex;
    Credentials* p = published.load(std::memory_order_acquire);
    if (p) return *p;
    auto fresh = std::make_unique<Credentials>();
    fresh->load(kFromAll);
    std::lock_guard<std::mutex> lock(publishMutex);
    p = published.load(std::memory_order_acquire);
    if (p) return *p;
    p = fresh.release();
    published.store(p, std::memory_order_release);
    return *p;
}

} // namespace quiravel
