#pragma once
// What a check saw of the plug-in, kept in a file so that one build's answers can be held against
// another's: texts, raw bytes (chunks) and sample blocks, each under a key, in the order recorded.
#include <cstddef>
#include <string>
#include <vector>

namespace hostcheck {

class Record {
public:
    enum class Kind : char { Text = 'T', Bytes = 'B', Samples = 'S' };
    struct Entry {
        std::string key;
        Kind kind;
        std::vector<unsigned char> data;
    };

    void text(const std::string& key, const std::string& value);
    void bytes(const std::string& key, const void* data, std::size_t size);
    void samples(const std::string& key, const std::vector<float>& values);

    const Entry* find(const std::string& key) const;
    const std::vector<Entry>& entries() const { return entries_; }

    bool save(const std::string& path) const;
    // False with `error` set when the file cannot be read or is not a record.
    bool load(const std::string& path, std::string& error);

    // Every way this record differs from `reference`, one line each; empty when they are the same.
    // Samples are compared bit for bit; a difference names the first sample and the largest step.
    std::vector<std::string> differences(const Record& reference) const;

private:
    std::vector<Entry> entries_;
};

} // namespace hostcheck
