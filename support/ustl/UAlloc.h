// Allocation wrappers that never return null.
#pragma once
// Allocation wrappers of the support library: they never return null, a
// failed allocation throws std::bad_alloc.
#include <cstddef>

void* umalloc(std::size_t size);
void* ucalloc(std::size_t count, std::size_t size);
void* urealloc(void* pointer, std::size_t size);
void ufree(void* pointer);
