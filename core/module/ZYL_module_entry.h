// The module's entry points: the load-time entry, the export, the tree
// builder and the power-up sequence.
#pragma once
#include <cstdint>

#include "ZYLi_instance.h"
#include "host/host_module_path.h"

// Set once when the module is loaded; null when the loader told us nothing.
extern host_module_handle module_handle;

enum : uint32_t { ZYL_DLL_PROCESS_DETACH = 0, ZYL_DLL_PROCESS_ATTACH = 1 };

// Remembers the module on process attach; always returns 1.
int DllMain(host_module_handle module, uint32_t reason, void* reserved) noexcept;

// Builds the tree and runs the power-up; throws on failure.
ZYLi_factory* ZYL_create_factory_tree();

// 1 pass, 0 fail; never throws.
int ZYL_run_power_up_tests(ZYLi_factory* top) noexcept;

extern const char* const ZYL_fallback_module_path;
