// AES-256 through the shipped module, checked against an independent
// composition with OpenSSL: IV' = AES-256-ECB(key, IV cut or zero-extended
// to 16 bytes), then the mode under IV' with PKCS#7 padding for CBC and ECB.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

#include "ZYL_exception.h"
#include "ZYLi_crypto_sym_encryptor.h"
#include "client/module_client.h"
#include "support/cavp.h"

namespace {

using bytes = std::vector<uint8_t>;

// Encrypts `in` in one pass. An empty `iv` is passed as null, for ECB. With `padding` off, ECB
// input must be whole 16-byte blocks, while CFB takes a length that is not.
bytes openssl_cipher(const EVP_CIPHER* cipher, const bytes& key, const bytes& iv, const bytes& in,
                     bool padding) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  EXPECT_EQ(EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.empty() ? nullptr : iv.data()), 1);
  EVP_CIPHER_CTX_set_padding(ctx.get(), padding ? 1 : 0);
  // Padding adds at most 16 bytes, so 32 spare bytes are enough; the real size is set at the end.
  bytes out(in.size() + 32);
  int n = 0, tail = 0;
  EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())), 1);
  // The final call writes after the first n bytes. For 17 bytes in CBC, the update gives 16 and
  // the final block 16, so the result is 32 long.
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx.get(), out.data() + n, &tail), 1);
  out.resize(static_cast<std::size_t>(n + tail));
  return out;
}

// What the module must produce for `mode`.
bytes expected(const std::string& mode, const bytes& key, const bytes* iv, const bytes& plaintext) {
  // Brings the IV to one block: 8 bytes are followed by 8 zeros, a 20-byte IV loses its last 4,
  // and a null IV counts as 16 zeros.
  bytes iv16(16, 0);
  if (iv)
    for (std::size_t i = 0; i < iv->size() && i < 16; ++i) iv16[i] = (*iv)[i];
  // Padding is off so that one block in gives one block out; with it on, the result would be 32
  // bytes.
  const bytes derived = openssl_cipher(EVP_aes_256_ecb(), key, {}, iv16, false);
  if (mode == "CBC") return openssl_cipher(EVP_aes_256_cbc(), key, derived, plaintext, true);
  if (mode == "CFB") return openssl_cipher(EVP_aes_256_cfb128(), key, derived, plaintext, false);
  // ECB uses no IV, so the derived one is dropped and the module must give the same bytes whatever
  // IV the caller passes.
  return openssl_cipher(EVP_aes_256_ecb(), key, {}, plaintext, true);
}

class sym_encryptor_test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(tree_.get(), nullptr);
    encryptor_ = tree_.get_interface<ZYLi_crypto_sym_encryptor>();
    ASSERT_NE(encryptor_, nullptr);
    record_ = tree_.get_interface<ZYLi_crypto_enc_data>();
    ASSERT_NE(record_, nullptr);
  }
  // Runs before the fixture's members are destroyed, so the references go back while tree_ still
  // stands. It also runs when an ASSERT in SetUp has failed, hence the null checks.
  void TearDown() override {
    for (ZYLi_buffer* b : buffers_) b->release();
    if (record_) record_->release();
    if (encryptor_) encryptor_->release();
  }

  // The fixture keeps the reference and gives it back in TearDown, so tests can make buffers
  // inside a call and must not release them.
  ZYLi_buffer* buffer(const bytes& content) {
    ZYLi_buffer* b = tree_.get_interface<ZYLi_buffer>();
    b->assign_bytes(content.data(), static_cast<uint32_t>(content.size()));
    buffers_.push_back(b);
    return b;
  }
  // Returns a copy, which stays valid for comparison after the buffer is written again.
  static bytes content(ZYLi_buffer* b) { return bytes(b->data(), b->data() + b->length()); }

  // Passes only if `f` throws a ZYL_exception with this code and text. Another exception type is
  // not caught here and fails the test through the framework.
  template <class F>
  static void expect_failure(F f, uint32_t code, const std::string& text) {
    try {
      f();
      ADD_FAILURE() << "no exception, expected " << text;
    } catch (const ZYL_exception& e) {
      EXPECT_EQ(e.code(), code);
      // Drops the 13 characters before the message, the width of a prefix like "0xCC000009 : " (10
      // for the number, 3 for the separator).
      EXPECT_EQ(std::string(e.what()).substr(13), text);
    }
  }

  module_tree tree_;
  ZYLi_crypto_sym_encryptor* encryptor_ = nullptr;
  ZYLi_crypto_enc_data* record_ = nullptr;
  std::vector<ZYLi_buffer*> buffers_;
};

// `mode` selects the branch in expected(), `name` is what the module is asked for, and `id` is
// what the record must then hold.
struct mode_row {
  const char* mode;
  const char16_t* name;
  uint32_t id;
  const char* mmt_file;
};
const mode_row modes[] = {
    {"CBC", u"AES-256-CBC", 150, "CBCMMT256.rsp"},
    {"CFB", u"AES-256-CFB", 152, "CFB128MMT256.rsp"},
    {"ECB", u"AES_256_ECB", 149, "ECBMMT256.rsp"},
};

