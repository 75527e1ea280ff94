// An SQLite VFS for tests: the default one, except that while armed every
// write to a file fails as a broken or a full disk would. Open a store
// through it with RunStore::open(path, faulty_vfs::name()).
#pragma once

namespace faulty_vfs {

enum class Fault {
  WriteError,  // SQLITE_IOERR_WRITE
  DiskFull,    // SQLITE_FULL
};

// Registers the VFS (once) and returns its name.
const char* name();
// From now on every write fails with `fault`, in every connection through the VFS.
void arm(Fault fault);
void disarm();

}  // namespace faulty_vfs
