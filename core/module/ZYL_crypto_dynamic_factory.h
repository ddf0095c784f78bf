// The factory that owns what the module keeps once per tree and chooses by
// machine: the entropy source and the disk algorithms object. Its children
// are a second crypto library factory and a second integrity library
// factory, so every crypto service of the tree is built below it.
#pragma once
#include <mutex>

#include "core/object/ZYL_factory.h"

class ZYLi_rand_entropy;
class ZYLi_crypto_disk_algs;

class ZYL_crypto_dynamic_factory : public ZYL_factory {
 public:
  // `system_factory` is where a network-timing source finds its mutex and
  // thread manager; it is used only while constructing.
  explicit ZYL_crypto_dynamic_factory(ZYLi_factory* system_factory);
  void release_all() override;
  ZYLi_instance* get_interface(const char* interface_name, ZYLi_factory* owner) override;
  ~ZYL_crypto_dynamic_factory() override;

 private:
  void release_own();

  ZYLi_crypto_disk_algs* disk_algs_ = nullptr;
  ZYLi_rand_entropy* entropy_ = nullptr;
  std::mutex disk_algs_lock_;
};
