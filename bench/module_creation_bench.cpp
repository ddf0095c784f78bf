// Module creation as a client pays it: load the shipped module in a fresh
// process and call its export, which builds the tree and runs the
// power-up (integrity check of the module's file, the known-answer tests
// with one RSA-2048 generation, the rest of the tree). Each sample is a
// new process; the same process then runs the integrity check and the self
// tests once more on their own, which splits the median creation into
// integrity check, self tests and the rest.
//
// The anchor is the mandated work done alone with OpenSSL, also in fresh
// processes: HMAC-SHA-256 over the module's file, AES-256 ECB/CBC/CFB,
// SHA-1 and SHA-256 known answers, HMAC-DRBG generation, one RSA-2048
// generation with a PKCS#1 encrypt/decrypt. Reported:
//   creation / mandated work (medians)
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "ZYLi_crypto_self_tests.h"
#include "ZYLi_integrity.h"
#include "bench/bench_module.h"
#include "bench/bench_samples.h"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr int samples = 101;
// A number a child process does not have.
const double none = std::nan("");

// In the fresh process: creation, then the integrity check and the self
// tests again on their own (`none` where the tree has none), and what is left
// of creation without them. That rest subtracts one RSA generation from
// another; their difference is as likely below zero as above, so the
// median of the rests is the rest.
std::vector<double> create_module() {
  auto create = zyl_bench_module_export();
  if (!create) return {};
  const auto start = clock_type::now();
  ZYLi_factory* top = create();
  const double creation = zyl_bench_seconds_since(start);
  if (!top) return {};
  double integrity = none, self_tests = none;
  if (auto* check = zyl_bench_get<ZYLi_integrity_check>(top)) {
    const std::string narrow = ZYL_MODULE_PATH;
    const std::u16string path(narrow.begin(), narrow.end());
    const auto t = clock_type::now();
    check->check_file_wide(path.c_str());
    integrity = zyl_bench_seconds_since(t);
    check->release();
  }
  if (auto* tests = zyl_bench_get<ZYLi_crypto_self_tests>(top)) {
    const auto t = clock_type::now();
    tests->run();
    self_tests = zyl_bench_seconds_since(t);
    tests->release();
  }
  top->release_all();
  top->release();
  const double rest = std::isnan(integrity) || std::isnan(self_tests) ? none : creation - integrity - self_tests;
  return {creation, integrity, self_tests, rest};
}

bool cipher_kat(const EVP_CIPHER* cipher, const uint8_t* key, const uint8_t* iv, const uint8_t* in) {
  uint8_t out[64], back[64];
  int n = 0;
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  bool ok = EVP_EncryptInit_ex(c, cipher, nullptr, key, iv) == 1 && EVP_CIPHER_CTX_set_padding(c, 0) == 1 &&
            EVP_EncryptUpdate(c, out, &n, in, 64) == 1 && EVP_DecryptInit_ex(c, cipher, nullptr, key, iv) == 1 &&
            EVP_CIPHER_CTX_set_padding(c, 0) == 1 && EVP_DecryptUpdate(c, back, &n, out, 64) == 1;
  EVP_CIPHER_CTX_free(c);
  return ok;
}

bool rsa_pairwise() {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* key = nullptr;
  bool ok = ctx && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 2048) == 1 &&
            EVP_PKEY_generate(ctx, &key) == 1;
  EVP_PKEY_CTX_free(ctx);
  const unsigned char message[45] = "The quick brown fox jumps over the lazy dog.";
  unsigned char ciphertext[256], plain[256];
  size_t n = sizeof ciphertext, m = sizeof plain;
  EVP_PKEY_CTX* e = ok ? EVP_PKEY_CTX_new(key, nullptr) : nullptr;
  ok = ok && EVP_PKEY_encrypt_init(e) == 1 && EVP_PKEY_CTX_set_rsa_padding(e, RSA_PKCS1_PADDING) == 1 &&
       EVP_PKEY_encrypt(e, ciphertext, &n, message, sizeof message) == 1 && EVP_PKEY_decrypt_init(e) == 1 &&
       EVP_PKEY_CTX_set_rsa_padding(e, RSA_PKCS1_PADDING) == 1 && EVP_PKEY_decrypt(e, plain, &m, ciphertext, n) == 1;
  EVP_PKEY_CTX_free(e);
  EVP_PKEY_free(key);
  return ok;
}

