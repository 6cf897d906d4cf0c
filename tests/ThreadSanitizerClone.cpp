// Linked into the test programs of a ThreadSanitizer build only.
//
// QProcess starts its child with a vfork-like clone (CLONE_VM | CLONE_VFORK): the
// child runs in the parent's memory until it calls exec. ThreadSanitizer's clone
// interceptor treats every clone as a fork and, in the child, marks the process as
// forked from several threads and turns off checking on the calling thread. With
// the memory shared, both land in the parent: its checking stops there and its next
// new thread ends it ("starting new threads after multi-threaded fork"). A clone that
// shares memory therefore goes straight to the C library, like posix_spawn's own;
// any other still goes through the sanitizer.

#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

#include <cstdarg>

namespace {
using Clone = int (*)(int (*)(void*), void*, int, void*, ...);

Clone cloneIn(void* library) { return reinterpret_cast<Clone>(::dlsym(library, "clone")); }
} // namespace

extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...) noexcept
{
    va_list rest;
    va_start(rest, arg);
    pid_t* parentTid = va_arg(rest, pid_t*);
    void* tls = va_arg(rest, void*);
    pid_t* childTid = va_arg(rest, pid_t*);
    va_end(rest);
    static const Clone sanitizer = cloneIn(RTLD_NEXT);
    static const Clone libc = cloneIn(::dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD));
    const Clone real = (flags & CLONE_VM) ? libc : sanitizer;
    return real(fn, stack, flags, arg, parentTid, tls, childTid);
}
