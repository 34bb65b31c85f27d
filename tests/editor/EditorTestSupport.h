#pragma once
// Helpers of the editor tests: message boxes captured instead of shown, a fake plug-in program, and
// the data folders of the test's private home.
#include "editor/program/ProgramAccess.h"
#include "platform/Platform.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace editortest {

// Captures every message box while it lives.
class MessageCapture {
public:
    MessageCapture() { platform::setMessageBoxHandler(&MessageCapture::record, this); }
    ~MessageCapture() { platform::setMessageBoxHandler(nullptr, nullptr); }
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    // (text, caption) in the order shown.
    std::vector<std::pair<std::string, std::string>> messages;

private:
    static void record(void* user, const char* text, const char* caption) {
        static_cast<MessageCapture*>(user)->messages.emplace_back(text, caption);
    }
};

// A plug-in stand-in: one program record, and a log of the parameter calls.
class FakeProgram : public brondel::ProgramAccess {
public:
    struct Call {
        int index;
        float value;
        bool automated;
    };
    brondel::ProgramRecord record;
    std::vector<Call> calls;

    void setParameter(int index, float value) override {
        calls.push_back({index, value, false});
        record.params[index] = value;
    }
    void setParameterAutomated(int index, float value) override {
        calls.push_back({index, value, true});
        record.params[index] = value;
    }
    float getParameter(int index) override { return record.params[index]; }
    brondel::ProgramRecord& currentProgram() override { return record; }
};

// The common data folder the test main points the instrument at.
inline std::filesystem::path commonDataFolder() {
    char base[platform::kMaxPath];
    platform::commonAppDataFolder(base);
    return base;
}

} // namespace editortest
