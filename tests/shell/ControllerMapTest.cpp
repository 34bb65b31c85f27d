// Learned controllers come back with every new instance, from the controller map in its folder.
#include "model/ControllerMap.h"
#include "ShellFixtures.h"
#include "model/Folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace shelltest;
using namespace brondel;
namespace fs = std::filesystem;

// Writes a controller map, creates an instance and sends it a MIDI event to see the mapped
// parameter move. The file has to exist before the instance, which reads it while being created,
// and can be deleted right after. The map outlives the instance, so it is cleared at the end.
TEST(ControllerMapAtStart, MapFileDrivesItsParameterInANewInstance) {
    fs::path folder = ccFolder();
    fs::create_directories(folder);
    std::ofstream(folder / "ccmap.xml")
        << "<BR1CCMAP version=\"100\">\n\t<CC cc=\"74\" param=\"19\"/>\n</BR1CCMAP>\n";
    Instance p;
    fs::remove(folder / "ccmap.xml");
    EXPECT_EQ(ccMap[0].controller.load(), 74);
    EXPECT_EQ(ccMap[0].parameter.load(), kParamCutoff);

    p->setSampleRate(44100.0f);
    p->setBlockSize(64);
    p->resume();
    // 0xB0 is a control change on the first channel; controller 74 at 127, the highest MIDI value,
    // must give 1.0.
    vst::VstMidiEvent cc{vst::kVstMidiType, sizeof(vst::VstMidiEvent), 3, 0, 0, 0, {char(0xB0), 74, 127, 0}};
    vst::VstEvents events{1, 0, {reinterpret_cast<vst::VstEvent*>(&cc), nullptr}};
    EXPECT_EQ(p.dispatch(vst::effProcessEvents, 0, 0, &events), 1);
    float l[64], r[64];
    float* outs[2] = {l, r};
    p->processReplacing(nullptr, outs, 64);
    EXPECT_EQ(p->getParameter(kParamCutoff), 1.0f);
    ccMapClearAll();
}