bool drbg_generate() {
  EVP_RAND* rand = EVP_RAND_fetch(nullptr, "HMAC-DRBG", nullptr);
  EVP_RAND_CTX* drbg = rand ? EVP_RAND_CTX_new(rand, nullptr) : nullptr;
  EVP_RAND_free(rand);
  char mac[] = "HMAC", digest[] = "SHA256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_DRBG_PARAM_MAC, mac, 0),
                               OSSL_PARAM_construct_utf8_string(OSSL_DRBG_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
  unsigned char out[128];
  bool ok = drbg && EVP_RAND_instantiate(drbg, 256, 0, nullptr, 0, params) == 1;
  for (int i = 0; ok && i < 4; ++i) ok = EVP_RAND_generate(drbg, out, sizeof out, 256, 0, nullptr, 0) == 1;
  EVP_RAND_CTX_free(drbg);
  return ok;
}

// In the fresh process: the mandated work with OpenSSL alone; the total,
// the file HMAC and the known-answer tests.
std::vector<double> mandated_work() {
  const auto start = clock_type::now();
  std::ifstream in(ZYL_MODULE_PATH, std::ios::binary | std::ios::ate);
  std::vector<unsigned char> file(in ? static_cast<size_t>(in.tellg()) : 0);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(file.data()), static_cast<std::streamsize>(file.size()));
  const unsigned char key[32] = {1, 2, 3};
  unsigned char mac[EVP_MAX_MD_SIZE];
  size_t mac_length = 0;
  if (file.empty() || !EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key, sizeof key, file.data(),
                                 file.size(), mac, sizeof mac, &mac_length))
    return {};
  const double integrity = zyl_bench_seconds_since(start);

  const auto kats = clock_type::now();
  const uint8_t iv[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  uint8_t plain[64] = {0x6b, 0xc1};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  const bool ok = cipher_kat(EVP_aes_256_ecb(), key, nullptr, plain) && cipher_kat(EVP_aes_256_cbc(), key, iv, plain) &&
                  cipher_kat(EVP_aes_256_cfb128(), key, iv, plain) && rsa_pairwise() && drbg_generate() &&
                  EVP_Digest("abc", 3, digest, &digest_length, EVP_sha1(), nullptr) == 1 &&
                  EVP_Digest("abc", 3, digest, &digest_length, EVP_sha256(), nullptr) == 1;
  if (!ok) return {};
  return {zyl_bench_seconds_since(start), integrity, zyl_bench_seconds_since(kats), none};
}

// Each iteration a new process; its numbers are kept under `names` (but
// `none`), the first timing the iteration.
using sample_names = std::vector<const char*>;
void in_new_processes(benchmark::State& state, std::vector<double> (*child)(), const sample_names* names) {
  for (auto _ : state) {
    const std::vector<double> v = zyl_bench_in_new_process(child);
    if (v.size() != names->size()) {
      state.SkipWithError("the child process failed");
      break;
    }
    zyl_bench_record(state, (*names)[0], v[0]);
    for (size_t i = 1; i < v.size(); ++i)
      if (!std::isnan(v[i])) zyl_bench_samples()[(*names)[i]].push_back(v[i]);
  }
  zyl_bench_report_spread(state, (*names)[0]);
}

const sample_names creation_names = {"creation", "integrity_check", "self_tests", "rest"};
const sample_names mandated_names = {"mandated", "openssl_hmac", "openssl_kats", "unused"};
BENCHMARK_CAPTURE(in_new_processes, module_creation, create_module, &creation_names)
    ->Iterations(samples)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(in_new_processes, mandated_work_with_openssl, mandated_work, &mandated_names)
    ->Iterations(samples)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();

  auto& s = zyl_bench_samples();
  std::printf("\nModule creation in fresh processes (%d each)\n", samples);
  zyl_bench_print_spread("creation (export, power-up included)", s["creation"]);
  if (s["integrity_check"].empty()) std::printf("  (no integrity check in this tree: the power-up ran no test)\n");
  zyl_bench_print_spread("  integrity check of the module file", s["integrity_check"]);
  zyl_bench_print_spread("  self tests", s["self_tests"]);
  zyl_bench_print_spread("  the rest (creation minus the two above)", s["rest"]);
  zyl_bench_print_spread("mandated work alone, OpenSSL", s["mandated"]);
  zyl_bench_print_spread("  HMAC-SHA-256 of the module file", s["openssl_hmac"]);
  zyl_bench_print_spread("  known-answer tests, RSA-2048 included", s["openssl_kats"]);
  if (zyl_bench_median(s["mandated"]) > 0)
    std::printf("  creation / mandated work: %.2f (target at most 1.2)\n",
                zyl_bench_median(s["creation"]) / zyl_bench_median(s["mandated"]));
  benchmark::Shutdown();
  return 0;
}
