// The expression evaluator on any text, as skins and recipes hand it: plain and assigning
// evaluations along the text, and the text as a CONSTANTS block.
#include "editor/expr/expr.h"
#include "platform/Platform.h"

#include <cstdint>
#include <cstring>
#include <string>

using namespace brondel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::setMessageBoxHandler([](void*, const char*, const char*) {}, nullptr);
    // Attribute values are zero-terminated copies: a zero byte ends the text.
    std::string text(reinterpret_cast<const char*>(data), size);
    const char* s = text.c_str();
    std::size_t length = std::strlen(s);

    exprVariables vars;
    vars.set("left", 4, 10.0);
    vars.set("kParamCutoff", 12, 19.0);
    for (std::size_t pos = 0; pos < length;) {
        std::size_t at = pos;
        double v;
        if (exprAssignOrEvaluate(vars, s, at, v)) {
            if (at > length || at <= pos) __builtin_trap(); // progress, within the text
            (void)exprToInt(v);
            pos = at;
        } else {
            if (at != pos) __builtin_trap(); // a failure leaves the position alone
            ++pos;
        }
    }
    exprConstantsBlock(vars, s);
    if (vars.size() > kExprMaxVariables) __builtin_trap();
    return 0;
}
