// The factory recipes sound like their names on the factory programs, played through the built
// plug-in: "Round" is the darkest and "Growl" the brightest of the Character recipes, at about the
// same loudness, and "Punchy" snaps more at the start than "Round" and the program; of the Space recipes
// "Dry" leaves no tail, "Room" a short wide one and "Echo" repeats that last. The recipes are read from the
// bundle's wizard files with the factory skin's parameter names, as the editor reads them.
#include "TestHost.h"

#include "editor/expr/expr.h"
#include "editor/skin/wizard.h"
#include "editor/xml/xnode.h"
#include "model/Parameters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

using namespace hosttest;
namespace fs = std::filesystem;

namespace {

const fs::path bundle = fs::path(BRONDEL_PLUGIN_PATH).parent_path();

// The factory skin's names for the parameters (its CONSTANTS blocks).
brondel::exprVariables skinVariables() {
    brondel::exprVariables vars;
    char error[brondel::kXmlErrorSize];
    brondel::XnodePtr root(
        brondel::xnodeParseFile((bundle / "Skins" / "skin" / "skin.xml").string().c_str(), error));
    if (!root) return vars;
    for (const brondel::xnode* n = root->children; n; n = n->next)
        if (brondel::xmlNameEquals(n->name, "CONSTANTS", true)) brondel::exprConstantsBlock(vars, n->text);
    return vars;
}

// The recipes of one wizard file by name: the parameters each sets.
std::map<std::string, std::vector<brondel::wizardEntry>> recipes(const char* file) {
    brondel::exprVariables vars = skinVariables();
    char error[brondel::kXmlErrorSize];
    brondel::XnodePtr root(brondel::xnodeParseFile((bundle / "Sounds" / file).string().c_str(), error));
    std::vector<std::string> names;
    std::vector<brondel::wizardEntry> entries;
    brondel::MessageList messages;
    EXPECT_TRUE(brondel::wizardReadTree(root.get(), error, vars, 0, names, entries, messages)) << file;
    EXPECT_TRUE(messages.messages.empty());
    std::map<std::string, std::vector<brondel::wizardEntry>> out;
    for (std::size_t i = 0; i < names.size(); ++i)
        for (const auto& e : entries)
            if (e.presetIndex == static_cast<int>(i)) out[names[i]].push_back(e);
    return out;
}

struct Take {
    std::vector<float> left, right;
    std::vector<std::size_t> noteStarts;
    std::size_t end = 0; // the last note's release
};

// Program `program` with `recipe` applied: four notes of a bass line (E1 A1 D2 G2), each held 0.35 s,
// then two seconds after the last one ends.
Take play(int program, const std::vector<brondel::wizardEntry>& recipe) {
    Host host;
    host.start(44100.0f, 256);
    vst::AEffect* e = host.effect();
    host.dispatch(vst::effSetProgram, 0, program);
    for (const auto& s : recipe) e->setParameter(e, s.parameter, s.value);
    Take t;
    std::vector<float> l, r;
    auto blocks = [&](double seconds) {
        for (int b = 0; b < static_cast<int>(seconds * 44100 / 256); ++b) {
            host.render(l, r, 256);
            t.left.insert(t.left.end(), l.begin(), l.end());
            t.right.insert(t.right.end(), r.begin(), r.end());
        }
    };
    blocks(0.1); // settle
    for (unsigned char key : {28, 33, 38, 43}) {
        t.noteStarts.push_back(t.left.size());
        host.sendMidi({{0, {0x90, key, 100}}});
        blocks(0.35);
        host.sendMidi({{0, {0x80, key, 0}}});
        blocks(0.05);
    }
    t.end = t.left.size();
    blocks(2.0);
    return t;
}

double energy(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double s = 0;
    for (std::size_t i = from; i < to && i < x.size(); ++i) s += static_cast<double>(x[i]) * x[i];
    return s / static_cast<double>(std::max<std::size_t>(1, to - from));
}
double db(double energy) {
    return 10.0 * std::log10(energy + 1e-30);
}
// The share of the notes' energy above `low` Hz, in dB: four first-order high-pass stages, steep
// enough that a bass's fundamentals, forty times stronger, do not leak into it.
double above(const Take& t, double low) {
    const double a = 1.0 / (1.0 + 2.0 * M_PI * low / 44100.0);
    double in[4] = {}, out[4] = {}, high = 0, all = 0;
    for (std::size_t i = t.noteStarts[0]; i < t.end; ++i) {
        double x = t.left[i];
        all += x * x;
        for (int k = 0; k < 4; ++k) {
            const double y = a * (out[k] + x - in[k]);
            in[k] = x;
            out[k] = y;
            x = y;
        }
        high += x * x;
    }
    return db(high) - db(all);
}
double brightness(const Take& t) {
    return above(t, 700);
}
// How far a note's peak in its first 60 ms stands above the level of its body (150 to 330 ms), in dB,
// over the notes: the snap of its start.
double attack(const Take& t) {
    double sum = 0;
    for (std::size_t start : t.noteStarts) {
        double peak = 0;
        for (std::size_t i = start; i < start + 2646; ++i)
            peak = std::max(peak, std::abs(static_cast<double>(t.left[i])));
        sum += db(peak * peak) - db(energy(t.left, start + 6615, start + 14553));
    }
    return sum / static_cast<double>(t.noteStarts.size());
}
double loudness(const Take& t) {
    return db(energy(t.left, t.noteStarts[0], t.end));
}
// The tail's level from `from` to `to` seconds after the last note ended, against the notes.
double tail(const Take& t, double from, double to) {
    return db(energy(t.left, t.end + static_cast<std::size_t>(from * 44100),
                     t.end + static_cast<std::size_t>(to * 44100))) -
           loudness(t);
}
double width(const Take& t) {
    double side = 0, mid = 0;
    for (std::size_t i = t.noteStarts[0]; i < t.left.size(); ++i) {
        const double a = t.left[i], b = t.right[i];
        side += (a - b) * (a - b);
        mid += (a + b) * (a + b);
    }
    return side / (mid + 1e-30);
}

// The factory bank's first five: Finger, Pick and Slap (recorded when the build had the sound font),
// Synth Bass and Fretless.
constexpr int kPrograms[] = {0, 1, 2, 3, 4};

#ifndef BRONDEL_FACTORY_CONTENT
#define SKIP_WITHOUT_FACTORY_CONTENT() GTEST_SKIP() << "this build makes no factory content"
#else
#define SKIP_WITHOUT_FACTORY_CONTENT()
#endif

TEST(FactoryRecipes, CharacterRecipesSoundRoundPunchyAndGrowling) {
    SKIP_WITHOUT_FACTORY_CONTENT();
    auto character = recipes("character.xml");
    ASSERT_EQ(character.size(), 3u);
    for (int program : kPrograms) {
        SCOPED_TRACE("program " + std::to_string(program));
        const Take round = play(program, character["Round"]), punchy = play(program, character["Punchy"]),
                   growl = play(program, character["Growl"]), plain = play(program, {});
        EXPECT_LE(brightness(round) + 2.0, std::min(brightness(punchy), brightness(growl)))
            << "Round is the darkest";
        EXPECT_GT(brightness(growl), brightness(round) + 3.0) << "Growl the brightest";
        EXPECT_GT(brightness(growl), brightness(punchy) + 3.0);
        EXPECT_GE(attack(punchy), attack(round) + 1.0) << "Punchy snaps more at the start";
        EXPECT_GE(attack(punchy), attack(plain) + 0.5) << "than the program did";
        const double levels[] = {loudness(round), loudness(punchy), loudness(growl)};
        EXPECT_LE(*std::max_element(levels, levels + 3) - *std::min_element(levels, levels + 3), 3.0)
            << "about as loud as each other";
        for (double l : levels) EXPECT_NEAR(l, loudness(plain), 4.0) << "and as the program";
    }
}

TEST(FactoryRecipes, SpaceRecipesGiveNoTailAShortWideOneOrRepeats) {
    SKIP_WITHOUT_FACTORY_CONTENT();
    auto space = recipes("space.xml");
    ASSERT_EQ(space.size(), 3u);
    for (int program : kPrograms) {
        SCOPED_TRACE("program " + std::to_string(program));
        const Take dry = play(program, space["Dry"]), room = play(program, space["Room"]),
                   echo = play(program, space["Echo"]);
        EXPECT_LT(tail(dry, 0.3, 0.6), -100.0) << "Dry: silence soon after the notes";
        EXPECT_LT(width(dry), 1e-9);
        EXPECT_GT(tail(room, 0.3, 0.6), -75.0) << "Room: a tail";
        EXPECT_LT(tail(room, 1.0, 1.5), -90.0) << "that is short";
        EXPECT_GT(width(room), 0.01) << "and wide";
        EXPECT_GT(tail(echo, 1.0, 1.5), -65.0) << "Echo: repeats that last";
        EXPECT_GT(width(echo), 0.003);
    }
}

} // namespace
