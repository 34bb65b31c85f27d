// What a host sees of the plug-in object: the descriptor and the fixed answers of the dispatcher.
#include "ShellFixtures.h"
#include "shell/PluginFactory.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace shelltest;
using brondel::VstXSynth;

// The fake host reports version 2400, so the constructor accepts it. Flags are compared as a whole
// word, so an added flag fails the test just as a lost one does. No resume is called here, so the
// single want-MIDI request does not depend on one, and the rate and block size are the values held
// before a host sets its own.
TEST(Descriptor, DescribesAStereoSynthWithChunks) {
    Instance p;
    vst::AEffect* e = p.effect();
    EXPECT_EQ(e->magic, vst::kEffectMagic);
    EXPECT_EQ(e->numPrograms, 128);
    EXPECT_EQ(e->numParams, 84);
    EXPECT_EQ(e->numInputs, 0);
    EXPECT_EQ(e->numOutputs, 2);
    EXPECT_EQ(e->uniqueID, vst::fourCC("brdl"));
    EXPECT_EQ(e->version, 1);
    EXPECT_EQ(e->flags, vst::effFlagsHasEditor | vst::effFlagsCanReplacing | vst::effFlagsProgramChunks |
                            vst::effFlagsIsSynth);
    EXPECT_EQ(p.dispatch(vst::effGetVstVersion), 2300);
    EXPECT_EQ(p.dispatch(vst::effGetPlugCategory), vst::kPlugCategSynth);
    EXPECT_EQ(p.dispatch(vst::effGetVendorVersion), 1000);
    EXPECT_EQ(p.host.wantMidiCalls, 1);
    EXPECT_EQ(p->getSampleRate(), 44100.0f);
    EXPECT_EQ(p->getBlockSize(), 1024);
}

// FakeHost registers itself as the current host, so the callback answers version 0 for as long as
// this local lives. Both that answer and a null callback must give a null pointer, not a
// half-built plug-in.
TEST(Descriptor, HostTooOldGetsNoPlugin) {
    FakeHost host;
    host.version = 0;
    EXPECT_EQ(brondel::createPlugin(&FakeHost::callback), nullptr);
    EXPECT_EQ(brondel::createPlugin(nullptr), nullptr);
}

TEST(Descriptor, NamesAndStrings) {
    Instance p;
    char text[256];
    struct Case {
        vst::int32 opcode;
        const char* expected;
    } cases[] = {{vst::effGetEffectName, "Brondel"},
                 {vst::effGetProductString, "Brondel"},
                 {vst::effGetVendorString, "Quarrow & Vestrin"}};
    for (const auto& c : cases) {
        // With no zero byte left in the buffer, the comparison holds only if the plug-in writes
        // its own terminator. The refill also stops one case's text from passing for the next.
        std::memset(text, 'x', sizeof text);
        EXPECT_EQ(p.dispatch(c.opcode, 0, 0, text), 1);
        EXPECT_STREQ(text, c.expected);
    }
}

TEST(Descriptor, CanDoComparesWholeTextsExactly) {
    Instance p;
    struct Case {
        const char* text;
        intptr_t answer;
    } cases[] = {
        {"receiveVstEvents", 1},
        {"receiveVstMidiEvent", 1},
        {"midiProgramNames", 1},
        {"receiveVstEvents ", -1},
        {"ReceiveVstEvents", -1},
        {"sendVstEvents", -1},
        {"", -1},
    };
    // The trailing space and the capital R show that neither a matching prefix nor a match without
    // regard to case is enough. Texts that are not recognised, the empty one included, answer -1
    // and not 0.
    for (const auto& c : cases) {
        char buf[64];
        std::strcpy(buf, c.text);
        EXPECT_EQ(p.dispatch(vst::effCanDo, 0, 0, buf), c.answer) << '"' << c.text << '"';
    }
}

