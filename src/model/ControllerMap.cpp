#include "model/ControllerMap.h"

namespace brondel {
ccMapEntry ccMap[kCcMapSize];
} // namespace brondel
