/*
 * Gives callers one shared sink, made at the first call, that shows messages in platform boxes.
 */
#include "editor/skin/MessageSink.h"

#include "platform/Platform.h"

namespace brondel {

MessageSink& messageBoxSink() {
    struct Boxes : MessageSink {
        void message(const char* text, const char* caption) override { platform::messageBox(text, caption); }
    };
    static Boxes boxes;
    return boxes;
}

} // namespace brondel
