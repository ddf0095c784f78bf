// The platform library the network-timing source takes its mutex and
// thread manager from.
#pragma once
#include "platform/ZYL_platform_lib_factory.h"

inline ZYLi_factory* make_platform_factory() { return ZYL_create_platform_lib_factory(nullptr); }