TEST_F(sym_encryptor_test, matches_openssl_over_mmt_plaintexts_and_lengths) {
  for (const mode_row& m : modes) {
    SCOPED_TRACE(m.mode);
    std::vector<std::pair<bytes, bytes>> cases;  // key, plaintext
    for (const cavp_record& r : cavp_read(std::string(ZYL_TEST_VECTORS) + "/aes/" + m.mmt_file))
      if (r.section == "ENCRYPT") cases.emplace_back(r.bytes("KEY"), r.bytes("PLAINTEXT"));
    // A copy, not a reference: the emplace_back calls below may move the vector's elements.
    const bytes key = cases.front().first;
    // The lengths lie around the 16-byte block. With CBC and ECB, 15 bytes become 16 but 16 become
    // 32, as a full block still gets padding; 4101 ends in a partial block after 256 whole ones.
    for (std::size_t n : {1, 15, 16, 17, 4096 + 5}) {
      bytes p(n);
      // Neighbouring blocks differ, so a block repeated or out of order shows.
      for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(i * 7 + 3);
      cases.emplace_back(key, p);
    }
    // One IV of exactly a block, one too short and one too long, to reach each case of the cut and
    // zero extension.
    const bytes ivs[] = {bytes(16, 0xA5), bytes{1, 2, 3, 4, 5, 6, 7, 8}, bytes(20, 0x3C)};
    for (const auto& [k, p] : cases) {
      for (const bytes& iv : ivs) {
        // The same record takes every result, so each call must fully replace what the last one
        // left, longer or shorter.
        encryptor_->encrypt(m.name, buffer(k), buffer(p), record_, buffer(iv));
        EXPECT_EQ(content(record_->data()), expected(m.mode, k, &iv, p));
        EXPECT_EQ(record_->algorithm(), m.id);
        EXPECT_EQ(record_->plain_length(), p.size());
        ZYLi_buffer* back = buffer({});
        // No mode name is passed: decryption has to take the algorithm from the record.
        encryptor_->decrypt(buffer(k), record_, back, buffer(iv));
        EXPECT_EQ(content(back), p);
      }
      encryptor_->encrypt(m.name, buffer(k), buffer(p), record_, nullptr);
      EXPECT_EQ(content(record_->data()), expected(m.mode, k, nullptr, p));
    }
  }
}

TEST_F(sym_encryptor_test, names_follow_the_toolkit_table) {
  const bytes key(32, 1), p(5, 2);
  for (const char16_t* name : {u"AES-256-CBC", u"AES_256_CBC"}) {
    encryptor_->encrypt(name, buffer(key), buffer(p), record_, nullptr);
    // Five bytes are padded to one block of 16.
    EXPECT_EQ(record_->data()->length(), 16u);
  }
  // Two kinds of refusal: a name in the wrong case or without separators is not recognised at all,
  // while AES-128-CBC and SHA1 get past the name lookup and fail when the cipher is to be made.
  struct row {
    const char16_t* name;
    uint32_t code;
    const char* text;
  } refused[] = {
      {u"aes-256-cbc", ZYL_E_INITIALIZATION, "Invalid algorithm passed"},
      {u"AES256CBC", ZYL_E_INITIALIZATION, "Invalid algorithm passed"},
      {u"AES-128-CBC", ZYL_E_INITIALIZATION, "Failed to create the cryptographic object"},
      {u"SHA1", ZYL_E_INITIALIZATION, "Failed to create the cryptographic object"},
  };
  for (const row& r : refused)
    expect_failure([&] { encryptor_->encrypt(r.name, buffer(key), buffer(p), record_, nullptr); }, r.code, r.text);
  // The id lookup also knows names that encrypt refuses, such as SHA1 above.
  EXPECT_EQ(encryptor_->algorithm_id(u"SHA1"), 64u);
  EXPECT_EQ(encryptor_->algorithm_id(u"SHA256"), 162u);
  EXPECT_EQ(encryptor_->key_length_by_name(u"AES-256-CFB"), 32u);
  EXPECT_EQ(encryptor_->key_length_by_id(150), 32u);
  // ECB can be used for encryption, yet both key length queries refuse it, by name and by id 149.
  expect_failure([&] { encryptor_->key_length_by_name(u"AES_256_ECB"); }, ZYL_E_INITIALIZATION, "Unsupported algorithm");
  expect_failure([&] { encryptor_->key_length_by_id(149); }, ZYL_E_INITIALIZATION, "Unsupported algorithm");
  expect_failure([&] { encryptor_->algorithm_id(nullptr); }, ZYL_E_INVALID_PARAMETER, "null pointer");
  expect_failure([&] { encryptor_->key_length_by_name(nullptr); }, ZYL_E_INVALID_PARAMETER, "null pointer");
}

