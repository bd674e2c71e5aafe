// cramwrite: writes a BAM (or CRAM) file as CRAM through CramWriter in final
// mode, for inputs the driver does not take (unsorted, no index). A test
// helper: failures end with the message and exit status 1.
//
//   cramwrite [-T ref.fa] [-O key=value,...] [-@ N] [--no-index] in.bam out.cram
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/Exception.h"
#include "base/ParseUtils.h"
#include "base/thread_coop.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/cram/CramWriter.h"
#include "readdata/genome/FAHandle.h"

using namespace quiravel;

int main(int argc, char** argv) {
    std::string refPath, opts;
    bool index = true;
    int threads = 0;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1]; ++i) {
        if (!strcmp(argv[i], "-T") && i + 1 < argc)
            refPath = argv[++i];
        else if (!strcmp(argv[i], "-O") && i + 1 < argc)
            opts = argv[++i];
        else if (!strcmp(argv[i], "-@") && i + 1 < argc)
            threads = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--no-index"))
            index = false;
        else
            break;
    }
    if (argc - i != 2) {
        fprintf(stderr,
                "usage: cramwrite [-T ref.fa] [-O key=value,...] [-@ N] [--no-index] in.bam out.cram\n");
        return 1;
    }
    try {
        std::unique_ptr<FAHandle> ref(refPath.empty() ? nullptr : new FAHandle(refPath.c_str()));
        std::unique_ptr<BAMHandle> in(BAMHandle::open(argv[i], ref.get(), false));
        ReadWriterOptions o;
        if (!opts.empty()) parseKeyValueMap(opts.c_str(), ",", "=", o);
        thread_coop pool;
        for (int t = 0; t < threads; ++t) pool.start(nullptr);
        struct Shutdown {
            thread_coop& p;
            ~Shutdown() { p.shutdown(); }
        } shutdown{pool};
        CramWriter w(argv[i + 1], ref.get(), o);
        w.open(nullptr, in->getHeader(), 1, index ? 1 : 0);
        if (threads > 0) w.setThreadPool(&pool);
        bam1_t* b = nullptr;
        int r;
        while ((r = in->bam_read1(b)) > 0)
            if (w.write(b) < 0) throw RuntimeError(err_msg("cramwrite: %s\n", w.getErrorMessage().c_str()));
        if (r < 0) throw RuntimeError(err_msg("cramwrite: failed to read %s\n", argv[i]));
        bam_record_free(b);
        if (w.doneBam() < 0) throw RuntimeError(err_msg("cramwrite: %s\n", w.getErrorMessage().c_str()));
        w.setThreadPool(nullptr);
    } catch (const std::exception& e) {
        fprintf(stderr, "%s", e.what());
        if (!*e.what() || e.what()[strlen(e.what()) - 1] != '\n') fputc('\n', stderr);
        return 1;
    }
    return 0;
}
