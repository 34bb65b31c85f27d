#pragma once
// Helpers of the skin editor's tests: a plug-in stand-in with the instrument's 84 parameters and
// their display texts, which hands every change back to its editor as the plug-in does; skins written
// by the tests; and the factory skins the build drew.
#include "editor/skin/xmlGuiEditor.h"
#include "model/Parameters.h"
#include "support/TempDir.h"
#include "vst/AudioEffect.h"

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

namespace skintest {

// The instrument's parameters as the editor sees them through the plug-in object.
class FakePlugin : public vst::AudioEffectX {
public:
    FakePlugin() : AudioEffectX(&FakePlugin::host, 1, brondel::kNumParams) {
        getAeffect()->user = this;
        for (int i = 0; i < brondel::kNumParams; ++i) values[i] = brondel::kParamInfo[i].defaultValue;
    }
    void setParameter(vst::int32 index, float value) override {
        if (index < 0 || index >= brondel::kNumParams) return;
        ++setCalls;
        if (editor) static_cast<brondel::xmlGuiEditor*>(editor)->setParameter(index, value);
        values[index] = value;
        if (editor) static_cast<brondel::xmlGuiEditor*>(editor)->postRefresh(index);
    }
    float getParameter(vst::int32 index) override {
        return index >= 0 && index < brondel::kNumParams ? values[index].load() : 0.0f;
    }
    void getParameterDisplay(vst::int32 index, char* text) override {
        text[0] = 0;
        if (index < 0 || index >= brondel::kNumParams) return;
        float v[brondel::kNumParams];
        for (int i = 0; i < brondel::kNumParams; ++i) v[i] = values[i];
        brondel::parameterDisplay(index, v, text, 64);
    }

    std::atomic<float> values[brondel::kNumParams];
    std::atomic<int> setCalls{0};
    // What the editor told the host, in order: automate (index, value), begin (index), end (index).
    struct HostCall {
        vst::int32 opcode;
        vst::int32 index;
        float value;
    };
    std::vector<HostCall> hostCalls;
    int count(vst::int32 opcode) const {
        int n = 0;
        for (const HostCall& c : hostCalls) n += c.opcode == opcode;
        return n;
    }

private:
    static intptr_t host(vst::AEffect* e, vst::int32 opcode, vst::int32 index, intptr_t, void*, float opt) {
        if (opcode == vst::audioMasterVersion) return 2400;
        if (e && e->user &&
            (opcode == vst::audioMasterAutomate || opcode == vst::audioMasterBeginEdit ||
             opcode == vst::audioMasterEndEdit))
            static_cast<FakePlugin*>(e->user)->hostCalls.push_back({opcode, index, opt});
        return 0;
    }
};

#ifdef BRONDEL_FACTORY_SKINS
// The skins the build drew (Brondel/Skins in the build folder).
inline std::string factorySkins() {
    return BRONDEL_FACTORY_SKINS;
}
#endif

// A skins folder of the test's own, with skins written by the test.
class SkinFolder {
public:
    // A skin folder `name` with its skin.xml.
    void skin(const std::string& name, const std::string& xml) { dir.write(name + "/skin.xml", xml); }
    void file(const std::string& relative, const std::vector<unsigned char>& bytes) {
        dir.write(relative, bytes);
    }
    std::string path() const { return dir.str(); }
    testsupport::TempDir dir{"brondel-skins"};
};

// A 24-bit BMP file image of `pixels` (0x00RRGGBB, rows from the top).
inline std::vector<unsigned char> bmp(int width, int height, const std::vector<std::uint32_t>& pixels) {
    const std::uint32_t stride = static_cast<std::uint32_t>((width * 3 + 3) & ~3);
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
    for (std::uint32_t v : {54 + stride * height, 0u, 54u, 40u, std::uint32_t(width), std::uint32_t(height)})
        u32(v);
    u16(1);
    u16(24);
    for (int i = 0; i < 6; ++i) u32(0);
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t p = pixels[static_cast<std::size_t>(y) * width + x];
            f.push_back(static_cast<unsigned char>(p));
            f.push_back(static_cast<unsigned char>(p >> 8));
            f.push_back(static_cast<unsigned char>(p >> 16));
        }
        for (std::uint32_t pad = static_cast<std::uint32_t>(width) * 3; pad < stride; ++pad) f.push_back(0);
    }
    return f;
}
// A BMP of one colour.
inline std::vector<unsigned char> solidBmp(int width, int height, std::uint32_t colour = 0x202020) {
    return bmp(width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height, colour));
}
// A strip of `images` images of `height` rows each, image k filled with colour 0x000100 * (k + 1).
inline std::vector<unsigned char> stripBmp(int width, int height, int images) {
    std::vector<std::uint32_t> p;
    for (int k = 0; k < images; ++k)
        p.insert(p.end(), static_cast<std::size_t>(width) * height,
                 0x000100u * static_cast<std::uint32_t>(k + 1));
    return bmp(width, height * images, p);
}

} // namespace skintest
