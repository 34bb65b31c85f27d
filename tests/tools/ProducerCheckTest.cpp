// What a producer hears from the factory bank, rendered through the built plug-in as a host plays it:
// every program (each layer of a key-switched one) on the demo bass line, hard notes over the whole
// range, held notes and a velocity ladder; and every zone of every factory set, played, in tune.
#include "Audit.h"
#include "common/Loudness.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using factory::ProgramAudit;

namespace {

const std::string kPlugin = std::string(BRONDEL_BUNDLE) + "/Brondel.so";

struct BankAudit {
    std::vector<brondel::ProgramRecord> bank;
    std::vector<ProgramAudit> audits;
};

const BankAudit& bankAudit() {
    static const BankAudit a = [] {
        // The factory bank beside the plug-in, not one a user keeps in the data folder.
        ::setenv("BRONDEL_DATA_HOME", "/nonexistent/brondel-producer-check", 1);
        BankAudit out;
        factory::Auditor auditor(kPlugin);
        out.bank = auditor.bank();
        for (int p = 0; p < int(out.bank.size()); ++p) {
            const brondel::ProgramRecord& r = out.bank[std::size_t(p)];
            if (std::string(r.name) == "Basic") continue;
            std::vector<int> layers = factory::Auditor::layersOf(r);
            if (layers.size() <= 1) layers = {int(r.params[brondel::kParamActiveLayer] * 3 + 0.5f)};
            for (int l : layers) out.audits.push_back(auditor.audit(p, l));
        }
        std::fputs(factory::auditTable(out.audits, out.bank).c_str(), stdout);
        return out;
    }();
    return a;
}

std::string label(const ProgramAudit& a) {
    return a.name + " (layer " + char('A' + a.layer) + ")";
}

} // namespace

// One render of the bank, judged five ways (each test runs in a process of its own).
TEST(ProducerCheck, EveryProgramAndLayerSoundsAsAProducerExpects) {
    const auto& audits = bankAudit().audits;
    ASSERT_GE(audits.size(), 20u);
    std::vector<double> l;
    for (const auto& a : audits) l.push_back(a.loudness);
    std::nth_element(l.begin(), l.begin() + std::ptrdiff_t(l.size() / 2), l.end());
    const double median = l[l.size() / 2];
    for (const auto& a : audits) {
        SCOPED_TRACE(label(a));
        EXPECT_NEAR(a.loudness, median, 1.0) << "LUFS on the demo line, against the bank's " << median;
        EXPECT_LE(a.peak, -1.0) << "dBFS at key " << a.peakKey << ", velocity 127";
        EXPECT_GE(a.held, -24.0) << "dB a held note keeps after 3 s, against its attack";
        EXPECT_LE(std::fabs(a.ladderStep), 3.0) << "dB in the velocity ladder's step up to " << a.ladderAt;
        EXPECT_LE(a.monoFoldLoss, 0.1) << "dB lost below 150 Hz when summed to mono";
    }
}

TEST(ProducerCheck, EveryZoneOfEveryFactorySetIsInTune) {
    ::setenv("BRONDEL_DATA_HOME", "/nonexistent/brondel-producer-check", 1);
    factory::Auditor auditor(kPlugin);
    int sets = 0;
    for (const auto& e : fs::directory_iterator(fs::path(BRONDEL_BUNDLE) / "Factory")) {
        if (e.path().extension() != ".ZARNsnd") continue;
        ++sets;
        const auto zones = auditor.tuning(e.path().string());
        EXPECT_FALSE(zones.empty()) << e.path();
        for (const auto& z : zones)
            EXPECT_LE(std::fabs(z.cents), 1.0)
                << e.path().filename() << " zone " << z.zone << " at key " << z.key << ", velocity "
                << z.velocity << " (NaN: no fundamental found)";
    }
    EXPECT_GE(sets, 6);
}

// The pitch measure the tuning check relies on, on tones whose pitch is known.
TEST(ProducerCheck, PitchMeasureReadsDecayingStiffTones) {
    const double rate = 44100;
    struct Case {
        double hz, cents, decay; // decay: seconds to fall 60 dB
    } cases[] = {{41.2, 7.3, 3.0}, {110.0, -23.0, 1.0}, {329.6, 0.4, 0.6}};
    for (const auto& c : cases) {
        const double f = c.hz * std::pow(2.0, c.cents / 1200.0);
        std::vector<float> x(std::size_t(1.5 * rate));
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double t = double(i) / rate, env = std::pow(0.001, t / c.decay);
            double v = 0;
            for (int n = 1; n <= 12; ++n) // stiff partials above a weaker fundamental
                v += (n == 1 ? 0.3 : 1.0 / n) *
                     std::sin(2 * 3.14159265358979 * n * f * std::sqrt(1 + 3e-4 * n * n) /
                              std::sqrt(1 + 3e-4) * t);
            x[i] = static_cast<float>(env * v);
        }
        EXPECT_NEAR(factory::measureCents(x, rate, std::size_t(0.3 * rate), std::size_t(0.8 * rate), c.hz),
                    c.cents, 0.05)
            << c.hz;
    }
    std::vector<float> silence(std::size_t(rate), 0.f);
    EXPECT_TRUE(std::isnan(factory::measureCents(silence, rate, 0, std::size_t(0.8 * rate), 55.0)));
}
