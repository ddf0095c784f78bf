#include "crypto/ZYL_crypto_sym_encryptor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ZYL_exception.h"
#include "ZYLi_crypto_enc_data.h"
#include "core/module/ZYL_fips_state.h"
#include "core/object/ZYL_get_interface.h"
#include "crypto/ZYL_crypto_lib_factory.h"
#include "toolkit/kit.h"

namespace {

class sym_encryptor_unit_test : public ::testing::Test {
 protected:
  void SetUp() override {
    kit_test_clear();
    encryptor_ = ZYL_get_interface<ZYLi_crypto_sym_encryptor>(factory_);
    record_ = ZYL_get_interface<ZYLi_crypto_enc_data>(factory_);
    key_ = buffer(std::string(32, 'k'));
    plaintext_ = buffer("plaintext");
    ASSERT_NE(encryptor_, nullptr);
    ASSERT_NE(record_, nullptr);
  }
  void TearDown() override {
    kit_test_clear();
    for (ZYLi_instance* p : std::initializer_list<ZYLi_instance*>{encryptor_, record_, key_, plaintext_})
      if (p) p->release();
    factory_->release_all();
    factory_->release();
  }
  ZYLi_buffer* buffer(const std::string& s) {
    ZYLi_buffer* b = ZYL_get_interface<ZYLi_buffer>(factory_);
    b->assign_bytes(s.data(), static_cast<uint32_t>(s.size()));
    return b;
  }
  static std::string text(const ZYL_exception& e) { return std::string(e.what()).substr(13); }

  ZYLi_factory* factory_ = ZYL_create_crypto_lib_factory();
  ZYLi_crypto_sym_encryptor* encryptor_ = nullptr;
  ZYLi_crypto_enc_data* record_ = nullptr;
  ZYLi_buffer* key_ = nullptr;
  ZYLi_buffer* plaintext_ = nullptr;
};

// Each toolkit step that fails reports its own exception; the record keeps
// what it held. The contexts are made by an encryptor's first call, so each
// row starts on a new encryptor.
TEST_F(sym_encryptor_unit_test, toolkit_failures_name_their_step) {
  struct row {
    const char* operation;
    uint32_t code;
    const char* message;
  } rows[] = {
      {"lib_ctx_new", ZYL_E_INITIALIZATION, "Unable to create library context"},
      {"cr_ctx_new", ZYL_E_INITIALIZATION, "Unable to create cryptographic context"},
      {"skey_new", ZYL_E_INVALID_KEY, "Failed to create key object, invalid data"},
      {"cr_new", ZYL_E_INITIALIZATION, "Failed to create the cryptographic object"},
      {"cr_get_info", ZYL_E_INITIALIZATION, "Failed to get block size"},
      {"cr_set_info", ZYL_E_INITIALIZATION, "Unable to set padding mode"},
      {"cipher_encrypt_init", ZYL_E_INITIALIZATION, "Unable to initialize encryption object"},
  };
  encryptor_->encrypt(u"AES-256-CBC", key_, plaintext_, record_, nullptr);
  for (const row& r : rows) {
    SCOPED_TRACE(r.operation);
    auto* fresh = ZYL_get_interface<ZYLi_crypto_sym_encryptor>(factory_);
    kit_test_clear();
    kit_test_fail(r.operation);
    try {
      fresh->encrypt(u"AES-256-CFB", key_, plaintext_, record_, nullptr);
      ADD_FAILURE();
    } catch (const ZYL_exception& e) {
      EXPECT_EQ(e.code(), r.code);
      EXPECT_EQ(text(e), r.message);
    }
    EXPECT_EQ(record_->algorithm(), 150u);
    EXPECT_EQ(record_->data()->length(), 16u);
    fresh->release();
  }
}

// An encryptor keeps its toolkit objects from call to call, but none of a
// call's key: the key object is freed and the kept ciphers hold no key
// schedule when the call returns. A failed call drops everything kept, and
// the next call makes it again.
TEST_F(sym_encryptor_unit_test, kept_objects_hold_no_key_between_calls) {
  ZYLi_buffer* out = buffer("");
  encryptor_->encrypt(u"AES-256-CBC", key_, plaintext_, record_, nullptr);
  encryptor_->decrypt(key_, record_, out, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out->data()), out->length()), "plaintext");
  EXPECT_EQ(kit_test_live("skey"), 0);
  EXPECT_EQ(kit_test_live("lib_ctx"), 1);
  // The CBC cipher, which derives the IV too, and the crypto context's
  // random object.
  EXPECT_EQ(kit_test_live("object"), 2);
  // Every cipher the calls used forgot its key before they returned.
  kit_test_clear();
  encryptor_->encrypt(u"AES-256-CFB", key_, plaintext_, record_, nullptr);
  EXPECT_EQ(kit_test_calls("cipher_clear"), 2u);  // CFB and the IV's ECB
  EXPECT_EQ(kit_test_calls("lib_ctx_new"), 0u);

  kit_test_fail("cipher_encrypt", 1, 1);  // the data's encryption, after the IV's
  EXPECT_THROW(encryptor_->encrypt(u"AES-256-CBC", key_, plaintext_, record_, nullptr),
               ZYL_crypto_encryption_exception);
  for (const char* kind : {"lib_ctx", "cr_ctx", "skey", "object"}) EXPECT_EQ(kit_test_live(kind), 0) << kind;
  kit_test_clear();
  kit_test_fail("lib_ctx_new");
  EXPECT_THROW(encryptor_->encrypt(u"AES-256-CBC", key_, plaintext_, record_, nullptr),
               ZYL_initialization_exception);
  kit_test_clear();
  encryptor_->encrypt(u"AES-256-CBC", key_, plaintext_, record_, nullptr);
  encryptor_->decrypt(key_, record_, out, nullptr);
  EXPECT_EQ(out->length(), 9u);
  EXPECT_EQ(kit_test_calls("lib_ctx_new"), 1u);
  out->release();
}

