// The SQLite fault controls: an interposed sqlite3_step and a VFS wrapping
// the default one (see platform/testing_sqlite.h).

#include "platform/testing_sqlite.h"

#include "internal/core.h"
#include "persistence/internal.h"

#include <sqlite3.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The counters run upwards and the two `Nth` fields are positions in those counts, not distances
// from now. A new Faults is the idle state: nothing counted, nothing armed.
struct Faults {
    int steps = 0;
    int stepNth = 0;  // 0: no step fault armed
    int stepCode = SQLITE_IOERR;
    bool stepPersistent = false;
    int writes = 0;
    int writeNth = 0;  // 0: no write fault armed
    bool writePersistent = false;
    int answered = 0;
};

Faults& faults() {
    // Built at the first use, because a statement may be stepped while other static objects are
    // still being constructed.
    static Faults f;
    return f;
}

// Disarms both faults and zeroes all counters in one assignment. A registered test VFS stays
// registered.
void clear() { faults() = Faults(); }

// Ties the clearing to the platform's reset, so a fault armed in one test does not reach the next.
platform_internal::ResetHook resetHook(clear);

// True when the count `n` (just taken) hits an armed fault at `nth`.
bool hits(int n, int& nth, bool persistent) {
    // With `nth` 3, counts 1 and 2 pass and 3 is hit. A one-time fault is then disarmed through
    // the reference, so 4 passes; a persistent one stays armed and hits 4, 5 and so on, which is
    // why the test is "less than" and not "unequal".
    if (nth <= 0 || n < nth) return false;
    if (!persistent) nth = 0;
    ++faults().answered;
    return true;
}

// ---- the VFS ----

// A file of the test VFS: SQLite's own file follows in the same allocation.
struct File {
    // Must stay the first member: SQLite hands around the address of `base`, and the casts to File
    // rely on both addresses being equal.
    sqlite3_file base;
    // Points just behind this struct into the same block, so it is not freed on its own.
    sqlite3_file* real;
};

// SQLite's own default VFS, to which the calls are forwarded. Non-null also means that the test
// VFS has been set up.
sqlite3_vfs* realVfs = nullptr;
// SQLite keeps the pointer it is given instead of a copy, so this and the method table need static
// storage.
sqlite3_vfs testVfs;
sqlite3_io_methods ioMethods;

// Valid only for files that vOpen has set up.
sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

int xClose(sqlite3_file* f) {
    // The inner file has no methods when its open failed, and then there is nothing to close.
    int rc = real(f)->pMethods ? real(f)->pMethods->xClose(real(f)) : SQLITE_OK;
    f->pMethods = nullptr;
    return rc;
}
int xRead(sqlite3_file* f, void* p, int n, sqlite3_int64 off) { return real(f)->pMethods->xRead(real(f), p, n, off); }
// The write is counted before the check, so a refused one counts too and leaves the file
// unchanged. Truncations, syncs and changes made through shared memory are not counted.
int xWrite(sqlite3_file* f, const void* p, int n, sqlite3_int64 off) {
    Faults& s = faults();
    if (hits(++s.writes, s.writeNth, s.writePersistent)) return SQLITE_FULL;
    return real(f)->pMethods->xWrite(real(f), p, n, off);
}
int xTruncate(sqlite3_file* f, sqlite3_int64 size) { return real(f)->pMethods->xTruncate(real(f), size); }
int xSync(sqlite3_file* f, int flags) { return real(f)->pMethods->xSync(real(f), flags); }
int xFileSize(sqlite3_file* f, sqlite3_int64* size) { return real(f)->pMethods->xFileSize(real(f), size); }
int xLock(sqlite3_file* f, int l) { return real(f)->pMethods->xLock(real(f), l); }
int xUnlock(sqlite3_file* f, int l) { return real(f)->pMethods->xUnlock(real(f), l); }
int xCheckReservedLock(sqlite3_file* f, int* out) { return real(f)->pMethods->xCheckReservedLock(real(f), out); }
int xFileControl(sqlite3_file* f, int op, void* arg) { return real(f)->pMethods->xFileControl(real(f), op, arg); }
int xSectorSize(sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); }
int xDeviceCharacteristics(sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); }
// WAL mode needs the shared memory methods; forwarding them lets databases behind the test VFS use
// it.
int xShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** p) {
    return real(f)->pMethods->xShmMap(real(f), region, size, extend, p);
}
int xShmLock(sqlite3_file* f, int offset, int n, int flags) { return real(f)->pMethods->xShmLock(real(f), offset, n, flags); }
void xShmBarrier(sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); }
int xShmUnmap(sqlite3_file* f, int deleteFlag) { return real(f)->pMethods->xShmUnmap(real(f), deleteFlag); }
int xFetch(sqlite3_file* f, sqlite3_int64 off, int n, void** p) { return real(f)->pMethods->xFetch(real(f), off, n, p); }
int xUnfetch(sqlite3_file* f, sqlite3_int64 off, void* p) { return real(f)->pMethods->xUnfetch(real(f), off, p); }

