// Memory BIOs.
#include "tests/toolkit/kit_test_env.h"

namespace {

// Checks that a memory BIO is a byte queue whose calls return counts, with negative values for bad
// arguments; each test makes its own BIO.
TEST(kit_bio_test, BytesComeOutInTheOrderTheyWentIn) {
  bio_ptr bio(kit_bio_new_memory());
  ASSERT_NE(bio, nullptr);
  const bytes a = text_bytes("hello, ");
  const bytes b = text_bytes("world");
  EXPECT_EQ(kit_bio_write(bio.get(), a.data(), static_cast<uint32_t>(a.size())), 7);
  EXPECT_EQ(kit_bio_write(bio.get(), b.data(), static_cast<uint32_t>(b.size())), 5);
  EXPECT_EQ(kit_bio_write(bio.get(), b.data(), 0), 0);
  uint8_t out[16] = {};
  EXPECT_EQ(kit_bio_pending(bio.get()), 12);
  EXPECT_EQ(kit_bio_read(bio.get(), out, 4), 4);
  EXPECT_EQ(std::string(out, out + 4), "hell");
  EXPECT_EQ(kit_bio_pending(bio.get()), 8);
  // Asking for more than is pending gives what there is: 8 of 16.
  EXPECT_EQ(kit_bio_read(bio.get(), out, sizeof out), 8);
  EXPECT_EQ(kit_bio_pending(bio.get()), 0);
  EXPECT_EQ(std::string(out, out + 8), "o, world");
  // An empty BIO reads as 0, not as an error.
  EXPECT_EQ(kit_bio_read(bio.get(), out, sizeof out), 0);
}

TEST(kit_bio_test, NullsAndOversizedLengthsAreNegative) {
  bio_ptr bio(kit_bio_new_memory());
  uint8_t out[4];
  EXPECT_LT(kit_bio_write(bio.get(), nullptr, 0), 0);  // a buffer that never had storage
  EXPECT_LT(kit_bio_write(nullptr, out, 1), 0);
  // One more than the largest signed 32-bit value; it must be refused before `out`, only 4 bytes
  // long, is read.
  EXPECT_LT(kit_bio_write(bio.get(), out, 0x80000000u), 0);
  EXPECT_LT(kit_bio_read(bio.get(), nullptr, 4), 0);
  EXPECT_LT(kit_bio_read(nullptr, out, 4), 0);
  EXPECT_LT(kit_bio_pending(nullptr), 0);
  EXPECT_EQ(kit_bio_free(nullptr), KIT_OK);
}

}  // namespace
