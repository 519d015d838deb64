// Base64 encoding and decoding of the support library.
#pragma once
// Base64 of the support library (standard alphabet, '=' padding). Results
// come from umalloc; the caller frees them with ufree.
#include <cstddef>

// prefix (may be null) followed by the Base64 text; null for empty input.
char* Base64Encode(const void* data, std::size_t length, const char* prefix);
// The decoded bytes and their count; null for empty or invalid text.
unsigned char* Base64Decode(const char* text, std::size_t length, std::size_t* decodedLength);
