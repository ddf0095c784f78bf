// The PKCS#8 converter in-process: the forms it refuses and their
// messages, the 4352-byte limit (refused, never cut), the toolkit failures
// of each step and what they leave in the output, and the error state,
// in which the converter keeps working.
#include "crypto/ZYL_crypto_pkcs8_to_binary_converter.h"

#include <gtest/gtest.h>

#include <string>

#include "core/module/ZYL_fips_state.h"
#include "crypto/ZYL_crypto_lib_factory.h"
#include "support/key_vectors.h"
#include "support/service_test.h"
#include "toolkit/kit.h"

namespace {

const rsa_vector_key& key_2048() {
  static const rsa_vector_key key =
      read_rsa_vectors(cavp_read_file(ZYL_TEST_VECTORS "/rsa/pkcs1v15crypt-vectors.txt")).back();
  return key;
}

// An RSAPrivateKey of the shape of a `modulus`-byte key whose private
// exponent takes `d` bytes; the numbers are not a key pair (no decoder
// checks that), only the encoding's length matters here.
bytes key_shaped(size_t modulus, size_t d) {
  auto number = [](size_t n, uint8_t fill) {
    bytes v(n, fill);
    v[0] = 0x7f;
    return der_integer(v);
  };
  return der_sequence({der_integer({0}), number(modulus, 0xa1), der_integer({0x01, 0x00, 0x01}), number(d, 0xb2),
                       number(modulus / 2, 0xc3), number(modulus / 2, 0xd4), number(modulus / 2, 0xe5),
                       number(modulus / 2, 0xf6), number(modulus / 2, 0x17)});
}

// The shaped key whose encoding is exactly `length` bytes.
bytes key_of_length(size_t length) {
  for (size_t d = 256; d < 2048; ++d)
    if (key_shaped(1000, d).size() == length) return key_shaped(1000, d);
  ADD_FAILURE() << "no shaped key of " << length << " bytes";
  return {};
}

class pkcs8_converter_unit_test : public ::testing::Test {
 protected:
  void SetUp() override {
    kit_test_clear();
    ASSERT_NE(converter_.get(), nullptr);
  }
  void TearDown() override { kit_test_clear(); }
  ~pkcs8_converter_unit_test() override {
    factory_->release_all();
    factory_->release();
  }

  ZYLi_factory* factory_ = ZYL_create_crypto_lib_factory();
  held<ZYLi_crypto_pkcs8_to_binary_converter> converter_{service_of<ZYLi_crypto_pkcs8_to_binary_converter>(factory_)};
  test_buffers buffers_{factory_};
};

TEST_F(pkcs8_converter_unit_test, converts_to_pkcs1_up_to_4352_bytes) {
  const bytes pkcs1 = key_2048().private_der();
  ZYLi_buffer* out = buffers_(bytes(5000, 0x77));  // earlier contents and length do not matter
  converter_->convert(buffers_(der_pkcs8_rsa(pkcs1)), out);
  EXPECT_EQ(content_of(out), pkcs1);

  const bytes largest = key_of_length(4352);
  converter_->convert(buffers_(der_pkcs8_rsa(largest)), out);
  EXPECT_EQ(content_of(out), largest);

  // One byte more would be cut by the 4352-byte room: refused, out untouched.
  const bytes too_long = key_of_length(4353);
  const bytes eight_k = key_shaped(1024, 1024);  // the size of an 8192-bit key
  for (const bytes* key : {&too_long, &eight_k}) {
    expect_zyl_failure([&] { converter_->convert(buffers_(der_pkcs8_rsa(*key)), out); }, ZYL_E_INITIALIZATION,
                       "Failed to output private key");
    EXPECT_EQ(content_of(out), largest);
  }
}

TEST_F(pkcs8_converter_unit_test, inputs_it_refuses) {
  const bytes pkcs8 = der_pkcs8_rsa(key_2048().private_der());
  bytes trailing = pkcs8;
  trailing.push_back(0);
  struct row {
    const char* what;
    ZYLi_buffer* in;
    const char* message;
  } rows[] = {
      {"PKCS#1 key", buffers_(key_2048().private_der()), "not PKCS#8 format"},
      {"PKCS#1 public key", buffers_(key_2048().public_der()), "Failed to decode PKCS8 key"},
      {"truncated", buffers_(bytes(pkcs8.begin(), pkcs8.end() - 1)), "Failed to decode PKCS8 key"},
      {"trailing byte", buffers_(trailing), "Failed to decode PKCS8 key"},
      {"random bytes", buffers_(bytes{0x30, 0x82, 0x01, 0x00, 0x12}), "Failed to decode PKCS8 key"},
      {"empty with storage", buffers_.empty_with_storage(), "Failed to decode PKCS8 key"},
      {"never had storage", buffers_(), "Error reading data into BIO"},
  };
  ZYLi_buffer* out = buffers_(bytes{9, 9, 9});
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    expect_zyl_failure([&] { converter_->convert(r.in, out); }, ZYL_E_INITIALIZATION, r.message);
    EXPECT_EQ(content_of(out), (bytes{9, 9, 9}));
  }
  expect_zyl_failure([&] { converter_->convert(nullptr, out); }, ZYL_E_INVALID_PARAMETER, "null pointer");
  converter_->convert(buffers_(pkcs8), out);  // still usable
  EXPECT_EQ(content_of(out), key_2048().private_der());
}

