// The program editor of the built plug-in as a host shows it, with real X input: a sound set picked
// in the library browser is heard, a layer button sends the next pick to its layer, a controller is
// learned from the MIDI intake and saved, a tuning file chosen in the load dialog moves note 69, and
// "copy as text" puts the program on the clipboard. The plug-in runs from a bundle of its own whose
// library holds two sets of known pitch; pictures of both skins are saved in the test output folder.
#include "WindowHost.h"

#include "editor/controls/CustomControls.h"
#include "gui/Bitmap.h"
#include "gui/DrawContext.h"
#include "library/SoundSetWriter.h"
#include "model/ProgramRecord.h"
#include "support/TempDir.h"

#include <X11/Xatom.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using namespace windowtest;
namespace fs = std::filesystem;

constexpr int kCutoff = 19;
constexpr int kActiveLayer = 81;

// A copy of the built bundle's plug-in, skins and recipes, with a library of two looped sines: Tones/Sine
// (441 Hz at its root key 69) and Tones/Octave (882 Hz).
struct Bundle {
    testsupport::TempDir dir{"brondel-window-bundle"};
    std::string plugin;
    Bundle() {
        const fs::path built = fs::path(BRONDEL_PLUGIN_PATH).parent_path();
        plugin = (dir.path() / "Brondel.so").string();
        fs::copy_file(BRONDEL_PLUGIN_PATH, plugin);
        fs::copy(built / "Skins", dir.path() / "Skins", fs::copy_options::recursive);
        fs::copy(built / "Sounds", dir.path() / "Sounds", fs::copy_options::recursive);
        sine("Tones/Sine.VazuvSND", 441.0);
        sine("Tones/Octave.VazuvSND", 882.0);
    }
    void sine(const std::string& name, double hz) {
        fixtures::ZoneSpec z;
        z.rootKey = 69;
        z.samples.resize(44100);
        for (int i = 0; i < 44100; ++i)
            z.samples[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * hz * i / 44100.0));
        z.loopStart = 0;
        z.loopEnd = 44099; // whole periods
        dir.write(name, fixtures::soundSet({z}));
    }
    std::string skin(const char* name = "skin") const { return bundleSkin(name, plugin); }
};

// Upward zero crossings per second, after the first tenth of a second.
double frequency(const std::vector<float>& x) {
    int crossings = 0;
    const std::size_t from = 4410;
    for (std::size_t i = from + 1; i < x.size(); ++i) crossings += x[i - 1] < 0.0f && x[i] >= 0.0f;
    return crossings * 44100.0 / static_cast<double>(x.size() - from);
}

double rms(const std::vector<float>& x) {
    double sum = 0;
    for (float v : x) sum += static_cast<double>(v) * v;
    return std::sqrt(sum / static_cast<double>(x.size()));
}

class ProgramWindow : public WindowFixture {
protected:
    void startHost() override {
        start(bundle.plugin);
        vst::AEffect* e = host->effect();
        // Plain playback, so that what sounds is the set itself: no filter, LFO, cabinet or key switches.
        for (int p : {9, 22, 39}) e->setParameter(e, p, 0.0f);
        for (int p = 77; p <= 80; ++p) e->setParameter(e, p, 1.0f);
    }
    // Note 69 for half a second, as the host plays it.
    std::vector<float> playA4() {
        host->sendMidi({{0x90, 69, 100}});
        std::vector<float> out = host->render(22050);
        host->sendMidi({{0x80, 69, 0}});
        host->render(8192);
        return out;
    }
    brondel::ProgramRecord program() {
        void* data = nullptr;
        const intptr_t size = host->dispatch(vst::effGetChunk, 1, 0, &data);
        brondel::ProgramRecord r;
        if (size == static_cast<intptr_t>(sizeof r)) std::memcpy(static_cast<void*>(&r), data, sizeof r);
        return r;
    }
    // Clicks the browser's row `row` (0 is the root).
    void clickRow(int row) {
        const Element tree = skinElement(skin(), "fileselector");
        const Box b = tree.box();
        const int h = tree.number("rowheight");
        click(b.x + 40 + 2 * h, b.y + row * h + h / 2);
    }
    void clickElement(const char* element, int id) {
        const Box b = elementBox(skin(), element, id);
        click(b.x + 3, b.y + 3);
    }
    // What a display of the skin looks like with `text`, drawn by the editor's own control.
    std::vector<std::uint32_t> displayWith(int tag, const char* text) {
        const Element e = skinElement(skin(), "display", tag);
        const Box b = e.box();
        const std::string folder = fs::path(skin()).parent_path().string();
        gui::CBitmap* back = gui::CBitmap::load((folder + "/" + e.texts.at("bitmap_bk")).c_str());
        brondel::CDisplay d(gui::CRect::fromSize(b.x, b.y, b.w, b.h), back, e.number("style"));
        if (back) back->forget();
        d.setFontSize(e.number("fontsize"));
        d.setHoriAlign(e.number("halign"));
        d.setFontColor(gui::CColor::fromRGB(
            static_cast<std::uint32_t>(std::stoul(e.texts.at("fontcolor"), nullptr, 16))));
        d.setText(text);
        gui::PixelBuffer image(b.x + b.w, b.y + b.h);
        gui::CDrawContext context(image);
        d.draw(&context);
        std::vector<std::uint32_t> pixels;
        for (int j = b.y; j < b.y + b.h; ++j)
            for (int i = b.x; i < b.x + b.w; ++i) pixels.push_back(image.pixel(i, j) & 0xFFFFFF);
        return pixels;
    }
    std::vector<std::uint32_t> displayShown(int tag) { return region(elementBox(skin(), "display", tag)); }

