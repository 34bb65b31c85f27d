// The skin loader on any skin.xml: whatever the file says, the editor opens with what could be built
// (or refuses with a message), never reads outside a bitmap and never crashes the host. The skin lies
// in a folder of the run's own, beside a few bitmaps its elements can name.
#include "FuzzFolder.h"
#include "editor/skin/xmlGuiEditor.h"
#include "model/Parameters.h"
#include "platform/Platform.h"
#include "vst/AudioEffect.h"

#include <cstdint>
#include <fstream>
#include <memory>
#include <vector>

using namespace brondel;

namespace {

// A 24-bit BMP of `width` x `height` in one colour.
std::vector<unsigned char> bmp(int width, int height, std::uint32_t colour) {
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
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) f.push_back(static_cast<unsigned char>(colour >> (8 * c)));
        for (std::uint32_t pad = static_cast<std::uint32_t>(width) * 3; pad < stride; ++pad) f.push_back(0);
    }
    return f;
}

// The instrument's parameters as the editor sees them through its plug-in.
class Plugin : public vst::AudioEffectX {
public:
    Plugin() : AudioEffectX(&Plugin::host, 1, kNumParams) {
        for (int i = 0; i < kNumParams; ++i) values_[i] = kParamInfo[i].defaultValue;
    }
    void setParameter(vst::int32 index, float value) override {
        if (index < 0 || index >= kNumParams) return;
        values_[index] = value;
        if (editor) static_cast<xmlGuiEditor*>(editor)->postRefresh(index);
    }
    float getParameter(vst::int32 index) override {
        return index >= 0 && index < kNumParams ? values_[index] : 0.0f;
    }
    void getParameterDisplay(vst::int32 index, char* text) override {
        text[0] = 0;
        if (index >= 0 && index < kNumParams) parameterDisplay(index, values_, text, 64);
    }

private:
    static intptr_t host(vst::AEffect*, vst::int32 opcode, vst::int32, intptr_t, void*, float) {
        return opcode == vst::audioMasterVersion ? 2400 : 0;
    }
    float values_[kNumParams];
};

struct Rig {
    Rig() {
        home = fuzzrig::fuzzFolder();
        skin = home / "Skins" / "skin";
        std::filesystem::create_directories(skin);
        setenv("BRONDEL_DATA_HOME", (home / "common").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        platform::setMessageBoxHandler([](void*, const char*, const char*) {}, nullptr);
        platform::writeSetting("skin", "skin");
        const struct {
            const char* name;
            int width, height;
        } bitmaps[] = {
            {"bg.bmp", 200, 120}, {"knob.bmp", 16, 16 * 8}, {"handle.bmp", 4, 8}, {"two.bmp", 10, 20}};
        for (const auto& b : bitmaps) {
            const std::vector<unsigned char> bytes = bmp(b.width, b.height, 0x336699);
            std::ofstream(skin / b.name, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
        }
    }
    ~Rig() {
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
    }
    std::filesystem::path home, skin;
    Plugin plugin;
};

Rig& rig() {
    static Rig r; // made once, removed with its folder when the run ends
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Rig& r = rig();
    std::ofstream(r.skin / "skin.xml", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    {
        auto editor = std::make_unique<xmlGuiEditor>(&r.plugin, (r.home / "Skins").c_str());
        r.plugin.setEditor(editor.get());
        if (editor->open(nullptr)) {
            for (int i = 0; i < kNumParams; i += 7) r.plugin.setParameter(i, 0.9f);
            editor->idle();
            editor->close();
        }
        r.plugin.setEditor(nullptr);
    }
    return 0;
}
