#include "algo/sv/SvReadClips.h"

#include <algorithm>

#include "base/Exception.h"
#include "readdata/reads/Read.h"

namespace quiravel {

namespace {

bool isReverse(const Read& r) {
    return (r.flag & 0x10) != 0;
}

int fullLength(const Read& r) {
    int hcH = 0, hcT = 0;
    r.getHardClips(hcH, hcT);
    return r.len + hcH + hcT;
}

} // namespace

std::string SvReadClips::reverseComplement(const std::string& bases) {
    std::string out(bases.rbegin(), bases.rend());
    for (char& c : out) {
        switch (c) {
            case 'A':
            case 'a': c = 'T'; break;
            case 'C':
            case 'c': c = 'G'; break;
            case 'G':
            case 'g': c = 'C'; break;
            case 'T':
            case 't': c = 'A'; break;
            default: c = 'N';
        }
    }
    return out;
}

const char* AlignedClip::getSequence(int& length) {
    length = 0;
    if (!rc.read || rc.eoff < rc.soff) return nullptr;
    const char* bases = rc.read->getBases();
    if (!bases) return nullptr;
    length = rc.eoff - rc.soff;
    if (!reversed) return bases + rc.soff;
    if (rcSeq.empty())
        rcSeq = SvReadClips::reverseComplement(std::string(bases + rc.soff, static_cast<size_t>(length)));
    return rcSeq.data();
}

void ReadSvClip::print(FILE* out) const {
    for (int s = 0; s < 2; ++s) {
        const ClipBnd& b = bnds[s];
        if (s) fputs("<===>", out);
        fprintf(out, "R%d%s%s%d/%d(P%u/O%d/A%d)", b.idx, b.read ? b.read->name : "NULL",
                b.read ? (isReverse(*b.read) ? "-" : "+") : "", b.read ? b.read->len : 0,
                b.read ? fullLength(*b.read) : 0, b.loc, b.qoff, b.aoff);
    }
    if (bnds[0].read && bnds[1].read)
        fprintf(out, " dist=%d",
                isReverse(*bnds[0].read) ? bnds[0].aoff - bnds[1].aoff : bnds[1].aoff - bnds[0].aoff);
}

int SvReadClips::storedOffset(const Read& m, int aoff) {
    int hcH = 0, hcT = 0;
    m.getHardClips(hcH, hcT);
    const int q = isReverse(m) ? (m.len + hcH + hcT - 1) - aoff : aoff;
    return q - hcH;
}

void SvReadClips::combine(ReadSvClip& e, const ReadSvClip& x) {
    const bool eBoth = e.bnds[0].read && e.bnds[1].read;
    const bool xHead = x.bnds[0].read != nullptr, xTail = x.bnds[1].read != nullptr;
    if (eBoth) {
        if (xHead && xTail && x.bnds[1].aoff < e.bnds[1].aoff) e = x;
    } else if (xHead && xTail) {
        e = x;
    } else if (xTail) {
        if (!e.bnds[1].read || x.bnds[1].aoff < e.bnds[1].aoff) e.bnds[1] = x.bnds[1];
    } else if (xHead) {
        if (!e.bnds[0].read || x.bnds[0].aoff < e.bnds[0].aoff) e.bnds[0] = x.bnds[0];
    }
}

void SvReadClips::collect(const std::vector<Read*>& reads, uint32_t start, uint32_t end, bool checkSupport,
                          const std::map<std::string, int>& supportNames, uint32_t headLimit,
                          uint32_t tailLimit, const SvReadClipSettings& settings,
                          const MainReadFetch& fetchMain, std::map<std::string, ReadSvClip>& readClips,
                          std::vector<AlignedClip>& clips) {
    const uint32_t m = static_cast<uint32_t>(settings.min_sv_size);
    std::map<int, ReadSvClip> records;
    for (size_t i = 0; i < reads.size(); ++i) {
        Read* r = reads[i];
        int hcH = 0, hcT = 0, scH = 0, scT = 0;
        r->getHardClips(hcH, hcT);
        r->getSoftClips(scH, scT);
        const int full = r->len + hcH + hcT;
        const bool nonSupporting = checkSupport && supportNames.count(r->name) == 0;
        ReadClip wc;
        if (!r->getWindowClip(start, end, wc)) {
            if (settings.debug > 1)
                fprintf(stderr, "R%d %s %u-%u failed to clip\n", static_cast<int>(i), r->name, r->pos,
                        r->end);
            continue;
        }
        auto toAoff = [&](int qoff) { return isReverse(*r) ? full - 1 - (qoff + hcH) : qoff + hcH; };
        ReadSvClip rec;
        if (wc.sloc < start + m) {
            if (nonSupporting && r->pos > headLimit) {
                if (settings.debug > 1)
                    fprintf(stderr, "Skip unstable head for non-supporting read %s\n", r->name);
            } else {
                const int qoff = std::max(wc.soff, scH);
                rec.bnds[0] = {static_cast<int>(i), r, wc.sloc, toAoff(qoff), qoff};
            }
        }
        if (wc.eloc > end - m) {
            if (nonSupporting && r->end < tailLimit) {
                if (settings.debug > 1)
                    fprintf(stderr, "Skip unstable tail for non-supporting read %s\n", r->name);
            } else {
                const int qoff = std::min(wc.eoff, r->len - scT);
                rec.bnds[1] = {static_cast<int>(i), r, wc.eloc, toAoff(qoff), qoff};
            }
        }
        records[static_cast<int>(i)] = rec;
    }
    for (const auto& kv : records) {
        const std::string name = reads[static_cast<size_t>(kv.first)]->name;
        auto it = readClips.find(name);
        if (it == readClips.end())
            readClips.emplace(name, kv.second);
        else
            combine(it->second, kv.second);
    }
    for (auto& kv : readClips) {
        ReadSvClip& e = kv.second;
        ClipBnd &head = e.bnds[0], &tail = e.bnds[1];
        if (!head.read || !tail.read || head.read == tail.read) continue;
        if (isReverse(*head.read) != isReverse(*tail.read)) {
            head = ClipBnd();
            tail = ClipBnd();
            continue;
        }
        const int q = storedOffset(*head.read, tail.aoff);
        if (q >= 0 && q <= head.read->len) {
            tail.idx = head.idx;
            tail.read = head.read;
            tail.qoff = q;
            continue;
        }
        const int p = storedOffset(*tail.read, head.aoff);
        if (p >= 0 && p <= tail.read->len) {
            head.qoff = p;
            head.idx = tail.idx;
            head.read = tail.read;
            continue;
        }
        Read* main = fetchMain ? fetchMain(head.read) : nullptr;
        const int mq = main ? storedOffset(*main, tail.aoff) : -1;
        const int mp = main ? storedOffset(*main, head.aoff) : -1;
        // The primary record must hold both crossings, else no clip can be cut.
        if (!main || mq < 0 || mq > main->len || mp < 0 || mp > main->len) {
            head = ClipBnd();
            tail = ClipBnd();
            continue;
        }
        head.idx = -head.idx;
        tail.idx = -tail.idx;
        head.read = tail.read = main;
        head.qoff = mp;
        tail.qoff = mq;
    }
    for (auto& kv : readClips) {
        const ReadSvClip& e = kv.second;
        if (!e.bnds[0].read || !e.bnds[1].read) continue;
        if (e.bnds[0].read != e.bnds[1].read)
            throw RuntimeError(
                err_msg("LongReadSV: internal error: crossings of read %s on two records", kv.first.c_str()));
        const Read& r = *e.bnds[0].read;
        const bool reversed = isReverse(r) != (e.bnds[1].aoff < e.bnds[0].aoff);
        int soff = e.bnds[0].qoff, eoff = e.bnds[1].qoff;
        if (reversed) {
            soff = e.bnds[1].qoff + 1;
            eoff = e.bnds[0].qoff + 1;
        }
        if (eoff < soff) {
            if (settings.debug > 1) {
                fputs("Ori check failed for : ", stderr);
                e.print(stderr);
                fputc('\n', stderr);
            }
            continue;
        }
        if (eoff - soff > settings.max_clip_len) continue;
        AlignedClip c;
        c.rc.read = e.bnds[0].read;
        c.rc.soff = soff;
        c.rc.eoff = eoff;
        c.rc.sloc = e.bnds[0].loc;
        c.rc.eloc = e.bnds[1].loc;
        c.reversed = reversed;
        c.twoSided = true;
        clips.push_back(std::move(c));
    }
}

} // namespace quiravel