TEST_F(sym_encryptor_test, failures_leave_nothing_behind) {
  const bytes key(32, 7), p(40, 9);
  encryptor_->encrypt(u"AES-256-CBC", buffer(key), buffer(p), record_, nullptr);
  const bytes good = content(record_->data());

  // A 16-byte key is too short for AES-256. Neither this call nor the decryption below may touch
  // the record, which the comparison with `good` checks.
  expect_failure([&] { encryptor_->encrypt(u"AES-256-CBC", buffer(bytes(16, 1)), buffer(p), record_, nullptr); },
                 ZYL_E_INITIALIZATION, "Unable to initialize encryption object");
  ZYLi_buffer* out = buffer({});
  expect_failure([&] { encryptor_->decrypt(buffer(bytes(16, 1)), record_, out, nullptr); }, ZYL_E_INITIALIZATION,
                 "Unable to initialize encryption object");
  EXPECT_EQ(content(record_->data()), good);

  // A wrong key (or damaged padding) fails the padding check: no plaintext stays.
  expect_failure([&] { encryptor_->decrypt(buffer(bytes(32, 8)), record_, out, nullptr); }, ZYL_E_DECRYPTION,
                 "Decrypt failure");
  // The buffer may keep a length, but every byte in it must be zero. Key, IV and ciphertext are
  // fixed, so the wrong key fails the padding check on every run, not just on most.
  for (uint32_t i = 0; i < out->length(); ++i) EXPECT_EQ(out->data()[i], 0);

  // This record holds good ciphertext for the right key, so the id alone is the cause of the first
  // refusal.
  ZYLi_crypto_enc_data* other = tree_.get_interface<ZYLi_crypto_enc_data>();
  other->data()->assign_bytes(good.data(), static_cast<uint32_t>(good.size()));
  other->set_algorithm(6);  // written by the RSA encryptor
  expect_failure([&] { encryptor_->decrypt(buffer(key), other, out, nullptr); }, ZYL_E_INITIALIZATION,
                 "Failed to create the cryptographic object");
  other->set_algorithm(150);
  // With the id put right, the data is cut from 48 bytes to 17, which is not a whole number of
  // blocks.
  other->data()->set_length(17, 1);
  expect_failure([&] { encryptor_->decrypt(buffer(key), other, out, nullptr); }, ZYL_E_DECRYPTION, "Decrypt failure");
  other->release();

  // Empty plaintext is refused, although padding alone would make a block, and the record still
  // reports the earlier 40 bytes.
  expect_failure([&] { encryptor_->encrypt(u"AES-256-CBC", buffer(key), buffer({}), record_, nullptr); },
                 ZYL_E_ENCRYPTION, "Failed to encrypt data");
  EXPECT_EQ(record_->plain_length(), p.size());
  expect_failure([&] { encryptor_->decrypt(buffer(key), nullptr, out, nullptr); }, ZYL_E_INVALID_PARAMETER,
                 "null pointer");
  expect_failure([&] { encryptor_->encrypt(u"AES-256-CBC", buffer(key), buffer(p), nullptr, nullptr); },
                 ZYL_E_INVALID_PARAMETER, "null pointer");
}

TEST_F(sym_encryptor_test, record_buffer_as_argument_is_refused) {
  const bytes key(32, 7), p(40, 9);
  encryptor_->encrypt(u"AES-256-CBC", buffer(key), buffer(p), record_, nullptr);
  // Encryption writes its result to this buffer and decryption reads from it, so it cannot also be
  // the plaintext, key, output or IV of the same call. Each of those four roles is tried.
  ZYLi_buffer* own = record_->data();
  const std::string text = "the record's buffer is also an argument of the call";
  expect_failure([&] { encryptor_->encrypt(u"AES-256-CBC", buffer(key), own, record_, nullptr); },
                 ZYL_E_INVALID_PARAMETER, text);
  expect_failure([&] { encryptor_->encrypt(u"AES-256-CBC", own, buffer(p), record_, nullptr); },
                 ZYL_E_INVALID_PARAMETER, text);
  expect_failure([&] { encryptor_->decrypt(buffer(key), record_, own, nullptr); }, ZYL_E_INVALID_PARAMETER, text);
  expect_failure([&] { encryptor_->decrypt(buffer(key), record_, buffer({}), own); }, ZYL_E_INVALID_PARAMETER, text);
  ZYLi_buffer* back = buffer({});
  // After four refusals the record must still decrypt to the first plaintext.
  encryptor_->decrypt(buffer(key), record_, back, nullptr);
  EXPECT_EQ(content(back), p);
}

TEST_F(sym_encryptor_test, new_record_is_empty) {
  EXPECT_EQ(record_->plain_length(), 0u);
  EXPECT_EQ(record_->algorithm(), 0u);
  EXPECT_EQ(record_->data()->length(), 0u);
  // Repeated calls give the same buffer, not a new one each time.
  EXPECT_EQ(record_->data(), record_->data());
  // The setter takes a number that names no cipher used here; an unsuitable id is refused later,
  // by decrypt.
  record_->set_algorithm(12345);
  EXPECT_EQ(record_->algorithm(), 12345u);
}

}  // namespace