// SQLite allocates szOsFile bytes for `f`, which registerVfs sizes for a File and the inner file
// behind it. The inner methods are nulled first, so that an open failing early can be told from
// one that set them.
int vOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
    File* file = reinterpret_cast<File*>(f);
    file->real = reinterpret_cast<sqlite3_file*>(file + 1);
    file->real->pMethods = nullptr;
    // The real VFS is passed as the first argument, not the test one, because its functions may
    // read their own data from that structure.
    int rc = realVfs->xOpen(realVfs, name, file->real, flags, outFlags);
    // Without methods SQLite does not close the file again.
    f->pMethods = file->real->pMethods ? &ioMethods : nullptr;
    return rc;
}
int vDelete(sqlite3_vfs*, const char* name, int syncDir) { return realVfs->xDelete(realVfs, name, syncDir); }
int vAccess(sqlite3_vfs*, const char* name, int flags, int* out) { return realVfs->xAccess(realVfs, name, flags, out); }
int vFullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
    return realVfs->xFullPathname(realVfs, name, n, out);
}
void* vDlOpen(sqlite3_vfs*, const char* name) { return realVfs->xDlOpen(realVfs, name); }
void vDlError(sqlite3_vfs*, int n, char* out) { realVfs->xDlError(realVfs, n, out); }
// A function returning a function pointer: it takes the VFS, the library handle and the symbol,
// and returns the symbol's address.
void (*vDlSym(sqlite3_vfs*, void* h, const char* sym))(void) { return realVfs->xDlSym(realVfs, h, sym); }
void vDlClose(sqlite3_vfs*, void* h) { realVfs->xDlClose(realVfs, h); }
int vRandomness(sqlite3_vfs*, int n, char* out) { return realVfs->xRandomness(realVfs, n, out); }
int vSleep(sqlite3_vfs*, int us) { return realVfs->xSleep(realVfs, us); }
int vCurrentTime(sqlite3_vfs*, double* out) { return realVfs->xCurrentTime(realVfs, out); }
int vGetLastError(sqlite3_vfs*, int n, char* out) { return realVfs->xGetLastError(realVfs, n, out); }
// Part of the VFS structure since version 2, the version registerVfs asks of the default VFS.
int vCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) { return realVfs->xCurrentTimeInt64(realVfs, out); }

