/*
 * Builds a tree of heap records from markup text by recursive descent, working directly on the
 * characters. A file is read whole and then takes the same path as a text in memory. One
 * xparseState passes by reference through the nested parseElement calls and carries the position,
 * the line and column, and the first failure. Each call owns its half-built element until it
 * succeeds, so a failure deep inside unwinds as nulls and frees what was built. The caller owns
 * the finished tree and releases it with xnodeFree.
 */
#include "editor/xml/xnode.h"

#include "editor/TextChars.h"
#include "platform/Platform.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace brondel {

namespace {

using text::isDigit;
using text::isLetter;
using text::isNameChar;
using text::isNameStart;
using text::upper;

bool isWhite(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::int16_t saturate16(int v) {
    return static_cast<std::int16_t>(v > 32767 ? 32767 : v);
}

// The source is a slice without a terminator, so one is added here. The copy must be released with
// delete[].
char* copyText(const char* s, std::size_t n) {
    char* out = new char[n + 1];
    if (n) std::memcpy(out, s, n);
    out[n] = 0;
    return out;
}

// The reading state of one parse.
struct xparseState {
    const char* text;
    std::size_t length;
    std::size_t pos = 0;
    int line = 0;
    int column = 0;
    char* error; // kXmlErrorSize bytes
    bool failed = false;

    bool atEnd() const { return pos >= length; }
    // The 0 given at the end looks like a zero byte in the text, so callers test atEnd() as well.
    char peek() const { return pos < length ? text[pos] : 0; }

    void consume() {
        char c = text[pos++];
        switch (c) {
        case '\t':
            // Moves to the next multiple of 4: columns 4 to 7 all go to 8.
            column = column / 4 * 4 + 4;
            break;
        case '\r':
            ++line;
            column = 0;
            break;
        // pos is already past the LF, so pos - 2 is the character before it; pos < 2 covers an LF
        // that opens the text.
        case '\n':
            // A CR LF pair is one line break.
            if (pos < 2 || text[pos - 2] != '\r') {
                ++line;
                column = 0;
            }
            break;
        default:
            ++column;
            break;
        }
    }

    void skipWhite() {
        while (!atEnd() && isWhite(text[pos])) consume();
    }

    // Reads a name (the caller has seen that one begins here) and answers its extent.
    std::size_t readName(std::size_t& start) {
        start = pos;
        while (!atEnd() && isNameChar(text[pos])) consume();
        return pos - start;
    }

    void fail(const char* format, ...) {
        if (failed) return;
        failed = true;
        // The prefix takes at most 42 characters with two ten-digit numbers, so 207 characters of
        // message and the terminator still fit in 256. Longer messages are cut.
        char message[kXmlErrorSize - 48]; // room for the position in front
        va_list args;
        va_start(args, format);
        std::vsnprintf(message, sizeof message, format, args);
        va_end(args);
        std::snprintf(error, kXmlErrorSize, "Error (line %d, col. %d): %s", line + 1, column + 1, message);
    }
};

void freeAttributes(xattr* a) {
    while (a) {
        xattr* next = a->next;
        delete[] a->name;
        delete[] a->value;
        delete a;
        a = next;
    }
}

// The pointers must start null: xnodeFree may walk the node after an early return, and
// parseElement deletes the old text before it stores a new one.
xnode* newNode() {
    xnode* n = new xnode;
    n->column = n->line = 0;
    n->attributes = nullptr;
    n->next = n->children = nullptr;
    n->name = n->text = nullptr;
    return n;
}

// Parses one element and everything in it. Null on failure (the state holds the message).
xnode* parseElement(xparseState& s, int depth) {
    s.skipWhite();
    if (s.atEnd() || s.peek() != '<') {
        s.fail("Expected begin of tag '<'");
        return nullptr;
    }
    // The root has depth 1, so 256 levels pass and the 257th is refused.
    if (depth > kXmlMaxDepth) {
        s.fail("Elements nested deeper than %d levels", kXmlMaxDepth);
        return nullptr;
    }
    // Until release(), this pointer owns the element with its attributes and linked children, so
    // each early return frees them.
    XnodePtr node(newNode());
    node->line = saturate16(s.line);
    node->column = saturate16(s.column);
    s.consume();
    s.skipWhite();
    if (s.atEnd() || !isNameStart(s.peek())) {
        s.fail("Expected an identifier (A-Z, a-z, _)");
        return nullptr;
    }
    std::size_t start;
    std::size_t n = s.readName(start);
    node->name = copyText(s.text + start, n);

    // Attributes, in document order; one written without '=' is dropped.
    xattr** tail = &node->attributes;
    s.skipWhite();
    while (!s.atEnd() && isNameStart(s.peek())) {
        std::size_t nameStart;
        std::size_t nameLength = s.readName(nameStart);
        s.skipWhite();
        // With x y=1 in a tag, only y is kept: the loop goes straight on to the next name.
        if (s.atEnd() || s.peek() != '=') continue;
        s.consume();
        s.skipWhite();
        std::size_t valueStart = s.pos;
        std::size_t valueLength = 0;
        if (!s.atEnd() && s.peek() == '"') {
            s.consume();
            valueStart = s.pos;
            while (!s.atEnd() && s.peek() != '"') s.consume();
            if (s.atEnd()) {
                s.fail("Expected end of attribute value (\")");
                return nullptr;
            }
            valueLength = s.pos - valueStart;
            s.consume();
        } else {
            // An unquoted value ends at white space, '/' or '>'. So x=1/2 gives the value 1, and
            // the parse then fails because '>' must follow the slash.
            while (!s.atEnd()) {
                char c = s.peek();
                if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/' || c == '>') break;
                s.consume();
            }
            if (s.atEnd()) {
                s.fail("Expected end of attribute value");
                return nullptr;
            }
            valueLength = s.pos - valueStart;
        }
        xattr* a = new xattr;
        a->name = copyText(s.text + nameStart, nameLength);
        a->value = valueLength ? copyText(s.text + valueStart, valueLength) : nullptr;
        a->next = nullptr;
        *tail = a;
        tail = &a->next;
        s.skipWhite();
    }

    if (s.atEnd()) {
        // A start tag cut off by the end of the text.
        s.fail("Expected end of tag '>'");
        return nullptr;
    }
    if (s.peek() == '/') {
        s.consume();
        s.skipWhite();
        if (s.atEnd() || s.peek() != '>') {
            s.fail("Expected end of tag '>'");
            return nullptr;
        }
        s.consume();
        return node.release();
    }
    if (s.peek() != '>') {
        // Anything else ends the element without content; the parent reads on from here.
        return node.release();
    }
    s.consume();

    // Content: text runs (the last non-empty one wins) and child elements, up to the end tag.
    xnode** lastChild = &node->children;
    for (;;) {
        // White space before a run is dropped but kept after it, and a run of white space alone
        // leaves earlier text in place.
        s.skipWhite();
        std::size_t textStart = s.pos;
        while (!s.atEnd() && s.peek() != '<') s.consume();
        if (s.pos > textStart) {
            delete[] node->text;
            node->text = copyText(s.text + textStart, s.pos - textStart);
        }
        if (s.atEnd()) {
            s.fail("Missing end tag </%s>", node->name);
            return nullptr;
        }
        // Telling an end tag from a child takes one character past '<'. The position, line and
        // column are put back for a child, since parseElement must start on its '<'.
        std::size_t savedPos = s.pos;
        int savedLine = s.line, savedColumn = s.column;
        s.consume(); // '<'
        if (!s.atEnd() && s.peek() == '/') break;
        s.pos = savedPos;
        s.line = savedLine;
        s.column = savedColumn;
        xnode* child = parseElement(s, depth + 1);
        if (!child) return nullptr;
        *lastChild = child;
        lastChild = &child->next;
    }

    // End tag: letters, digits and '_' only; the name is matched without regard to case.
    s.consume(); // '/'
    s.skipWhite();
    std::size_t endStart = s.pos;
    while (!s.atEnd() && isNameChar(s.peek())) s.consume();
    std::size_t endLength = s.pos - endStart;
    s.skipWhite();
    if (s.atEnd() || s.peek() != '>') {
        s.fail("Expected end of tag '<'");
        return nullptr;
    }
    s.consume();
    std::size_t nameLength = std::strlen(node->name);
    // Comparing lengths first keeps the index below within the end tag's name.
    bool same = endLength == nameLength;
    for (std::size_t i = 0; same && i < nameLength; ++i)
        same = upper(node->name[i]) == upper(s.text[endStart + i]);
    if (!same) {
        std::string found(s.text + endStart, endLength);
        s.fail("End of tag mismatch. Expected </%s> but found </%s>", node->name, found.c_str());
        return nullptr;
    }
    return node.release();
}

} // namespace

// The error text is empty after a success. Parsing stops after the first root, so whatever follows
// it is ignored. A null text counts as an empty one and fails.
xnode* xnodeParseText(const char* text, std::size_t length, char* error) {
    error[0] = 0;
    xparseState s;
    s.text = text ? text : "";
    s.length = text ? length : 0;
    s.error = error;
    xnode* root = parseElement(s, 1);
    if (!root && !s.failed) s.fail("Expected begin of tag '<'");
    return root;
}

xnode* xnodeParseFile(const char* path, char* error) {
    error[0] = 0;
    std::FILE* f = path ? platform::openFile(path, "rb") : nullptr;
    if (!f) {
        std::snprintf(error, kXmlErrorSize, "Unable to open the input file (%s)", path ? path : "");
        return nullptr;
    }
    // Read whole, but never more than the limit: one byte past it tells that the file is too large.
    std::vector<char> data;
    char chunk[16384];
    bool tooLarge = false, readError = false;
    for (;;) {
        std::size_t got = std::fread(chunk, 1, sizeof chunk, f);
        if (got == 0) {
            // Zero from fread means either the end or an error; ferror tells which and must be
            // asked before the file is closed.
            readError = std::ferror(f) != 0;
            break;
        }
        // A file of exactly 16777216 bytes passes. Testing before the insert keeps data from
        // growing past the limit.
        if (data.size() + got > kXmlMaxFileSize) {
            tooLarge = true;
            break;
        }
        data.insert(data.end(), chunk, chunk + got);
    }
    std::fclose(f);
    if (tooLarge) {
        std::snprintf(error, kXmlErrorSize, "The input file is too large (%s)", path);
        return nullptr;
    }
    if (readError) {
        std::snprintf(error, kXmlErrorSize, "Unable to read the input file (%s)", path);
        return nullptr;
    }
    return xnodeParseText(data.data(), data.size(), error);
}

// This also frees the siblings after root, so a node must not be passed in while a parent or
// earlier sibling still points to it.
void xnodeFree(xnode* root) {
    // Siblings in a loop, children by recursion: the depth is bounded by the reader's nesting limit.
    while (root) {
        xnode* next = root->next;
        xnodeFree(root->children);
        freeAttributes(root->attributes);
        delete[] root->name;
        delete[] root->text;
        delete root;
        root = next;
    }
}

bool xmlNameEquals(const char* a, const char* b, bool ignoreCase) {
    // A null name matches nothing, not even another null.
    if (!a || !b) return false;
    if (!ignoreCase) return std::strcmp(a, b) == 0;
    for (; *a && *b; ++a, ++b)
        if (upper(*a) != upper(*b)) return false;
    // At least one string has ended here, and they are equal only if both have: "ab" against "abc"
    // compares 0 with 'c'.
    return *a == *b;
}

// The parser keeps repeated names, so for x=1 x=2 the answer is 1, or 2 with `last`. The attribute
// found may still have a null value.
const xattr* xattrFind(const xnode* node, const char* name, bool ignoreCase, bool last) {
    const xattr* found = nullptr;
    for (const xattr* a = node ? node->attributes : nullptr; a; a = a->next) {
        if (!xmlNameEquals(a->name, name, ignoreCase)) continue;
        found = a;
        if (!last) break;
    }
    return found;
}

} // namespace brondel
