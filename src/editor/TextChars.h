#pragma once
// Character classes of the editor's text formats (XML names, expression names, keywords): plain ASCII,
// whatever the host's locale says.
namespace brondel::text {

inline bool isLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
inline bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
inline bool isNameStart(char c) {
    return isLetter(c) || c == '_';
}
inline bool isNameChar(char c) {
    return isLetter(c) || isDigit(c) || c == '_';
}
inline char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
// A blank within a line.
inline bool isBlank(char c) {
    return c == ' ' || c == '\t';
}
inline char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

} // namespace brondel::text
