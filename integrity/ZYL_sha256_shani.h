// The SHA-256 compression on the processor's SHA extensions (SHA256RNDS2,
// SHA256MSG1, SHA256MSG2), for processors that have them: the same
// chaining value in, the same out, as the portable rounds, at a fraction of
// their cost. The power-up hashes the module's whole file with it.
//
// Callers reach this through ZYL_sha256_compress, which chooses the path;
// it must run only where host_cpu_has_sha() said yes.
#pragma once
#include <cstdint>

// Folds `count` consecutive 64-byte blocks into h (H0 to H7, host order).
void ZYL_sha256_shani_compress(uint32_t h[8], const uint8_t* blocks, uint32_t count) noexcept;
