// The wiping allocation functions the module gives its own libcrypto, here
// installed into the test program's libcrypto: what a block held is gone
// when it is freed and when a reallocation moves it. The process's
// allocator (faults/fault_allocator.h) shows each block as it is given
// back.
#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <cstring>

#include "faults/fault_allocator.h"

namespace kit_internal {
bool wiping_allocator_ready() noexcept;
}

namespace {

constexpr unsigned char secret[16] = {0x5a, 0x17, 0xc3, 0x9e, 0x01, 0xf0, 0x42, 0x88,
                                      0x6d, 0xb4, 0x27, 0xe9, 0x3c, 0x90, 0x11, 0xa5};

// The last block given back that the test is looking for, and whether it
// still held the secret.
const void* g_looking_for = nullptr;
bool g_seen = false, g_held = false;

void watch(const void* block, std::size_t size) {
  if (block != g_looking_for) return;
  g_seen = true;
  const auto* b = static_cast<const unsigned char*>(block);
  for (std::size_t i = 0; i + sizeof secret <= size; ++i)
    if (std::memcmp(b + i, secret, sizeof secret) == 0) g_held = true;
}

// Fills a block with the secret at its end.
void plant(void* block, std::size_t size) {
  std::memset(block, 0x33, size);
  std::memcpy(static_cast<unsigned char*>(block) + size - sizeof secret, secret, sizeof secret);
}

TEST(wiping_allocator_test, freed_and_moved_blocks_hold_nothing) {
  // Installed as the program was loaded, before libcrypto allocated.
  ASSERT_TRUE(kit_internal::wiping_allocator_ready());
  fault_allocator_watch_frees(watch);

  struct step {
    const char* what;
    std::size_t first, second;  // second 0: freed, else reallocated to it
  };
  const step steps[] = {
      {"freed", 48, 0},
      {"moved by a reallocation", 48, 1 << 16},
      {"freed after shrinking in place", 4096, 64},
  };
  for (const step& s : steps) {
    SCOPED_TRACE(s.what);
    void* p = OPENSSL_malloc(s.first);
    ASSERT_NE(p, nullptr);
    plant(p, s.first);
    g_looking_for = p;
    g_seen = g_held = false;
    void* q = nullptr;
    if (s.second) {
      q = OPENSSL_realloc(p, s.second);
      ASSERT_NE(q, nullptr);
      const std::size_t kept = s.first < s.second ? s.first : s.second;
      if (s.second < s.first) plant(q, kept);
      EXPECT_EQ(std::memcmp(static_cast<unsigned char*>(q) + kept - sizeof secret, secret, sizeof secret), 0)
          << "the new block holds what the old one did";
      if (q == p) {
        EXPECT_FALSE(g_seen) << "a block that stays is not given back";
        g_looking_for = q;
        OPENSSL_free(q);
      }
    } else {
      OPENSSL_free(p);
    }
    EXPECT_TRUE(g_seen);
    EXPECT_FALSE(g_held);
    if (q && q != p) OPENSSL_clear_free(q, s.second);
  }
  fault_allocator_watch_frees(nullptr);
}

}  // namespace