TEST(Descriptor, OutputProperties) {
    Instance p;
    vst::VstPinProperties pin{};
    ASSERT_EQ(p.dispatch(vst::effGetOutputProperties, 0, 0, &pin), 1);
    EXPECT_STREQ(pin.label, "Orrin");
    ASSERT_EQ(p.dispatch(vst::effGetOutputProperties, 1, 0, &pin), 1);
    EXPECT_STREQ(pin.label, "Orrin-R");
    EXPECT_EQ(pin.flags, vst::kVstPinIsActive | vst::kVstPinIsStereo);

    // Output 2 is one past the last. The 0x5A pattern makes any write visible, so a refused index
    // must leave the host's structure byte for byte as it was. The input query answers 0 as well,
    // since the plug-in has no inputs.
    vst::VstPinProperties untouched{};
    std::memset(&untouched, 0x5A, sizeof untouched);
    vst::VstPinProperties copy = untouched;
    EXPECT_EQ(p.dispatch(vst::effGetOutputProperties, 2, 0, &copy), 0);
    EXPECT_EQ(std::memcmp(&copy, &untouched, sizeof copy), 0);
    EXPECT_EQ(p.dispatch(vst::effGetInputProperties, 0, 0, &copy), 0);
}

TEST(Descriptor, MidiProgramAnswers) {
    Instance p;
    vst::MidiProgramName info{};
    // The structure is input as well as output: thisProgramIndex names the program asked about,
    // and the index argument is the channel. Channel 9 answers 1 and channel 0 answers 128, while
    // program numbers outside 0 to 127 answer 0.
    info.thisProgramIndex = 3;
    EXPECT_EQ(p.dispatch(vst::effGetMidiProgramName, 9, 0, &info), 1);
    EXPECT_EQ(p.dispatch(vst::effGetMidiProgramName, 0, 0, &info), 128);
    info.thisProgramIndex = 128;
    EXPECT_EQ(p.dispatch(vst::effGetMidiProgramName, 0, 0, &info), 0);
    info.thisProgramIndex = -1;
    EXPECT_EQ(p.dispatch(vst::effGetMidiProgramName, 0, 0, &info), 0);
    EXPECT_EQ(p.dispatch(vst::effGetMidiProgramName, 0, 0, nullptr), 0);

    // The current MIDI program of a channel is the channel number, whatever program is selected.
    p.dispatch(vst::effSetProgram, 0, 17);
    // The field still holds -1 from the range check above, so reading 5 afterwards shows that the
    // call filled it in. Channels run from 0 to 15; 16, -1 and a null pointer answer -1, because 0
    // would be a valid program.
    EXPECT_EQ(p.dispatch(vst::effGetCurrentMidiProgram, 5, 0, &info), 5);
    EXPECT_EQ(info.thisProgramIndex, 5);
    EXPECT_EQ(p.dispatch(vst::effGetCurrentMidiProgram, 16, 0, &info), -1);
    EXPECT_EQ(p.dispatch(vst::effGetCurrentMidiProgram, -1, 0, &info), -1);
    EXPECT_EQ(p.dispatch(vst::effGetCurrentMidiProgram, 0, 0, nullptr), -1);

    // The key name is filled with junk first because an answer of 0 is not enough here: the
    // plug-in must also blank the name and zero both fields.
    vst::MidiKeyName key{};
    std::strcpy(key.keyName, "junk");
    key.reserved = key.flags = 7;
    EXPECT_EQ(p.dispatch(vst::effGetMidiKeyName, 0, 0, &key), 0);
    EXPECT_STREQ(key.keyName, "");
    EXPECT_EQ(key.reserved, 0);
    EXPECT_EQ(key.flags, 0);
}

TEST(Descriptor, UnknownOpcodesAnswerZeroAndLabelsAreEmpty) {
    Instance p;
    // An opcode with no meaning and a declared one such as effGetVu get the same 0. The label call
    // must still write an empty string over the junk, or the host would show whatever its buffer
    // held.
    EXPECT_EQ(p.dispatch(999), 0);
    EXPECT_EQ(p.dispatch(vst::effGetVu), 0);
    char label[64] = "junk";
    p.dispatch(vst::effGetParamLabel, 0, 0, label);
    EXPECT_STREQ(label, "");
}
