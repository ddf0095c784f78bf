// RSA-2048 decryption of one PKCS#1 v1.5 block through the RSA encryptor,
// in blocks per second, beside OpenSSL's EVP_PKEY_decrypt on a context
// prepared once (the anchor), and beside OpenSSL doing per call what the
// module does per call: parse the RSAPrivateKey DER, make the context,
// decrypt. The module builds its toolkit objects (library, crypto and key
// context, the key, the RSA object) for every call; the second pair shows
// how much of the gap that is.
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>
#include <vector>

#include "ZYLi_crypto_asym_encryptor.h"
#include "bench/bench_support.h"
#include "bench/rsa_bench_material.h"
#include "core/object/ZYL_buffer.h"
#include "core/object/ZYL_get_interface.h"
#include "core/object/ZYL_interface_ptr.h"
#include "crypto/ZYL_crypto_lib_factory.h"

namespace {

using bytes = std::vector<uint8_t>;
using material = rsa_bench_material;

const material& keys() { return rsa_bench_keys(); }

void count_blocks(benchmark::State& state) {
  state.counters["blocks_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void module_decrypt(benchmark::State& state) {
  const material& m = keys();
  ZYLi_factory* factory = ZYL_create_crypto_lib_factory();
  {
    ZYL_interface_ptr<ZYLi_crypto_asym_encryptor> rsa(ZYL_get_interface<ZYLi_crypto_asym_encryptor>(factory));
    ZYL_interface_ptr<ZYLi_crypto_enc_data> record(ZYL_get_interface<ZYLi_crypto_enc_data>(factory));
    ZYL_interface_ptr<ZYLi_buffer> key(new ZYL_buffer(1));
    ZYL_interface_ptr<ZYLi_buffer> out(new ZYL_buffer(1));
    key->assign_bytes(m.private_der.data(), static_cast<uint32_t>(m.private_der.size()));
    record->data()->assign_bytes(m.ciphertext.data(), static_cast<uint32_t>(m.ciphertext.size()));
    record->set_algorithm(6);
    record->set_plain_length(static_cast<uint32_t>(m.message.size()));
    for (auto _ : state) {
      rsa->decrypt(key.get(), record.get(), out.get());
      benchmark::DoNotOptimize(out->data());
    }
    if (out->compare_bytes(m.message.data(), static_cast<uint32_t>(m.message.size())) != 0)
      state.SkipWithError("wrong plaintext");
  }
  factory->release_all();
  factory->release();
  count_blocks(state);
}

void openssl_decrypt_prepared(benchmark::State& state) {
  const material& m = keys();
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(m.key, nullptr);
  EVP_PKEY_decrypt_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
  bytes out(256);
  for (auto _ : state) {
    if (!rsa_bench_decrypt_once(ctx, m, out)) state.SkipWithError("EVP_PKEY_decrypt failed");
    benchmark::DoNotOptimize(out.data());
  }
  EVP_PKEY_CTX_free(ctx);
  count_blocks(state);
}

void openssl_decrypt_per_call(benchmark::State& state) {
  const material& m = keys();
  bytes out(256);
  for (auto _ : state) {
    if (!rsa_bench_decrypt_parsing_the_key(m, out)) state.SkipWithError("EVP_PKEY_decrypt failed");
    benchmark::DoNotOptimize(out.data());
  }
  count_blocks(state);
}

BENCHMARK(module_decrypt);
BENCHMARK(openssl_decrypt_prepared);
BENCHMARK(openssl_decrypt_per_call);

}  // namespace

int main(int argc, char** argv) {
  return zyl_bench_main<zyl_ratio_reporter>(
      argc, argv, "RSA-2048 block decryption",
      std::vector<zyl_bench_pair>
      {{"against a prepared EVP_PKEY_decrypt", "module_decrypt", "openssl_decrypt_prepared"},
       {"against OpenSSL parsing the key per call", "module_decrypt", "openssl_decrypt_per_call"}},
      "blocks_per_second");
}
