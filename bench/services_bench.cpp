// What a client pays per call, through the shipped module loaded with
// dlopen: AES-256-CBC encryption and decryption through the symmetric
// encryptor beside OpenSSL doing the same work per call (a fresh context,
// the IV derived under the data key with AES-256-ECB, CBC with padding),
// and giving a whole tree back (release_all, then release).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "ZYLi_buffer.h"
#include "ZYLi_crypto_sym_encryptor.h"
#include "bench/ratio_reporter.h"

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

// OpenSSL, per call: a new context, the derived IV, the mode, freed again.
void openssl_cipher(benchmark::State& state, int encrypt) {
  const auto size = static_cast<int>(state.range(0));
  std::vector<uint8_t> in(static_cast<std::size_t>(size) + 16, 0x42), out(in.size() + 16);
  int in_len = size;
  if (!encrypt) {  // decrypt what the same call would have encrypted
    in_len = size + 16 - size % 16;
  }
  for (auto _ : state) {
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    uint8_t derived[16];
    int n = 0, tail = 0;
    EVP_EncryptInit_ex(c, EVP_aes_256_ecb(), nullptr, key_bytes, nullptr);
    EVP_CIPHER_CTX_set_padding(c, 0);
    EVP_EncryptUpdate(c, derived, &n, iv_bytes, 16);
    EVP_CipherInit_ex(c, EVP_aes_256_cbc(), nullptr, key_bytes, derived, encrypt);
    EVP_CIPHER_CTX_set_padding(c, encrypt);  // the ciphertext here is unpadded noise
    EVP_CipherUpdate(c, out.data(), &n, in.data(), in_len);
    EVP_CipherFinal_ex(c, out.data() + n, &tail);
    EVP_CIPHER_CTX_free(c);
    benchmark::DoNotOptimize(out.data());
  }
}

BENCHMARK(module_encrypt)->Arg(16)->Arg(4096);
BENCHMARK_CAPTURE(openssl_cipher, encrypt, 1)->Arg(16)->Arg(4096);
BENCHMARK(module_decrypt)->Arg(4096);
BENCHMARK_CAPTURE(openssl_cipher, decrypt, 0)->Arg(4096);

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
  return ratio_benchmark_main(argc, argv, "Symmetric encryptor per call beside OpenSSL",
                              {{"module_encrypt/16", "openssl_cipher/encrypt/16"},
                               {"module_encrypt/4096", "openssl_cipher/encrypt/4096"},
                               {"module_decrypt/4096", "openssl_cipher/decrypt/4096"}});
}
