// Power cuts: at each transfer and each wait of a whole update, the meter loses its power
// (sim/virtual_meter.h says what it keeps), alone or with the computer, on the virtual meter
// in virtual time. A cut of the meter alone leaves the program running: it sees its transfers
// fail until the event ends, the meter has power again before the next one, and the update
// ends as the program decides. A cut of both ends the program with the event it was in.
// Either way the user then starts the program afresh, which must show the interrupted image,
// offer the update and complete it, with the meter's calibration kept (or the defaults where
// it came from below 1.17) and every backup claimed on disk and right.
//
// CI runs a seeded sample; LM_POWER_CUTS=all runs every point and LM_POWER_CUT_DOUBLES=N that
// many double faults, whose second cut lands in the update run to recover from the first
// (scripts/power-cuts runs both, in slices: LM_POWER_CUT_SLICE=k/n).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "device/settings_memory.h"
#include "doubles/virtual_clock.h"
#include "images/images_in_use.h"
#include "shell/shell.h"
#include "sim/meter_ids.h"
#include "sim/sim_backend.h"
#include "tests/support/interposed_meter.h"
#include "tests/support/program.h"
#include "tests/support/update_invariants.h"

namespace fs = std::filesystem;
using namespace invariants;

namespace {

struct MeterCase {
    const char* name;
    MeterIds ids;
    bool gesture;  // switched to firmware B by the key, in every program anew
    const char* version_before;
    std::uint8_t model_code;
};

// Below 1.17 the calibration defaults are written; 1.17 and 2.05 keep the meter's own.
const MeterCase kMeters[] = {
    {"Model10", MeterIds::Lm10, false, "A1.16", kModel10},
    {"Model10OnB", MeterIds::Lm10Alt, true, "A1.17", kModelSwitchedToB},
    {"Model11", MeterIds::Lm11, false, "B2.05", kModel11},
};

enum class Victim {
    Meter,  // the meter alone: the program runs on
    Bench,  // the meter and the computer: the program ends with the event it was in
};

// The power goes just before the update's `index`th transfer (the transfer is lost) or at
// its `index`th wait, both counted from 0 at the click on B1.
struct Cut {
    enum class At { Transfer, Wait };
    At at = At::Transfer;
    long index = 0;
    Victim victim = Victim::Bench;

    std::string Name() const
    {
        return std::string(victim == Victim::Meter ? "meter" : "bench") + (at == At::Transfer ? " transfer " : " wait ") +
               std::to_string(index);
    }
};

// How many transfers and waits a whole update makes.
struct UpdateSize {
    long transfers = 0;
    long waits = 0;
};

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) text += "  " + line + "\n";
    return text;
}

// The built-in images without their checksum rows, as a set of the real images comes: the
// flash must then be right by the streaming alone, with no query to catch a wrong page.
std::shared_ptr<const ImageSet> ImagesWithoutChecksums()
{
    auto set = std::make_shared<ImageSet>(*BuiltInImageSet());
    set->checksums = {};
    return set;
}

constexpr int kTickLimit = 4 * (128 * 17) + 100;  // far more than an update with every page resent

// One meter, its documents folder, and the programs the user starts on it one after another.
class Bench {
public:
    explicit Bench(const MeterCase& meter) : meter_case_(meter), documents_(NewDocumentsFolder())
    {
        images_.set = ImagesWithoutChecksums();
        auto m = std::make_shared<VirtualMeter>();
        m->SetVersionText(meter.version_before);
        m->SetMarker(ee::kMarkerComplete);
        m->SetOptions({0, 1, 4, 0});
        m->SetBatteryRaw(30000);
        VirtualMeter::SettingsMemory memory = m->Settings();
        for (std::size_t i = 0; i < kVersionText; ++i) memory[i] = static_cast<std::uint8_t>(i * 7 + 3);
        for (std::size_t i = kCalibration; i < kCalibrationEnd; ++i) memory[i] = static_cast<std::uint8_t>(0x3C + i);
        m->SetSettings(memory);
        m->SetSettingsFloat(976, 1.0f);
        Image old_flash;
        old_flash.fill(0x5A);
        m->SetFlash(old_flash);
        old_flash_ = old_flash;
        original_ = m->Settings();
        peer_ = std::make_shared<InterposedMeter>(m);
        const UsbIds ids = UsbIdsOf(meter.ids);
        backend_.Plug(ids.vendor_id, ids.product_id, peer_);
        peer_->on_transfer = [this] { Reached(Cut::At::Transfer); };
        clock_.on_sleep = [this] { Reached(Cut::At::Wait); };
    }
    ~Bench()
    {
        program_.reset();
        std::error_code ignored;
        fs::remove_all(documents_, ignored);
    }
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    // An update in a program of its own for each cut, then one without: the violations of
    // what must hold after each.
    Violations Run(const std::vector<Cut>& cuts)
    {
        Violations v;
        for (const Cut& cut : cuts) {
            UpdateWith(cut, v);
            if (!v.empty()) return v;
        }
        const std::vector<std::string> log = UpdateWith(std::nullopt, v);
        if (!Contains(log, kSuccess)) v.push_back("the update after the cuts did not succeed:\n" + Joined(log));
        for (const std::string& p : CheckUpdatedMeter(m(), meter_case_.model_code, before_, original_))
            v.push_back("after the update that followed, " + p);
        Ready(v);
        if (face().status != "Текущая версия прошивки " + ExpectedVersionText(meter_case_.model_code))
            v.push_back("after it the poll shows " + face().status);
        return v;
    }

