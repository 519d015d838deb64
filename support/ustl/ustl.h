// All of the support library's containers and string in one include.
#pragma once
// The support library's allocation wrappers, byte blocks, vector, pair and string.
#include "UAlloc.h"
#include "ustl_better_string.h"
#include "ustl_cmemlink.h"
#include "ustl_memblock.h"
#include "ustl_memlink.h"
#include "ustl_pair.h"
#include "ustl_string_buffer.h"
#include "ustl_vector.h"