void registerVfs() {
    // The guard is needed for more than speed: a second lookup would return the test VFS as the
    // default, and each forwarded call would then call itself without end.
    if (realVfs) return;
    realVfs = sqlite3_vfs_find(nullptr);
    if (!realVfs || realVfs->iVersion < 2) {
        std::fprintf(stderr, "test VFS: SQLite's default VFS is missing or too old\n");
        std::abort();
    }
    ioMethods = sqlite3_io_methods{};
    // Version 3 is the one that tells SQLite that xFetch and xUnfetch are present.
    ioMethods.iVersion = 3;
    ioMethods.xClose = xClose;
    ioMethods.xRead = xRead;
    ioMethods.xWrite = xWrite;
    ioMethods.xTruncate = xTruncate;
    ioMethods.xSync = xSync;
    ioMethods.xFileSize = xFileSize;
    ioMethods.xLock = xLock;
    ioMethods.xUnlock = xUnlock;
    ioMethods.xCheckReservedLock = xCheckReservedLock;
    ioMethods.xFileControl = xFileControl;
    ioMethods.xSectorSize = xSectorSize;
    ioMethods.xDeviceCharacteristics = xDeviceCharacteristics;
    ioMethods.xShmMap = xShmMap;
    ioMethods.xShmLock = xShmLock;
    ioMethods.xShmBarrier = xShmBarrier;
    ioMethods.xShmUnmap = xShmUnmap;
    ioMethods.xFetch = xFetch;
    ioMethods.xUnfetch = xUnfetch;
    testVfs = sqlite3_vfs{};
    // Version 2 ends with xCurrentTimeInt64. The system call functions of version 3 are not
    // offered, so SQLite does not look for them.
    testVfs.iVersion = 2;
    // Room for both structures in one allocation. With 8-byte pointers File takes 16 bytes, so an
    // inner size of 120 gives 136.
    testVfs.szOsFile = static_cast<int>(sizeof(File)) + realVfs->szOsFile;
    testVfs.mxPathname = realVfs->mxPathname;
    testVfs.zName = "platform-test";
    testVfs.xOpen = vOpen;
    testVfs.xDelete = vDelete;
    testVfs.xAccess = vAccess;
    testVfs.xFullPathname = vFullPathname;
    testVfs.xDlOpen = vDlOpen;
    testVfs.xDlError = vDlError;
    testVfs.xDlSym = vDlSym;
    testVfs.xDlClose = vDlClose;
    testVfs.xRandomness = vRandomness;
    testVfs.xSleep = vSleep;
    testVfs.xCurrentTime = vCurrentTime;
    testVfs.xGetLastError = vGetLastError;
    testVfs.xCurrentTimeInt64 = vCurrentTimeInt64;
    // The 1 makes it the default, which is what an open without a VFS name uses.
    if (sqlite3_vfs_register(&testVfs, 1) != SQLITE_OK) {
        std::fprintf(stderr, "test VFS: cannot register\n");
        std::abort();
    }
}

// ---- the step ----

typedef int (*StepFn)(sqlite3_stmt*);

StepFn realStep() {
    // RTLD_NEXT searches the libraries loaded after this one, so it finds SQLite's function and
    // not the one defined below. The address is looked up once and kept.
    static StepFn fn = reinterpret_cast<StepFn>(dlsym(RTLD_NEXT, "sqlite3_step"));
    if (!fn) {
        std::fprintf(stderr, "step control: SQLite's sqlite3_step not found\n");
        std::abort();
    }
    return fn;
}

}  // namespace

// Interposes SQLite's step for every library of the test program.
extern "C" __attribute__((visibility("default"))) int sqlite3_step(sqlite3_stmt* st) {
    // An injected failure returns before SQLite sees the call: the statement does not move and the
    // connection's own error state is not set by it.
    Faults& s = faults();
    if (hits(++s.steps, s.stepNth, s.stepPersistent)) return s.stepCode;
    return realStep()(st);
}

namespace pt {

void fail_sqlite_step(int nth, int code, bool persistent) {
    Faults& s = faults();
    // Turns "from now" into a position in the running count: after 10 steps, nth 3 arms 13. Values
    // below 1 mean the next step. Arming again replaces the earlier step fault.
    s.stepNth = s.steps + (nth < 1 ? 1 : nth);
    s.stepCode = code;
    s.stepPersistent = persistent;
}

int sqlite_steps() { return faults().steps; }

void use_test_vfs() { registerVfs(); }

void fail_write(int nth, bool persistent) {
    // Registered before arming, so that a database opened next already writes through the counting
    // VFS.
    registerVfs();
    Faults& s = faults();
    s.writeNth = s.writes + (nth < 1 ? 1 : nth);
    s.writePersistent = persistent;
}

int writes() {
    registerVfs();
    return faults().writes;
}

bool transaction_open() {
    sqlite3* db = pom_internal::state().db;
    // SQLite switches autocommit off from BEGIN until COMMIT or ROLLBACK. Without an open database
    // the answer is false.
    return db && sqlite3_get_autocommit(db) == 0;
}

void clear_sqlite_faults() { clear(); }

int sqlite_faults_answered() { return faults().answered; }

}  // namespace pt
