// MD5 for many streams at once. A transfer with parallel parts hashes as many
// streams as it has workers, and MD5 is its largest cost; one core running up to
// sixteen streams side by side in AVX-512 lanes does the work of several cores.
// Used through digest::Md5, which falls back to hashing on the caller's thread
// when the processor lacks the instructions or too few streams are hashing now.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rz::digest::lanes {

// Whether this processor can run the lanes at all.
bool Available();

// Runs MD5's compression function over whole 64-byte blocks, continuing from
// state (A, B, C, D), with the blocks of up to fifteen other streams when at
// least four other streams are being hashed at the same moment. Returns false,
// touching nothing, when the caller had better hash the blocks itself: it then
// counts as hashing until it calls DoneAlone(), which it must.
bool TryCompress(uint32_t state[4], const unsigned char* data, size_t blocks);
void DoneAlone();

// The lanes' compression function alone, for tests: states[i] and data[i] for
// i < count (count <= 16), every stream blocks long.
void CompressSideBySide(uint32_t* const* states, const unsigned char* const* data, int count, size_t blocks);

}  // namespace rz::digest::lanes
