// RSA key pairs from the shipped module, checked independently with
// OpenSSL: the stored forms and every export parse strictly as what they
// claim to be, the numbers are those of an RSA-2048 key with e = 65537,
// and what OpenSSL encrypts under the public key comes back with the
// private key.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "ZYL_exception.h"
#include "ZYLi_buffer.h"
#include "ZYLi_crypto_asym_key_gen.h"
#include "client/loopback_datagrams.h"
#include "client/module_client.h"
#include "support/openssl_der.h"

namespace {

using namespace openssl_der;

bytes contents(ZYLi_buffer* b) { return bytes(b->data(), b->data() + b->length()); }

struct bn_free {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using bn_ptr = std::unique_ptr<BIGNUM, bn_free>;

bn_ptr number(const EVP_PKEY* key, const char* name) {
  BIGNUM* b = nullptr;
  EVP_PKEY_get_bn_param(key, name, &b);
  return bn_ptr(b);
}

// The key pair a generator holds, read back through its interface.
struct exported_pair {
  bytes public_form, private_form, spki, pkcs8;
};

class key_gen_client_test : public shared_tree_test {
 protected:
  void SetUp() override {
    shared_tree_test::SetUp();
    if (HasFatalFailure()) return;
    gen_ = tree().get_interface<ZYLi_crypto_asym_key_gen2>();
    out_ = tree().get_interface<ZYLi_buffer>();
    ASSERT_TRUE(gen_ && out_);
  }
  void TearDown() override {
    if (out_) out_->release();
    if (gen_) gen_->release();
  }

  exported_pair generate() {
    {
      loopback_sender traffic;  // the random source's entropy
      gen_->generate();
    }
    exported_pair pair;
    pair.public_form = contents(gen_->public_key());
    pair.private_form = contents(gen_->private_key());
    gen_->export_public_key(ZYL_KEY_FORMAT_KEY_INFO, out_);
    pair.spki = contents(out_);
    gen_->export_private_key(ZYL_KEY_FORMAT_KEY_INFO, out_);
    pair.pkcs8 = contents(out_);
    return pair;
  }

