// Programs, names, copies and the chunks a host saves and restores.
#include "ShellFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace shelltest;
using namespace brondel;

TEST(Programs, NewInstanceHoldsDefaultPrograms) {
    Instance p;
    const ProgramRecord& r = p->program(7);
    EXPECT_STREQ(r.name, "Basic");
    for (int l = 0; l < 4; ++l) EXPECT_EQ(r.layerType[l], -1);
    // The default tuning is equal temperament around key 69 at 440 Hz: key k has 440 * 2^((k - 69)
    // / 12). Key 81 is twelve keys up and gives 880, key 60 is nine down and gives 261.6256.
    EXPECT_EQ(r.keyFrequencies[69], 440.0f);
    EXPECT_FLOAT_EQ(r.keyFrequencies[81], 880.0f);
    EXPECT_NEAR(r.keyFrequencies[60], 261.6256f, 1e-3f);
    EXPECT_STREQ(r.tuningFile, "");
    EXPECT_EQ(p.dispatch(vst::effGetProgram), 0);
}

TEST(Programs, NamesAreBoundedTo23Characters) {
    Instance p;
    // The text has 30 characters, while the name field holds 24 bytes, so 23 characters and the
    // terminator survive. The cut is made when the name is stored, and both ways of reading it
    // back agree.
    char name[64] = "A name of thirty characters!!!";
    p.dispatch(vst::effSetProgramName, 0, 0, name);
    char back[64];
    p.dispatch(vst::effGetProgramName, 0, 0, back);
    EXPECT_STREQ(back, "A name of thirty charac");
    EXPECT_EQ(std::strlen(back), 23u);

    char indexed[64];
    EXPECT_EQ(p.dispatch(vst::effGetProgramNameIndexed, 0, 0, indexed), 1);
    EXPECT_STREQ(indexed, "A name of thirty charac");
    EXPECT_EQ(p.dispatch(vst::effGetProgramNameIndexed, 128, 0, indexed), 0);
    EXPECT_EQ(p.dispatch(vst::effGetProgramNameIndexed, -1, 0, indexed), 0);
}

TEST(Programs, SelectingIgnoresNumbersOutsideTheBank) {
    Instance p;
    p.dispatch(vst::effSetProgram, 0, 5);
    EXPECT_EQ(p.dispatch(vst::effGetProgram), 5);
    p.dispatch(vst::effSetProgram, 0, 128);
    p.dispatch(vst::effSetProgram, 0, -1);
    // Calls the method directly, without the dispatcher, so the range check must hold in
    // setProgram too. A refused number leaves program 5 selected and is not clamped to the nearest
    // one.
    p->setProgram(200);
    EXPECT_EQ(p.dispatch(vst::effGetProgram), 5);
}

TEST(Programs, CopyProgramCopiesTheWholeRecord) {
    Instance p;
    p->setParameter(kParamCutoff, 0.9f);
    char name[] = "Copied";
    p->setProgramName(name);
    // Changes a field that is neither a parameter nor the name, so that a copy of those two alone
    // would be caught by the memcmp.
    p->currentProgram().keyFrequencies[60] = 250.0f;
    // The index is the destination and the source is the current program, here 0. Destinations
    // outside the bank answer 0.
    EXPECT_EQ(p.dispatch(vst::effCopyProgram, 9), 1);
    EXPECT_EQ(std::memcmp(&p->program(9), &p->program(0), sizeof(ProgramRecord)), 0);
    EXPECT_EQ(p.dispatch(vst::effCopyProgram, 128), 0);
    EXPECT_EQ(p.dispatch(vst::effCopyProgram, -3), 0);
}

TEST(Chunks, BankChunkIsTheRecordsInOrder) {
    Instance p;
    p->setParameter(kParamLevel, 0.125f);
    void* data = nullptr;
    // The bank is 128 records of 3228 bytes. A record is 336 bytes of parameters, 2080 of layer
    // folders and sounds (eight fields of 260), 16 of layer types from 2416, the 24-byte name from
    // 2432, 512 of key frequencies from 2456 and a 260-byte tuning file name. Hosts store these
    // bytes in their projects, so a change to the layout makes saved projects unreadable.
    EXPECT_EQ(p.dispatch(vst::effGetChunk, 0, 0, &data), 413184);
    ASSERT_NE(data, nullptr);
    // The first 336 bytes are program 0's 84 parameter floats, little-endian.
    const unsigned char* b = static_cast<const unsigned char*>(data);
    float level;
    std::memcpy(&level, b + 4 * kParamLevel, 4);
    EXPECT_EQ(level, 0.125f);
    EXPECT_EQ(b[4 * kParamAS + 3], 0x3F); // 1.0f = 00 00 80 3F
    EXPECT_EQ(b[4 * kParamAS + 2], 0x80);
    // Six bytes take in the terminator as well as the five letters.
    EXPECT_EQ(std::memcmp(b + 2432, "Basic", 6), 0);
}

