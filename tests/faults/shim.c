// SPDX-License-Identifier: Apache-2.0
// A preloaded library that counts the C library calls one executable makes, and fails the
// K-th call of one of them with a chosen errno. The fault stage (tests/faults/run.sh) builds it
// and sets, for each run:
//   FAULT_COUNTS  a file of RECORDS records, mapped shared: each call adds one to its record,
//                 so the counts survive exec, _exit and a death by a signal
//   FAULT_EXE     the executable whose calls count (its /proc/self/exe); every other process
//                 that inherits the preload (the shells and commands it starts) is left alone
//   FAULT_CALL, FAULT_K, FAULT_ERRNO  fail the K-th call of that function with that errno;
//                 without them the run only counts
// A record is a name of 24 bytes and a 64-bit count; the first record is the header, whose
// count is the number of the call that was failed (0 while none was).
// Calls inside the C library (stdio's own writes, opendir's openat, system's spawn) never pass
// through here: only calls between objects do.
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

// clang-format off
#define CALLS(X)                                                                              \
  X(open) X(openat) X(read) X(pread) X(write) X(pwrite) X(mmap) X(munmap) X(ftruncate)      \
  X(fstat) X(fstatat) X(stat) X(lstat) X(statx) X(fdopendir) X(opendir) X(readdir)          \
  X(closedir) X(close) X(fsync) X(syncfs) X(rename) X(renameat) X(renameat2) X(linkat)      \
  X(unlinkat) X(unlink) X(mkdirat) X(fchmod) X(fchmodat) X(fchown) X(futimens)              \
  X(utimensat) X(lseek) X(fallocate) X(getrandom) X(freopen) X(fopen) X(access) X(execl)    \
  X(system) X(fork) X(pthread_create) X(malloc) X(calloc) X(realloc) X(operator_new)        \
  X(symlinkat) X(readlinkat) X(mkdtemp) X(mkostemp) X(realpath) X(dup2) X(poll) X(mkdir)    \
  X(rmdir) X(waitpid) X(fgetxattr) X(flistxattr) X(fsetxattr) X(fremovexattr) X(fclose)
// clang-format on

#define AS_ID(name) ID_##name,
enum { ID_header, CALLS(AS_ID) RECORDS };
#define AS_NAME(name) #name,
static const char* const names[RECORDS] = {"fault", CALLS(AS_NAME)};

struct record {
  char name[24];
  uint64_t count;
};

enum { UNSET, OFF, ON };
static int state = UNSET;
static struct record* records;
static int target = -1;
static uint64_t target_k;
static int target_errno;
// operator new fails by having the malloc it makes next, on its own thread, fail.
static __thread int fail_next_malloc;
// While the shim looks up a function, the allocations the loader makes for it neither count
// nor fail: a failed lookup would be the shim's crash, not the tool's.
static __thread int looking_up;

extern char** environ;
extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);

