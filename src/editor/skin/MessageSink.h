#pragma once
// Where the messages of a file being read go: straight to a message box, or, while a skin loads, into
// a list that the editor shows once its window exists. User-interface thread.
#include <string>
#include <vector>

namespace brondel {

class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void message(const char* text, const char* caption) = 0;
};

// Shows each message at once (platform::messageBox).
MessageSink& messageBoxSink();

// Keeps the messages, in order.
class MessageList : public MessageSink {
public:
    struct Message {
        std::string text;
        std::string caption;
    };
    void message(const char* text, const char* caption) override {
        messages.push_back({text ? text : "", caption ? caption : ""});
    }
    std::vector<Message> messages;
};

} // namespace brondel
