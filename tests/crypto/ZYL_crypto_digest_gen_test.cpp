// The digest generator: the name rule, what `out` holds after success and
// after each failure, and the error state (in a process of its own). The
// digests themselves are checked against the CAVP files through the shipped
// module (tests/client).
#include "crypto/ZYL_crypto_digest_gen.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ZYL_exception.h"
#include "core/module/ZYL_fips_state.h"
#include "core/object/ZYL_buffer.h"
#include "core/object/ZYL_factory.h"
#include "crypto/ZYL_crypto_self_tests.h"
#include "support/expect_zyl.h"
#include "toolkit/kit.h"

namespace {

using bytes = std::vector<uint8_t>;

bytes contents(ZYLi_buffer* b) { return bytes(b->data(), b->data() + b->length()); }

// Gives each test a generator without an owner, the known-answer message as data, and an output
// buffer that never held anything.
class digest_gen_test : public ::testing::Test {
 protected:
  void SetUp() override {
    kit_test_clear();
    // The kat_ digests belong to this message, so the tests can compare with them directly.
    data_.assign_bytes(kat_digest_message, sizeof kat_digest_message);
  }
  void TearDown() override {
    kit_test_clear();
    gen_->release();
  }
  // Built before SetUp runs and released in TearDown. A null owner is accepted, unlike by the key
  // generator.
  ZYL_crypto_digest_gen* gen_ = new ZYL_crypto_digest_gen(nullptr);
  ZYL_buffer data_{1};
  ZYL_buffer out_{1};
};

TEST_F(digest_gen_test, abc_by_name_leaves_only_the_digest) {
  // Earlier contents longer and shorter than the digest.
  out_.assign_bytes(bytes(100, 0xee).data(), 100);
  // The output shrinks from 100 bytes to 20 here and grows from 20 to 32 in the next call, so its
  // length must follow the digest both ways.
  gen_->digest(&data_, &out_, u"SHA1");
  EXPECT_EQ(contents(&out_), bytes(kat_sha1_digest, kat_sha1_digest + 20));
  gen_->digest(&data_, &out_, u"SHA256");
  EXPECT_EQ(contents(&out_), bytes(kat_sha256_digest, kat_sha256_digest + 32));
  // The data buffer may be the output too.
  gen_->digest(&data_, &data_, u"SHA1");
  EXPECT_EQ(contents(&data_), bytes(kat_sha1_digest, kat_sha1_digest + 20));
  // The library context made for a digest must not outlive the call.
  EXPECT_EQ(kit_test_live("lib_ctx"), 0);
}

TEST_F(digest_gen_test, names_and_registered_digests) {
  // Two different refusals: the first four names fail the lookup, which minds case, while the last
  // four pass it and fail when the digest object is created.
  struct row {
    const char16_t* name;
    const char* message;
  } rows[] = {
      {u"SHA-256", "Invalid algorithm passed"},  // "SHA_256" is no name of the table
      {u"sha256", "Invalid algorithm passed"},
      {u"UNKNOWN", "Invalid algorithm passed"},
      {u"", "Invalid algorithm passed"},
      {u"SHA512", "Failed to create digest cryptographic object"},
      {u"MD5", "Failed to create digest cryptographic object"},
      {u"AES-256-CBC", "Failed to create digest cryptographic object"},
      {u"HMAC_SHA256", "Failed to create digest cryptographic object"},
  };
  // Set once, outside the loop, so the four bytes must survive all the refusals in turn.
  out_.assign_bytes("kept", 4);
  for (const row& r : rows) {
    expect_zyl_exception<ZYL_initialization_exception>([&] { gen_->digest(&data_, &out_, r.name); },
                                                       ZYL_E_INITIALIZATION, r.message);
    EXPECT_EQ(contents(&out_), bytes({'k', 'e', 'p', 't'}));
  }
  // A null for any of the three arguments is reported with its own exception type, apart from the
  // initialization errors above.
  expect_zyl_exception<ZYL_invalid_parameter_exception>([&] { gen_->digest(&data_, &out_, nullptr); },
                                                        ZYL_E_INVALID_PARAMETER, "null pointer");
  expect_zyl_exception<ZYL_invalid_parameter_exception>([&] { gen_->digest(nullptr, &out_, u"SHA1"); },
                                                        ZYL_E_INVALID_PARAMETER, "null pointer");
  expect_zyl_exception<ZYL_invalid_parameter_exception>([&] { gen_->digest(&data_, nullptr, u"SHA1"); },
                                                        ZYL_E_INVALID_PARAMETER, "null pointer");
}

// Data that never had storage can't be hashed; empty data with storage can.
TEST_F(digest_gen_test, empty_data) {
  ZYL_buffer never(1);
  expect_zyl_exception<ZYL_initialization_exception>([&] { gen_->digest(&never, &out_, u"SHA1"); },
                                                     ZYL_E_INITIALIZATION, "Digest update failure");
  ZYL_buffer emptied(1);
  // Gives the buffer storage while its length stays 0, which is what separates it from `never`.
  emptied.set_capacity(1, 0);
  gen_->digest(&emptied, &out_, u"SHA1");
  EXPECT_EQ(out_.length(), 20u);
  // Length and first byte are those of the SHA-1 digest of the empty message.
  EXPECT_EQ(out_.byte_at(0), 0xda);  // da39a3ee...
}

TEST_F(digest_gen_test, toolkit_failures_name_their_step) {
  struct row {
    const char* operation;
    const char* message;
    uint32_t out_length;  // 4: untouched; 32: prepared for the digest, zeroed
  } rows[] = {
      {"lib_ctx_new", "Unable to create library context", 4},
      {"cr_ctx_new", "Unable to create cryptographic context", 4},
      {"alg_id_from_name", "Invalid algorithm passed", 4},
      {"cr_new", "Failed to create digest cryptographic object", 4},
      {"digest_init", "Digest initialization failure", 4},
      {"digest_update", "Digest update failure", 4},
      {"digest_final", "Digest final failure", 32},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.operation);
    // Cleared before arming, so that only this row's step fails.
    kit_test_clear();
    kit_test_fail(r.operation);
    out_.assign_bytes("kept", 4);
    expect_zyl_exception<ZYL_initialization_exception>([&] { gen_->digest(&data_, &out_, u"SHA256"); },
                                                       ZYL_E_INITIALIZATION, r.message);
    // The output is resized and zeroed between update and final. A failing final therefore turns
    // the 4 bytes "kept" into 32 zeros, the SHA-256 length, and never shows part of a digest.
    if (r.out_length == 32) {
      EXPECT_EQ(contents(&out_), bytes(32, 0));
    } else {
      EXPECT_EQ(contents(&out_), bytes({'k', 'e', 'p', 't'}));
    }
    // Nothing in this fixture keeps toolkit objects between calls, so the counts must be exactly
    // zero.
    for (const char* kind : {"lib_ctx", "cr_ctx", "object"}) EXPECT_EQ(kit_test_live(kind), 0) << kind;
  }
  // Checked after all the rows: a failing toolkit step is an ordinary error and must not lock the
  // module.
  EXPECT_FALSE(ZYL_in_error_state());
}

