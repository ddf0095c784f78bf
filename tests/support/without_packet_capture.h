// Runs the rest of a test process without CAP_NET_RAW, the capability that
// packet sockets need, as a client without it runs. The process keeps its
// user, so it can still read its own file (which its power-up checks) and
// its registry; root also loses the capability for good (bounding set).
#pragma once
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

// True when CAP_NET_RAW is gone from every set of this process.
inline bool drop_packet_capture() {
  // Without CAP_SETPCAP (a process that is not root) the bounding set stays
  // as it is; such a process has no CAP_NET_RAW to lose.
  (void)prctl(PR_CAPBSET_DROP, CAP_NET_RAW, 0, 0, 0);
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  const unsigned word = CAP_NET_RAW / 32;
  const __u32 bit = 1u << (CAP_NET_RAW % 32);
  data[word].effective &= ~bit;
  data[word].permitted &= ~bit;
  data[word].inheritable &= ~bit;
  return syscall(SYS_capset, &header, data) == 0;
}
