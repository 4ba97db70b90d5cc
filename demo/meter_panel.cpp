/*
 * Builds the panel that plays the meter and the cable, and wires its widgets to a MeterControls.
 * The constructor lays the groups out in three columns, runs LoadEditorsFromMemory, ShowPlugState
 * and a first Refresh, then starts the timer that repeats Refresh. Edits go from the widgets'
 * signals to the controls or straight to the virtual meter. The order of steps matters: a widget
 * has to exist before a slot uses it, and start values taken from the meter are set before their
 * signal is connected, so that building the panel does not write them back.
 */
#include "demo/meter_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

#include "device/settings_memory.h"
#include "settings/backup_file.h"

namespace {

// Plain ints, since the marker's combo box keeps them as item data and the spin box beside it
// works in ints too.
constexpr int kMarkerComplete = ee::kMarkerComplete;
constexpr int kMarkerStarted = ee::kMarkerUpdating;
constexpr int kLetterCount = 26;

// Sets the object name and hands back the same pointer with its own type, so creation, naming and
// assignment fit in one expression. Lookups with findChild depend on these names, so renaming one
// breaks them. Works for any QObject, the refresh timer included.
template <typename Widget>
Widget* Named(Widget* widget, const char* name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

}  // namespace

// Most widgets and layouts start without a parent; joining a layout that ends up in this panel
// gives them one, so the panel deletes them with itself.
MeterPanel::MeterPanel(MeterControls& controls, int transfer_time_ms, QWidget* parent)
    : QWidget(parent), controls_(controls)
{
    setObjectName(QStringLiteral("MeterPanel"));
    setWindowTitle(QStringLiteral("Виртуальный прибор"));

    // Three columns, so the panel fits below the program's window on a small screen.
    auto* device = new QVBoxLayout;
    device->addWidget(BuildConnection());
    device->addWidget(BuildMeterState());
    device->addStretch(1);

    auto* traffic = new QVBoxLayout;
    traffic->addWidget(BuildFaults());
    traffic->addWidget(BuildPace(transfer_time_ms));
    traffic->addWidget(BuildFlashView());
    traffic->addStretch(1);

    auto* columns = new QHBoxLayout;
    columns->addLayout(device);
    columns->addLayout(traffic);
    columns->addWidget(BuildSettingsView());

    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The two-argument arg() fills both places in one pass, so a percent sign followed by a digit
    // in the folder's path is not taken for a place to fill.
    auto* documents_label = Named(
        new QLabel(QStringLiteral("Как и программа, демо перед каждым обновлением сохраняет память настроек "
                                  "в вашей настоящей папке документов:\n%1/%2")
                       .arg(documents, QString::fromLatin1(kBackupFolderName))),
        "documentsLabel");
    // Without wrapping, a long folder path would dictate the panel's minimum width.
    documents_label->setWordWrap(true);

    auto* page = new QVBoxLayout(this);
    page->addLayout(columns, 1);
    page->addWidget(documents_label);

    LoadEditorsFromMemory();
    ShowPlugState();
    // Run once by hand, because the timer's first tick comes only after kRefreshMs.
    Refresh();

    // Owned by the panel and deleted with it. Its ticks come through the event loop on the UI
    // thread, so a slow Refresh would hold up the window.
    refresh_timer_ = Named(new QTimer(this), "refreshTimer");
    refresh_timer_->setInterval(kRefreshMs);
    connect(refresh_timer_, &QTimer::timeout, this, &MeterPanel::Refresh);
    refresh_timer_->start();
}

// Each model entry carries its MeterIds value as item data, so the entries can be reordered or
// reworded without touching the plug handler.
QWidget* MeterPanel::BuildConnection()
{
    auto* group = Named(new QGroupBox(QStringLiteral("Подключение")), "connectionGroup");
    model_box_ = Named(new QComboBox, "modelBox");
    model_box_->addItem(QStringLiteral("ЛМ-10  (104D:2543)"), static_cast<int>(MeterControls::MeterIds::Lm10));
    model_box_->addItem(QStringLiteral("ЛМ-10  (FF4D:F544)"), static_cast<int>(MeterControls::MeterIds::Lm10Alt));
    model_box_->addItem(QStringLiteral("ЛМ-11  (FF4D:F543)"), static_cast<int>(MeterControls::MeterIds::Lm11));
    plug_button_ = Named(new QPushButton(QStringLiteral("Подключить")), "plugButton");
    unplug_button_ = Named(new QPushButton(QStringLiteral("Отключить")), "unplugButton");
    mouse_box_ = Named(new QCheckBox(QStringLiteral("Мышь 046D:C077 (чужое HID-устройство)")), "mouseBox");

    // The cast undoes the one made when the entries were filled. While a meter is in, PlugMeter
    // ignores the choice, so another model takes effect only after an unplug.
    connect(plug_button_, &QPushButton::clicked, this, [this] {
        controls_.PlugMeter(static_cast<MeterControls::MeterIds>(model_box_->currentData().toInt()));
        ShowPlugState();
    });
    connect(unplug_button_, &QPushButton::clicked, this, [this] {
        controls_.UnplugMeter();
        ShowPlugState();
    });
    // toggled also fires when the program changes the box, so the box and the simulated mouse stay
    // in step either way.
    connect(mouse_box_, &QCheckBox::toggled, this, [this](bool on) {
        if (on)
            controls_.PlugMouse();
        else
            controls_.UnplugMouse();
    });

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(plug_button_);
    buttons->addWidget(unplug_button_);
    auto* layout = new QVBoxLayout(group);
    layout->addWidget(model_box_);
    layout->addLayout(buttons);
    layout->addWidget(mouse_box_);
    return group;
}

// The battery count, hardware letter and variant switch take their start values from the meter
// here. The version, marker, factor and option editors are given none; the constructor calls
// LoadEditorsFromMemory once this group is built.
QWidget* MeterPanel::BuildMeterState()
{
    VirtualMeter& meter = controls_.Meter();
    auto* group = Named(new QGroupBox(QStringLiteral("Прибор")), "meterGroup");
    auto* form = new QFormLayout(group);

    version_edit_ = Named(new QLineEdit, "versionEdit");
    version_edit_->setMaxLength(static_cast<int>(VirtualMeter::kVersionTextSize));
    // The tooltip shows an inclusive range, hence the minus one: five characters starting at
    // address n end at n + 4.
    version_edit_->setToolTip(QStringLiteral("Пять знаков по адресам %1–%2, например A1.16")
                                  .arg(ee::kVersionText)
                                  .arg(ee::kVersionText + ee::kVersionTextSize - 1));
    // editingFinished comes on Enter or loss of focus, not on each key, so a half-typed version
    // does not reach the meter at every keystroke. Latin-1 gives one byte per character, which
    // keeps the result within kVersionTextSize.
    connect(version_edit_, &QLineEdit::editingFinished, this, [this] {
        const QByteArray bytes = version_edit_->text().toLatin1();
        controls_.Meter().SetVersionText(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    });
    form->addRow(QStringLiteral("Версия прошивки:"), version_edit_);

    marker_box_ = Named(new QComboBox, "markerBox");
    marker_box_->addItem(QStringLiteral("%1 — образ цел").arg(kMarkerComplete), kMarkerComplete);
    marker_box_->addItem(QStringLiteral("%1 — обновление прервано").arg(kMarkerStarted), kMarkerStarted);
    marker_box_->addItem(QStringLiteral("другая"), kMarkerOther);
    marker_spin_ = Named(new QSpinBox, "markerSpin");
    marker_spin_->setRange(0, 255);
    // Connected only after the list is filled: the first addItem moves the index from -1 to 0,
    // which would already run ApplyMarker, before marker_spin_ is created.
    connect(marker_box_, &QComboBox::currentIndexChanged, this, &MeterPanel::ApplyMarker);
    connect(marker_spin_, &QSpinBox::valueChanged, this, &MeterPanel::ApplyMarker);
    auto* marker_row = new QHBoxLayout;
    marker_row->addWidget(marker_box_, 1);
    marker_row->addWidget(marker_spin_);
    form->addRow(QStringLiteral("Метка (%1):").arg(ee::kImageMarker), marker_row);

    battery_raw_spin_ = Named(new QSpinBox, "batteryRawSpin");
    // The full range of std::uint16_t, so the cast in the handler below loses nothing.
    battery_raw_spin_->setRange(0, 65535);
    battery_raw_spin_->setValue(meter.BatteryRaw());
    battery_factor_spin_ = Named(new QDoubleSpinBox, "batteryFactorSpin");
    battery_factor_spin_->setRange(-100.0, 100.0);
    // With the default two decimals the box would round a factor of 0.0123 to 0.01.
    battery_factor_spin_->setDecimals(4);
    battery_factor_spin_->setSingleStep(0.01);
    battery_factor_spin_->setToolTip(QStringLiteral("Множитель по адресу %1").arg(ee::kBatteryFactor));
    // Has to exist before the two handlers below can run, as both end in ShowVoltage.
    voltage_label_ = Named(new QLabel, "voltageLabel");
    connect(battery_raw_spin_, &QSpinBox::valueChanged, this, [this](int raw) {
        controls_.Meter().SetBatteryRaw(static_cast<std::uint16_t>(raw));
        ShowVoltage();
    });
    // The box works in double but the meter is handed a float, so a stored factor can differ
    // slightly from the typed one: 0.1 becomes about 0.1000000015.
    connect(battery_factor_spin_, &QDoubleSpinBox::valueChanged, this, [this](double factor) {
        controls_.Meter().SetSettingsFloat(ee::kBatteryFactor, static_cast<float>(factor));
        ShowVoltage();
    });
    auto* battery_row = new QHBoxLayout;
    battery_row->addWidget(battery_raw_spin_);
    battery_row->addWidget(new QLabel(QStringLiteral("×")));
    battery_row->addWidget(battery_factor_spin_);
    battery_row->addWidget(voltage_label_, 1);
    form->addRow(QStringLiteral("Батарея:"), battery_row);

    // The loop runs by the size of option_spins_, so this list needs a name for each entry. The
    // order is also that of the addresses in the row's label, so names, spin boxes and label have
    // to change together.
    const char* const option_names[] = {"optionSpin947", "optionSpin973", "optionSpin974", "optionSpin1022"};
    auto* options_row = new QHBoxLayout;
    for (std::size_t i = 0; i < option_spins_.size(); ++i) {
        option_spins_[i] = Named(new QSpinBox, option_names[i]);
        option_spins_[i]->setRange(0, 255);
        // The spin boxes share one slot, which runs again on each step of any of them.
        connect(option_spins_[i], &QSpinBox::valueChanged, this, &MeterPanel::ApplyOptions);
        options_row->addWidget(option_spins_[i]);
    }
    form->addRow(QStringLiteral("Опции %1/%2/%3/%4:")
                     .arg(ee::kOptionAutoSave)
                     .arg(ee::kOptionTurnSwapA)
                     .arg(ee::kOptionTurnSwapB)
                     .arg(ee::kOptionMenuSwap), options_row);

    letter_box_ = Named(new QComboBox, "letterBox");
    for (int i = 0; i < kLetterCount; ++i) letter_box_->addItem(QString(QChar('A' + i)));
    // Index and letter differ by 'A': the letter C selects index 2, and the handler below turns 2
    // back into C. A letter outside A to Z would leave nothing selected.
    letter_box_->setCurrentIndex(meter.HardwareLetter() - 'A');
    connect(letter_box_, &QComboBox::currentIndexChanged, this,
            [this](int index) { controls_.Meter().SetHardwareLetter(static_cast<char>('A' + index)); });
    form->addRow(QStringLiteral("Буква аппаратуры:"), letter_box_);

    switch_box_ = Named(new QCheckBox(QStringLiteral("Переключатель прошивки B (бит 3)")), "switchBox");
    switch_box_->setChecked(meter.VariantSwitch());
    switch_box_->setToolTip(QStringLiteral("ЛМ-10: вкл, выкл, вкл за три опроса переводят прибор на прошивку B"));
    connect(switch_box_, &QCheckBox::toggled, this, [this](bool on) { controls_.Meter().SetVariantSwitch(on); });
    form->addRow(switch_box_);
    return group;
}

// The inject button queues the chosen fault for the given number of coming commands, and the clear
// button empties that queue. The hang box is separate: it acts on the meter at once and has no
// count.
QWidget* MeterPanel::BuildFaults()
{
    auto* group = Named(new QGroupBox(QStringLiteral("Сбои")), "faultGroup");
    fault_kind_box_ = Named(new QComboBox, "faultKindBox");
    fault_kind_box_->addItem(QStringLiteral("отправка не проходит"), static_cast<int>(MeterControls::FaultKind::FailedSend));
    fault_kind_box_->addItem(QStringLiteral("чтение не проходит"), static_cast<int>(MeterControls::FaultKind::FailedFetches));
    fault_kind_box_->addItem(QStringLiteral("прибор занят"), static_cast<int>(MeterControls::FaultKind::BusyAnswers));
    fault_kind_box_->addItem(QStringLiteral("искажено эхо"), static_cast<int>(MeterControls::FaultKind::CorruptEcho));
    fault_count_spin_ = Named(new QSpinBox, "faultCountSpin");
    // Starts at 1 because InjectFault queues nothing for a count of 0.
    fault_count_spin_->setRange(1, 4096);
    fault_count_spin_->setValue(3);
    fault_count_spin_->setSuffix(QStringLiteral(" ком."));
    corrupt_byte_spin_ = Named(new QSpinBox, "corruptByteSpin");
    // The same bounds that InjectFault gives for its corrupt_byte.
    corrupt_byte_spin_->setRange(1, 17);
    corrupt_byte_spin_->setValue(5);
    corrupt_byte_spin_->setPrefix(QStringLiteral("байт "));
    // Off at first because the list starts on the failed send; the handler below enables it for a
    // corrupted echo only.
    corrupt_byte_spin_->setEnabled(false);
    connect(fault_kind_box_, &QComboBox::currentIndexChanged, this, [this] {
        corrupt_byte_spin_->setEnabled(fault_kind_box_->currentData().toInt() ==
                                       static_cast<int>(MeterControls::FaultKind::CorruptEcho));
    });

    auto* inject_button = Named(new QPushButton(QStringLiteral("Внести")), "injectButton");
    auto* clear_button = Named(new QPushButton(QStringLiteral("Снять")), "clearFaultsButton");
    fault_state_label_ = Named(new QLabel, "faultStateLabel");
    connect(inject_button, &QPushButton::clicked, this, [this] {
        // The byte number goes along with any kind, even while its box is disabled; InjectFault
        // uses it only for CorruptEcho.
        controls_.InjectFault(static_cast<MeterControls::FaultKind>(fault_kind_box_->currentData().toInt()),
                           fault_count_spin_->value(), static_cast<std::size_t>(corrupt_byte_spin_->value()));
        // Updates the panel at once instead of at the next timer tick.
        Refresh();
    });
    connect(clear_button, &QPushButton::clicked, this, [this] {
        // Empties the queue only: a meter set to hang stays that way until its own box is cleared.
        controls_.ClearFaults();
        Refresh();
    });

    // A meter that hangs answers nothing until the box is cleared again.
    auto* hang_box = Named(new QCheckBox(QStringLiteral("Прибор не отвечает")), "hangBox");
    connect(hang_box, &QCheckBox::toggled, this, [this](bool on) { controls_.Meter().SetHanging(on); });

    auto* kind_row = new QHBoxLayout;
    kind_row->addWidget(fault_kind_box_, 1);
    kind_row->addWidget(corrupt_byte_spin_);
    auto* count_row = new QHBoxLayout;
    count_row->addWidget(new QLabel(QStringLiteral("для следующих")));
    count_row->addWidget(fault_count_spin_, 1);
    auto* button_row = new QHBoxLayout;
    button_row->addWidget(inject_button);
    button_row->addWidget(clear_button);
    auto* layout = new QVBoxLayout(group);
    layout->addLayout(kind_row);
    layout->addLayout(count_row);
    layout->addLayout(button_row);
    layout->addWidget(fault_state_label_);
    layout->addWidget(hang_box);
    return group;
}

QWidget* MeterPanel::BuildPace(int transfer_time_ms)
{
    auto* group = Named(new QGroupBox(QStringLiteral("Темп")), "paceGroup");
    auto* pace_spin = Named(new QSpinBox, "paceSpin");
    // A poll is about 90 transfers on the UI thread: beyond a few ms the window stops answering.
    pace_spin->setRange(0, 5);
    pace_spin->setSuffix(QStringLiteral(" мс"));
    pace_spin->setToolTip(QStringLiteral("1 мс — обмен по USB на полной скорости, как у настоящего прибора"));
    connect(pace_spin, &QSpinBox::valueChanged, this,
            [this](int ms) { controls_.SetTransferTime(std::chrono::milliseconds(ms)); });
    // Raises the handler above only if the value changes. A new spin box already holds 0, so a
    // transfer time of 0 would not reach the meter this way; the direct call below covers that
    // case.
    pace_spin->setValue(transfer_time_ms);
    controls_.SetTransferTime(std::chrono::milliseconds(transfer_time_ms));

    auto* layout = new QHBoxLayout(group);
    layout->addWidget(new QLabel(QStringLiteral("Время одной передачи:")));
    layout->addWidget(pace_spin);
    layout->addStretch(1);
    return group;
}

// A fixed-width font without wrapping keeps the columns of a dump aligned, and read-only means the
// memory cannot be edited from here.
QWidget* MeterPanel::BuildSettingsView()
{
    auto* group = Named(new QGroupBox(QStringLiteral("Память настроек")), "settingsGroup");
    settings_view_ = Named(new QPlainTextEdit, "settingsView");
    settings_view_->setReadOnly(true);
    settings_view_->setLineWrapMode(QPlainTextEdit::NoWrap);
    settings_view_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    const QFontMetrics metrics(settings_view_->font());
    // A HexDump row has 53 characters (4 for the address, 48 for sixteen bytes, 1 for the gap
    // between the groups), so a width of 56 digits holds it with a little to spare.
    const int row_width = metrics.horizontalAdvance(QString(56, QLatin1Char('0')));
    // The scroll bar takes its room from inside the view, so its width is added; otherwise it
    // would cut into the space meant for the row.
    settings_view_->setMinimumWidth(row_width + settings_view_->verticalScrollBar()->sizeHint().width() + 16);
    // Room for about sixteen rows; a longer text is reached by scrolling.
    settings_view_->setMinimumHeight(metrics.lineSpacing() * 16);
    auto* layout = new QVBoxLayout(group);
    layout->addWidget(settings_view_);
    return group;
}

QWidget* MeterPanel::BuildFlashView()
{
    auto* group = Named(new QGroupBox(QStringLiteral("Флеш")), "flashGroup");
    pages_label_ = Named(new QLabel, "pagesLabel");
    last_commit_label_ = Named(new QLabel, "lastCommitLabel");
    // Room for the longest texts up front: a window that widens mid-update would jump.
    const QFontMetrics metrics(last_commit_label_->font());
    // Measured with the other label's font, which fits because both labels are new and keep the
    // default one. Giving either its own font, or lengthening its text, means measuring again.
    pages_label_->setMinimumWidth(metrics.horizontalAdvance(QStringLiteral("страниц записано: 128 из 128")));
    last_commit_label_->setMinimumWidth(
        metrics.horizontalAdvance(QStringLiteral("последняя запись страницы: № 255, код 0xFF")));
    auto* layout = new QVBoxLayout(group);
    layout->addWidget(pages_label_);
    layout->addWidget(last_commit_label_);
    return group;
}
