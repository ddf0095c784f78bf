// Loads the module, passes its power-up, uses its services and gives the
// factory tree back.
//
//   example_client [path/to/tlxqvf64.so]
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "ZYL_exception.h"
#include "ZYLi_buffer.h"
#include "ZYLi_instance.h"
#include "host/host_module_path.h"
#include "host/host_registry.h"

namespace {

template <class T>
T* get(ZYLi_factory* top) {
  ZYLi_instance* p = top->get_interface(T::interface_name, nullptr);
  T* t = dynamic_cast<T*>(p);
  if (p && !t) p->release();
  return t;
}

// The power-up record the module keeps for this pair of module and program.
void print_power_up_record(const std::string& module_path) {
  char16_t exe[260];
  if (!host_module_file_name_w(nullptr, exe, 260)) return;
  const std::u16string key_path = u"SOFTWARE\\Tolvex\\Quillon\\V1\\FIPSTestRecords\\" +
                                  host_path_base_name(host_utf8_to_utf16(module_path)) + u"_" +
                                  host_path_base_name(exe);
  for (host_hive hive : {host_hive::local_machine, host_hive::current_user}) {
    host_registry_key key;
    std::u16string status;
    if (!key.open(hive, key_path) || !key.query_string(u"IntegrityStatus", status)) continue;
    std::printf("power-up record (%s): IntegrityStatus = %s\n",
                hive == host_hive::local_machine ? "machine" : "user", host_utf16_to_utf8(status).c_str());
    return;
  }
  std::printf("power-up record: none (no integrity check in this build's tree)\n");
}

void show_buffer(ZYLi_factory* top) {
  ZYLi_buffer* buffer = get<ZYLi_buffer>(top);
  if (!buffer) {
    std::printf("class ZYLi_buffer: not answered\n");
    return;
  }
  buffer->append_string("wiping buffer");
  std::printf("class ZYLi_buffer: %u bytes held\n", buffer->length());
  buffer->release();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string module_path = argc > 1 ? argv[1] : ZYL_DEFAULT_MODULE;
  void* module = dlopen(module_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    std::fprintf(stderr, "cannot load %s: %s\n", module_path.c_str(), dlerror());
    return 1;
  }
  using create_fn = ZYLi_factory* (*)();
  auto create = reinterpret_cast<create_fn>(dlsym(module, "ZYL_create_interface_factory"));
  if (!create) {
    std::fprintf(stderr, "ZYL_create_interface_factory not exported\n");
    return 1;
  }
  ZYLi_factory* top = create();
  if (!top) {
    std::fprintf(stderr, "the module refused to start: its power-up failed\n");
    print_power_up_record(module_path);
    return 1;
  }
  std::printf("module loaded and powered up: %s\n", module_path.c_str());
  print_power_up_record(module_path);

  int status = 0;
  try {
    show_buffer(top);
  } catch (const ZYL_exception& e) {
    std::fprintf(stderr, "service failed: %s\n", e.what());
    status = 1;
  }

  top->release_all();
  top->release();
  std::printf("factory tree given back\n");
  return status;
}