    std::string skin() const { return bundle.skin(skinName.c_str()); }

    Bundle bundle;
    std::string skinName = "skin";
};

TEST_F(ProgramWindow, APickedSoundSetSoundsAndALayerButtonSendsTheNextPickToItsLayer) {
    vst::AEffect* e = host->effect();
    EXPECT_LT(rms(playA4()), 1e-6) << "nothing loaded yet";
    open();
    // Libraries, Vazuv Sounds, Tones (closed): a click opens Tones; Octave and Sine follow it.
    clickRow(2);
    clickRow(4);
    brondel::ProgramRecord r = program();
    EXPECT_EQ(r.layerType[0], brondel::kLayerVazuv);
    EXPECT_STREQ(r.layerFolder[0], "Tones");
    EXPECT_STREQ(r.layerSound[0], "Sine.VazuvSND");
    std::vector<float> a4 = playA4();
    EXPECT_NEAR(frequency(a4), 441.0, 3.0) << "the sine set at its root key";
    EXPECT_GT(rms(a4), 0.05);

    // Layer B chosen: it becomes the active layer and takes the next pick.
    clickElement("display", 2065);
    EXPECT_NEAR(e->getParameter(e, kActiveLayer), 1.0f / 3.0f, 1e-6);
    clickRow(3);
    r = program();
    EXPECT_STREQ(r.layerSound[0], "Sine.VazuvSND") << "layer A keeps its set";
    EXPECT_STREQ(r.layerSound[1], "Octave.VazuvSND");
    EXPECT_NEAR(frequency(playA4()), 882.0, 4.0) << "the active layer B plays the octave";
    idleSome();
    guitest::savePng(screenshot(), guitest::outputPath("program-editor-default.png"));
}

TEST_F(ProgramWindow, AControllerLearnedFromTheMidiIntakeShowsAndIsSaved) {
    vst::AEffect* e = host->effect();
    open();
    const Box knob = elementBox(skin(), "knob", kCutoff);
    drag(knob.cx(), knob.cy(), -10); // touching the cutoff knob shows it in the learning panel
    idleSome();
    EXPECT_EQ(displayShown(2075), displayWith(2075, "Cutoff"));
    EXPECT_EQ(displayShown(2076), displayWith(2076, "Unassigned"));

    clickElement("onoff", 2077);
    host->sendMidi({{0xB0, 74, 100}}); // as the host delivers MIDI, before its next block
    host->render(256);
    idleSome();
    EXPECT_EQ(displayShown(2076), displayWith(2076, "CC#74"));
    char base[platform::kMaxPath];
    ASSERT_TRUE(platform::commonAppDataFolder(base));
    std::ifstream in(fs::path(base) / "Vestrin" / "Brondel" / "CCs" / "ccmap.xml");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("<CC cc=\"74\" param=\"19\"/>"), std::string::npos) << text.str();

    // The controller now drives the cutoff.
    host->sendMidi({{0xB0, 74, 127}});
    host->render(512);
    EXPECT_NEAR(e->getParameter(e, kCutoff), 1.0f, 0.01f);
}