TEST_F(pkcs8_converter_unit_test, toolkit_failures_name_their_step) {
  struct row {
    const char* operation;
    uint32_t skip;
    const char* message;
  } rows[] = {
      {"lib_ctx_new", 0, "Unable to create library context"},
      {"cr_ctx_new", 0, "Unable to create cryptographic context"},
      {"pkey_ctx_new", 0, "Unable to create key context"},
      {"bio_new_memory", 0, "Unable to create memory for BIO"},
      {"bio_new_memory", 1, "Unable to create memory for BIO"},
      {"bio_write", 0, "Error reading data into BIO"},
      {"pkey_read_private_bio", 0, "Failed to decode PKCS8 key"},
      {"pkey_decode_pkcs8", 0, "Failed to decode PKCS8 key"},
      {"pkey_write_private_bio", 0, "Failed to output private key"},
  };
  ZYLi_buffer* in = buffers_(der_pkcs8_rsa(key_2048().private_der()));
  ZYLi_buffer* out = buffers_(bytes{1, 2});
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.operation << " " << r.skip);
    kit_test_clear();
    kit_test_fail(r.operation, 1, r.skip);
    expect_zyl_failure([&] { converter_->convert(in, out); }, ZYL_E_INITIALIZATION, r.message);
    EXPECT_EQ(content_of(out), (bytes{1, 2}));
  }
  // Reading the result back fails once the output is prepared: zeroed, 4352 bytes.
  kit_test_clear();
  kit_test_fail("bio_read");
  expect_zyl_failure([&] { converter_->convert(in, out); }, ZYL_E_INITIALIZATION,
                     "Failed to copy private key from BIO to buffer");
  EXPECT_EQ(content_of(out), bytes(4352, 0));
  kit_test_clear();
  for (const char* kind : {"lib_ctx", "cr_ctx", "pkey_ctx", "pkey", "bio"}) EXPECT_EQ(kit_test_live(kind), 0) << kind;
}

int converts_in_error_state() {
  ZYLi_factory* f = ZYL_create_crypto_lib_factory();
  bool ok = false;
  {
    module_error_flag = 1;
    held<ZYLi_crypto_pkcs8_to_binary_converter> converter(service_of<ZYLi_crypto_pkcs8_to_binary_converter>(f));
    test_buffers buffers(f);
    ZYLi_buffer* out = buffers();
    if (converter.get()) {
      converter->convert(buffers(der_pkcs8_rsa(key_2048().private_der())), out);
      ok = content_of(out) == key_2048().private_der();
    }
  }
  f->release_all();
  f->release();
  return ok ? 0 : 1;
}

// The error state is sticky and process-wide: its own process.
TEST(pkcs8_converter_error_state_test, still_converts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(converts_in_error_state()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