    UpdateSize Measure()
    {
        Violations v;
        UpdateWith(std::nullopt, v);
        return last_size_;
    }

private:
    static fs::path NewDocumentsFolder()
    {
        static int count = 0;
        return fs::temp_directory_path() / ("lm-power-cuts-" + std::to_string(getpid()) + "-" + std::to_string(++count));
    }

    VirtualMeter& m() { return peer_->Meter(); }
    RecordingFace& face() { return program_->face; }

    // A program started as the user starts it, its poll having read the meter.
    void Ready(Violations& v)
    {
        program_.reset();
        program_ = std::make_unique<Program>(backend_, clock_, documents_.string(), &images_);
        const std::vector<bool> bits = meter_case_.gesture ? std::vector<bool>{true, false, true} : std::vector<bool>{false};
        for (const bool bit : bits) {
            m().SetVariantSwitch(bit);
            program_->shell.Tick(TimerId::Timer1);
        }
        const std::string shown =
            (m().Marker() == ee::kMarkerComplete ? "Текущая версия прошивки " : "Перезагрузите прошивку ") + m().VersionText();
        if (face().status != shown) v.push_back("the poll shows \"" + face().status + "\", not \"" + shown + "\"");
    }

    // One program's update, cut where `cut` says; returns its log as far as it got.
    std::vector<std::string> UpdateWith(const std::optional<Cut>& cut, Violations& v)
    {
        Ready(v);
        if (!face().update_enabled) {
            v.push_back("the update is not offered: " + face().status);
            return face().log;
        }
        for (const std::string& p : CheckMarkerHonest(m(), meter_case_.model_code, old_flash_)) v.push_back(p);
        if (m().Marker() == ee::kMarkerComplete && m().Flash() != old_flash_ &&
            m().VersionText() != ExpectedVersionText(meter_case_.model_code))
            v.push_back("marker 1 with the new image, but version text " + m().VersionText());
        before_ = m().Settings();
        cut_ = cut;
        counted_ = {};
        log_at_cut_.reset();

        program_->shell.Click(Shell::Control::B1);
        for (int tick = 0; AfterEvent(); ++tick) {
            if (tick == kTickLimit) {
                v.push_back("the update never ends");
                break;
            }
            Shell& shell = program_->shell;
            if (shell.TimerEnabled(TimerId::Timer2)) shell.Tick(TimerId::Timer2);
            else if (shell.TimerEnabled(TimerId::Timer3)) shell.Tick(TimerId::Timer3);
            else break;
        }
        last_size_ = counted_;
        cut_.reset();
        // What the program said before it ended: a program cut off with the computer said no more.
        const std::vector<std::string> log = log_at_cut_ ? *log_at_cut_ : face().log;
        program_.reset();  // the user closes it, or it ended with the power
        m().RestorePower();

        if (Contains(log, kBackupSaved)) {
            Violations problems;
            const auto files = BackupFiles(documents_ / kBackupFolderName, problems);
            v.insert(v.end(), problems.begin(), problems.end());
            const bool found = std::any_of(files.begin(), files.end(), [&](const auto& f) { return f.second == BackupOf(before_); });
            if (!found) v.push_back("a backup is claimed, but no file holds the settings it read");
        }
        if (Contains(log, kSuccess))
            for (const std::string& p : CheckUpdatedMeter(m(), meter_case_.model_code, before_, original_))
                v.push_back("reported updated, but " + p);
        for (const std::string& p : CheckMarkerHonest(m(), meter_case_.model_code, old_flash_)) v.push_back(p);
        if (AnyContains(log, "Внутренняя ошибка")) v.push_back("an event ended in an internal error");
        return log;
    }

    // Between two events: false once the program has ended with the power.
    bool AfterEvent()
    {
        if (!log_at_cut_) return true;
        if (cut_->victim == Victim::Bench) return false;
        m().RestorePower();
        return true;
    }

    void Reached(Cut::At at)
    {
        long& count = at == Cut::At::Transfer ? counted_.transfers : counted_.waits;
        const long index = count++;
        if (!cut_ || log_at_cut_ || cut_->at != at || cut_->index != index) return;
        m().CutPower();
        log_at_cut_ = program_->face.log;
    }

    MeterCase meter_case_;
    fs::path documents_;
    ImageSetChoice images_;
    VirtualClock clock_;
    SimBackend backend_;
    std::shared_ptr<InterposedMeter> peer_;
    std::unique_ptr<Program> program_;
    Settings original_{};
    Settings before_{};  // as the last update found them
    Image old_flash_{};

