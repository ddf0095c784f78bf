// What a client pays per call, through the shipped module loaded with
// dlopen: AES-256-CBC encryption and decryption through the symmetric
// encryptor beside OpenSSL doing the same work per call (a fresh context,
// the IV derived under the data key with AES-256-ECB, CBC with padding),
// RSA-2048 decryption of one PKCS#1 v1.5 block through the RSA encryptor
// beside OpenSSL parsing the key and decrypting per call, and giving a whole
// tree back (release_all, then release). Only these go through the module's
// own libcrypto and its allocation functions.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "ZYLi_buffer.h"
#include "ZYLi_crypto_asym_encryptor.h"
#include "ZYLi_crypto_sym_encryptor.h"
#include "bench/bench_support.h"
#include "bench/rsa_bench_material.h"

namespace {

using create_fn = ZYLi_factory* (*)();

create_fn module_export() {
  static void* handle = dlopen(ZYL_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  if (!handle) throw std::runtime_error(dlerror());
  return reinterpret_cast<create_fn>(dlsym(handle, "ZYL_create_interface_factory"));
}

ZYLi_factory* new_tree() {
  ZYLi_factory* top = module_export()();
  if (!top) throw std::runtime_error("the module refused to start");
  return top;
}

void give_back(ZYLi_factory* top) {
  top->release_all();
  top->release();
}

template <class T>
T* get(ZYLi_factory* top) {
  return dynamic_cast<T*>(top->get_interface(T::interface_name, nullptr));
}

const uint8_t key_bytes[32] = {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae,
                               0xf0, 0x85, 0x7d, 0x77, 0x81, 0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61,
                               0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};
const uint8_t iv_bytes[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// One tree for the symmetric benchmarks, with the buffers they use.
struct sym_fixture {
  ZYLi_factory* top = new_tree();
  ZYLi_crypto_sym_encryptor* encryptor = get<ZYLi_crypto_sym_encryptor>(top);
  ZYLi_crypto_enc_data* record = get<ZYLi_crypto_enc_data>(top);
  ZYLi_buffer* key = get<ZYLi_buffer>(top);
  ZYLi_buffer* iv = get<ZYLi_buffer>(top);
  ZYLi_buffer* plain = get<ZYLi_buffer>(top);
  ZYLi_buffer* out = get<ZYLi_buffer>(top);
  explicit sym_fixture(std::size_t size) {
    key->assign_bytes(key_bytes, sizeof key_bytes);
    iv->assign_bytes(iv_bytes, sizeof iv_bytes);
    std::vector<uint8_t> p(size, 0x42);
    plain->assign_bytes(p.data(), static_cast<uint32_t>(p.size()));
  }
  ~sym_fixture() {
    for (ZYLi_instance* i : std::initializer_list<ZYLi_instance*>{out, plain, iv, key, record, encryptor})
      i->release();
    give_back(top);
  }
};

void module_encrypt(benchmark::State& state) {
  sym_fixture f(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) f.encryptor->encrypt(u"AES-256-CBC", f.key, f.plain, f.record, f.iv);
}

void module_decrypt(benchmark::State& state) {
  sym_fixture f(static_cast<std::size_t>(state.range(0)));
  f.encryptor->encrypt(u"AES-256-CBC", f.key, f.plain, f.record, f.iv);
  for (auto _ : state) f.encryptor->decrypt(f.key, f.record, f.out, f.iv);
}

// The ciphers fetched once, as the module keeps them: what a careful
// OpenSSL client pays per call, without the implicit fetch that
// EVP_aes_256_cbc() costs every time it is used.
struct fetched_ciphers {
  EVP_CIPHER* ecb = EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr);
  EVP_CIPHER* cbc = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  ~fetched_ciphers() {
    EVP_CIPHER_free(ecb);
    EVP_CIPHER_free(cbc);
  }
};

// OpenSSL doing one call's work: a new context, the derived IV, CBC with
// padding, freed again. Returns the output length.
int openssl_call(int encrypt, const uint8_t* in, int in_len, uint8_t* out) {
  static const fetched_ciphers ciphers;
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  uint8_t derived[16];
  int n = 0, tail = 0;
  EVP_EncryptInit_ex2(c, ciphers.ecb, key_bytes, nullptr, nullptr);
  EVP_CIPHER_CTX_set_padding(c, 0);
  EVP_EncryptUpdate(c, derived, &n, iv_bytes, 16);
  EVP_CipherInit_ex2(c, ciphers.cbc, key_bytes, derived, encrypt, nullptr);
  EVP_CipherUpdate(c, out, &n, in, in_len);
  EVP_CipherFinal_ex(c, out + n, &tail);
  EVP_CIPHER_CTX_free(c);
  return n + tail;
}

void openssl_cipher(benchmark::State& state, int encrypt) {
  const auto size = static_cast<int>(state.range(0));
  std::vector<uint8_t> plain(static_cast<std::size_t>(size), 0x42), cipher(plain.size() + 16), out(cipher.size());
  // Decryption takes what the same call encrypted.
  const int cipher_len = openssl_call(1, plain.data(), size, cipher.data());
  for (auto _ : state) {
    if (encrypt)
      openssl_call(1, plain.data(), size, out.data());
    else
      openssl_call(0, cipher.data(), cipher_len, out.data());
    benchmark::DoNotOptimize(out.data());
  }
}

BENCHMARK(module_encrypt)->Arg(16)->Arg(4096);
BENCHMARK_CAPTURE(openssl_cipher, encrypt, 1)->Arg(16)->Arg(4096);
BENCHMARK(module_decrypt)->Arg(4096);
BENCHMARK_CAPTURE(openssl_cipher, decrypt, 0)->Arg(4096);

void module_rsa_decrypt(benchmark::State& state) {
  const rsa_bench_material& m = rsa_bench_keys();
  ZYLi_factory* top = new_tree();
  auto* rsa = get<ZYLi_crypto_asym_encryptor>(top);
  auto* record = get<ZYLi_crypto_enc_data>(top);
  ZYLi_buffer* key = get<ZYLi_buffer>(top);
  ZYLi_buffer* out = get<ZYLi_buffer>(top);
  key->assign_bytes(m.private_der.data(), static_cast<uint32_t>(m.private_der.size()));
  record->data()->assign_bytes(m.ciphertext.data(), static_cast<uint32_t>(m.ciphertext.size()));
  record->set_algorithm(rsa->algorithm_id(u"RSA_PKCS1"));
  record->set_plain_length(static_cast<uint32_t>(m.message.size()));
  for (auto _ : state) rsa->decrypt(key, record, out);
  if (out->compare_bytes(m.message.data(), static_cast<uint32_t>(m.message.size())) != 0)
    state.SkipWithError("wrong plaintext");
  for (ZYLi_instance* i : std::initializer_list<ZYLi_instance*>{out, key, record, rsa}) i->release();
  give_back(top);
}

void openssl_rsa_decrypt_per_call(benchmark::State& state) {
  const rsa_bench_material& m = rsa_bench_keys();
  std::vector<uint8_t> out(256);
  for (auto _ : state) {
    if (!rsa_bench_decrypt_parsing_the_key(m, out)) state.SkipWithError("EVP_PKEY_decrypt failed");
    benchmark::DoNotOptimize(out.data());
  }
}

BENCHMARK(module_rsa_decrypt);
BENCHMARK(openssl_rsa_decrypt_per_call);

// A whole tree given back; building it is not timed.
void tree_release(benchmark::State& state) {
  std::vector<double> ms;
  for (auto _ : state) {
    state.PauseTiming();
    ZYLi_factory* top = new_tree();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    give_back(top);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["max_ms"] = ms.back();
  state.SetLabel("target: median at most 1 ms");
}
BENCHMARK(tree_release)->Iterations(15)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return zyl_bench_main<zyl_ratio_reporter>(
      argc, argv, "Encryptors per call beside OpenSSL",
      std::vector<zyl_bench_pair>{{"encrypt 16 bytes", "module_encrypt/16", "openssl_cipher/encrypt/16"},
                                  {"encrypt 4 KiB", "module_encrypt/4096", "openssl_cipher/encrypt/4096"},
                                  {"decrypt 4 KiB", "module_decrypt/4096", "openssl_cipher/decrypt/4096"},
                                  {"RSA-2048 decrypt one block", "module_rsa_decrypt", "openssl_rsa_decrypt_per_call"}});
}
