// The PKCS#8 converter through the shipped module: the RSA sample and an
// OpenSSL key come out as OpenSSL's PKCS#1 form of the same key; the
// encrypted, DSA and EC samples and damaged inputs are refused.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "ZYLi_crypto_pkcs8_to_binary_converter.h"
#include "client/module_client.h"
#include "support/key_vectors.h"
#include "support/service_test.h"

namespace {

// The label in `type` has to fit the file's PEM header, which is why the encrypted sample passes
// its own.
bytes sample(const char* name, const char* type = "PRIVATE KEY") {
  return pem_body(cavp_read_file(std::string(ZYL_TEST_VECTORS "/pkcs8/") + name), type);
}

// OpenSSL's PKCS#1 RSAPrivateKey of the key in a PKCS#8 PrivateKeyInfo.
bytes openssl_pkcs1_of(const bytes& pkcs8) {
  // d2i moves the pointer it is given past what it has parsed, so it gets a copy.
  const unsigned char* p = pkcs8.data();
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> info(
      d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(pkcs8.size())), PKCS8_PRIV_KEY_INFO_free);
  EXPECT_NE(info, nullptr);
  // EXPECT_NE does not leave the function, so the null case returns an empty result, which the
  // conversion test stops on with its ASSERT.
  if (!info) return {};
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKCS82PKEY(info.get()), EVP_PKEY_free);
  unsigned char* der = nullptr;
  // With a null `der`, i2d allocates the output itself and returns its length, so the bytes are
  // copied and then freed with OPENSSL_free. For an RSA key it writes the bare PKCS#1 structure,
  // without the PKCS#8 wrapper. A failure returns 0 or less and becomes an empty vector.
  const int n = i2d_PrivateKey(key.get(), &der);
  bytes out(der, der + (n > 0 ? n : 0));
  OPENSSL_free(der);
  return out;
}

// A new RSA key's PKCS#8 PrivateKeyInfo, written by OpenSSL.
bytes openssl_pkcs8(int bits) {
  // The key is new on each run, so nothing may depend on its value, only on agreement with
  // OpenSSL.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(bits), EVP_PKEY_free);
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> info(EVP_PKEY2PKCS8(key.get()),
                                                                                 PKCS8_PRIV_KEY_INFO_free);
  unsigned char* der = nullptr;
  const int n = i2d_PKCS8_PRIV_KEY_INFO(info.get(), &der);
  bytes out(der, der + (n > 0 ? n : 0));
  OPENSSL_free(der);
  return out;
}

class pkcs8_converter_test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(tree_.get(), nullptr);
    ASSERT_NE(converter_.get(), nullptr);
  }
  // Must stay the first member: the two below are made from the tree and have to go before it
  // does.
  module_tree tree_;
  held<ZYLi_crypto_pkcs8_to_binary_converter> converter_{tree_.get_interface<ZYLi_crypto_pkcs8_to_binary_converter>()};
  test_buffers buffers_{tree_.get()};
};

TEST_F(pkcs8_converter_test, rsa_keys_become_openssl_pkcs1_form) {
  for (const bytes& pkcs8 : {sample("unenc-rsa-pkcs8.pem"), openssl_pkcs8(2048)}) {
    SCOPED_TRACE(pkcs8.size());
    const bytes expected = openssl_pkcs1_of(pkcs8);
    ASSERT_FALSE(expected.empty());
    // The buffer starts with 100 bytes of other content, so the converter has to replace it, not
    // append to it.
    ZYLi_buffer* out = buffers_(bytes(100, 0x55));
    converter_->convert(buffers_(pkcs8), out);
    EXPECT_EQ(content_of(out), expected);
  }
}

TEST_F(pkcs8_converter_test, other_inputs_are_refused) {
  const bytes rsa = sample("unenc-rsa-pkcs8.pem");
  bytes garbage = rsa;
  // The key before these four bytes is still complete, so only a check that the input ends with
  // the structure can refuse it.
  garbage.insert(garbage.end(), {0xde, 0xad, 0xbe, 0xef});
  // The last row is a sound RSA key without the PKCS#8 wrapper, and it is told apart from
  // undecodable input by a message of its own.
  struct row {
    const char* what;
    bytes in;
    const char* message;
  } rows[] = {
      {"encrypted PKCS#8", sample("enc-rsa-pkcs8.pem", "ENCRYPTED PRIVATE KEY"), "Failed to decode PKCS8 key"},
      {"DSA PKCS#8", sample("unenc-dsa-pkcs8.pem"), "Failed to decode PKCS8 key"},
      {"EC PKCS#8", sample("ec_private_key.pem"), "Failed to decode PKCS8 key"},
      {"truncated", bytes(rsa.begin(), rsa.begin() + rsa.size() / 2), "Failed to decode PKCS8 key"},
      {"trailing garbage", garbage, "Failed to decode PKCS8 key"},
      {"PKCS#1 form", openssl_pkcs1_of(rsa), "not PKCS#8 format"},
  };
  // One output buffer serves all rows; each refusal must leave its three bytes as they were, so a
  // partial write in one row also shows in the next.
  ZYLi_buffer* out = buffers_(bytes{1, 2, 3});
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    expect_zyl_failure([&] { converter_->convert(buffers_(r.in), out); }, ZYL_E_INITIALIZATION, r.message);
    EXPECT_EQ(content_of(out), (bytes{1, 2, 3}));
  }
}

}  // namespace
