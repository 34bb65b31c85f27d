#pragma once
#include "vst/abi.h"

namespace brondel {
// The exported entry's work: asks the host's version, creates the instrument and answers its
// descriptor, or null for a host that answers version 0 or when the object cannot be made.
vst::AEffect* createPlugin(vst::HostCallback audioMaster);
} // namespace brondel
