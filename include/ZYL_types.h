// Shared definitions of the client headers: visibility of the types that
// cross the module boundary and the interface-name convention.
#pragma once

// Type information of interfaces and exceptions must stay visible so that
// dynamic_cast and catch work in clients; everything else is hidden.
#define ZYL_VISIBLE __attribute__((visibility("default")))

// Each interface carries its name as a request spells it:
// "class " followed by the interface's class name.
#define ZYL_INTERFACE_NAME(iface) \
  static constexpr const char* interface_name = "class " #iface
