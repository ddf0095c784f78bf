/*
 * Checks a byte buffer: wiping on free, length and capacity changes, appends, comparison, refused
 * calls and copies from its own block. The fixture puts watched_heap under the buffers and
 * restores the previous heap afterwards, so the blocks these tests allocate and free pass through
 * the recording functions. The record is static, so SetUp clears it for each test. A buffer must
 * be gone before TearDown, since its block has to return to the heap it came from.
 */
#include "core/object/ZYL_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "ZYL_exception.h"

namespace {

// A heap that checks, at every free, whether the block was wiped first.
struct watched_heap {
  static inline std::vector<bool> freed_wiped;
  static inline bool fail_next = false;
  static void* allocate(std::size_t n) {
    // The flag clears itself, so one allocation fails and the next one works again.
    if (fail_next) {
      fail_next = false;
      return nullptr;
    }
    return std::malloc(n);
  }
  static void release(void* p, std::size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    bool wiped = true;
    // The block must be read before std::free; a single nonzero byte among the n is enough to
    // record it as not wiped.
    for (std::size_t i = 0; i < n; ++i) wiped = wiped && b[i] == 0;
    freed_wiped.push_back(wiped);
    std::free(p);
  }
};

class buffer_test : public ::testing::Test {
 protected:
  void SetUp() override {
    watched_heap::freed_wiped.clear();
    old_ = ZYL_buffer_set_heap({watched_heap::allocate, watched_heap::release});
  }
  void TearDown() override { ZYL_buffer_set_heap(old_); }

  // Passes only when f throws a ZYL_exception with this code; an exception of another type escapes
  // to GoogleTest, which fails the test.
  template <class F>
  static void expect_code(F f, uint32_t code) {
    try {
      f();
      ADD_FAILURE() << "no exception";
    } catch (const ZYL_exception& e) {
      EXPECT_EQ(e.code(), code) << e.what();
    }
  }

