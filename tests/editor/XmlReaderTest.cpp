// The XML reader: the subset it reads, where it puts positions, and how it refuses everything else.
#include "editor/xml/xnode.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

using namespace brondel;

namespace {

// A compact picture of a tree: name[attr="v",attr=null]{text}(children...)
std::string describe(const xnode* n) {
    std::string s = n->name;
    if (n->attributes) {
        s += "[";
        for (const xattr* a = n->attributes; a; a = a->next) {
            s += a->name;
            s += a->value ? "=\"" + std::string(a->value) + "\"" : std::string("=null");
            if (a->next) s += ",";
        }
        s += "]";
    }
    if (n->text) s += "{" + std::string(n->text) + "}";
    if (n->children) {
        s += "(";
        for (const xnode* c = n->children; c; c = c->next) {
            s += describe(c);
            if (c->next) s += " ";
        }
        s += ")";
    }
    return s;
}

// Parses from a heap block of exactly the text's size, so that AddressSanitizer sees any read past it.
XnodePtr parse(const std::string& text, std::string* error = nullptr) {
    std::unique_ptr<char[]> exact(new char[text.size() ? text.size() : 1]);
    std::memcpy(exact.get(), text.data(), text.size());
    char message[kXmlErrorSize];
    XnodePtr root(xnodeParseText(exact.get(), text.size(), message));
    if (error) *error = root ? "" : message;
    return root;
}

struct TreeCase {
    const char* text;
    const char* tree;
};

class XmlTrees : public testing::TestWithParam<TreeCase> {};

TEST_P(XmlTrees, ReadAs) {
    std::string error;
    XnodePtr root = parse(GetParam().text, &error);
    ASSERT_TRUE(root) << error;
    EXPECT_EQ(describe(root.get()), GetParam().tree);
}

INSTANTIATE_TEST_SUITE_P(
    Subset, XmlTrees,
    testing::Values(
        // An attribute without '=' is dropped; an unquoted value stops at '/', '>' and white space.
        TreeCase{"<a b c=\"1\"/>", "a[c=\"1\"]"}, TreeCase{"<a x=10 y=20/>", "a[x=\"10\",y=\"20\"]"},
        TreeCase{"<a x=10>t</a>", "a[x=\"10\"]{t}"}, TreeCase{"<a x=\"\"/>", "a[x=null]"},
        TreeCase{"<a x=/>", "a[x=null]"}, TreeCase{"<a x=\"1\" x=\"2\"/>", "a[x=\"1\",x=\"2\"]"},
        TreeCase{"<a x=\"two\nlines > / <\"/>", "a[x=\"two\nlines > / <\"]"},
        TreeCase{"< a\t x = \"1\"  /  >", "a[x=\"1\"]"},
        // Text starts at its first non-blank character and keeps its trailing blanks; the last
        // non-empty run wins.
        TreeCase{"<a>one<b/>two</a>", "a{two}(b)"}, TreeCase{"<a>one<b/></a>", "a{one}(b)"},
        TreeCase{"<a>  some text \r\n</a>", "a{some text \r\n}"}, TreeCase{"<a>   </a>", "a"},
        TreeCase{"<a>&amp;</a>", "a{&amp;}"},
        // End names match without regard to case, may hold digits and stand between blanks.
        TreeCase{"<Gui></gui>", "Gui"}, TreeCase{"<x1></ X1 >", "x1"},
        TreeCase{"<GUI><k x=\"1\"/><list><entry>A</entry><entry>B</entry></list></GUI>",
                 "GUI(k[x=\"1\"] list(entry{A} entry{B}))"},
        // Another character after the attributes ends the element without content; its parent reads on.
        TreeCase{"<r><a ?>left</r>", "r{?>left}(a)"},
        // Only the first root is read; what follows is never looked at.
        TreeCase{"  \r\n<a/> junk <b", "a"}, TreeCase{"<a></a><<<", "a"}));

struct ErrorCase {
    const char* text;
    const char* message;
};

class XmlErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(XmlErrors, FailWith) {
    std::string error;
    EXPECT_FALSE(parse(GetParam().text, &error));
    EXPECT_EQ(error, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Subset, XmlErrors,
    testing::Values(
        ErrorCase{"", "Error (line 1, col. 1): Expected begin of tag '<'"},
        ErrorCase{"  \n ", "Error (line 2, col. 2): Expected begin of tag '<'"},
        ErrorCase{"x<a/>", "Error (line 1, col. 1): Expected begin of tag '<'"},
        ErrorCase{"<a></b>", "Error (line 1, col. 8): End of tag mismatch. Expected </a> but found </b>"},
        ErrorCase{"<a></>", "Error (line 1, col. 7): End of tag mismatch. Expected </a> but found </>"},
        // Comments, declarations and processing instructions are not part of the language.
        ErrorCase{"<!-- x --><a/>", "Error (line 1, col. 2): Expected an identifier (A-Z, a-z, _)"},
        ErrorCase{"<?xml version=\"1.0\"?><a/>",
                  "Error (line 1, col. 2): Expected an identifier (A-Z, a-z, _)"},
        ErrorCase{"<1a/>", "Error (line 1, col. 2): Expected an identifier (A-Z, a-z, _)"},
        ErrorCase{"<a x=\"1/>", "Error (line 1, col. 10): Expected end of attribute value (\")"},
        ErrorCase{"<a/ x>", "Error (line 1, col. 5): Expected end of tag '>'"},
        ErrorCase{"<a></a x>", "Error (line 1, col. 8): Expected end of tag '<'"},
        ErrorCase{"<a>\n\t<b>", "Error (line 2, col. 8): Missing end tag </b>"},
        // The end of the text inside a tag, a value or an end tag.
        ErrorCase{"<a", "Error (line 1, col. 3): Expected end of tag '>'"},
        ErrorCase{"<a x=10", "Error (line 1, col. 8): Expected end of attribute value"},
        ErrorCase{"<a><", "Error (line 1, col. 5): Expected an identifier (A-Z, a-z, _)"},
        ErrorCase{"<a></a", "Error (line 1, col. 7): Expected end of tag '<'"}));

struct PositionCase {
    const char* text; // the element of interest is the root's first child, or the root when it has none
    int line;
    int column;
};

class XmlPositions : public testing::TestWithParam<PositionCase> {};

TEST_P(XmlPositions, CountLinesAndColumns) {
    std::string error;
    XnodePtr root = parse(GetParam().text, &error);
    ASSERT_TRUE(root) << error;
    const xnode* n = root->children ? root->children : root.get();
    EXPECT_EQ(n->line, GetParam().line);
    EXPECT_EQ(n->column, GetParam().column);
}

INSTANTIATE_TEST_SUITE_P(Counting, XmlPositions,
                         testing::Values(
                             // A tab moves to the next multiple of 4.
                             PositionCase{" \t<a/>", 0, 4}, PositionCase{"\t<a/>", 0, 4},
                             PositionCase{"   \t<a/>", 0, 4}, PositionCase{"    \t<a/>", 0, 8},
                             PositionCase{"  <a/>", 0, 2},
                             // CR LF, lone CR and lone LF each count one line; LF CR counts two.
                             PositionCase{"\r\n<a/>", 1, 0}, PositionCase{"\r<a/>", 1, 0},
                             PositionCase{"\n<a/>", 1, 0}, PositionCase{"\n\r<a/>", 2, 0},
                             PositionCase{"\r\n\r\n  <a/>", 2, 2},
                             PositionCase{"<r x=\"a\r\nb\">\r\n  <c/></r>", 2, 2}));

TEST(XmlReader, NestingIsBoundedAndReportedAsAnError) {
    auto nested = [](int depth) {
        std::string s;
        for (int i = 0; i < depth; ++i) s += "<a>";
        for (int i = 0; i < depth; ++i) s += "</a>";
        return s;
    };
    std::string error;
    EXPECT_TRUE(parse(nested(kXmlMaxDepth), &error)) << error;
    EXPECT_FALSE(parse(nested(kXmlMaxDepth + 1), &error));
    EXPECT_EQ(error.rfind("Error (line 1, col. ", 0), 0u) << error;
    EXPECT_NE(error.find("nested deeper than 256 levels"), std::string::npos) << error;
    // Far deeper than any stack would take by recursion.
    std::string deep;
    for (int i = 0; i < 200000; ++i) deep += "<a>";
    EXPECT_FALSE(parse(deep, &error));
    EXPECT_NE(error.find("nested deeper"), std::string::npos) << error;
}

TEST(XmlReader, EveryCutOfADocumentFailsCleanly) {
    // Each prefix sits in a block of its own size: a read past the end would be caught.
    const std::string doc = "<GUI a=\"1\" b=2>\r\n\t<x y=\"z\"/>text<q></q>\r\n</GUI>";
    for (std::size_t n = 0; n < doc.size(); ++n) {
        std::string error;
        EXPECT_FALSE(parse(doc.substr(0, n), &error)) << n;
        EXPECT_EQ(error.rfind("Error (line ", 0), 0u) << n << ": " << error;
    }
    EXPECT_TRUE(parse(doc));
}

TEST(XmlReader, AttributeLookup) {
    XnodePtr root = parse("<a Name=\"1\" name=\"2\" other=\"3\" NAME=\"4\"/>");
    ASSERT_TRUE(root);
    EXPECT_STREQ(xattrFind(root.get(), "name", true, false)->value, "1");
    EXPECT_STREQ(xattrFind(root.get(), "name", true, true)->value, "4");
    EXPECT_STREQ(xattrFind(root.get(), "name", false, true)->value, "2");
    EXPECT_EQ(xattrFind(root.get(), "missing", true, false), nullptr);
    EXPECT_TRUE(xmlNameEquals("settings", "SETTINGS", true));
    EXPECT_FALSE(xmlNameEquals("settings", "SETTINGS", false));
    EXPECT_FALSE(xmlNameEquals("set", "settings", true));
}

TEST(XmlReader, ReadsFilesAndNamesTheOnesItCannot) {
    testsupport::TempDir dir;
    std::string path = dir.write("skin.xml", "<GUI>\r\n  <background filename=\"bk.bmp\"/>\r\n</GUI>\r\n");
    char error[kXmlErrorSize];
    XnodePtr root(xnodeParseFile(path.c_str(), error));
    ASSERT_TRUE(root) << error;
    EXPECT_EQ(describe(root.get()), "GUI(background[filename=\"bk.bmp\"])");
    EXPECT_EQ(root->children->line, 1);
    EXPECT_EQ(root->children->column, 2);

    std::string missing = (dir.path() / "none.xml").string();
    EXPECT_FALSE(xnodeParseFile(missing.c_str(), error));
    EXPECT_EQ(std::string(error), "Unable to open the input file (" + missing + ")");

    std::string bad = dir.write("bad.xml", "<GUI>\n<a></b>\n</GUI>");
    EXPECT_FALSE(xnodeParseFile(bad.c_str(), error));
    EXPECT_STREQ(error, "Error (line 2, col. 8): End of tag mismatch. Expected </a> but found </b>");

    std::string huge = dir.write("huge.xml", "<a>" + std::string(kXmlMaxFileSize, ' ') + "</a>");
    EXPECT_FALSE(xnodeParseFile(huge.c_str(), error));
    EXPECT_EQ(std::string(error), "The input file is too large (" + huge + ")");
}

TEST(XmlReader, LinesBeyondTheSixteenBitFieldSaturate) {
    std::string text = "<r>" + std::string(40000, '\n') + "<c/></r>";
    XnodePtr root = parse(text);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->children->line, 32767);
    std::string error;
    EXPECT_FALSE(parse("<r>" + std::string(40000, '\n') + "<c></d></r>", &error));
    EXPECT_EQ(error.rfind("Error (line 40001, col. 8)", 0), 0u) << error;
}

} // namespace