TEST_F(digest_gen_test, holds_its_owner) {
  // On the stack with a count of 1, so the generator's reference makes it 2. The generator has to
  // be released before this owner goes out of scope.
  ZYL_factory owner;
  auto* gen = new ZYL_crypto_digest_gen(&owner);
  EXPECT_EQ(owner.ref_count(), 2);
  gen->release();
  EXPECT_EQ(owner.ref_count(), 1);
}

// The error state never clears: a process of its own.
TEST_F(digest_gen_test, error_state_refuses_calls_and_construction) {
  // The child runs SetUp again, so gen_ is built there before the flag is set; afterwards its
  // constructor would refuse.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exit status is a set of bits: 1 digest ran, 2 digest threw another text, 4 construction
  // succeeded, 8 construction threw another text. A status of 6 would mean the second and third
  // together.
  EXPECT_EXIT(
      {
        module_error_flag = 1;
        const std::string text = "[0xCC000009] Cryptographic module is in an error state and cannot be accessed";
        int result = 0;
        try {
          gen_->digest(&data_, &out_, u"SHA1");
          result |= 1;
        } catch (const ZYL_exception& e) {
          if (e.what() != text) result |= 2;
        }
        try {
          ZYL_crypto_digest_gen refused(nullptr);
          result |= 4;
        } catch (const ZYL_exception& e) {
          if (e.what() != text) result |= 8;
        }
        std::exit(result);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