TEST(Chunks, ProgramChunkPointsIntoTheCopy) {
    Instance p;
    p.dispatch(vst::effSetProgram, 0, 5);
    p->setParameter(kParamReso, 0.6f);
    void* bank = nullptr;
    void* program = nullptr;
    p.dispatch(vst::effGetChunk, 0, 0, &bank);
    EXPECT_EQ(p.dispatch(vst::effGetChunk, 1, 0, &program), 3228);
    // A program chunk is not a buffer of its own: it is the place of program 5 inside the bank
    // copy, 5 * 3228 = 16140 bytes in. The first pointer has to stay valid across the second call
    // for this to hold.
    EXPECT_EQ(static_cast<char*>(program), static_cast<char*>(bank) + 5 * 3228);
    // The host's copy stays as it was while the live program changes.
    p->setParameter(kParamReso, 0.1f);
    float reso;
    std::memcpy(&reso, static_cast<char*>(program) + 4 * kParamReso, 4);
    EXPECT_EQ(reso, 0.6f);
}

TEST(Chunks, RoundTripRestoresEveryProgram) {
    std::vector<unsigned char> saved;
    {
        Instance a;
        // Every ninth program from 0 to 126 is changed, fifteen in all. The largest value is 126 /
        // 200 = 0.63, inside 0 to 1, so the clamping on load cannot alter any of them.
        for (int prog = 0; prog < 128; prog += 9) {
            a.dispatch(vst::effSetProgram, 0, prog);
            a->setParameter(kParamCutoff, prog / 200.0f);
            char name[32];
            std::snprintf(name, sizeof name, "Prog %d", prog);
            a->setProgramName(name);
        }
        a.dispatch(vst::effSetProgram, 0, 18);
        void* data;
        vst::int32 size = static_cast<vst::int32>(a.dispatch(vst::effGetChunk, 0, 0, &data));
        // The bytes are copied out because the chunk pointer belongs to the instance, which is
        // gone at the end of this block. Ending it here also keeps the two fake hosts apart, as
        // only one can be current.
        saved.assign(static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
    }
    Instance b;
    EXPECT_EQ(b.dispatch(vst::effSetChunk, 0, static_cast<intptr_t>(saved.size()), saved.data()), 1);
    for (int prog = 0; prog < 128; prog += 9) {
        EXPECT_EQ(b->program(prog).params[kParamCutoff], prog / 200.0f);
        EXPECT_EQ(std::string(b->program(prog).name), "Prog " + std::to_string(prog));
    }
    void* again;
    b.dispatch(vst::effGetChunk, 0, 0, &again);
    // Saving again from the second instance must give identical bytes, so loading a sound bank
    // must not touch fields that need no repair.
    EXPECT_EQ(std::memcmp(again, saved.data(), saved.size()), 0);
}

TEST(Chunks, WrongSizesAreRefusedAndChangeNothing) {
    Instance p;
    // One byte longer than a bank, so each positive size below describes memory that exists.
    std::vector<unsigned char> junk(413185, 0x41);
    // The sizes sit one byte either side of a program and of a bank, plus zero and a negative.
    // Each is tried as a program and as a bank, and a null pointer with the right size is refused
    // as well.
    for (intptr_t size : {0, 3227, 3229, 413183, 413185, -1}) {
        EXPECT_EQ(p.dispatch(vst::effSetChunk, 1, size, junk.data()), 0) << size;
        EXPECT_EQ(p.dispatch(vst::effSetChunk, 0, size, junk.data()), 0) << size;
    }
    EXPECT_EQ(p.dispatch(vst::effSetChunk, 1, 3228, nullptr), 0);
    EXPECT_STREQ(p->program(0).name, "Basic");
    EXPECT_EQ(p->program(0).params[kParamAS], 1.0f);
}

TEST(Chunks, ProgramChunkReplacesOnlyTheCurrentProgram) {
    Instance p;
    p.dispatch(vst::effSetProgram, 0, 4);
    // The record's own bytes serve as the chunk, so ProgramRecord in memory and the program chunk
    // share one layout.
    ProgramRecord incoming;
    incoming.params[kParamGlide] = 0.7f;
    copyField(incoming.name, kProgramNameSize, "Incoming");
    EXPECT_EQ(p.dispatch(vst::effSetChunk, 1, 3228, &incoming), 1);
    EXPECT_STREQ(p->program(4).name, "Incoming");
    EXPECT_EQ(p->getParameter(kParamGlide), 0.7f);
    EXPECT_STREQ(p->program(3).name, "Basic");
}

// A chunk is outside data: fields without their terminating zero, numbers that are not numbers.
TEST(Chunks, DamagedChunkIsRepairedNotTrusted) {
    Instance p;
    // No byte is zero to begin with, so no text field has a terminator and each one runs on into
    // the next.
    std::vector<unsigned char> raw(3228, 'Z');
    auto put = [&](std::size_t at, float f) { std::memcpy(raw.data() + at, &f, 4); };
    for (int i = 0; i < kNumParams; ++i) put(4 * i, 0.5f);
    put(4 * kParamCutoff, std::nanf(""));
    put(4 * kParamLevel, INFINITY);
    // Each key gets a different valid frequency, then keys 60 and 61 are spoiled. These two must
    // come back at their standard pitches, while key 62 keeps its 100 + 62 = 162.
    for (int k = 0; k < 128; ++k) put(2456 + 4 * k, 100.0f + k);
    put(2456 + 4 * 60, -5.0f);
    put(2456 + 4 * 61, 0.0f);
    std::int32_t types[4] = {7, -1, -1, -9};
    std::memcpy(raw.data() + 2416, types, sizeof types);
    EXPECT_EQ(p.dispatch(vst::effSetChunk, 1, 3228, raw.data()), 1);

    const ProgramRecord& r = p->program(0);
    // The repair ends a text at the last byte of its field: 23 characters for the name, 259 for a
    // path.
    EXPECT_EQ(std::strlen(r.name), 23u);
    EXPECT_EQ(std::strlen(r.tuningFile), 259u);
    // Layers of an unknown type keep their names (they load nothing); type -1 layers are emptied.
    for (int l : {0, 3}) {
        EXPECT_EQ(std::strlen(r.layerFolder[l]), 259u);
        EXPECT_EQ(std::strlen(r.layerSound[l]), 259u);
    }
    for (int l : {1, 2}) {
        EXPECT_STREQ(r.layerFolder[l], "");
        EXPECT_EQ(r.layerType[l], -1);
    }
    // Unknown layer types are kept as they came, not turned into -1.
    EXPECT_EQ(r.layerType[0], 7);
    EXPECT_EQ(r.layerType[3], -9);
    // Values that are not finite fall back to the default of that parameter, while the valid 0.5
    // beside them is kept.
    EXPECT_EQ(r.params[kParamCutoff], kParamInfo[kParamCutoff].defaultValue);
    EXPECT_EQ(r.params[kParamLevel], kParamInfo[kParamLevel].defaultValue);
    EXPECT_EQ(r.params[kParamReso], 0.5f);
    EXPECT_NEAR(r.keyFrequencies[60], 261.6256f, 1e-3f);
    EXPECT_NEAR(r.keyFrequencies[61], 277.1826f, 1e-3f);
    EXPECT_EQ(r.keyFrequencies[62], 162.0f);

    char name[64];
    p.dispatch(vst::effGetProgramName, 0, 0, name);
    EXPECT_EQ(std::strlen(name), 23u);
}

// A damaged chunk's finite but absurd values ("AmpS" at 1e30, "Level" at 3.4e38) once came through the
// repair untouched and the voices put out NaN. Parameter values are 0..1 by definition: they come in
// clamped, and the notes stay finite.
TEST(Chunks, AbsurdFiniteValuesAreClampedAndNotesStayFinite) {
    // The stored column is the nearer end of the range, so -7.0 becomes 0.0 and 2.0 becomes 1.0.
    // This differs from NaN and infinity, which take the default.
    struct Case {
        int index;
        float value, stored;
    };
    const Case cases[] = {
        {kParamAS, 1e30f, 1.0f},          {kParamAS, -1e30f, 0.0f},    {kParamLevel, 3.4e38f, 1.0f},
        {kParamLevel, -3.4e38f, 0.0f},    {kParamCutoff, 1e20f, 1.0f}, {kParamReso, -7.0f, 0.0f},
        {kParamMasterOutput, 2.0f, 1.0f},
    };
    Player player;
    player.writeSet("Set.ZARNsnd");
    for (const Case& c : cases) {
        // The set is written as Set.ZARNsnd but named without its suffix, which the loader adds.
        // The bad value goes into the record and arrives by chunk, because the repair belongs to
        // that path.
        ProgramRecord r = Player::programWith("Set");
        r.params[c.index] = c.value;
        ASSERT_EQ(player.p.dispatch(vst::effSetChunk, 1, sizeof r, &r), 1);
        EXPECT_EQ(player->getParameter(c.index), c.stored) << kParamInfo[c.index].name << " " << c.value;
        player.midi({{0x90, 60, 127}});
        std::vector<float> out = player.render(40);
        // Controller 120 is All Sound Off. The 20 blocks after it are checked along with the 40 of
        // the note, and the note is ended before the next case loads its program.
        player.midi({{0xB0, 120, 0}});
        std::vector<float> tail = player.render(20);
        out.insert(out.end(), tail.begin(), tail.end());
        int bad = 0;
        for (float s : out) bad += !std::isfinite(s);
        EXPECT_EQ(bad, 0) << kParamInfo[c.index].name << " " << c.value;
    }
}