  ZYL_buffer_heap old_{};
};

TEST_F(buffer_test, secure_buffer_wipes_every_block_it_frees) {
  // Created with new so that release() drops the only reference and frees the last block while the
  // record can still be checked.
  auto* b = new ZYL_buffer(1);
  b->assign_bytes("secret key bytes", 16);
  b->append_bytes("more", 4);       // the block moves: the old one is freed
  b->set_capacity(64, 1);           // and again
  b->release();                     // the last block
  ASSERT_EQ(watched_heap::freed_wiped.size(), 3u);
  for (bool wiped : watched_heap::freed_wiped) EXPECT_TRUE(wiped);
}

TEST_F(buffer_test, plain_buffer_frees_without_wiping) {
  auto* b = new ZYL_buffer(0);
  b->assign_bytes("abc", 3);
  b->release();
  ASSERT_EQ(watched_heap::freed_wiped.size(), 1u);
  EXPECT_FALSE(watched_heap::freed_wiped[0]);
}

TEST_F(buffer_test, length_and_capacity_rules) {
  ZYL_buffer b(1);
  EXPECT_EQ(b.length(), 0u);
  EXPECT_EQ(b.data(), nullptr);
  b.zero();
  b.set_length(8, 1);
  ASSERT_NE(b.data(), nullptr);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(b.byte_at(i), 0);
  std::memcpy(b.data(), "12345678", 8);
  b.set_length(4, 1);
  b.set_length(8, 1);  // within the capacity: the old bytes come back
  EXPECT_EQ(b.compare_bytes("12345678", 8), 0);

  // A capacity below the length cuts the length too: 8 becomes 4 and only "1234" stays.
  b.set_capacity(4, 1);
  EXPECT_EQ(b.length(), 4u);
  EXPECT_EQ(b.compare_bytes("1234", 4), 0);

  b.set_length(8, 1);
  b.set_capacity(16, 0);  // not kept: 16 zero bytes, length unchanged
  EXPECT_EQ(b.length(), 8u);
  EXPECT_EQ(b.compare_bytes("\0\0\0\0\0\0\0\0", 8), 0);

  b.set_capacity(0, 1);
  EXPECT_EQ(b.length(), 0u);
  EXPECT_EQ(b.data(), nullptr);
}

TEST_F(buffer_test, grow_returns_the_first_new_byte_in_the_new_block) {
  ZYL_buffer b(1);
  b.assign_bytes("ab", 2);
  // grow may move the block, so the caller writes through the returned pointer. The length goes
  // from 2 to 5.
  uint8_t* p = b.grow(3);
  EXPECT_EQ(p, b.data() + 2);
  std::memcpy(p, "cde", 3);
  EXPECT_EQ(b.compare_bytes("abcde", 5), 0);
}

TEST_F(buffer_test, strings_append_without_terminator) {
  ZYL_buffer b(1);
  b.append_string("abc");
  EXPECT_EQ(b.length(), 3u);
  b.append_wstring(u"abc");
  // 3 narrow bytes plus 3 UTF-16 units of 2 bytes, low byte first, make 9; neither terminator is
  // counted.
  EXPECT_EQ(b.compare_bytes("abca\0b\0c\0", 9), 0);
}

TEST_F(buffer_test, compare_orders_by_length_then_bytes) {
  ZYL_buffer b(1);
  b.assign_bytes("abc", 3);
  EXPECT_EQ(b.compare_bytes("abcd", 4), -1);
  EXPECT_EQ(b.compare_bytes("ab", 2), 1);
  EXPECT_EQ(b.compare_bytes("abc", 3), 0);
  EXPECT_EQ(b.compare_bytes("abd", 3), -1);
  EXPECT_EQ(b.compare_bytes("\xff\x00\x00", 3), -1);  // unsigned bytes
  ZYL_buffer empty(1);
  EXPECT_EQ(empty.compare_bytes(nullptr, 0), 0);
  EXPECT_EQ(empty.compare_buffer(&empty), 0);
}

TEST_F(buffer_test, refusals_leave_the_buffer_unchanged) {
  ZYL_buffer b(1);
  b.assign_bytes("abc", 3);
  const uint8_t* before = b.data();
  // The wrapping rows overflow 32 bits: 3 + 4294967295 gives 2 and 3 + 4294967294 gives 1, sums
  // that would pass for small sizes.
  struct row {
    const char* what;
    std::function<void()> call;
    uint32_t code;
  } rows[] = {
      {"assign null", [&] { b.assign_bytes(nullptr, 2); }, ZYL_E_INVALID_PARAMETER},
      {"append null", [&] { b.append_bytes(nullptr, 2); }, ZYL_E_INVALID_PARAMETER},
      {"index at length", [&] { b.byte_at(3); }, ZYL_E_INVALID_PARAMETER},
      {"compare null", [&] { b.compare_bytes(nullptr, 3); }, ZYL_E_INVALID_PARAMETER},
      {"append wraps", [&] { b.append_bytes("x", std::numeric_limits<uint32_t>::max()); },
       ZYL_E_OUT_OF_MEMORY},
      {"grow wraps", [&] { b.grow(std::numeric_limits<uint32_t>::max() - 1); }, ZYL_E_OUT_OF_MEMORY},
      {"allocation fails",
       [&] {
         // Set inside the call, so the failure hits this request for 100 bytes and not an earlier
         // row.
         watched_heap::fail_next = true;
         b.set_capacity(100, 1);
       },
       ZYL_E_OUT_OF_MEMORY},
      {"own bytes past the block", [&] { b.assign_bytes(b.data() + 1, 10); }, ZYL_E_INVALID_PARAMETER},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    expect_code(r.call, r.code);
    EXPECT_EQ(b.length(), 3u);
    EXPECT_EQ(b.data(), before);
    EXPECT_EQ(b.compare_bytes("abc", 3), 0);
  }
  EXPECT_EQ(std::string(ZYL_exception("x", 0).what()), "[0x00000000] x");
  try {
    b.byte_at(3);
  } catch (const ZYL_invalid_parameter_exception& e) {
    EXPECT_STREQ(e.what(), "[0xCC000003] invalid index into buffer");
  }
  // Null is refused with a nonzero length only; null with length 0 empties the buffer.
  b.assign_bytes(nullptr, 0);
  EXPECT_EQ(b.length(), 0u);
}

TEST_F(buffer_test, own_bytes_survive_a_move_of_the_block) {
  ZYL_buffer b(1);
  b.assign_bytes("abcd", 4);
  // The source lies in the block being replaced, so its bytes must be copied before that block is
  // freed.
  b.append_bytes(b.data() + 1, 3);  // block grows from 4 to 7 bytes
  EXPECT_EQ(b.compare_bytes("abcdbcd", 7), 0);
  b.assign_bytes(b.data() + 4, 3);  // shrinking self-assignment overlaps
  EXPECT_EQ(b.compare_bytes("bcd", 3), 0);
  b.assign_buffer(&b);
  EXPECT_EQ(b.compare_bytes("bcd", 3), 0);
  ZYL_buffer other(1);
  other.assign_bytes("xyz", 3);
  b.assign_buffer(&other);
  EXPECT_EQ(b.compare_buffer(&other), 0);
}

}  // namespace
