// Automation from other threads while the user-interface thread idles the skin editor: the hand-over
// loses no parameter, and nothing is shared without an atomic (this runs under ThreadSanitizer).
#include "skin/SkinTestSupport.h"

#include "gui/Frame.h"
#include "model/Parameters.h"
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

using namespace brondel;

namespace {

TEST(SkinEditorThreads, ControlsEndAtTheValuesAutomationLeftFromTwoThreads) {
    platform::setMessageBoxHandler([](void*, const char*, const char*) {}, nullptr);
    platform::writeSetting("skin", "skin");
    skintest::SkinFolder skins;
    skins.file("skin/bg.bmp", skintest::solidBmp(420, 300));
    std::string xml = "<GUI><background filename=\"bg.bmp\"/><anydisp x=\"0\" y=\"280\" w=\"100\" h=\"16\"/>";
    // Twelve knobs per row at a 34-pixel pitch: parameter 83 lands at x 374, y 204, clear of the
    // displays from y 250 down.
    for (int p = 0; p < kNumParams; ++p)
        xml += "<knob x=\"" + std::to_string(p % 12 * 34) + "\" y=\"" + std::to_string(p / 12 * 34) +
               "\" w=\"30\" h=\"30\" id=\"" + std::to_string(p) + "\"/>";
    for (int p = 0; p < 4; ++p)
        xml += "<autodisp x=\"" + std::to_string(p * 60) +
               "\" y=\"250\" w=\"56\" h=\"14\" id=\"2000\" link=\"" + std::to_string(23 + p) + "\"/>";
    skins.skin("skin", xml + "</GUI>");
    skintest::FakePlugin plugin;
    xmlGuiEditor editor(&plugin, skins.path().c_str());
    plugin.setEditor(&editor);
    ASSERT_TRUE(editor.open(nullptr));
    editor.getFrame()->onMouseMoved({15, 15}, 0); // the any display reads parameter 0 meanwhile

    std::atomic<int> running{2};
    // Offset 0 takes the even parameters and offset 1 the odd ones, so each has a single writer
    // and a predictable last value.
    auto automate = [&](int offset) {
        for (int round = 0; round < 300; ++round) {
            for (int p = offset; p < kNumParams; p += 2)
                plugin.setParameter(p, static_cast<float>((round * 7 + p) % 100) / 100.0f);
            // Goes straight to the editor, since the plug-in's own setParameter returns early on
            // index -1.
            if (round % 50 == 0) editor.setParameter(-1, 0.0f);
        }
        // The closing pass sets p / 100, so parameter 83 ends at 0.83 whatever the rounds left.
        for (int p = offset; p < kNumParams; p += 2) plugin.setParameter(p, static_cast<float>(p) / 100.0f);
        running.fetch_sub(1);
    };
    std::thread audio(automate, 0);
    std::thread host(automate, 1);
    while (running.load() > 0) editor.idle();
    audio.join();
    host.join();
    // The loop may exit with changes posted after its last idle; this call, made once both writers
    // have joined, picks them up.
    editor.idle();
    for (int p = 0; p < kNumParams; ++p) {
        gui::CControl* c = editor.findControl(p);
        ASSERT_NE(c, nullptr);
        // Exact float equality holds because the writers computed the value with the same
        // expression.
        EXPECT_EQ(c->getValue(), static_cast<float>(p) / 100.0f) << p;
    }
    EXPECT_STREQ(editor.anyDisplay()->getText(), "0.0ms");
    editor.close();
    // The editor is destroyed before the plug-in, which must not keep a pointer to it.
    plugin.setEditor(nullptr);
}

} // namespace
