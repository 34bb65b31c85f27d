// The program editor's hand-overs: the host's program thread reports layers, the audio thread changes
// the active layer and delivers MIDI, while the user-interface thread idles the open editor, which
// shows what was reported last.
#include "program/FakeSynth.h"
#include "skin/SkinTestSupport.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

using namespace brondel;

namespace {

TEST(ProgramEditorThreads, ReportsFromOtherThreadsReachTheWindowAtIdle) {
    platform::setMessageBoxHandler([](void*, const char*, const char*) {}, nullptr);
    platform::writeSetting("skin", "skin");
    skintest::SkinFolder skins;
    skins.file("skin/bg.bmp", skintest::solidBmp(200, 100));
    skins.file("skin/two.bmp", skintest::stripBmp(20, 20, 2));
    skins.skin("skin", R"(<GUI><background filename="bg.bmp"/>
<fileselector x="0" y="0" w="100" h="100"/>
<display x="100" y="0" w="60" h="20" id="2064" onofflike="two.bmp"/>
<display x="100" y="20" w="60" h="20" id="2065" onofflike="two.bmp"/>
</GUI>)");
    testsupport::TempDir library("brondel-library");
    library.write("A.VazuvSND", std::string("x"));
    library.write("B.VazuvSND", std::string("x"));
    programtest::FakeSynth synth;
    synth.library = library.str();
    myEditor editor(&synth, &synth, EditorFolders{skins.path().c_str(), library.str().c_str()});
    synth.editor = &editor;
    synth.setEditor(&editor);
    ASSERT_TRUE(editor.open(nullptr));

    std::atomic<bool> done{false};
    std::thread programs([&] {
        for (int i = 0; i < 3000; ++i)
            editor.soundSetChanged(1, kLayerVazuv, "", i % 2 ? "A.VazuvSND" : "B.VazuvSND", 1);
        editor.soundSetChanged(1, kLayerVazuv, "", "A.VazuvSND", 1);
        done = true;
    });
    std::thread audio([&] {
        const unsigned char cc[3] = {0xB0, 7, 100};
        while (!done.load()) {
            editor.layerChanged();
            editor.learnFromMidi(cc);
        }
    });
    while (!done.load()) editor.idle();
    programs.join();
    audio.join();
    editor.idle(); // what the audio thread's last layer change asked for
    // A last report from the program thread shows at the next idle.
    std::thread last([&] { editor.soundSetChanged(1, kLayerVazuv, "", "B.VazuvSND", 1); });
    last.join();
    editor.idle();
    auto* b = dynamic_cast<CDisplay*>(editor.findControl(kTagFirstLayerButton + 1));
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b->getText(), "B");
    editor.close();
    synth.editor = nullptr;
    synth.setEditor(nullptr);
}

} // namespace
