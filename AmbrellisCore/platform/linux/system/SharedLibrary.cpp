/*
 * Wraps the dynamic loader's open and symbol lookup, so that callers need no loader header.
 */
#include "platform/linux/system/SharedLibrary.h"

#include <dlfcn.h>

namespace ambrellis::SharedLibrary {

void* open(const char* soname, QString* failure)
{
    // RTLD_NOW makes unresolved functions fail here, not at a later call.
    void* library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!library && failure) {
        const char* why = ::dlerror();
        *failure = QString::fromLocal8Bit(why ? why : "unknown");
    }
    return library;
}

void* symbolAddress(void* library, const char* name) { return ::dlsym(library, name); }

} // namespace ambrellis::SharedLibrary
