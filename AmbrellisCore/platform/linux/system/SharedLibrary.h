#pragma once

#include <QString>

#include <cstring>

namespace ambrellis {

// System libraries most sessions never need are opened when first used rather than
// linked: linked, the loader maps and relocates them and all they depend on at every
// start, and their pages stay resident for the program's life.
namespace SharedLibrary {

// Opens `soname` for good (it is never closed: its functions may be running on any
// thread). Null with the loader's reason in *failure when it cannot be opened.
void* open(const char* soname, QString* failure);

void* symbolAddress(void* library, const char* name);

// Looks `name` up in `library` into a function pointer typed from the library's own
// header; false when it is missing.
template <class F>
bool resolve(void* library, const char* name, F& into)
{
    void* symbol = symbolAddress(library, name);
    static_assert(sizeof(symbol) == sizeof(into));
    std::memcpy(&into, &symbol, sizeof(into));
    return symbol != nullptr;
}

} // namespace SharedLibrary

} // namespace ambrellis
