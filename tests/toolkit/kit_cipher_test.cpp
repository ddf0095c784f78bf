// AES-256 ECB, CBC and CFB128 against the NIST CAVP known-answer and
// multi-block message files; padding, room, length and state rules.
#include <functional>

#include "support/cavp.h"
#include "tests/toolkit/kit_test_env.h"

namespace {

// Runs the toolkit's AES-256 calls over published records and hand-made cases, comparing output
// bytes and result codes. The fixture supplies the library environment and helpers that make a
// cipher object, set its padding, init it for one direction and pass data through. oneshot() does
// this with a new object every time, so it also serves as the reference for tests that reuse an
// object or feed it in pieces. Data calls need an init first, and a finished one-shot call, a
// clear or an update refused for room makes another init necessary.
struct cipher_mode {
  const char* prefix;
  int32_t algorithm;
  bool iv;
};
// `prefix` begins the vector file names and labels traces; `iv` tells whether an IV is read from
// the records and passed to the init.
const cipher_mode modes[] = {
    {"ECB", KIT_ALG_AES_256_ECB, false},
    {"CBC", KIT_ALG_AES_256_CBC, true},
    {"CFB128", KIT_ALG_AES_256_CFB, true},
};
// Each name is joined to each mode's prefix, as in "CBC" + "MMT256" + ".rsp", which makes 15
// files.
const char* const files[] = {"GFSbox256", "KeySbox256", "VarKey256", "VarTxt256", "MMT256"};

class kit_cipher_test : public kit_test {
 protected:
  // A member, so it outlives the cipher objects and keys that a test body holds in local
  // variables.
  kit_env env;

