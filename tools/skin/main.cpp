// brondel-skin: makes a factory skin (skin.xml and its BMP files) from the skin source in content/.
//
//   brondel-skin <source.xml> <output folder> <scale>
//
// The source is a skin file whose numbers are written in terms of S, the scale, which the tool sets
// (1 for the default skin, 2 for the large one: twice the geometry, every picture drawn anew at twice
// the resolution). Besides the editor's elements it holds the drawing instructions, elements named
// art... on lines of their own, which the tool follows and leaves out of the skin it writes:
//
//   artcanvas w h                      the window's picture (the background element's file)
//   artpanel x y w h title [power reserved]  a section: frame, header, title; `reserved` draws an
//                                      empty framed area with that caption
//   artslot x y w h [caption]          an empty framed place inside a panel or the top bar
//   artlabel x y w h text [size bold align tone spacing]
//   artlogo x y h                      the product's name
//   artknob file size frames [bipolar] artpower file size   artpill file w h text size
//   artsegments file w h words size    artfield file w h [pressed]   artscreen file w h
//   artmeter lit unlit w h leds        artsplash file w h
// Pictures stand on the panel's colour unless `on` says header (a panel's header band) or bar (the
// window's top bar).
//
// A control element may carry `label` (and `labelpos`: below, above, left or right; `labelsize`): the
// tool writes that word beside it on the window's picture. Numbers in the source must be plain
// expressions (no assignments), since the tool and the editor both read them.
//
// The tool refuses a source that leaves a parameter without a control, writes a label or menu entry
// wider than its place, puts a control outside the window or names a picture it does not draw.
#include "Art.h"

#include "editor/expr/expr.h"
#include "editor/xml/xnode.h"
#include "gui/Font.h"
#include "model/Parameters.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace brondel;
using skinart::CColor;
using skinart::PixelBuffer;

namespace {

constexpr int kParameterCount = kNumParams;

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string where(const xnode* n) {
    return "line " + std::to_string(n->line + 1) + " (" + n->name + ")";
}

bool nameIs(const xnode* n, const char* name) {
    return xmlNameEquals(n->name, name, true);
}

const char* attr(const xnode* n, const char* name) {
    const xattr* a = xattrFind(n, name, true, false);
    return a ? (a->value ? a->value : "") : nullptr;
}

class Reader {
public:
    exprVariables vars;