  ZYLi_crypto_asym_key_gen2* gen_ = nullptr;
  ZYLi_buffer* out_ = nullptr;
};

TEST_F(key_gen_client_test, pairs_are_rsa_2048_keys_in_the_forms_they_claim) {
  const exported_pair a = generate();
  pkey_ptr pub = parse_rsa_public(a.public_form);
  pkey_ptr priv = parse_rsa_private(a.private_form);
  pkey_ptr spki = parse_spki(a.spki);
  pkey_ptr pkcs8 = parse_pkcs8(a.pkcs8);
  ASSERT_TRUE(pub && priv && spki && pkcs8);
  // Each form is OpenSSL's own encoding of the same key.
  EXPECT_EQ(der_of(i2d_PublicKey, priv.get()), a.public_form);
  EXPECT_EQ(der_of(i2d_PUBKEY, pub.get()), a.spki);
  EXPECT_EQ(der_of(i2d_PrivateKey, pkcs8.get()), a.private_form);
  EXPECT_EQ(EVP_PKEY_eq(pub.get(), priv.get()), 1);
  EXPECT_EQ(EVP_PKEY_eq(spki.get(), pkcs8.get()), 1);

  bn_ptr n = number(priv.get(), OSSL_PKEY_PARAM_RSA_N), e = number(priv.get(), OSSL_PKEY_PARAM_RSA_E),
         d = number(priv.get(), OSSL_PKEY_PARAM_RSA_D), p = number(priv.get(), OSSL_PKEY_PARAM_RSA_FACTOR1),
         q = number(priv.get(), OSSL_PKEY_PARAM_RSA_FACTOR2);
  ASSERT_TRUE(n && e && d && p && q);
  EXPECT_EQ(BN_num_bits(n.get()), 2048);
  EXPECT_TRUE(BN_is_word(e.get(), 65537));
  EXPECT_EQ(BN_num_bits(p.get()), 1024);
  EXPECT_EQ(BN_num_bits(q.get()), 1024);
  EXPECT_NE(BN_cmp(p.get(), q.get()), 0);
  BN_CTX* ctx = BN_CTX_new();
  EXPECT_EQ(BN_check_prime(p.get(), ctx, nullptr), 1);
  EXPECT_EQ(BN_check_prime(q.get(), ctx, nullptr), 1);
  // n = p q, and d e = 1 mod lcm(p - 1, q - 1).
  bn_ptr pq(BN_new()), p1(BN_dup(p.get())), q1(BN_dup(q.get())), g(BN_new()), lambda(BN_new()), de(BN_new());
  ASSERT_EQ(BN_mul(pq.get(), p.get(), q.get(), ctx), 1);
  EXPECT_EQ(BN_cmp(pq.get(), n.get()), 0);
  ASSERT_TRUE(BN_sub_word(p1.get(), 1) && BN_sub_word(q1.get(), 1));
  ASSERT_TRUE(BN_gcd(g.get(), p1.get(), q1.get(), ctx) && BN_mul(lambda.get(), p1.get(), q1.get(), ctx) &&
              BN_div(lambda.get(), nullptr, lambda.get(), g.get(), ctx));
  ASSERT_EQ(BN_mod_mul(de.get(), d.get(), e.get(), lambda.get(), ctx), 1);
  EXPECT_TRUE(BN_is_one(de.get()));
  BN_CTX_free(ctx);

  // OpenSSL encrypts under the exported public key, and decrypts with the
  // exported private key.
  const std::string message = "sector key for the disk, wrapped";
  EVP_PKEY_CTX* enc = EVP_PKEY_CTX_new(spki.get(), nullptr);
  ASSERT_EQ(EVP_PKEY_encrypt_init(enc), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(enc, RSA_PKCS1_PADDING), 1);
  bytes ciphertext(256);
  size_t length = ciphertext.size();
  ASSERT_EQ(EVP_PKEY_encrypt(enc, ciphertext.data(), &length,
                             reinterpret_cast<const unsigned char*>(message.data()), message.size()),
            1);
  EVP_PKEY_CTX_free(enc);
  EVP_PKEY_CTX* dec = EVP_PKEY_CTX_new(priv.get(), nullptr);
  ASSERT_EQ(EVP_PKEY_decrypt_init(dec), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(dec, RSA_PKCS1_PADDING), 1);
  bytes recovered(256);
  size_t recovered_length = recovered.size();
  ASSERT_EQ(EVP_PKEY_decrypt(dec, recovered.data(), &recovered_length, ciphertext.data(), length), 1);
  EVP_PKEY_CTX_free(dec);
  EXPECT_EQ(std::string(recovered.begin(), recovered.begin() + static_cast<long>(recovered_length)), message);

  // The next pair is another key.
  const exported_pair b = generate();
  pkey_ptr next = parse_rsa_private(b.private_form);
  ASSERT_TRUE(next);
  EXPECT_NE(BN_cmp(number(next.get(), OSSL_PKEY_PARAM_RSA_N).get(), n.get()), 0);
}

TEST_F(key_gen_client_test, nothing_to_export_before_generate_or_after_clear_keys) {
  out_->assign_bytes("kept", 4);
  auto refused = [&] {
    for (uint32_t format : {0u, 2u}) {
      EXPECT_THROW(gen_->export_public_key(format, out_), ZYL_crypto_invalid_key_exception);
      EXPECT_THROW(gen_->export_private_key(format, out_), ZYL_crypto_invalid_key_exception);
    }
    EXPECT_EQ(contents(out_), bytes({'k', 'e', 'p', 't'}));
  };
  refused();
  {
    loopback_sender traffic;
    gen_->generate();
  }
  const uint32_t length = gen_->private_key()->length();
  gen_->clear_keys();
  EXPECT_EQ(contents(gen_->private_key()), bytes(length, 0));
  refused();
}

// The test build of the module, its random source failing every attempt
// of one request: the request's error, then the error state. 0 when both
// came as they should; the tree is given back before the answer (its
// collector thread stops).
int generate_while_the_random_source_fails() {
  module_tree tree(zyl_load_test_module());
  auto* gen = tree.get_interface<ZYLi_crypto_asym_key_gen>();
  if (!gen) return 1;
  zyl_arm_test_fault("kit_fail", "random_generate", 10);
  int result = 0;
  try {
    loopback_sender traffic;
    gen->generate();
    result = 2;
  } catch (const ZYL_crypto_random_gen_exception& e) {
    if (e.code() != ZYL_E_RANDOM_GEN) result = 3;
  }
  try {
    gen->generate();
    result = 4;
  } catch (const ZYL_exception& e) {
    if (e.code() != ZYL_E_ERROR_STATE) result = 5;
  }
  if (tree.get_interface<ZYLi_crypto_asym_key_gen>()) result = 6;  // no new generator either
  gen->release();
  return result;
}

// A process of its own: the error state never clears.
TEST(key_gen_client_death_test, random_source_failing_ten_times) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(generate_while_the_random_source_fails()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
