// The integrity library's SHA-256 against the NIST CAVP files (short, long
// and Monte Carlo messages) and against libcrypto, fed in pieces and with
// message lengths past 2^29 bytes.
#define OPENSSL_SUPPRESS_DEPRECATED  // SHA256_CTX: the only way to set a length
#include "integrity/ZYL_sha256.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstring>
#include <vector>

#include "support/cavp.h"

namespace {

using bytes = std::vector<uint8_t>;

// The digest of `message` fed in pieces of the given sizes, cycling.
bytes digest(const bytes& message, const std::vector<uint32_t>& pieces = {}) {
  sha256_ctx ctx;
  ZYL_sha256_init(&ctx);
  std::size_t at = 0;
  for (std::size_t i = 0; at < message.size(); ++i) {
    const std::size_t want = pieces.empty() ? message.size() : pieces[i % pieces.size()];
    const std::size_t n = std::min(want, message.size() - at);
    ZYL_sha256_update(&ctx, message.data() + at, uint32_t(n));
    at += n;
  }
  bytes out(32);
  ZYL_sha256_final(&ctx, out.data());
  return out;
}

bytes openssl_digest(const bytes& message) {
  bytes out(32);
  SHA256(message.data(), message.size(), out.data());
  return out;
}

bytes pattern(std::size_t n) {
  bytes m(n);
  for (std::size_t i = 0; i < n; ++i) m[i] = uint8_t(i * 131 + 7);
  return m;
}

TEST(sha256_test, published_messages_give_their_digests) {
  for (const char* name : {"SHA256ShortMsg.rsp", "SHA256LongMsg.rsp"}) {
    const auto records = cavp_read(std::string(ZYL_TEST_VECTORS "/sha/") + name);
    ASSERT_GT(records.size(), 60u) << name;
    for (const cavp_record& r : records) {
      bytes message = r.bytes("Msg");
      message.resize(std::size_t(r.number("Len")) / 8);  // Len 0 comes with a placeholder byte
      const bytes expected = r.bytes("MD");
      EXPECT_EQ(digest(message), expected) << name << ":" << r.line;
      EXPECT_EQ(digest(message, {1}), expected) << name << ":" << r.line;
    }
  }
}

// SHAVS Monte Carlo: each checkpoint hashes the three digests before it,
// 1000 times over.
TEST(sha256_test, monte_carlo_checkpoints) {
  const auto records = cavp_read(ZYL_TEST_VECTORS "/sha/SHA256Monte.rsp");
  ASSERT_FALSE(records.empty());
  bytes seed = records.front().bytes("Seed");
  int checked = 0;
  for (const cavp_record& r : records) {
    if (!r.has("COUNT")) continue;
    bytes md[3] = {seed, seed, seed};
    for (int i = 3; i < 1003; ++i) {
      bytes m = md[0];
      m.insert(m.end(), md[1].begin(), md[1].end());
      m.insert(m.end(), md[2].begin(), md[2].end());
      md[0] = md[1];
      md[1] = md[2];
      md[2] = digest(m);
    }
    seed = md[2];
    ASSERT_EQ(seed, r.bytes("MD")) << "COUNT " << r.text("COUNT");
    ++checked;
  }
  EXPECT_EQ(checked, 100);
}

TEST(sha256_test, pieces_of_any_size_give_the_one_update_digest) {
  // Lengths around the padding's one-or-two-block boundary (55 | 56..63
  // bytes buffered at final) and around whole blocks.
  for (std::size_t n : {0, 1, 55, 56, 63, 64, 65, 119, 120, 127, 128, 1000, 4097}) {
    const bytes message = pattern(n);
    const bytes expected = openssl_digest(message);
    for (const std::vector<uint32_t>& pieces :
         std::vector<std::vector<uint32_t>>{{}, {1}, {63, 2}, {64, 64}, {3, 61, 200}, {0, 7}}) {
      EXPECT_EQ(digest(message, pieces), expected) << n << " bytes";
    }
  }
}

TEST(sha256_test, empty_updates_and_null_arguments_change_nothing) {
  sha256_ctx a, b;
  ZYL_sha256_init(&a);
  ZYL_sha256_init(&b);
  const uint8_t x[3] = {1, 2, 3};
  ZYL_sha256_update(&a, x, 3);
  ZYL_sha256_update(&b, x, 3);
  ZYL_sha256_update(&a, x, 0);
  ZYL_sha256_update(&a, nullptr, 1000);
  ZYL_sha256_update(nullptr, x, 3);
  ZYL_sha256_init(nullptr);
  ZYL_sha256_final(nullptr, nullptr);
  uint8_t out_a[32], out_b[32];
  ZYL_sha256_final(&a, nullptr);  // does nothing: a is still usable
  ZYL_sha256_final(&a, out_a);
  ZYL_sha256_final(&b, out_b);
  EXPECT_EQ(0, std::memcmp(out_a, out_b, 32));
  EXPECT_EQ(cavp_to_hex(out_a, 32), cavp_to_hex(openssl_digest({1, 2, 3})));
}

// The length field of messages of 2^29 bytes and more needs more than 32
// bits. Rather than hash such a message, both implementations are put into
// the same state in the middle of one (the same chaining value, buffered
// bytes and length so far) and finished.
TEST(sha256_test, length_field_past_two_to_the_29_bytes) {
  const bytes head = pattern(100);  // one block compressed, 36 bytes buffered
  for (uint64_t skipped : {uint64_t(1) << 29, (uint64_t(1) << 29) + 64, (uint64_t(1) << 32) - 256}) {
    sha256_ctx ours;
    ZYL_sha256_init(&ours);
    ZYL_sha256_update(&ours, head.data(), uint32_t(head.size()));
    SHA256_CTX theirs;
    SHA256_Init(&theirs);
    SHA256_Update(&theirs, head.data(), head.size());
    ASSERT_EQ(ours.buffered, theirs.num);
    ASSERT_EQ(0, std::memcmp(ours.h, theirs.h, sizeof ours.h));

    ours.total_bytes += uint32_t(skipped);
    const uint64_t bits = 8 * (skipped + head.size());
    theirs.Nl = uint32_t(bits);
    theirs.Nh = uint32_t(bits >> 32);
    uint8_t a[32], b[32];
    ZYL_sha256_final(&ours, a);
    SHA256_Final(b, &theirs);
    EXPECT_EQ(cavp_to_hex(a, 32), cavp_to_hex(b, 32)) << skipped;
  }
}

}  // namespace