  // Padding is set explicitly both ways, so no test here depends on the object's default.
  object_ptr cipher(int32_t algorithm, bool padding) {
    object_ptr c = env.make(KIT_CR_TYPE_CIPHER, algorithm);
    const int32_t on = padding ? 1 : 0;
    EXPECT_EQ(kit_cr_set_info(c.get(), KIT_INFO_PADDING, &on), KIT_OK);
    return c;
  }
  // Inits for one direction; the IV may be empty (null item).
  kit_result init(kit_object* c, const kit_skey* key, const bytes& iv, bool enc) {
    // The item only points into `iv`, so it is good for the length of this call.
    const kit_item item{static_cast<uint32_t>(iv.size()), iv.data()};
    const kit_item* p = iv.empty() ? nullptr : &item;
    return enc ? kit_cipher_encrypt_init(c, key, p) : kit_cipher_decrypt_init(c, key, p);
  }
  // Without `result` any failure fails the test; with it the code goes to the caller, who expects
  // a particular error, and the returned bytes are empty.
  bytes oneshot(int32_t algorithm, bool padding, const bytes& key, const bytes& iv, const bytes& in, bool enc,
                kit_result* result = nullptr) {
    object_ptr c = cipher(algorithm, padding);
    skey_ptr k = env.secret(key);
    EXPECT_EQ(init(c.get(), k.get(), iv, enc), KIT_OK);
    // Padding adds at most 16 bytes, so with 32 spare a lack of room can't be the reason for a
    // failure. `n` goes in as the room and comes back as the length written.
    bytes out(in.size() + 32);
    uint32_t n = static_cast<uint32_t>(out.size());
    kit_result r = enc ? kit_cipher_encrypt(c.get(), in.data(), static_cast<uint32_t>(in.size()), out.data(), &n)
                       : kit_cipher_decrypt(c.get(), in.data(), static_cast<uint32_t>(in.size()), out.data(), &n);
    if (result) {
      *result = r;
    } else {
      EXPECT_EQ(r, KIT_OK);
    }
    out.resize(r == KIT_OK ? n : 0);
    return out;
  }
  // Block by block through the update calls, padding off.
  bytes blockwise(int32_t algorithm, const bytes& key, const bytes& iv, const bytes& in, bool enc) {
    object_ptr c = cipher(algorithm, false);
    skey_ptr k = env.secret(key);
    EXPECT_EQ(init(c.get(), k.get(), iv, enc), KIT_OK);
    bytes out(in.size());
    // Input must be a multiple of 16 bytes, as each step reads a whole block. There is one init
    // for the whole run, so the chaining state has to carry over from call to call.
    for (size_t off = 0; off < in.size(); off += 16) {
      // Set again for each block, because the call writes its output length here.
      uint32_t n = 16;
      kit_result r = enc ? kit_cipher_encrypt_update(c.get(), in.data() + off, 16, out.data() + off, &n)
                         : kit_cipher_decrypt_update(c.get(), in.data() + off, 16, out.data() + off, &n);
      EXPECT_EQ(r, KIT_OK);
      EXPECT_EQ(n, 16u);
    }
    return out;
  }
};

TEST_F(kit_cipher_test, PublishedVectorsComeOutOfBothCallForms) {
  for (const cipher_mode& m : modes) {
    for (const char* f : files) {
      const std::string path = std::string(ZYL_TEST_VECTORS "/aes/") + m.prefix + f + ".rsp";
      auto records = cavp_read(path);
      // A file that parsed to nothing would pass without a single comparison; this makes it fail.
      ASSERT_GT(records.size(), 4u) << path;
      for (const cavp_record& r : records) {
        // Records outside the ENCRYPT section are run as decryptions, with input and expected
        // output swapped.
        const bool enc = r.section == "ENCRYPT";
        const bytes key = r.bytes("KEY");
        // IV is asked for only where the mode has one, since ECB records carry none.
        const bytes iv = m.iv ? r.bytes("IV") : bytes{};
        const bytes plain = r.bytes("PLAINTEXT");
        const bytes ciphertext = r.bytes("CIPHERTEXT");
        const bytes& in = enc ? plain : ciphertext;
        const bytes& expected = enc ? ciphertext : plain;
        EXPECT_EQ(oneshot(m.algorithm, false, key, iv, in, enc), expected) << path << ":" << r.line;
        EXPECT_EQ(blockwise(m.algorithm, key, iv, in, enc), expected) << path << ":" << r.line;
      }
    }
  }
}

TEST_F(kit_cipher_test, PaddingIsPkcs7AndIsCheckedOnDecryption) {
  const bytes key(32, 0x42);
  const bytes iv(16, 0x24);
  for (int32_t algorithm : {KIT_ALG_AES_256_CBC, KIT_ALG_AES_256_ECB}) {
    // Lengths on and on either side of block boundaries, where the amount of padding changes most.
    for (size_t n : {1u, 15u, 16u, 17u, 32u, 33u}) {
      bytes plain(n);
      for (size_t i = 0; i < n; ++i) plain[i] = static_cast<uint8_t>(i * 7);
      bytes padded = plain;
      // Always 1 to 16 bytes: n = 15 gets 1, n = 33 gets 15, and n = 16 gets a whole extra block
      // of 16.
      const size_t pad = 16 - n % 16;
      padded.insert(padded.end(), pad, static_cast<uint8_t>(pad));
      // Padding done by hand and encrypted with padding off must equal what the toolkit makes with
      // padding on.
      const bytes expected = oneshot(algorithm, false, key, iv, padded, true);
      const bytes ciphertext = oneshot(algorithm, true, key, iv, plain, true);
      EXPECT_EQ(ciphertext, expected) << n;
      EXPECT_EQ(oneshot(algorithm, true, key, iv, ciphertext, false), plain) << n;
    }
  }
  // A damaged last block: bad padding.
  bytes ciphertext = oneshot(KIT_ALG_AES_256_CBC, true, key, iv, bytes(20, 1), true);
  // The 20 bytes were padded to 32, so this changes the second block, and decryption garbles all
  // of it, padding included. Key, IV and data are fixed, so the outcome is the same on every run.
  ciphertext.back() ^= 0x5a;
  kit_result r = KIT_OK;
  oneshot(KIT_ALG_AES_256_CBC, true, key, iv, ciphertext, false, &r);
  EXPECT_EQ(r, KIT_ERR_BAD_PADDING);
  // CFB takes no padding: n bytes in, n bytes out.
  EXPECT_EQ(oneshot(KIT_ALG_AES_256_CFB, true, key, iv, bytes(5, 9), true).size(), 5u);
}

// One object used again and again (new IVs, the other direction, other
// keys, a key freed and another made, padding changed, a clear between
// uses) gives what a new object gives every time.
TEST_F(kit_cipher_test, AnObjectUsedAgainMatchesANewOne) {
  const bytes key_a(32, 0x11), key_b(32, 0x22), iv_a(16, 0x0a), iv_b(16, 0x0b);
  const bytes plain(48, 0x5c);
  struct use {
    const bytes* key;
    bool fresh_key;  // a new key object of the same bytes, the last one freed first
    const bytes* iv;
    bool enc, padding, clear_before;
  };
  // The order matters, as each row meets the state the one before it left: new IV, other
  // direction, padding off, other key, then both keys remade, and last two rows that clear first.
  const use uses[] = {
      {&key_a, false, &iv_a, true, true, false},  {&key_a, false, &iv_b, true, true, false},
      {&key_a, false, &iv_b, false, true, false}, {&key_a, false, &iv_a, true, false, false},
      {&key_b, false, &iv_a, true, true, false},  {&key_a, true, &iv_a, true, true, false},
      {&key_b, true, &iv_b, false, true, false},  {&key_b, false, &iv_b, false, true, true},
      {&key_a, false, &iv_a, true, true, true},
  };
  for (const cipher_mode& m : modes) {
    // Made once per mode, outside the loop over uses; a new object for each row would test
    // nothing.
    object_ptr c = cipher(m.algorithm, true);
    skey_ptr a = env.secret(key_a), b = env.secret(key_b);
    for (size_t i = 0; i < sizeof uses / sizeof uses[0]; ++i) {
      const use& u = uses[i];
      SCOPED_TRACE(std::string(m.prefix) + " use " + std::to_string(i));
      // A reference, so that replacing the key below changes `a` or `b` itself for later rows too.
      skey_ptr& k = u.key == &key_a ? a : b;
      if (u.fresh_key) {
        // `c` used this key in an earlier row, so nothing it still holds may depend on the freed
        // key object.
        k.reset();
        k = env.secret(*u.key);
      }
      if (u.clear_before) {
        ASSERT_EQ(kit_cipher_clear(c.get()), KIT_OK);
      }
      const int32_t on = u.padding ? 1 : 0;
      ASSERT_EQ(kit_cr_set_info(c.get(), KIT_INFO_PADDING, &on), KIT_OK);
      const bytes iv = m.iv ? *u.iv : bytes{};
      // Decryption rows need genuine ciphertext with the same padding setting, or the padding
      // check would refuse them. It comes from a separate new object.
      const bytes in = u.enc ? plain : oneshot(m.algorithm, u.padding, *u.key, iv, plain, true);
      ASSERT_EQ(init(c.get(), k.get(), iv, u.enc), KIT_OK);
      bytes out(in.size() + 32);
      uint32_t n = static_cast<uint32_t>(out.size());
      const uint32_t in_n = static_cast<uint32_t>(in.size());
      ASSERT_EQ(u.enc ? kit_cipher_encrypt(c.get(), in.data(), in_n, out.data(), &n)
                      : kit_cipher_decrypt(c.get(), in.data(), in_n, out.data(), &n),
                KIT_OK);
      out.resize(n);
      EXPECT_EQ(out, oneshot(m.algorithm, u.padding, *u.key, iv, in, u.enc));
    }
  }
}

// A cleared object has no key: it needs a new init.
TEST_F(kit_cipher_test, AClearedObjectNeedsANewInit) {
  object_ptr c = cipher(KIT_ALG_AES_256_CBC, true);
  skey_ptr k = env.secret(bytes(32, 1));
  ASSERT_EQ(init(c.get(), k.get(), bytes(16, 2), true), KIT_OK);
  ASSERT_EQ(kit_cipher_clear(c.get()), KIT_OK);
  const bytes in(16, 3);
  bytes out(32);
  uint32_t n = 32;
  // Input, room (32 for a padded 16) and pointers are all in order, so only the missing init can
  // cause the refusal.
  EXPECT_EQ(kit_cipher_encrypt(c.get(), in.data(), 16, out.data(), &n), KIT_ERR_BAD_STATE);
  EXPECT_EQ(kit_cipher_clear(nullptr), KIT_ERR_NULL_ARGUMENT);
  object_ptr digest = env.make(KIT_CR_TYPE_DIGEST, KIT_ALG_SHA256);
  EXPECT_EQ(kit_cipher_clear(digest.get()), KIT_ERR_WRONG_OBJECT);
}

TEST_F(kit_cipher_test, OnlyTheFirst16BytesOfTheIvAreUsed) {
  const bytes key(32, 3);
  bytes iv(32, 0x11);
  const bytes first16(iv.begin(), iv.begin() + 16);
  // Makes the tail differ from the first half; the outputs can match only if bytes past the 16th
  // are ignored.
  iv[20] = 0x99;
  const bytes plain(40, 0x77);
  EXPECT_EQ(oneshot(KIT_ALG_AES_256_CFB, false, key, iv, plain, true),
            oneshot(KIT_ALG_AES_256_CFB, false, key, first16, plain, true));
  // ECB reads no IV at all.
  EXPECT_EQ(oneshot(KIT_ALG_AES_256_ECB, false, key, bytes(16, 1), bytes(16, 2), true),
            oneshot(KIT_ALG_AES_256_ECB, false, key, bytes{}, bytes(16, 2), true));
}

TEST_F(kit_cipher_test, RoomLengthsNullsAndStateAreCheckedBeforeAnythingIsWritten) {
  const bytes key(32, 5);
  const bytes short_key(16, 5);
  const bytes long_key(33, 5);
  const bytes iv(16, 6);
  const bytes in(64, 7);
  // Fills the output buffer, so that any byte written by a refused call shows up.
  const uint8_t canary = 0xcd;
  struct row {
    const char* what;
    int32_t algorithm;
    bool padding;
    bool enc;
    uint32_t in_length;
    // The room claimed in the call. The buffer behind it is always 80 bytes, so a write past the
    // claimed room still lands in memory that the test owns.
    uint32_t room;
    kit_result expected;
  } rows[] = {
      {"padded 16 bytes need 32", KIT_ALG_AES_256_CBC, true, true, 16, 31, KIT_ERR_OUTPUT_ROOM},
      {"padded 16 bytes fit 32", KIT_ALG_AES_256_CBC, true, true, 16, 32, KIT_OK},
      {"padded 5 bytes need 16", KIT_ALG_AES_256_ECB, true, true, 5, 15, KIT_ERR_OUTPUT_ROOM},
      {"unpadded partial block", KIT_ALG_AES_256_CBC, false, true, 15, 64, KIT_ERR_BAD_INPUT_LENGTH},
      {"empty input", KIT_ALG_AES_256_CBC, true, true, 0, 64, KIT_ERR_ZERO_LENGTH},
      {"CFB 5 bytes in 5", KIT_ALG_AES_256_CFB, true, true, 5, 5, KIT_OK},
      {"CFB 5 bytes in 4", KIT_ALG_AES_256_CFB, true, true, 5, 4, KIT_ERR_OUTPUT_ROOM},
      {"decrypt partial block", KIT_ALG_AES_256_CBC, false, false, 17, 64, KIT_ERR_BAD_INPUT_LENGTH},
      {"decrypt empty", KIT_ALG_AES_256_CBC, true, false, 0, 64, KIT_ERR_ZERO_LENGTH},
      {"decrypt into less room than input", KIT_ALG_AES_256_ECB, false, false, 32, 16, KIT_ERR_OUTPUT_ROOM},
  };
  for (const row& r : rows) {
    object_ptr c = cipher(r.algorithm, r.padding);
    skey_ptr k = env.secret(key);
    ASSERT_EQ(init(c.get(), k.get(), iv, r.enc), KIT_OK);
    bytes out(80, canary);
    uint32_t n = r.room;
    kit_result got = r.enc ? kit_cipher_encrypt(c.get(), in.data(), r.in_length, out.data(), &n)
                           : kit_cipher_decrypt(c.get(), in.data(), r.in_length, out.data(), &n);
    EXPECT_EQ(got, r.expected) << r.what;
    if (got != KIT_OK) {
      EXPECT_EQ(out, bytes(80, canary)) << r.what << ": output written";
      // A refused call must leave the caller's length alone too, not report the size needed.
      EXPECT_EQ(n, r.room) << r.what;
    }
  }

  // Decrypting with less room than input works when the plaintext fits.
  const bytes ciphertext = oneshot(KIT_ALG_AES_256_CBC, true, key, iv, bytes(16, 1), true);  // 32 bytes
  {
    // The 32 bytes hold 16 of plaintext and a full block of padding. Room for 16 must be enough,
    // so the need is judged by the plaintext and not by the input length.
    object_ptr c = cipher(KIT_ALG_AES_256_CBC, true);
    skey_ptr k = env.secret(key);
    ASSERT_EQ(init(c.get(), k.get(), iv, false), KIT_OK);
    bytes out(16, canary);
    uint32_t n = 16;
    EXPECT_EQ(kit_cipher_decrypt(c.get(), ciphertext.data(), 32, out.data(), &n), KIT_OK);
    EXPECT_EQ(n, 16u);
    EXPECT_EQ(out, bytes(16, 1));
  }
  {
    object_ptr c = cipher(KIT_ALG_AES_256_CBC, true);
    skey_ptr k = env.secret(key);
    ASSERT_EQ(init(c.get(), k.get(), iv, false), KIT_OK);
    // One byte short. The plaintext's length is known only once the padding has been decrypted,
    // yet none of it may reach the buffer.
    bytes out(15, canary);
    uint32_t n = 15;
    EXPECT_EQ(kit_cipher_decrypt(c.get(), ciphertext.data(), 32, out.data(), &n), KIT_ERR_OUTPUT_ROOM);
    EXPECT_EQ(out, bytes(15, canary));
  }

  // Keys, IVs, nulls and call order.
  object_ptr c = cipher(KIT_ALG_AES_256_CBC, true);
  // Keys of 16 and 33 bytes can be made; it is the cipher init that must refuse their length.
  skey_ptr good = env.secret(key);
  skey_ptr short16 = env.secret(short_key);
  skey_ptr long33 = env.secret(long_key);
  // Each bad item has one fault: too short with good data, or the right length with no data.
  const kit_item iv15{15, iv.data()};
  const kit_item iv_null{16, nullptr};
  const kit_item iv16{16, iv.data()};
  uint8_t out[64];
  uint32_t n = sizeof out;
  EXPECT_EQ(kit_cipher_encrypt(c.get(), in.data(), 16, out, &n), KIT_ERR_BAD_STATE);  // not initialised
  EXPECT_EQ(kit_cipher_encrypt_init(c.get(), short16.get(), &iv16), KIT_ERR_BAD_KEY_LENGTH);
  EXPECT_EQ(kit_cipher_encrypt_init(c.get(), long33.get(), &iv16), KIT_ERR_BAD_KEY_LENGTH);
  EXPECT_EQ(kit_cipher_decrypt_init(c.get(), short16.get(), &iv16), KIT_ERR_BAD_KEY_LENGTH);
  EXPECT_EQ(kit_cipher_encrypt_init(c.get(), good.get(), &iv15), KIT_ERR_BAD_IV_LENGTH);
  EXPECT_EQ(kit_cipher_encrypt_init(c.get(), good.get(), &iv_null), KIT_ERR_NULL_ARGUMENT);
  EXPECT_EQ(kit_cipher_encrypt_init(c.get(), good.get(), nullptr), KIT_ERR_NULL_ARGUMENT);
  EXPECT_EQ(kit_cipher_encrypt_init(c.get(), nullptr, &iv16), KIT_ERR_NULL_ARGUMENT);
  ASSERT_EQ(kit_cipher_encrypt_init(c.get(), good.get(), &iv16), KIT_OK);
  // This and the next three refusals must leave the init in force, because the encryption after
  // them has to succeed. A refused update, tested further down, behaves differently.
  EXPECT_EQ(kit_cipher_decrypt(c.get(), in.data(), 16, out, &n), KIT_ERR_BAD_STATE);  // wrong direction
  EXPECT_EQ(kit_cipher_encrypt(c.get(), nullptr, 16, out, &n), KIT_ERR_NULL_ARGUMENT);
  EXPECT_EQ(kit_cipher_encrypt(c.get(), in.data(), 16, nullptr, &n), KIT_ERR_NULL_ARGUMENT);
  EXPECT_EQ(kit_cipher_encrypt(c.get(), in.data(), 16, out, nullptr), KIT_ERR_NULL_ARGUMENT);
  EXPECT_EQ(kit_cipher_encrypt(c.get(), in.data(), 16, out, &n), KIT_OK);
  // The successful call left its output length in `n`; with full room restored, only the finished
  // state can explain the refusal.
  n = sizeof out;
  EXPECT_EQ(kit_cipher_encrypt(c.get(), in.data(), 16, out, &n), KIT_ERR_BAD_STATE);  // finished
  object_ptr digest = env.make(KIT_CR_TYPE_DIGEST, KIT_ALG_SHA1);
  EXPECT_EQ(kit_cipher_encrypt_init(digest.get(), good.get(), &iv16), KIT_ERR_WRONG_OBJECT);
  uint32_t block = 0;
  for (const cipher_mode& m : modes) {
    object_ptr each = env.make(KIT_CR_TYPE_CIPHER, m.algorithm);
    ASSERT_EQ(kit_cr_get_info(each.get(), KIT_INFO_BLOCK_SIZE, &block), KIT_OK);
    // CFB reports 1 because it takes input of any length, while ECB and CBC work in whole 16-byte
    // blocks.
    EXPECT_EQ(block, m.algorithm == KIT_ALG_AES_256_CFB ? 1u : 16u);
  }
  // The flag is a strict 0 or 1; other non-zero values don't count as "on".
  const int32_t two = 2;
  EXPECT_EQ(kit_cr_set_info(c.get(), KIT_INFO_PADDING, &two), KIT_ERR_BAD_PARAMETER);
}

TEST_F(kit_cipher_test, UpdatesRefuseTooLittleRoomAndThenNeedANewInit) {
  const bytes key(32, 8);
  const bytes iv(16, 9);
  object_ptr c = cipher(KIT_ALG_AES_256_CBC, false);
  skey_ptr k = env.secret(key);
  ASSERT_EQ(init(c.get(), k.get(), iv, true), KIT_OK);
  const bytes in(32, 1);
  bytes out(32, 0xee);
  // Half of what 32 unpadded bytes need.
  uint32_t n = 16;
  EXPECT_EQ(kit_cipher_encrypt_update(c.get(), in.data(), 32, out.data(), &n), KIT_ERR_OUTPUT_ROOM);
  EXPECT_EQ(out, bytes(32, 0xee));
  // There is room enough now, so the bad state comes from the earlier refusal, which ended the
  // operation.
  n = 32;
  EXPECT_EQ(kit_cipher_encrypt_update(c.get(), in.data(), 32, out.data(), &n), KIT_ERR_BAD_STATE);
  // The new init starts again from the IV, which is why the result can equal a complete one-shot
  // encryption.
  ASSERT_EQ(init(c.get(), k.get(), iv, true), KIT_OK);
  EXPECT_EQ(kit_cipher_encrypt_update(c.get(), in.data(), 32, out.data(), &n), KIT_OK);
  EXPECT_EQ(out, oneshot(KIT_ALG_AES_256_CBC, false, key, iv, in, true));
}

TEST_F(kit_cipher_test, SecretKeysCopyTheirBytesAndRefuseNulls) {
  bytes key(32, 0x61);
  const bytes iv(16, 0);
  // Must be computed before `key` is overwritten below.
  const bytes expected = oneshot(KIT_ALG_AES_256_CBC, false, key, iv, bytes(16, 0), true);
  skey_ptr k = env.secret(key);
  key.assign(32, 0);  // the caller's bytes may change: the key holds its own copy
  object_ptr c = cipher(KIT_ALG_AES_256_CBC, false);
  ASSERT_EQ(init(c.get(), k.get(), iv, true), KIT_OK);
  bytes out(16);
  uint32_t n = 16;
  const bytes zero(16, 0);
  ASSERT_EQ(kit_cipher_encrypt(c.get(), zero.data(), 16, out.data(), &n), KIT_OK);
  EXPECT_EQ(out, expected);

  // A non-null marker that is never dereferenced; the null check after the first refusal proves
  // that the call cleared it.
  kit_skey* s = reinterpret_cast<kit_skey*>(1);
  const kit_item no_data{32, nullptr};
  const kit_item item{32, key.data()};
  EXPECT_EQ(kit_skey_new(env.lib.get(), KIT_SKEY_TYPE_BYTES, &no_data, &s), KIT_ERR_NULL_ARGUMENT);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(kit_skey_new(env.lib.get(), KIT_SKEY_TYPE_BYTES, nullptr, &s), KIT_ERR_NULL_ARGUMENT);
  EXPECT_EQ(kit_skey_new(nullptr, KIT_SKEY_TYPE_BYTES, &item, &s), KIT_ERR_NULL_ARGUMENT);
  // The library, item and output pointer are valid here, so the refusal is for the key type alone.
  EXPECT_EQ(kit_skey_new(env.lib.get(), 2, &item, &s), KIT_ERR_NOT_SUPPORTED);
}

}  // namespace
