/*
 * A test SQLite VFS named "faulty" copies the default VFS and wraps each file it opens: every I/O
 * method is forwarded to the real file, except that a write returns the armed error code while one
 * is set. name() builds and registers the VFS on first call; arm and disarm then change one
 * process-wide value that each write reads, so all connections through the VFS start or stop
 * failing together. Each wrapped file keeps the default VFS's own file structure right behind it
 * in the memory SQLite allocates for it.
 */
#include "faulty_vfs.h"

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace faulty_vfs {

namespace {

// Atomic so that a value stored by arm or disarm on the test thread is read by writes made in any
// thread.
std::atomic<int> g_fault{SQLITE_OK};  // what a write returns while armed
// Static, because sqlite3_vfs_register keeps a pointer to this object for as long as the VFS stays
// registered.
sqlite3_vfs g_vfs;
sqlite3_vfs* g_real = nullptr;

// Our file, with the real one right behind it in the same allocation.
struct File {
  // Must stay the first member, since SQLite hands back a pointer to it and real() casts that
  // pointer to File.
  sqlite3_file base;
  sqlite3_file* real;
};
sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

int xClose(sqlite3_file* f) {
  // If the real file has no methods there is nothing to close, and SQLITE_OK is returned.
  const int rc = real(f)->pMethods ? real(f)->pMethods->xClose(real(f)) : SQLITE_OK;
  return rc;
}
int xRead(sqlite3_file* f, void* p, int n, sqlite3_int64 off) {
  return real(f)->pMethods->xRead(real(f), p, n, off);
}
int xWrite(sqlite3_file* f, const void* p, int n, sqlite3_int64 off) {
  // Only writes fail; reads, syncs and truncations still reach the file, so the data already on
  // disk is left as it was.
  if (const int fault = g_fault.load(); fault != SQLITE_OK) return fault;
  return real(f)->pMethods->xWrite(real(f), p, n, off);
}
int xTruncate(sqlite3_file* f, sqlite3_int64 size) {
  return real(f)->pMethods->xTruncate(real(f), size);
}
int xSync(sqlite3_file* f, int flags) { return real(f)->pMethods->xSync(real(f), flags); }
int xFileSize(sqlite3_file* f, sqlite3_int64* size) {
  return real(f)->pMethods->xFileSize(real(f), size);
}
int xLock(sqlite3_file* f, int level) { return real(f)->pMethods->xLock(real(f), level); }
int xUnlock(sqlite3_file* f, int level) { return real(f)->pMethods->xUnlock(real(f), level); }
int xCheckReservedLock(sqlite3_file* f, int* out) {
  return real(f)->pMethods->xCheckReservedLock(real(f), out);
}
int xFileControl(sqlite3_file* f, int op, void* arg) {
  return real(f)->pMethods->xFileControl(real(f), op, arg);
}
int xSectorSize(sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); }
int xDeviceCharacteristics(sqlite3_file* f) {
  return real(f)->pMethods->xDeviceCharacteristics(real(f));
}
int xShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** p) {
  return real(f)->pMethods->xShmMap(real(f), region, size, extend, p);
}
int xShmLock(sqlite3_file* f, int offset, int n, int flags) {
  return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
}
void xShmBarrier(sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); }
int xShmUnmap(sqlite3_file* f, int deleteFlag) {
  return real(f)->pMethods->xShmUnmap(real(f), deleteFlag);
}
int xFetch(sqlite3_file* f, sqlite3_int64 off, int n, void** p) {
  return real(f)->pMethods->xFetch(real(f), off, n, p);
}
int xUnfetch(sqlite3_file* f, sqlite3_int64 off, void* p) {
  return real(f)->pMethods->xUnfetch(real(f), off, p);
}

// Version 3 tells SQLite that the shared-memory and memory-map methods are present; the entries
// follow the order of sqlite3_io_methods.
const sqlite3_io_methods g_methods = {
    3,         xClose,       xRead,        xWrite,    xTruncate,
    xSync,     xFileSize,    xLock,        xUnlock,   xCheckReservedLock,
    xFileControl, xSectorSize, xDeviceCharacteristics, xShmMap, xShmLock,
    xShmBarrier, xShmUnmap, xFetch,       xUnfetch,
};

int xOpen(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* outFlags) {
  auto* file = reinterpret_cast<File*>(f);
  // file + 1 is the first byte past the wrapper, inside the extra szOsFile bytes added in name().
  file->real = reinterpret_cast<sqlite3_file*>(file + 1);
  const int rc = g_real->xOpen(g_real, name, file->real, flags, outFlags);
  // SQLite calls xClose only when pMethods is set.
  file->base.pMethods = file->real->pMethods ? &g_methods : nullptr;
  return rc;
}

}  // namespace

const char* name() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_real = sqlite3_vfs_find(nullptr);
    g_vfs = *g_real;
    g_vfs.zName = "faulty";
    // Room for the wrapper plus the default VFS's own file structure, which xOpen places right
    // after it.
    g_vfs.szOsFile = static_cast<int>(sizeof(File)) + g_real->szOsFile;
    g_vfs.xOpen = xOpen;
    g_vfs.pNext = nullptr;
    // Registered without making it the default, so only an open that names "faulty" goes through
    // it.
    sqlite3_vfs_register(&g_vfs, 0);
  });
  return g_vfs.zName;
}

void arm(Fault fault) {
  // Every fault other than DiskFull gives SQLITE_IOERR_WRITE.
  g_fault.store(fault == Fault::DiskFull ? SQLITE_FULL : SQLITE_IOERR_WRITE);
}
void disarm() { g_fault.store(SQLITE_OK); }

}  // namespace faulty_vfs
