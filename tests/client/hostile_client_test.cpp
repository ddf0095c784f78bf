// What a hostile or careless client, or a hostile machine, can make of the
// shipped module: an owner factory of its own whose entropy is constant,
// and things other than a value where a setting should be.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>

#include "ZYLi_rand_entropy.h"
#include "ZYLi_rand_source.h"
#include "client/module_client.h"
#include "support/child_process.h"
#include "support/timing.h"

namespace {

namespace fs = std::filesystem;

// An entropy source that always delivers the same bytes, as many as asked.
class constant_entropy : public ZYLi_rand_entropy_fips {
 public:
  void add_ref() override { ++refs_; }
  void release() override {
    if (--refs_ == 0) delete this;
  }
  uint32_t get_entropy(uint32_t wanted, uint8_t* out, uint32_t out_size, uint32_t* produced) override {
    const uint32_t n = out ? (wanted < out_size ? wanted : out_size) : 0;
    if (n) std::memset(out, 0x42, n);
    if (produced) *produced = n;
    return n;
  }

 private:
  virtual ~constant_entropy() = default;
  std::atomic<int> refs_{1};
};

// A client's own factory that answers both entropy names with its source.
class constant_entropy_factory : public ZYLi_factory {
 public:
  void add_ref() override { ++refs_; }
  void release() override {
    if (--refs_ == 0) delete this;
  }
  void release_all() override {}
  ZYLi_instance* get_interface(const char* name, ZYLi_factory*) override {
    if (!name || (strcasecmp(name, ZYLi_rand_entropy::interface_name) != 0 &&
                  strcasecmp(name, ZYLi_rand_entropy_fips::interface_name) != 0))
      return nullptr;
    source_->add_ref();
    return source_;
  }

 private:
  virtual ~constant_entropy_factory() { source_->release(); }
  std::atomic<int> refs_{1};
  constant_entropy* source_ = new constant_entropy;
};

// In a fresh process: the first random source of a tree, with the client's
// factory as its owner, and its first 32 bytes.
int random_bytes_with_constant_entropy(int out) {
  module_tree tree;
  if (!tree.get()) return 2;
  auto* owner = new constant_entropy_factory;
  ZYLi_instance* p = tree->get_interface(ZYLi_rand_source::interface_name, owner);
  owner->release();
  auto* random = dynamic_cast<ZYLi_rand_source*>(p);
  if (!random) return 3;
  uint8_t bytes[32] = {};
  const int32_t result = random->get_random(sizeof bytes, bytes);
  random->release();
  if (result != 0) return 4;
  return child_write(out, bytes, sizeof bytes) ? 0 : 5;
}

TEST(hostile_client_test, an_owner_with_constant_entropy_does_not_fix_the_random_bytes) {
  ASSERT_NE(zyl_load_module(), nullptr);
  child_process first(random_bytes_with_constant_entropy);
  child_process second(random_bytes_with_constant_entropy);
  const child_result a = first.finish(hang_limit_ms);
  const child_result b = second.finish(hang_limit_ms);
  ASSERT_TRUE(a.clean()) << a.describe();
  ASSERT_TRUE(b.clean()) << b.describe();
  ASSERT_EQ(a.output.size(), 32u);
  ASSERT_EQ(b.output.size(), 32u);
  EXPECT_NE(a.output, b.output);
}

// A reader that blocked on the FIFO, or read the device's endless zeros,
// would never come back: each export must end with a tree. The child's
// limit only stops a hung one.
TEST(hostile_client_test, the_export_is_not_held_up_by_what_lies_where_a_setting_should_be) {
  ASSERT_NE(zyl_load_module(), nullptr);
  enum class kind { fifo, directory, device };
  for (kind k : {kind::fifo, kind::directory, kind::device}) {
    child_process child([k](int) {
      char tmpl[] = "/tmp/zyl-client-setting-XXXXXX";
      if (!mkdtemp(tmpl)) return 2;
      setenv("ZYL_REGISTRY_ROOT", tmpl, 1);
      const fs::path key = fs::path(tmpl) / "persistent/HKEY_LOCAL_MACHINE/SOFTWARE/Tolvex Kovara/Fips";
      fs::create_directories(key);
      const fs::path value = key / "EntropyPerPacket";
      int code = 0;
      int made = -1;
      if (k == kind::fifo) made = mkfifo(value.c_str(), 0644);
      if (k == kind::directory) made = mkdir(value.c_str(), 0755);
      if (k == kind::device) made = mknod(value.c_str(), S_IFCHR | 0644, makedev(1, 5));
      if (made == 0) {
        module_tree tree;
        if (!tree.get()) code = 3;
      } else if (k != kind::device) {
        code = 5;  // only a device node may be beyond this process's rights
      }
      std::error_code ec;
      fs::remove_all(tmpl, ec);
      return code;
    });
    const child_result r = child.finish(hang_limit_ms);
    EXPECT_TRUE(r.clean()) << static_cast<int>(k) << ": " << r.describe();
  }
}

}  // namespace
