// A test hook in the system calls that write files: BTREE_TEST_FAULT set
// to CALL:N:WHAT (several joined by commas) makes the N-th call of CALL in
// the run fail with WHAT (EIO, ENOSPC, EPERM, EACCES, EXDEV) or, for WHAT
// a signal (KILL, TERM, INT, HUP), sends that signal to the run just
// before the call, which then goes ahead. CALL is one of create, write,
// fsync, link, rename, unlink. Unset, each call costs one load.
#ifndef WRITE_FAULT_H_
#define WRITE_FAULT_H_

enum class write_call { create, write, fsync, link, rename, unlink };

// 0 where the call goes ahead, else the errno it fails with.
int injected_fault(write_call call);

#endif  // WRITE_FAULT_H_
