#pragma once
// The definition of a C library function that a test program stands in
// front of (its own definition of `name` is found first): the one the
// program would call without it.
#include <dlfcn.h>

template <typename F>
F NextSymbol(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
