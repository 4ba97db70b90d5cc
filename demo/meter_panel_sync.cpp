// The panel kept in step with the meter: its views refreshed, its editors applied to the
// meter and loaded again from the settings memory.
#include "demo/meter_panel.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSpinBox>

#include <string>

#include "demo/hex_dump.h"
#include "device/settings_memory.h"
#include "device/wire_operations.h"

namespace {

// Bytes of the meter are characters 0 to 255, as the program reads them.
QString FromMeterBytes(const std::string& bytes)
{
    // The explicit length keeps zero bytes inside the text instead of ending it there.
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

}  // namespace

void MeterPanel::Refresh()
{
    const VirtualMeter::SettingsMemory& memory = controls_.Meter().Settings();
    // The flag forces the first fill: a memory of all zeros would otherwise equal the zeroed
    // shown_memory_ and leave the view empty.
    if (!memory_shown_ || memory != shown_memory_) {
        QScrollBar* scroll = settings_view_->verticalScrollBar();
        // Replacing the text moves the scroll bar, so its position is saved and put back; the
        // reader stays at the same rows while the memory changes.
        const int position = scroll->value();
        settings_view_->setPlainText(QString::fromStdString(HexDump(memory)));
        scroll->setValue(position);
        shown_memory_ = memory;
        memory_shown_ = true;
        LoadEditorsFromMemory();
    }

    pages_label_->setText(QStringLiteral("страниц записано: %1 из %2")
                              .arg(controls_.PagesWritten())
                              .arg(MeterControls::kPageCount));
    // The dash stands until there is a commit to show. The code is padded to two digits, so 10
    // appears as 0x0A.
    if (const auto commit = controls_.LastCommit())
        last_commit_label_->setText(QStringLiteral("последняя запись страницы: № %1, код 0x%2")
                                        .arg(commit->index)
                                        .arg(QString::number(commit->code, 16).toUpper().rightJustified(2, QLatin1Char('0'))));
    else
        last_commit_label_->setText(QStringLiteral("последняя запись страницы: —"));

    fault_state_label_->setText(controls_.FaultsPending() ? QStringLiteral("сбои ждут своих команд")
                                                       : QStringLiteral("сбоев в очереди нет"));
    controls_.ForgetTransfers();
}

void MeterPanel::ShowPlugState()
{
    const auto plugged = controls_.PluggedAs();
    // The box follows a plugged meter and is locked with it; with none plugged it keeps its last
    // choice.
    if (plugged) model_box_->setCurrentIndex(model_box_->findData(static_cast<int>(*plugged)));
    model_box_->setEnabled(!plugged);
    plug_button_->setEnabled(!plugged);
    unplug_button_->setEnabled(plugged.has_value());
}

void MeterPanel::ShowVoltage()
{
    const double volts = BatteryVolts(battery_raw_spin_->value(), battery_factor_spin_->value());
    voltage_label_->setText(QStringLiteral("= %1 В").arg(QLocale().toString(volts, 'f', 3)));
}

void MeterPanel::ApplyMarker()
{
    const int chosen = marker_box_->currentData().toInt();
    marker_spin_->setEnabled(chosen == kMarkerOther);
    // kMarkerOther is -1, outside a byte's 0 to 255, so no marker can be mistaken for it. It must
    // be replaced by the spin box's value before the cast, which would turn it into 255.
    controls_.Meter().SetMarker(static_cast<std::uint8_t>(chosen == kMarkerOther ? marker_spin_->value() : chosen));
}

void MeterPanel::ApplyOptions()
{
    const auto byte = [this](std::size_t i) { return static_cast<std::uint8_t>(option_spins_[i]->value()); };
    controls_.Meter().SetOptions({byte(0), byte(1), byte(2), byte(3)});
}

void MeterPanel::LoadEditorsFromMemory()
{
    const VirtualMeter& meter = controls_.Meter();
    if (!version_edit_->hasFocus()) version_edit_->setText(FromMeterBytes(meter.VersionText()));

    // Both widgets edit the same byte, so focus in either one holds back the pair.
    if (!marker_box_->hasFocus() && !marker_spin_->hasFocus()) {
        // The blockers keep the setters below from signalling a change, so loading is not taken
        // for an edit while the pair is half updated.
        const QSignalBlocker box_blocker(marker_box_);
        const QSignalBlocker spin_blocker(marker_spin_);
        const int marker = meter.Marker();
        const int index = marker_box_->findData(marker);
        // findData gives -1 for a marker the box does not list; the box then goes to the
        // kMarkerOther entry, and the spin box is enabled with the actual value.
        marker_box_->setCurrentIndex(index >= 0 ? index : marker_box_->findData(kMarkerOther));
        marker_spin_->setValue(marker);
        marker_spin_->setEnabled(index < 0);
    }

    if (!battery_factor_spin_->hasFocus()) {
        const QSignalBlocker blocker(battery_factor_spin_);
        battery_factor_spin_->setValue(meter.SettingsFloat(ee::kBatteryFactor));
    }
    // Called directly, because the blocked factor box signals no change.
    ShowVoltage();

    const VirtualMeter::OptionBytes options = meter.Options();
    // The same order as the bytes ApplyOptions passes to SetOptions; if only one of them changed,
    // options would trade places on reload.
    const std::uint8_t values[] = {options.auto_save, options.turn_swap_a, options.turn_swap_b, options.menu_swap};
    for (std::size_t i = 0; i < option_spins_.size(); ++i) {
        if (option_spins_[i]->hasFocus()) continue;
        const QSignalBlocker blocker(option_spins_[i]);
        option_spins_[i]->setValue(values[i]);
    }
}