    double number(const xnode* n, const char* name) {
        const char* text = attr(n, name);
        if (!text) throw Failure(where(n) + ": no " + name);
        if (std::strchr(text, '='))
            throw Failure(where(n) + ": " + name + " assigns; the editor would assign again");
        std::size_t pos = 0;
        double v;
        if (!exprAssignOrEvaluate(vars, text, pos, v))
            throw Failure(where(n) + ": " + name + " does not evaluate");
        return v;
    }
    int integer(const xnode* n, const char* name) { return exprToInt(number(n, name)); }
    double number(const xnode* n, const char* name, double fallback) {
        return attr(n, name) ? number(n, name) : fallback;
    }
    std::string text(const xnode* n, const char* name) {
        const char* t = attr(n, name);
        if (!t) throw Failure(where(n) + ": no " + name);
        return t;
    }
};

// ---- output files ----

void writeBmp(const fs::path& path, const PixelBuffer& image) {
    const int w = image.width(), h = image.height();
    const std::uint32_t stride = static_cast<std::uint32_t>((w * 3 + 3) & ~3);
    const std::uint32_t dataSize = stride * static_cast<std::uint32_t>(h);
    std::vector<unsigned char> f;
    auto u16 = [&](std::uint32_t v) {
        f.push_back(static_cast<unsigned char>(v));
        f.push_back(static_cast<unsigned char>(v >> 8));
    };
    auto u32 = [&](std::uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    f.push_back('B');
    f.push_back('M');
    u32(54 + dataSize);
    u32(0);
    u32(54);
    u32(40);
    u32(static_cast<std::uint32_t>(w));
    u32(static_cast<std::uint32_t>(h));
    u16(1);
    u16(24);
    u32(0);
    u32(dataSize);
    u32(2835);
    u32(2835);
    u32(0);
    u32(0);
    for (int y = h - 1; y >= 0; --y) {
        const std::uint32_t* row = image.row(y);
        for (int x = 0; x < w; ++x) {
            f.push_back(static_cast<unsigned char>(row[x]));
            f.push_back(static_cast<unsigned char>(row[x] >> 8));
            f.push_back(static_cast<unsigned char>(row[x] >> 16));
        }
        for (std::uint32_t pad = static_cast<std::uint32_t>(w) * 3; pad < stride; ++pad) f.push_back(0);
    }
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
    if (!out) throw Failure("cannot write " + path.string());
}

// The skin as the editor reads it: the source with its scale set and the drawing lines left out.
std::string skinText(const std::string& source, int scale) {
    std::istringstream in(source);
    std::string out, line;
    while (std::getline(in, line)) {
        std::size_t first = line.find_first_not_of(" \t");
        if (first != std::string::npos && line.compare(first, 4, "<art") == 0) continue;
        for (std::size_t at; (at = line.find("@SCALE@")) != std::string::npos;)
            line.replace(at, 7, std::to_string(scale));
        out += line;
        out += '\n';
    }
    return out;
}

// ---- the builder ----

struct Label {
    std::string text;
    int x, y, w, h, px;
    bool bold;
    CColor colour;
    int align;
    int spacing;
    std::string origin;
};

struct Panel {
    int x, y, w, h;
    std::string title;
    bool power;
    std::string reserved;
};

class SkinBuilder {
public:
    SkinBuilder(const fs::path& out, int scale) : out_(out), scale_(scale) {}

    void run(const xnode* root) {
        for (const xnode* n = root->children; n; n = n->next) element(n);
        if (canvas_.empty()) throw Failure("no artcanvas");
        paintCanvas();
        check();
    }

private:
    void element(const xnode* n) {
        const skinart::Palette& pal = skinart::palette();
        if (nameIs(n, "CONSTANTS")) {
            if (!exprConstantsBlock(r_.vars, n->text ? n->text : "").empty())
                throw Failure(where(n) + ": an item does not evaluate");
            return;
        }
        if (nameIs(n, "artcanvas")) {
            canvas_.resize(r_.integer(n, "w"), r_.integer(n, "h"), pal.window.pixel());
            return;
        }
        if (nameIs(n, "artpanel")) {
            panels_.push_back({r_.integer(n, "x"), r_.integer(n, "y"), r_.integer(n, "w"), r_.integer(n, "h"),
                               r_.text(n, "title"), attr(n, "power") != nullptr,
                               attr(n, "reserved") ? attr(n, "reserved") : ""});
            return;
        }
        if (nameIs(n, "artlabel")) {
            label(n, r_.text(n, "text"), r_.integer(n, "x"), r_.integer(n, "y"), r_.integer(n, "w"),
                  r_.integer(n, "h"));
            return;
        }
        if (nameIs(n, "artlogo")) {
            logo_ = {r_.integer(n, "x"), r_.integer(n, "y"), r_.integer(n, "h")};
            hasLogo_ = true;
            return;
        }
        if (nameIs(n, "artknob")) {
            const int size = r_.integer(n, "size");
            picture(n, skinart::knobStrip(size, r_.integer(n, "frames"), attr(n, "bipolar") != nullptr,
                                          surface(n)));
            return;
        }
        if (nameIs(n, "artpower")) return picture(n, skinart::powerButton(r_.integer(n, "size"), surface(n)));
        if (nameIs(n, "artpill")) {
            const int w = r_.integer(n, "w"), h = r_.integer(n, "h"), px = r_.integer(n, "size");
            const std::string word = r_.text(n, "text");
            fits(word, px, true, w - h * 11 / 10 - 2, n);
            return picture(n, skinart::pillButton(w, h, word.c_str(), px, surface(n)));
        }
        if (nameIs(n, "artsegments")) {
            std::vector<std::string> words;
            std::stringstream ss(r_.text(n, "words"));
            for (std::string w; std::getline(ss, w, '|');) words.push_back(w);
            PixelBuffer b = skinart::segments(r_.integer(n, "w"), r_.integer(n, "h"), words,
                                              r_.integer(n, "size"), surface(n));
            for (const std::string& w : words)
                fits(w, r_.integer(n, "size"), true, r_.integer(n, "w") / static_cast<int>(words.size()) - 2,
                     n);
            return picture(n, b);
        }
        if (nameIs(n, "artfield"))
            return picture(n, skinart::menuField(r_.integer(n, "w"), r_.integer(n, "h"),
                                                 attr(n, "pressed") != nullptr, surface(n)));
        if (nameIs(n, "artscreen"))
            return picture(n, skinart::screen(r_.integer(n, "w"), r_.integer(n, "h"), surface(n)));
        if (nameIs(n, "artslot")) {
            slots_.push_back({r_.integer(n, "x"), r_.integer(n, "y"), r_.integer(n, "w"), r_.integer(n, "h"),
                              attr(n, "caption") ? attr(n, "caption") : "", false, ""});
            return;
        }
        if (nameIs(n, "artmeter")) {
            const int w = r_.integer(n, "w"), h = r_.integer(n, "h"), leds = r_.integer(n, "leds");
            save(r_.text(n, "lit"), skinart::meterBar(w, h, leds, true, surface(n)), n);
            save(r_.text(n, "unlit"), skinart::meterBar(w, h, leds, false, surface(n)), n);
            return;
        }
        if (nameIs(n, "artsplash"))
            return picture(n, skinart::splash(r_.integer(n, "w"), r_.integer(n, "h"), scale_));
        if (std::strncmp(n->name, "art", 3) == 0) throw Failure(where(n) + ": unknown drawing element");
        control(n);
    }

    // What a picture stands on: the panel, a panel's header band, or the window's top bar.
    CColor surface(const xnode* n) const {
        const skinart::Palette& pal = skinart::palette();
        const char* on = attr(n, "on");
        if (!on || std::strcmp(on, "panel") == 0) return pal.panel;
        if (std::strcmp(on, "header") == 0) return pal.panelHeader;
        if (std::strcmp(on, "bar") == 0) return pal.topBar;
        throw Failure(where(n) + ": on=" + on);
    }

    void picture(const xnode* n, const PixelBuffer& b) { save(r_.text(n, "file"), b, n); }

    void save(const std::string& file, const PixelBuffer& b, const xnode* n) {
        if (pictures_.count(file)) throw Failure(where(n) + ": " + file + " drawn twice");
        pictures_[file] = {b.width(), b.height()};
        writeBmp(out_ / file, b);
    }

    void label(const xnode* n, const std::string& text, int x, int y, int w, int h) {
        const skinart::Palette& pal = skinart::palette();
        const std::string tone = attr(n, "tone") ? attr(n, "tone") : "label";
        CColor c = tone == "title"    ? pal.title
                   : tone == "dim"    ? pal.dim
                   : tone == "accent" ? pal.accent
                                      : pal.label;
        const int align = static_cast<int>(r_.number(n, "align", gui::kCenterText));
        const int px = static_cast<int>(r_.number(n, "size", labelPixels()));
        labels_.push_back({text, x, y, w, h, px, attr(n, "bold") != nullptr, c, align,
                           static_cast<int>(r_.number(n, "spacing", 0)), where(n)});
    }

    int labelPixels() {
        double v;
        return exprLookup(r_.vars, "labelpx", v) ? static_cast<int>(v) : 9 * scale_;
    }

    // An editor element: where it lies, what it moves, and its label.
    void control(const xnode* n) {
        static const char* const moving[] = {"knob",    "slider",  "onoff", "optionmenu",
                                             "vswitch", "hswitch", "kick"};
        int x = 0, y = 0, w = 0, h = 0;
        bool placed = false;
        if (attr(n, "x") && attr(n, "y")) {
            x = r_.integer(n, "x");
            y = r_.integer(n, "y");
            placed = true;
        }
        if (attr(n, "w") && attr(n, "h")) {
            w = r_.integer(n, "w");
            h = r_.integer(n, "h");
        }
        // Sizes the editor takes from the pictures.
        const char* pictureAttr =
            attr(n, "bitmap_handle") ? "bitmap_handle" : (attr(n, "bitmap") ? "bitmap" : nullptr);
        for (const char* a : {"bitmap_handle", "bitmap", "bitmap_bk", "bitmap_bk_active", "bitmap_pop",
                              "bitmap_on", "bitmap_off", "onofflike", "filename"})
            if (attr(n, a)) named_.push_back({attr(n, a), where(n)});
        if (pictureAttr && pictures_.count(attr(n, pictureAttr)) && !(nameIs(n, "knob"))) {
            auto [pw, ph] = pictures_[attr(n, pictureAttr)];
            int images = 2;
            if (nameIs(n, "vswitch") || nameIs(n, "hswitch")) images = r_.integer(n, "entries");
            if (nameIs(n, "slider")) images = 1;
            if (nameIs(n, "multibitmap")) images = r_.integer(n, "states");
            w = pw;
            h = ph / images;
        }
        if (nameIs(n, "vumeter") && attr(n, "bitmap_on") && pictures_.count(attr(n, "bitmap_on"))) {
            w = pictures_[attr(n, "bitmap_on")].first;
            h = pictures_[attr(n, "bitmap_on")].second;
        }
        if (nameIs(n, "knob") && attr(n, "stackbmp") && pictures_.count(attr(n, "bitmap_handle"))) {
            const auto [pw, ph] = pictures_[attr(n, "bitmap_handle")];
            if (pw != w || ph % h != 0 || ph / h < 64)
                throw Failure(where(n) +
                              ": the knob strip does not match the knob (or has fewer than 64 images)");
        }
        if (placed && !canvas_.empty() &&
            (x < 0 || y < 0 || x + w > canvas_.width() || y + h > canvas_.height()))
            throw Failure(where(n) + ": outside the window");
        if (placed && w > 0 && !inPlace(x, y, w, h))
            throw Failure(where(n) + ": not inside a panel or the top bar");

        for (const char* m : moving)
            if (nameIs(n, m) && attr(n, "id")) moved(r_.integer(n, "id"));
        if (nameIs(n, "DispVMouse")) moved(r_.integer(n, "param"));

        if (nameIs(n, "optionmenu")) menuEntries(n, w, h);

        if (const char* text = attr(n, "label")) {
            const std::string pos = attr(n, "labelpos") ? attr(n, "labelpos") : "below";
            const int px = static_cast<int>(r_.number(n, "labelsize", labelPixels()));
            const int lh = px + 4 * scale_;
            const int gap = scale_;
            Label l{text, x,       y + h + gap, w, lh, px, false, skinart::palette().label, gui::kCenterText,
                    0,    where(n)};
            if (pos == "below") {
                l.x = x - 6 * scale_;
                l.w = w + 12 * scale_;
            } else if (pos == "above") {
                l.y = y - lh - gap;
            } else if (pos == "left" || pos == "right") {
                const int lw = static_cast<int>(r_.number(n, "labelw", 40 * scale_));
                l.x = pos == "left" ? x - lw - 4 * scale_ : x + w + 4 * scale_;
                l.w = lw;
                l.y = y + (h - lh) / 2;
                l.align = pos == "left" ? gui::kRightText : gui::kLeftText;
            } else {
                throw Failure(where(n) + ": labelpos " + pos);
            }
            labels_.push_back(l);
        }
    }

    // Inside a panel's frame (not on its border), or in the top bar.
    bool inPlace(int x, int y, int w, int h) {
        double bar;
        const int barH = exprLookup(r_.vars, "topbarh", bar) ? static_cast<int>(bar) : 44 * scale_;
        if (y + h <= barH) return true;
        for (const Panel& p : panels_)
            if (x >= p.x + scale_ && y >= p.y + scale_ && x + w <= p.x + p.w - scale_ &&
                y + h <= p.y + p.h - scale_)
                return true;
        return false;
    }

    void moved(int parameter) {
        if (parameter >= 0 && parameter < kParameterCount) covered_.insert(parameter);
    }

    void menuEntries(const xnode* n, int w, int h) {
        const int px = static_cast<int>(r_.number(n, "fontsize", gui::fontPixelSize(3)));
        const xnode* list = n->children;
        while (list && !nameIs(list, "list")) list = list->next;
        if (!list) return;
        for (const xnode* e = list->children; e; e = e->next)
            // Centred, clear of the field's arrow at the right.
            if (nameIs(e, "entry") && e->text) fits(e->text, px, false, w - h * 13 / 10 - 4 * scale_, n);
    }

    void fits(const std::string& text, int px, bool bold, int width, const xnode* n) {
        const int needed = skinart::textWidth(text.c_str(), px, bold);
        if (needed > width)
            throw Failure(where(n) + ": \"" + text + "\" is wider than its place (" + std::to_string(needed) +
                          " > " + std::to_string(width) + " pixels)");
    }

    void paintCanvas() {
        const skinart::Palette& pal = skinart::palette();
        const int s = scale_;
        // The top bar.
        double topBar;
        const int barH = exprLookup(r_.vars, "topbarh", topBar) ? static_cast<int>(topBar) : 44 * s;
        skinart::fillGradient(canvas_, 0, 0, canvas_.width(), barH, pal.topBar, pal.topBar);
        skinart::fillGradient(canvas_, 0, barH, canvas_.width(), s, pal.topBarLine, pal.topBarLine);
        for (const Panel& p : panels_) {
            skinart::Super sup(canvas_, p.x, p.y, p.w, p.h);
            const double hh = 20.0 * s;
            sup.roundFrame(0, 0, p.w, p.h, 6 * s, s, pal.panelBorder, pal.panel);
            // The header band: rounded at the top only, a line below it.
            sup.setColor(pal.panelHeader);
            sup.fillRoundRect(s, s, p.w - 2 * s, hh, 5 * s);
            sup.fillRect(s, s + hh / 2, p.w - 2 * s, hh / 2);
            sup.setColor(pal.panelBorder);
            sup.fillRect(s, s + hh, p.w - 2 * s, s);
            if (!p.reserved.empty()) {
                // An empty place, framed with a dashed line, for what comes next.
                const double x0 = 8 * s, y0 = hh + 8 * s, x1 = p.w - 8 * s, y1 = p.h - 8 * s;
                sup.setColor(pal.panelBorder);
                const double dash = 4 * s, gapLen = 3 * s;
                for (double x = x0; x < x1; x += dash + gapLen) {
                    sup.fillRect(x, y0, std::min(dash, x1 - x), s);
                    sup.fillRect(x, y1 - s, std::min(dash, x1 - x), s);
                }
                for (double y = y0; y < y1; y += dash + gapLen) {
                    sup.fillRect(x0, y, s, std::min(dash, y1 - y));
                    sup.fillRect(x1 - s, y, s, std::min(dash, y1 - y));
                }
            }
            sup.finish(canvas_);
            const int tx = p.x + (p.power ? 28 : 10) * s;
            labels_.push_back({p.title, tx, p.y + s, p.w - (tx - p.x) - 8 * s, 20 * s, 10 * s, true,
                               pal.title, gui::kLeftText, s, "panel " + p.title});
            if (!p.reserved.empty())
                labels_.push_back({p.reserved, p.x + 10 * s, p.y + 28 * s, p.w - 20 * s, p.h - 36 * s, 9 * s,
                                   false, pal.dim, gui::kCenterText, 0, "panel " + p.title});
        }
        for (const Panel& p : slots_) {
            // A framed empty place, dashed, with a quiet caption.
            skinart::Super sup(canvas_, p.x, p.y, p.w, p.h);
            sup.setColor(pal.panelBorder);
            const double dash = 4 * s, gapLen = 3 * s;
            for (double x = 0; x < p.w; x += dash + gapLen) {
                sup.fillRect(x, 0, std::min(dash, p.w - x), s);
                sup.fillRect(x, p.h - s, std::min(dash, p.w - x), s);
            }
            for (double y = 0; y < p.h; y += dash + gapLen) {
                sup.fillRect(0, y, s, std::min(dash, p.h - y));
                sup.fillRect(p.w - s, y, s, std::min(dash, p.h - y));
            }
            sup.finish(canvas_);
            if (!p.title.empty())
                labels_.push_back({p.title, p.x + 2 * s, p.y, p.w - 4 * s, p.h, 9 * s, false, pal.dim,
                                   gui::kCenterText, 0, "slot " + p.title});
        }
        if (hasLogo_) {
            const int px = logo_.h;
            labels_.push_back({"BRONDEL", logo_.x, logo_.y, 200 * s, px + 6 * s, px, true, pal.title,
                               gui::kLeftText, 3 * s, "logo"});
        }
        for (const Label& l : labels_) {
            const int width = skinart::textWidth(l.text.c_str(), l.px, l.bold) +
                              l.spacing * std::max(0, static_cast<int>(l.text.size()) - 1);
            if (width > l.w) throw Failure(l.origin + ": label \"" + l.text + "\" is wider than its place");
            skinart::drawText(canvas_, l.text.c_str(), l.x, l.y, l.w, l.h, l.px, l.bold, l.colour, l.align,
                              l.spacing);
        }
        writeBmp(out_ / "background.bmp", canvas_);
        pictures_["background.bmp"] = {canvas_.width(), canvas_.height()};
    }

    void check() {
        // Parameter names the skin defines must mean what the parameter table says they mean.
        for (std::size_t i = 0; i < r_.vars.size(); ++i) {
            const exprVariable& v = r_.vars[i];
            if (std::strncmp(v.name, "kParam", 6) != 0) continue;
            int index = -1;
            for (int p = 0; p < kNumParams; ++p)
                if (std::strcmp(kParamInfo[p].symbol, v.name) == 0) index = p;
            if (index < 0 || v.value != index)
                throw Failure(std::string(v.name) + " is " + std::to_string(v.value) + " in the skin, " +
                              std::to_string(index) + " in the parameter table");
        }
        std::string missing;
        for (int p = 0; p < kParameterCount; ++p)
            if (!covered_.count(p)) missing += " " + std::to_string(p);
        if (!missing.empty()) throw Failure("parameters without a control:" + missing);
        for (const auto& [file, origin] : named_)
            if (!pictures_.count(file)) throw Failure(origin + ": " + file + " is not drawn");
    }

    fs::path out_;
    int scale_;
    Reader r_;
    PixelBuffer canvas_;
    std::vector<Panel> panels_;
    std::vector<Panel> slots_; // x, y, w, h and the caption in `title`
    std::vector<Label> labels_;
    std::map<std::string, std::pair<int, int>> pictures_;
    std::vector<std::pair<std::string, std::string>> named_;
    std::set<int> covered_;
    struct {
        int x, y, h;
    } logo_{};
    bool hasLogo_ = false;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: brondel-skin <source.xml> <output folder> <scale>\n");
        return 2;
    }
    try {
        std::ifstream in(argv[1], std::ios::binary);
        if (!in) throw Failure(std::string("cannot read ") + argv[1]);
        std::stringstream buffer;
        buffer << in.rdbuf();
        const int scale = std::atoi(argv[3]);
        if (scale < 1 || scale > 4) throw Failure("the scale is 1 to 4");
        if (!gui::FontCache::instance().available()) throw Failure("the built-in font is missing");
        const std::string text = skinText(buffer.str(), scale);
        // The drawing lines are read from the source itself, with the scale set.
        std::string full = buffer.str();
        for (std::size_t at; (at = full.find("@SCALE@")) != std::string::npos;)
            full.replace(at, 7, std::to_string(scale));
        char error[kXmlErrorSize];
        XnodePtr root(xnodeParseText(full.data(), full.size(), error));
        if (!root) throw Failure(std::string(argv[1]) + ": " + error);
        const fs::path out = argv[2];
        fs::create_directories(out);
        SkinBuilder(out, scale).run(root.get());
        // Written last: the build knows the skin is complete when skin.xml is there.
        std::ofstream skin(out / "skin.xml", std::ios::binary);
        skin << text;
        if (!skin) throw Failure("cannot write skin.xml");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "brondel-skin: %s\n", e.what());
        return 1;
    }
    return 0;
}
