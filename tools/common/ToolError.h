#pragma once
// What every tool throws for bad input: a message for the user, naming the file and the problem.
#include <stdexcept>
#include <string>

namespace tools {

class ToolError : public std::runtime_error {
public:
    explicit ToolError(const std::string& message) : std::runtime_error(message) {}
};

} // namespace tools