TEST_F(ProgramWindow, ATuningFileChosenInTheLoadDialogMovesNote69) {
    testsupport::TempDir tunings("brondel-window-tunings");
    tunings.write("up.tun", std::string("; A4 a semitone up\nnote 69 = 7000\n"));
    // The dialog starts where the last tuning came from.
    platform::writeSetting("micropath", tunings.str().c_str());
    startHost();
    open();
    ASSERT_NEAR(frequency(playA4()), 0.0, 1.0);
    clickRow(2);
    clickRow(4);
    EXPECT_NEAR(frequency(playA4()), 441.0, 3.0);

    // The dialog waits inside the host's idle; the user picks the last entry and presses Return.
    {
        // The dialog's title bar lies a little below the window's top, in the middle.
        Typist user;
        answerDialog({XK_Home, XK_End, XK_Return}, 450, 100, user);
        clickElement("kick", 2056);
    }
    idleSome();
    EXPECT_EQ(displayShown(2058), displayWith(2058, "up.tun"));
    const brondel::ProgramRecord r = program();
    EXPECT_EQ(fs::path(r.tuningFile).filename(), "up.tun");
    const double up = 440.0 * std::exp2(-5.75) * std::exp2(70.0 / 12.0);
    EXPECT_NEAR(frequency(playA4()), 441.0 * up / 440.0, 3.0) << "note 69 a semitone higher";

    clickElement("kick", 2057); // standard tuning again
    idleSome();
    EXPECT_EQ(displayShown(2058), displayWith(2058, "Standard"));
    EXPECT_NEAR(frequency(playA4()), 441.0, 3.0);
}

TEST_F(ProgramWindow, CopyAsTextPutsTheProgramOnTheClipboard) {
    vst::AEffect* e = host->effect();
    e->setParameter(e, kCutoff, 0.25f);
    open();
    clickElement("kick", 999999999);

    // Another client asks for the clipboard; the editor answers in the host's idle.
    Display* d = XOpenDisplay(xvfb()->display().c_str());
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False), utf8 = XInternAtom(d, "UTF8_STRING", False),
               property = XInternAtom(d, "BRONDEL_PASTE", False);
    XConvertSelection(d, clipboard, utf8, property, w, CurrentTime);
    XFlush(d);
    bool notified = false;
    pump([&] {
        while (XPending(d)) {
            XEvent ev;
            XNextEvent(d, &ev);
            notified = notified || ev.type == SelectionNotify;
        }
        return notified;
    });
    ASSERT_TRUE(notified);
    Atom type;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, w, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &n, &after, &data);
    const std::string text(reinterpret_cast<char*>(data), n);
    if (data) XFree(data);
    XDestroyWindow(d, w);
    XCloseDisplay(d);

    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(text.substr(at, end - at));
    EXPECT_EQ(at, text.size()) << "every line ends with CR LF";
    ASSERT_EQ(lines.size(), 76u);
    EXPECT_EQ(lines[0], "\t\t<SET param=\"kParamAA\" value=\"0.00000\" />");
    EXPECT_EQ(lines[19], "\t\t<SET param=\"kParamCutoff\" value=\"0.25000\" />");
}

TEST_F(ProgramWindow, PicturesOfBothSkins) {
    open();
    clickRow(2);
    clickRow(4);
    idleSome();
    guitest::savePng(screenshot(), guitest::outputPath("program-editor-browsed.png"));
    host->dispatch(vst::effEditClose);
    platform::writeSetting("skin", "Large");
    skinName = "Large";
    startHost();
    resizeParent(1800, 1200);
    open();
    clickRow(2);
    clickRow(3);
    idleSome();
    const gui::PixelBuffer shot = screenshot();
    EXPECT_EQ(shot.width(), 1800);
    guitest::savePng(shot, guitest::outputPath("program-editor-large.png"));
    EXPECT_STREQ(program().layerSound[0], "Octave.VazuvSND") << "the large skin's browser loads too";
}

} // namespace
