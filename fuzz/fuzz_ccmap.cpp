// The controller-map loader on any bytes, and the writer after it: what was loaded is written so that
// loading it again gives the same assignments in the same order.
#include "editor/program/CcMapFile.h"
#include "model/ControllerMap.h"
#include "platform/Platform.h"

#include <cstdint>
#include <utility>
#include <vector>

using namespace brondel;

namespace {

std::vector<std::pair<int, int>> used() {
    std::vector<std::pair<int, int>> out;
    for (const ccMapEntry& e : ccMap)
        if (e.controller.load() != -1) out.emplace_back(e.controller.load(), e.parameter.load());
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::setMessageBoxHandler([](void*, const char*, const char*) {}, nullptr);
    ccMapLoadText(reinterpret_cast<const char*>(data), size);
    auto first = used();
    if (first.size() > static_cast<std::size_t>(kCcMapSize)) __builtin_trap();
    std::string text = ccMapText();
    ccMapLoadText(text.data(), text.size());
    if (used() != first) __builtin_trap();
    return 0;
}