// The shim's own work uses raw system calls: its wrappers must not count it.
static void start(void) {
  const char* counts = getenv("FAULT_COUNTS");
  const char* exe = getenv("FAULT_EXE");
  char self[4096];
  long length = syscall(SYS_readlinkat, AT_FDCWD, "/proc/self/exe", self, sizeof self - 1);
  state = OFF;
  if (counts == NULL || exe == NULL || length <= 0) return;
  self[length] = '\0';
  if (strcmp(self, exe) != 0) return;
  int fd = (int)syscall(SYS_openat, AT_FDCWD, counts, O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  void* map = (void*)syscall(SYS_mmap, NULL, sizeof(struct record) * RECORDS,
                             PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  syscall(SYS_close, fd);
  if (map == MAP_FAILED) return;
  records = map;
  for (int i = 0; i < RECORDS; i++) strncpy(records[i].name, names[i], sizeof records[i].name - 1);
  const char* call = getenv("FAULT_CALL");
  const char* k = getenv("FAULT_K");
  const char* err = getenv("FAULT_ERRNO");
  if (call != NULL && k != NULL && err != NULL) {
    for (int i = 1; i < RECORDS; i++) {
      if (strcmp(names[i], call) == 0) target = i;
    }
    target_k = strtoull(k, NULL, 10);
    target_errno = atoi(err);
  }
  state = ON;
}

// Counts the call; true when it is the one to fail, errno then set.
static int fails(int id) {
  // Calls made while the loader runs, before the environment is known, are not counted.
  if (state == UNSET && environ != NULL) start();
  if (state != ON || looking_up) return 0;
  uint64_t n = __atomic_add_fetch(&records[id].count, 1, __ATOMIC_SEQ_CST);
  if (id != target || n != target_k) return 0;
  __atomic_store_n(&records[ID_header].count, n, __ATOMIC_SEQ_CST);
  errno = target_errno;
  return 1;
}

static void* next(const char* name) {
  looking_up++;
  void* found = dlsym(RTLD_NEXT, name);
  looking_up--;
  return found;
}

#define REAL(name)               \
  static __typeof__(&name) real; \
  if (real == NULL) real = (__typeof__(&name))next(#name)

// FORWARD(ID, failure value, function, (parameters), (arguments)): one wrapper.
#define FORWARD(id, failed, ret, name, params, args) \
  ret name params {                                  \
    if (fails(ID_##id)) return failed;               \
    REAL(name);                                      \
    return real args;                                \
  }

static mode_t mode_argument(int flags, va_list ap) {
  return (flags & O_CREAT) || (flags & __O_TMPFILE) == __O_TMPFILE ? va_arg(ap, mode_t) : 0;
}

#define OPEN(name)                             \
  int name(const char* path, int flags, ...) { \
    va_list ap;                                \
    va_start(ap, flags);                       \
    mode_t mode = mode_argument(flags, ap);    \
    va_end(ap);                                \
    if (fails(ID_open)) return -1;             \
    REAL(name);                                \
    return real(path, flags, mode);            \
  }
OPEN(open)
OPEN(open64)

#define OPENAT(name)                                    \
  int name(int dir, const char* path, int flags, ...) { \
    va_list ap;                                         \
    va_start(ap, flags);                                \
    mode_t mode = mode_argument(flags, ap);             \
    va_end(ap);                                         \
    if (fails(ID_openat)) return -1;                    \
    REAL(name);                                         \
    return real(dir, path, flags, mode);                \
  }
OPENAT(openat)
OPENAT(openat64)

// What a fortified build calls instead (-D_FORTIFY_SOURCE): open and openat without a mode,
// and the reads and realpath that know their buffer's size. Each counts as the plain call.
#define OPEN_2(name)                      \
  int name(const char* path, int flags) { \
    if (fails(ID_open)) return -1;        \
    REAL(name);                           \
    return real(path, flags);             \
  }
extern int __open_2(const char*, int);
extern int __open64_2(const char*, int);
extern int __openat_2(int, const char*, int);
extern int __openat64_2(int, const char*, int);
extern ssize_t __read_chk(int, void*, size_t, size_t);
extern ssize_t __pread64_chk(int, void*, size_t, off64_t, size_t);
extern ssize_t __readlinkat_chk(int, const char*, char*, size_t, size_t);
extern char* __realpath_chk(const char*, char*, size_t);
extern int __poll_chk(struct pollfd*, nfds_t, int, size_t);
OPEN_2(__open_2)
OPEN_2(__open64_2)
FORWARD(openat, -1, int, __openat_2, (int d, const char* p, int f), (d, p, f))
FORWARD(openat, -1, int, __openat64_2, (int d, const char* p, int f), (d, p, f))
FORWARD(read, -1, ssize_t, __read_chk, (int fd, void* b, size_t n, size_t s), (fd, b, n, s))
FORWARD(pread, -1, ssize_t, __pread64_chk, (int fd, void* b, size_t n, off64_t at, size_t s),
        (fd, b, n, at, s))
FORWARD(readlinkat, -1, ssize_t, __readlinkat_chk,
        (int d, const char* p, char* b, size_t n, size_t s), (d, p, b, n, s))
FORWARD(realpath, NULL, char*, __realpath_chk, (const char* p, char* r, size_t s), (p, r, s))
FORWARD(poll, -1, int, __poll_chk, (struct pollfd * f, nfds_t n, int t, size_t s), (f, n, t, s))

FORWARD(read, -1, ssize_t, read, (int fd, void* buf, size_t n), (fd, buf, n))
FORWARD(pread, -1, ssize_t, pread, (int fd, void* buf, size_t n, off_t at), (fd, buf, n, at))
FORWARD(pread, -1, ssize_t, pread64, (int fd, void* buf, size_t n, off64_t at), (fd, buf, n, at))
FORWARD(write, -1, ssize_t, write, (int fd, const void* buf, size_t n), (fd, buf, n))
FORWARD(pwrite, -1, ssize_t, pwrite, (int fd, const void* buf, size_t n, off_t at),
        (fd, buf, n, at))
FORWARD(pwrite, -1, ssize_t, pwrite64, (int fd, const void* buf, size_t n, off64_t at),
        (fd, buf, n, at))
FORWARD(mmap, MAP_FAILED, void*, mmap, (void* a, size_t n, int p, int f, int fd, off_t at),
        (a, n, p, f, fd, at))
FORWARD(mmap, MAP_FAILED, void*, mmap64, (void* a, size_t n, int p, int f, int fd, off64_t at),
        (a, n, p, f, fd, at))
FORWARD(munmap, -1, int, munmap, (void* a, size_t n), (a, n))
FORWARD(ftruncate, -1, int, ftruncate, (int fd, off_t n), (fd, n))
FORWARD(ftruncate, -1, int, ftruncate64, (int fd, off64_t n), (fd, n))
FORWARD(fstat, -1, int, fstat, (int fd, struct stat* st), (fd, st))
FORWARD(fstat, -1, int, fstat64, (int fd, struct stat64* st), (fd, st))
FORWARD(fstatat, -1, int, fstatat, (int d, const char* p, struct stat* st, int f), (d, p, st, f))
FORWARD(fstatat, -1, int, fstatat64, (int d, const char* p, struct stat64* st, int f),
        (d, p, st, f))
FORWARD(stat, -1, int, stat, (const char* p, struct stat* st), (p, st))
FORWARD(stat, -1, int, stat64, (const char* p, struct stat64* st), (p, st))
FORWARD(lstat, -1, int, lstat, (const char* p, struct stat* st), (p, st))
FORWARD(lstat, -1, int, lstat64, (const char* p, struct stat64* st), (p, st))
FORWARD(statx, -1, int, statx, (int d, const char* p, int f, unsigned m, struct statx* st),
        (d, p, f, m, st))
FORWARD(fdopendir, NULL, DIR*, fdopendir, (int fd), (fd))
FORWARD(opendir, NULL, DIR*, opendir, (const char* p), (p))
FORWARD(readdir, NULL, struct dirent*, readdir, (DIR * d), (d))
FORWARD(readdir, NULL, struct dirent64*, readdir64, (DIR * d), (d))
FORWARD(fsync, -1, int, fsync, (int fd), (fd))
FORWARD(syncfs, -1, int, syncfs, (int fd), (fd))
FORWARD(rename, -1, int, rename, (const char* a, const char* b), (a, b))
FORWARD(renameat, -1, int, renameat, (int da, const char* a, int db, const char* b), (da, a, db, b))
FORWARD(renameat2, -1, int, renameat2, (int da, const char* a, int db, const char* b, unsigned f),
        (da, a, db, b, f))
FORWARD(linkat, -1, int, linkat, (int da, const char* a, int db, const char* b, int f),
        (da, a, db, b, f))
FORWARD(unlinkat, -1, int, unlinkat, (int d, const char* p, int f), (d, p, f))
FORWARD(unlink, -1, int, unlink, (const char* p), (p))
FORWARD(mkdirat, -1, int, mkdirat, (int d, const char* p, mode_t m), (d, p, m))
FORWARD(fchmod, -1, int, fchmod, (int fd, mode_t m), (fd, m))
FORWARD(fchmodat, -1, int, fchmodat, (int d, const char* p, mode_t m, int f), (d, p, m, f))
FORWARD(fchown, -1, int, fchown, (int fd, uid_t u, gid_t g), (fd, u, g))
FORWARD(futimens, -1, int, futimens, (int fd, const struct timespec t[2]), (fd, t))
FORWARD(utimensat, -1, int, utimensat, (int d, const char* p, const struct timespec t[2], int f),
        (d, p, t, f))
FORWARD(lseek, -1, off_t, lseek, (int fd, off_t at, int w), (fd, at, w))
FORWARD(lseek, -1, off64_t, lseek64, (int fd, off64_t at, int w), (fd, at, w))
FORWARD(fallocate, -1, int, fallocate, (int fd, int m, off_t at, off_t n), (fd, m, at, n))
FORWARD(fallocate, -1, int, fallocate64, (int fd, int m, off64_t at, off64_t n), (fd, m, at, n))
FORWARD(getrandom, -1, ssize_t, getrandom, (void* buf, size_t n, unsigned f), (buf, n, f))
FORWARD(freopen, NULL, FILE*, freopen, (const char* p, const char* m, FILE* f), (p, m, f))
FORWARD(freopen, NULL, FILE*, freopen64, (const char* p, const char* m, FILE* f), (p, m, f))
FORWARD(fopen, NULL, FILE*, fopen, (const char* p, const char* m), (p, m))
FORWARD(fopen, NULL, FILE*, fopen64, (const char* p, const char* m), (p, m))
FORWARD(access, -1, int, access, (const char* p, int m), (p, m))
FORWARD(system, -1, int, system, (const char* c), (c))
FORWARD(fork, -1, pid_t, fork, (void), ())
FORWARD(symlinkat, -1, int, symlinkat, (const char* t, int d, const char* p), (t, d, p))
FORWARD(readlinkat, -1, ssize_t, readlinkat, (int d, const char* p, char* b, size_t n),
        (d, p, b, n))
FORWARD(mkdtemp, NULL, char*, mkdtemp, (char* t), (t))
FORWARD(mkostemp, -1, int, mkostemp, (char* t, int f), (t, f))
FORWARD(mkostemp, -1, int, mkostemp64, (char* t, int f), (t, f))
FORWARD(realpath, NULL, char*, realpath, (const char* p, char* r), (p, r))
FORWARD(dup2, -1, int, dup2, (int a, int b), (a, b))
FORWARD(poll, -1, int, poll, (struct pollfd * f, nfds_t n, int t), (f, n, t))
FORWARD(mkdir, -1, int, mkdir, (const char* p, mode_t m), (p, m))
FORWARD(rmdir, -1, int, rmdir, (const char* p), (p))
FORWARD(waitpid, -1, pid_t, waitpid, (pid_t p, int* s, int o), (p, s, o))
FORWARD(fgetxattr, -1, ssize_t, fgetxattr, (int fd, const char* n, void* v, size_t z),
        (fd, n, v, z))
FORWARD(flistxattr, -1, ssize_t, flistxattr, (int fd, char* l, size_t z), (fd, l, z))
FORWARD(fremovexattr, -1, int, fremovexattr, (int fd, const char* n), (fd, n))
FORWARD(fsetxattr, -1, int, fsetxattr, (int fd, const char* n, const void* v, size_t z, int f),
        (fd, n, v, z, f))

// A failed close, closedir or fclose has still released the descriptor and the stream, as
// Linux's do.
#define RELEASE(name, type, failed_value) \
  int name(type handle) {                 \
    int failed = fails(ID_##name);        \
    int saved = errno;                    \
    REAL(name);                           \
    int result = real(handle);            \
    if (!failed) return result;           \
    errno = saved;                        \
    return failed_value;                  \
  }
RELEASE(close, int, -1)
RELEASE(closedir, DIR*, -1)
RELEASE(fclose, FILE*, EOF)

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*run)(void*), void* arg) {
  if (fails(ID_pthread_create)) return errno;
  REAL(pthread_create);
  return real(thread, attr, run, arg);
}

// execl passes its list on as execv's vector, as the C library's own does.
int execl(const char* path, const char* arg, ...) {
  const char* argv[64];
  int argc = 0;
  va_list ap;
  va_start(ap, arg);
  for (const char* a = arg; a != NULL && argc < 63; a = va_arg(ap, const char*)) argv[argc++] = a;
  va_end(ap);
  argv[argc] = NULL;
  if (fails(ID_execl)) return -1;
  REAL(execv);
  return real(path, (char* const*)argv);
}

void* malloc(size_t n) {
  if (fail_next_malloc && !looking_up) {
    fail_next_malloc = 0;
    errno = ENOMEM;
    return NULL;
  }
  return fails(ID_malloc) ? NULL : __libc_malloc(n);
}

void* calloc(size_t count, size_t n) { return fails(ID_calloc) ? NULL : __libc_calloc(count, n); }

void* realloc(void* p, size_t n) { return fails(ID_realloc) ? NULL : __libc_realloc(p, n); }

// operator new(size_t): the C++ runtime's own, whose malloc is made to fail, so that it
// throws std::bad_alloc (or calls the new-handler) exactly as on a real shortage.
void* _Znwm(size_t n) {
  if (fails(ID_operator_new)) fail_next_malloc = 1;
  static void* (*real)(size_t);
  if (real == NULL) real = (void* (*)(size_t))next("_Znwm");
  return real(n);
}
