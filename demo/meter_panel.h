#pragma once

#include <QWidget>

#include <array>

#include "demo/meter_controls.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTimer;

// The "Виртуальный прибор" window: controls that act on the virtual meter through MeterControls,
// and a view of its settings memory and flash that follows the meter as the program works.
// Every control has an object name, so tests find it.
class MeterPanel final : public QWidget {
public:
    static constexpr int kRefreshMs = 200;

    MeterPanel(MeterControls& controls, int transfer_time_ms, QWidget* parent = nullptr);

    // Brings the views up to date with the meter; the refresh timer calls it.
    void Refresh();

private:
    QWidget* BuildConnection();
    QWidget* BuildMeterState();
    QWidget* BuildFaults();
    QWidget* BuildPace(int transfer_time_ms);
    QWidget* BuildSettingsView();
    QWidget* BuildFlashView();

    void ShowPlugState();
    void ShowVoltage();
    void ApplyMarker();
    void ApplyOptions();
    // The editors of values that live in the settings memory follow it, e.g. through an update.
    void LoadEditorsFromMemory();

    // The marker box's entry for a marker other than the two it names.
    static constexpr int kMarkerOther = -1;

    MeterControls& controls_;
    VirtualMeter::SettingsMemory shown_memory_{};
    bool memory_shown_ = false;

    QComboBox* model_box_ = nullptr;
    QPushButton* plug_button_ = nullptr;
    QPushButton* unplug_button_ = nullptr;
    QCheckBox* mouse_box_ = nullptr;

    QLineEdit* version_edit_ = nullptr;
    QComboBox* marker_box_ = nullptr;
    QSpinBox* marker_spin_ = nullptr;
    QSpinBox* battery_raw_spin_ = nullptr;
    QDoubleSpinBox* battery_factor_spin_ = nullptr;
    QLabel* voltage_label_ = nullptr;
    std::array<QSpinBox*, 4> option_spins_{};
    QComboBox* letter_box_ = nullptr;
    QCheckBox* switch_box_ = nullptr;

    QComboBox* fault_kind_box_ = nullptr;
    QSpinBox* fault_count_spin_ = nullptr;
    QSpinBox* corrupt_byte_spin_ = nullptr;
    QLabel* fault_state_label_ = nullptr;

    QPlainTextEdit* settings_view_ = nullptr;
    QLabel* pages_label_ = nullptr;
    QLabel* last_commit_label_ = nullptr;

    QTimer* refresh_timer_ = nullptr;
};