    std::optional<Cut> cut_;
    UpdateSize counted_;
    UpdateSize last_size_;
    std::optional<std::vector<std::string>> log_at_cut_;  // set once the power went
};

UpdateSize SizeOfAnUpdate(const MeterCase& meter)
{
    Bench bench(meter);
    return bench.Measure();
}

std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// This process's part of the points: LM_POWER_CUT_SLICE=k/n takes every nth, from the kth.
bool InMySlice(long n)
{
    const std::string slice = Environment("LM_POWER_CUT_SLICE");
    long k = 0;
    long of = 1;
    if (std::sscanf(slice.c_str(), "%ld/%ld", &k, &of) != 2 || of < 1) return true;
    return n % of == k;
}

std::vector<Cut> EveryPoint(const UpdateSize& size)
{
    std::vector<Cut> points;
    for (const Victim victim : {Victim::Meter, Victim::Bench}) {
        for (long i = 0; i < size.transfers; ++i) points.push_back({Cut::At::Transfer, i, victim});
        for (long i = 0; i < size.waits; ++i) points.push_back({Cut::At::Wait, i, victim});
    }
    return points;
}

Cut RandomPoint(std::mt19937& random, const UpdateSize& size)
{
    const long n = std::uniform_int_distribution<long>(0, size.transfers + size.waits - 1)(random);
    const Victim victim = std::uniform_int_distribution<int>(0, 1)(random) == 0 ? Victim::Meter : Victim::Bench;
    if (n < size.transfers) return {Cut::At::Transfer, n, victim};
    return {Cut::At::Wait, n - size.transfers, victim};
}

constexpr unsigned kSeed = 20261216;
constexpr int kSampledPoints = 6;   // per meter, in CI
constexpr int kSampledDoubles = 2;  // per meter, in CI

class PowerCuts : public ::testing::TestWithParam<MeterCase> {
protected:
    // Runs the cut sequences, reports the first few that break something, and the figures.
    static void Sweep(const std::vector<std::vector<Cut>>& runs, const char* what)
    {
        long recovered = 0;
        long told = 0;
        for (const std::vector<Cut>& cuts : runs) {
            Bench bench(GetParam());
            const Violations v = bench.Run(cuts);
            if (v.empty()) {
                ++recovered;
                continue;
            }
            std::string name;
            for (const Cut& cut : cuts) name += (name.empty() ? "" : ", then ") + cut.Name();
            if (told++ < 5) ADD_FAILURE() << name << ":\n" << Joined(v);
        }
        EXPECT_EQ(recovered, static_cast<long>(runs.size()));
        std::printf("%s %s: %ld of %zu recovered\n", GetParam().name, what, recovered, runs.size());
    }
};

TEST_P(PowerCuts, EveryPointOfAWholeUpdateRecovers)
{
    const UpdateSize size = SizeOfAnUpdate(GetParam());
    ASSERT_GT(size.transfers, 128 * 17) << "the count of transfers missed the update";
    std::vector<std::vector<Cut>> runs;
    if (Environment("LM_POWER_CUTS") == "all") {
        const std::vector<Cut> points = EveryPoint(size);
        for (std::size_t i = 0; i < points.size(); ++i)
            if (InMySlice(static_cast<long>(i))) runs.push_back({points[i]});
        std::printf("%s: %ld transfers and %ld waits an update\n", GetParam().name, size.transfers, size.waits);
    } else {
        std::mt19937 random(kSeed + static_cast<unsigned>(GetParam().model_code));
        for (int i = 0; i < kSampledPoints; ++i) runs.push_back({RandomPoint(random, size)});
        // The ends, where an off-by-one would hide: the click's first transfer, the marker's
        // last write, the completion's last wait.
        runs.push_back({{Cut::At::Transfer, 0, Victim::Bench}});
        runs.push_back({{Cut::At::Transfer, size.transfers - 1, Victim::Bench}});
        runs.push_back({{Cut::At::Wait, size.waits - 1, Victim::Meter}});
    }
    Sweep(runs, "single cuts");
}

TEST_P(PowerCuts, DoubleFaultsThatAlsoCutTheRecovery)
{
    const UpdateSize size = SizeOfAnUpdate(GetParam());
    const std::string asked = Environment("LM_POWER_CUT_DOUBLES");
    const long count = asked.empty() ? kSampledDoubles : std::atol(asked.c_str());
    std::mt19937 random(kSeed * 3 + static_cast<unsigned>(GetParam().model_code));
    std::vector<std::vector<Cut>> runs;
    for (long i = 0; i < count; ++i) {
        std::vector<Cut> cuts{RandomPoint(random, size), RandomPoint(random, size)};
        if (InMySlice(i)) runs.push_back(cuts);
    }
    Sweep(runs, "double faults");
}

INSTANTIATE_TEST_SUITE_P(Meters, PowerCuts, ::testing::ValuesIn(kMeters),
                         [](const ::testing::TestParamInfo<MeterCase>& info) { return std::string(info.param.name); });

}  // namespace
