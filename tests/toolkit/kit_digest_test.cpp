// SHA-1 and SHA-256 against the NIST CAVP short and long message files;
// HMAC against RFC 2202 and RFC 4231.
#include "support/cavp.h"
#include "tests/toolkit/kit_test_env.h"

namespace {

// Runs published SHA-1, SHA-256 and HMAC vectors through init, update and final, and checks the
// refusals around that order. The digest helper makes a new object for each message, feeds it in
// one or two updates and returns as many bytes as final reports. The length passed to the digest's
// final is output only, whereas the MAC's final also reads it as the room available, so the HMAC
// tests set it beforehand.
class kit_digest_test : public kit_test {
 protected:
  kit_env env;

  // A split of 0 means a single update. Any other value must not exceed the message size, or the
  // second length would wrap around.
  bytes digest(int32_t algorithm, const bytes& message, size_t split = 0) {
    object_ptr d = env.make(KIT_CR_TYPE_DIGEST, algorithm);
    static const uint8_t empty = 0;
    // An empty vector may give a null data pointer, and update refuses null even for length 0, so
    // a dummy byte is pointed to.
    const uint8_t* p = message.empty() ? &empty : message.data();
    EXPECT_EQ(kit_digest_init(d.get()), KIT_OK);
    if (split) {
      EXPECT_EQ(kit_digest_update(d.get(), p, static_cast<uint32_t>(split)), KIT_OK);
      EXPECT_EQ(kit_digest_update(d.get(), p + split, static_cast<uint32_t>(message.size() - split)), KIT_OK);
    } else {
      EXPECT_EQ(kit_digest_update(d.get(), p, static_cast<uint32_t>(message.size())), KIT_OK);
    }
    bytes out(64, 0);
    uint32_t n = 0;  // not read as a room
    EXPECT_EQ(kit_digest_final(d.get(), out.data(), &n), KIT_OK);
    // Cutting the buffer to the reported length makes the callers' comparison check the length as
    // well.
    out.resize(n);
    return out;
  }
};

TEST_F(kit_digest_test, PublishedMessagesGiveTheirDigests) {
  struct file {
    const char* name;
    int32_t algorithm;
    size_t length;
  } files[] = {
      {"SHA1ShortMsg.rsp", KIT_ALG_SHA1, 20},
      {"SHA1LongMsg.rsp", KIT_ALG_SHA1, 20},
      {"SHA256ShortMsg.rsp", KIT_ALG_SHA256, 32},
      {"SHA256LongMsg.rsp", KIT_ALG_SHA256, 32},
  };
  for (const file& f : files) {
    auto records = cavp_read(std::string(ZYL_TEST_VECTORS "/sha/") + f.name);
    // Without this check an unreadable or shortened file would let the loop pass with little or
    // nothing tested.
    ASSERT_GT(records.size(), 60u) << f.name;
    for (const cavp_record& r : records) {
      bytes message = r.bytes("Msg");
      // Len counts bits, so 24 leaves 3 bytes.
      message.resize(static_cast<size_t>(r.number("Len")) / 8);  // Len 0 comes with a placeholder byte
      const bytes expected = r.bytes("MD");
      ASSERT_EQ(expected.size(), f.length);
      EXPECT_EQ(digest(f.algorithm, message), expected) << f.name << ":" << r.line;
      // A third of the size puts the cut off the block boundary for many lengths: 64 bytes go in
      // as 21 and 43. For 2 bytes the third is 0, which is a single update again.
      if (message.size() > 1) {
        EXPECT_EQ(digest(f.algorithm, message, message.size() / 3), expected) << f.name << ":" << r.line;
      }
    }
  }
}

TEST_F(kit_digest_test, CallsRefuseNullDataAndOutOfOrderUse) {
  object_ptr d = env.make(KIT_CR_TYPE_DIGEST, KIT_ALG_SHA256);
  uint8_t out[32];
  uint32_t n = 0;
  const uint8_t data[1] = {0};
  EXPECT_EQ(kit_digest_update(d.get(), data, 1), KIT_ERR_BAD_STATE);
  EXPECT_EQ(kit_digest_final(d.get(), out, &n), KIT_ERR_BAD_STATE);
  ASSERT_EQ(kit_digest_init(d.get()), KIT_OK);
  EXPECT_EQ(kit_digest_update(d.get(), nullptr, 0), KIT_ERR_NULL_ARGUMENT);  // a buffer that never had storage
  EXPECT_EQ(kit_digest_final(d.get(), nullptr, &n), KIT_ERR_NULL_ARGUMENT);
  EXPECT_EQ(kit_digest_final(d.get(), out, nullptr), KIT_ERR_NULL_ARGUMENT);
  // The two refused calls above must not have ended the digest, or this one would fail.
  EXPECT_EQ(kit_digest_final(d.get(), out, &n), KIT_OK);
  EXPECT_EQ(n, 32u);
  EXPECT_EQ(kit_digest_final(d.get(), out, &n), KIT_ERR_BAD_STATE);  // the next digest needs init
  EXPECT_EQ(kit_digest_init(nullptr), KIT_ERR_NULL_ARGUMENT);
}

TEST_F(kit_digest_test, HmacGivesThePublishedTags) {
  struct file {
    const char* name;
    int32_t algorithm;
  } files[] = {{"rfc-2202-sha1.txt", KIT_ALG_HMAC_SHA1}, {"rfc-4231-sha256.txt", KIT_ALG_HMAC_SHA256}};
  for (const file& f : files) {
    auto records = cavp_read(std::string(ZYL_TEST_VECTORS "/hmac/") + f.name);
    ASSERT_GE(records.size(), 5u);
    for (const cavp_record& r : records) {
      object_ptr mac = env.make(KIT_CR_TYPE_MAC, f.algorithm, 0x84);
      skey_ptr key = env.secret(r.bytes("Key"));
      const bytes message = r.bytes("Msg");
      ASSERT_EQ(kit_mac_init(mac.get(), key.get()), KIT_OK);
      ASSERT_EQ(kit_mac_update(mac.get(), message.data(), static_cast<uint32_t>(message.size())), KIT_OK);
      bytes out(64);
      // On entry n is the room in the buffer, on return the tag's length.
      uint32_t n = static_cast<uint32_t>(out.size());
      ASSERT_EQ(kit_mac_final(mac.get(), out.data(), &n), KIT_OK);
      out.resize(n);
      EXPECT_EQ(out, r.bytes("MD")) << f.name << ":" << r.line;
    }
  }
}

// With one byte too little, final must neither write to the buffer nor end the computation, so the
// same object succeeds once 32 bytes are offered.
TEST_F(kit_digest_test, HmacChecksItsRoom) {
  object_ptr mac = env.make(KIT_CR_TYPE_MAC, KIT_ALG_HMAC_SHA256, 0x84);
  skey_ptr key = env.secret(bytes(20, 0x0b));
  ASSERT_EQ(kit_mac_init(mac.get(), key.get()), KIT_OK);
  bytes out(32, 0xaa);
  uint32_t n = 31;
  EXPECT_EQ(kit_mac_final(mac.get(), out.data(), &n), KIT_ERR_OUTPUT_ROOM);
  EXPECT_EQ(out, bytes(32, 0xaa));
  n = 32;
  EXPECT_EQ(kit_mac_final(mac.get(), out.data(), &n), KIT_OK);
  EXPECT_EQ(kit_mac_update(mac.get(), out.data(), 1), KIT_ERR_BAD_STATE);
}

}  // namespace