// A cipher that can't forget its key is not kept.
TEST_F(sym_encryptor_unit_test, a_cipher_that_cannot_be_cleared_is_freed) {
  kit_test_fail("cipher_clear", 1);
  encryptor_->encrypt(u"AES-256-CBC", key_, plaintext_, record_, nullptr);
  EXPECT_EQ(kit_test_live("object"), 1);  // the context's random object
  kit_test_clear();
  encryptor_->encrypt(u"AES-256-CBC", key_, plaintext_, record_, nullptr);
  EXPECT_EQ(kit_test_calls("cr_new"), 1u);  // the one freed is made again
}

// Calls on one encryptor from several threads at once: one of them works on
// the kept objects, the others on their own.
TEST_F(sym_encryptor_unit_test, concurrent_calls_on_one_encryptor) {
  constexpr int threads = 6, rounds = 200;
  std::vector<std::thread> workers;
  std::atomic<int> good{0};
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      ZYLi_crypto_enc_data* record = ZYL_get_interface<ZYLi_crypto_enc_data>(factory_);
      ZYLi_buffer* in = buffer(std::string(100 + t, char('a' + t)));
      ZYLi_buffer* out = buffer("");
      for (int i = 0; i < rounds; ++i) {
        encryptor_->encrypt(t % 2 ? u"AES-256-CBC" : u"AES-256-CFB", key_, in, record, nullptr);
        encryptor_->decrypt(key_, record, out, nullptr);
        if (out->length() == in->length() && std::memcmp(out->data(), in->data(), in->length()) == 0) ++good;
      }
      for (ZYLi_instance* p : std::initializer_list<ZYLi_instance*>{record, in, out}) p->release();
    });
  for (std::thread& w : workers) w.join();
  EXPECT_EQ(good.load(), threads * rounds);
  EXPECT_EQ(kit_test_live("skey"), 0);
}

TEST_F(sym_encryptor_unit_test, derived_iv_failures) {
  kit_test_fail("cipher_encrypt", 1);  // the derivation's own encryption
  try {
    encryptor_->encrypt(u"AES-256-CBC", key_, plaintext_, record_, nullptr);
    ADD_FAILURE();
  } catch (const ZYL_crypto_encryption_exception& e) {
    EXPECT_EQ(text(e), "Failed to encrypt data");
  }
  kit_test_clear();
  kit_test_fail("cipher_decrypt_init");
  encryptor_->encrypt(u"AES-256-CBC", key_, plaintext_, record_, nullptr);
  ZYLi_buffer* out = buffer("");
  try {
    encryptor_->decrypt(key_, record_, out, nullptr);
    ADD_FAILURE();
  } catch (const ZYL_initialization_exception& e) {
    EXPECT_EQ(text(e), "Unable to initialize decryption object");
  }
  out->release();
}

// The error state is sticky and process-wide: its own process.
TEST(sym_encryptor_error_state_test, every_operation_refuses) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ZYLi_factory* f = ZYL_create_crypto_lib_factory();
        auto* encryptor = ZYL_get_interface<ZYLi_crypto_sym_encryptor>(f);
        auto* record = ZYL_get_interface<ZYLi_crypto_enc_data>(f);
        auto* key = ZYL_get_interface<ZYLi_buffer>(f);
        key->assign_bytes(std::string(32, 'k').data(), 32);
        encryptor->encrypt(u"AES-256-CBC", key, key, record, nullptr);
        module_error_flag = 1;
        const std::string expected =
            "[0xCC000009] Cryptographic module is in an error state and cannot be accessed";
        int refused = 0;
        auto check = [&](auto call) {
          try {
            call();
          } catch (const ZYL_exception& e) {
            if (e.code() == ZYL_E_ERROR_STATE && e.what() == expected) ++refused;
          }
        };
        ZYLi_buffer* out = ZYL_get_interface<ZYLi_buffer>(f);
        check([&] { encryptor->encrypt(u"AES-256-CBC", key, key, record, nullptr); });
        check([&] { encryptor->decrypt(key, record, out, nullptr); });
        check([&] { encryptor->key_length_by_id(150); });
        check([&] { encryptor->key_length_by_name(u"AES-256-CBC"); });
        check([&] { encryptor->algorithm_id(u"AES-256-CBC"); });
        check([&] { ZYL_crypto_sym_encryptor direct(f); });
        const bool output_untouched = out->length() == 0;
        // The factory answers null for the service, but still hands out
        // buffers and records.
        const bool service_refused = ZYL_get_interface<ZYLi_crypto_sym_encryptor>(f) == nullptr;
        ZYLi_crypto_enc_data* fresh = ZYL_get_interface<ZYLi_crypto_enc_data>(f);
        const bool record_given = fresh != nullptr;
        for (ZYLi_instance* p : std::initializer_list<ZYLi_instance*>{fresh, out, key, record, encryptor})
          if (p) p->release();
        f->release_all();
        f->release();
        std::exit(refused == 6 && output_untouched && service_refused && record_given ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
