// The module's configuration of the toolkit: the resource lists that say
// what a library context holds and the algorithm lists that say which
// (object type, algorithm, flags) requests a crypto context accepts.
#pragma once
#include "toolkit/kit.h"

// Every library context of the crypto services and of the self tests.
extern const kit_resource_entry general_resource_list[];
extern const kit_resource_entry key_resource_list[];
const kit_resource_entry* ZYL_get_general_resource_list();
// The library contexts of key export and PKCS#8 conversion only: the same
// algorithms without FIPS 186-3 key generation.
const kit_resource_entry* ZYL_get_key_resource_list();

// Named in the resource lists; called by the toolkit when a crypto context
// is created, never by the module.
const void* ZYL_get_general_cr_methods();
const void* ZYL_get_key_cr_methods();
const void* ZYL_get_general_algorithm_list();
const void* ZYL_get_key_algorithm_list();
