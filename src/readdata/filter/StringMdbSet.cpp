#include "readdata/filter/StringMdbSet.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/Exception.h"

namespace quiravel {

namespace {

[[noreturn]] void mdbFailed(const char* file, int line, const char* call, int rc, const std::string* path) {
    if (path)
        fprintf(stderr, "%s:%d: %s: %s: %s\n", file, line, call, mdb_strerror(rc), path->c_str());
    else
        fprintf(stderr, "%s:%d: %s: %s\n", file, line, call, mdb_strerror(rc));
    throw RuntimeError("mdb failed");
}

// Runs one LMDB call; a failure prints the call's text and throws. The text
// is given apart from the call so that formatting the source cannot change
// the diagnostic.
#define MDB_CHECK(call, text)                                                                                \
    do {                                                                                                     \
        const int rc_ = (call);                                                                              \
        if (rc_ != 0) mdbFailed(__FILE__, __LINE__, text, rc_, nullptr);                                     \
    } while (0)

// The same, naming the data file (for the calls that open it).
#define MDB_CHECK_FILE(call, text)                                                                           \
    do {                                                                                                     \
        const int rc_ = (call);                                                                              \
        if (rc_ != 0) mdbFailed(__FILE__, __LINE__, text, rc_, &filename);                                   \
    } while (0)

// Aborts a transaction that is still open when the scope ends.
struct TxnGuard {
    MDB_txn* txn = nullptr;
    ~TxnGuard() {
        if (txn) mdb_txn_abort(txn);
    }
    // Commits; the transaction is gone whatever the result.
    int commit() {
        MDB_txn* t = txn;
        txn = nullptr;
        return mdb_txn_commit(t);
    }
};

} // namespace

StringMdbSet::StringMdbSet(const std::string& path, const std::string& mode, uint64_t mapSize)
    : filename(path), rw_mode(mode), mapsize(mapSize) {
    if (rw_mode == "w") {
        // A new output: names of an earlier run must not survive into it.
        const int fd = ::open(filename.c_str(), O_WRONLY | O_TRUNC);
        if (fd >= 0) ::close(fd);
    }
    try {
        open();
    } catch (...) {
        close();
        throw;
    }
}

StringMdbSet::~StringMdbSet() {
    close();
}

void StringMdbSet::open() {
    MDB_CHECK(mdb_env_create(&env), "mdb_env_create(&env)");
    MDB_CHECK(mdb_env_set_maxreaders(env, 256 + 1), "mdb_env_set_maxreaders(env, 256+1)");
    if (rw_mode == "w") {
        MDB_CHECK(mdb_env_set_mapsize(env, mapsize), "mdb_env_set_mapsize(env, mapsize)");
    }
    MDB_CHECK(mdb_env_set_maxdbs(env, 4), "mdb_env_set_maxdbs(env, 4)");
    const unsigned flag = rw_mode == "r" ? MDB_RDONLY : rw_mode == "w" ? MDB_WRITEMAP : 0;
    MDB_CHECK_FILE(mdb_env_open(env, filename.c_str(), MDB_NOSYNC | flag | MDB_NOSUBDIR | MDB_NOLOCK, 0664),
                   "mdb_env_open(env, filename.c_str(), MDB_NOSYNC|flag|MDB_NOSUBDIR|MDB_NOLOCK, 0664)");
    TxnGuard g;
    MDB_txn*& txn = g.txn;
    MDB_CHECK_FILE(mdb_txn_begin(env, NULL, (rw_mode == "r") ? MDB_RDONLY : 0, &txn),
                   "mdb_txn_begin(env, NULL, (rw_mode == \"r\") ? MDB_RDONLY : 0, &txn)");
    MDB_CHECK_FILE(mdb_dbi_open(txn, NULL, (rw_mode == "r") ? 0 : MDB_CREATE, &dbi),
                   "mdb_dbi_open(txn, NULL, (rw_mode == \"r\") ? 0 : MDB_CREATE, &dbi)");
    MDB_CHECK_FILE(g.commit(), "mdb_txn_commit(txn)");
}

void StringMdbSet::close() {
    if (!env) return;
    mdb_dbi_close(env, dbi);
    mdb_env_close(env);
    env = nullptr;
}

bool StringMdbSet::contains(const char* name) const {
    TxnGuard g;
    MDB_txn*& txn = g.txn;
    MDB_CHECK(mdb_txn_begin(env, NULL, MDB_RDONLY, &txn), "mdb_txn_begin(env, NULL, MDB_RDONLY, &txn)");
    MDB_val key{strlen(name), const_cast<char*>(name)};
    MDB_val val{0, nullptr};
    const int rc = mdb_get(txn, dbi, &key, &val);
    if (rc == MDB_BAD_VALSIZE) return false; // a name no file can hold
    if (rc != 0 && rc != MDB_NOTFOUND)
        mdbFailed(__FILE__, __LINE__, "mdb_get(txn, dbi, &key, &val)", rc, nullptr);
    MDB_CHECK(g.commit(), "mdb_txn_commit(txn)");
    return rc == 0;
}

uint64_t StringMdbSet::size() const {
    TxnGuard g;
    MDB_txn*& txn = g.txn;
    MDB_CHECK(mdb_txn_begin(env, NULL, MDB_RDONLY, &txn), "mdb_txn_begin(env, NULL, MDB_RDONLY, &txn)");
    MDB_stat mst;
    MDB_CHECK(mdb_stat(txn, dbi, &mst), "mdb_stat(txn, dbi, &mst)");
    MDB_CHECK(g.commit(), "mdb_txn_commit(txn)");
    return mst.ms_entries;
}

bool StringMdbSet::insert(const char* name) {
    for (;;) {
        int rc;
        {
            TxnGuard g;
            MDB_txn*& txn = g.txn;
            MDB_CHECK(mdb_txn_begin(env, NULL, 0, &txn), "mdb_txn_begin(env, NULL, 0, &txn)");
            MDB_val key{strlen(name), const_cast<char*>(name)};
            MDB_val val{0, nullptr};
            rc = mdb_put(txn, dbi, &key, &val, MDB_NODUPDATA);
            // The empty name and names beyond the key limit cannot be stored:
            // they are skipped, as no read can carry them usefully.
            if (rc == MDB_BAD_VALSIZE || rc == MDB_KEYEXIST) return true;
            if (rc != 0 && rc != MDB_MAP_FULL)
                mdbFailed(__FILE__, __LINE__, "mdb_put(txn, dbi, &key, &val, MDB_NODUPDATA)", rc, nullptr);
            if (rc == 0) {
                rc = g.commit();
                if (rc != 0 && rc != MDB_MAP_FULL)
                    mdbFailed(__FILE__, __LINE__, "mdb_txn_commit(txn)", rc, nullptr);
            }
        }
        if (rc == 0) return true;
        // The map is full: double it and try again; committed names stay.
        MDB_envinfo info;
        MDB_CHECK(mdb_env_info(env, &info), "mdb_env_info(env, &info)");
        mapsize = 2 * static_cast<uint64_t>(info.me_mapsize);
        close();
        open();
    }
}

} // namespace quiravel
