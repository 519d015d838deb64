// Allocation wrappers that throw std::bad_alloc instead of returning null.
#include "UAlloc.h"

#include <cstdlib>
#include <new>

// A zero-byte request still hands out a real block, so that a null result
// always means failure.
void* umalloc(std::size_t size)
{
    void* p = std::malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void* ucalloc(std::size_t count, std::size_t size)
{
    if (count == 0 || size == 0)
        count = size = 1;
    void* p = std::calloc(count, size);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void* urealloc(void* pointer, std::size_t size)
{
    // realloc(p, 0) may free p and answer null; keep one byte instead.
    void* p = std::realloc(pointer, size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void ufree(void* pointer)
{
    if (pointer)
        std::free(pointer);
}
