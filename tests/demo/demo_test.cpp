// The demo as a user meets it: the program's window and the panel, real timers, a virtual
// meter without pacing, and a temporary home folder for the backup files.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "app/app_setup.h"
#include "app/tm_form.h"
#include "demo/demo_session.h"
#include "demo/meter_panel.h"
#include "images/image_segments.h"
#include "images/stored_images.h"
#include "settings/backup_file.h"

namespace {

constexpr int kPollWaitMs = 5000;      // the poll ticks once a second
constexpr int kUpdateWaitMs = 120000;  // a whole update, however slow the machine

// Runs the event loop, as the program's exec() would, until `done` holds or the time is up.
// (QTest::qWaitFor sleeps between its passes, which would slow the 2 ms streaming timer.)
template <typename Predicate>
bool RunUntil(Predicate done, int timeout_ms)
{
    if (done()) return true;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
    check.start(20);
    loop.exec();
    return done();
}

class DemoTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { LoadWindowFonts(); }

    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        saved_home = qgetenv("HOME");
        saved_config = qgetenv("XDG_CONFIG_HOME");
        // The documents folder follows HOME, and a user-dirs file under the config folder
        // could move it: both point into the temporary folder.
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
        demo = std::make_unique<DemoSession>(DemoOptions{.transfer_time = std::chrono::milliseconds(0)});
    }

    void TearDown() override
    {
        demo.reset();
        qputenv("HOME", saved_home);
        qputenv("XDG_CONFIG_HOME", saved_config);
    }

    template <typename Widget>
    Widget* FormControl(const char* name)
    {
        auto* widget = demo->Form().findChild<Widget*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    template <typename Widget>
    Widget* PanelControl(const char* name)
    {
        auto* widget = demo->Panel().findChild<Widget*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    QStringList Log()
    {
        QStringList lines;
        auto* log = FormControl<QListWidget>("LB");
        for (int i = 0; i < log->count(); ++i) lines << log->item(i)->text();
        return lines;
    }
    QString Status() { return FormControl<QLabel>("Label1")->text(); }

    bool WaitForStatus(const QString& text, int timeout_ms = kPollWaitMs)
    {
        return RunUntil([&] { return Status() == text; }, timeout_ms);
    }
    // Waits for the lines to appear, in this order, after the first `from` lines of the log.
    bool WaitForLines(const QStringList& lines, qsizetype from, int timeout_ms = kPollWaitMs)
    {
        return RunUntil(
            [&] {
                const QStringList log = Log().mid(from);
                return std::search(log.begin(), log.end(), lines.begin(), lines.end()) != log.end();
            },
            timeout_ms);
    }

    void Click(const char* panel_button) { QTest::mouseClick(PanelControl<QPushButton>(panel_button), Qt::LeftButton); }

    void ChooseFault(const QString& kind, int commands)
    {
        auto* kinds = PanelControl<QComboBox>("faultKindBox");
        kinds->setCurrentIndex(kinds->findText(kind));
        ASSERT_GE(kinds->currentIndex(), 0) << kind.toStdString();
        PanelControl<QSpinBox>("faultCountSpin")->setValue(commands);
    }

    // The panel's view of the settings memory, after its next refresh.
    QString SettingsView()
    {
        demo->Panel().Refresh();
        return PanelControl<QPlainTextEdit>("settingsView")->toPlainText();
    }

    QTemporaryDir home;
    QByteArray saved_home;
    QByteArray saved_config;
    std::unique_ptr<DemoSession> demo;
};

const QString kReady1_20 = QStringLiteral("Текущая версия прошивки B1.20");

TEST_F(DemoTest, StartsWithAWorkingModel11MeterAttached)
{
    const QString images = QStringLiteral("Образы прошивки: встроенные в программу (демонстрационные, не прошивка прибора)");
    EXPECT_EQ(Log(), QStringList{images});  // the attach comes from the event loop
    QCoreApplication::processEvents();
    EXPECT_EQ(Log(), (QStringList{images, QStringLiteral("Divoda ЛМ-11 подключен")}));

    ASSERT_TRUE(WaitForStatus(kReady1_20)) << Status().toStdString();
    EXPECT_TRUE(FormControl<QPushButton>("B1")->isEnabled());
    EXPECT_EQ(Log().size(), 2) << Log().join('\n').toStdString();  // the poll read all it needed

    const QStringList rows = SettingsView().split('\n');
    ASSERT_EQ(rows.size(), 64);
    EXPECT_TRUE(rows[0].startsWith("000: ")) << rows[0].toStdString();
    EXPECT_TRUE(rows[31].startsWith("1F0: 42 31 2E 32 30 ")) << rows[31].toStdString();  // B1.20
    EXPECT_TRUE(rows[63].startsWith("3F0: ")) << rows[63].toStdString();
    EXPECT_TRUE(rows[63].endsWith(" 01")) << rows[63].toStdString();  // marker 1
    EXPECT_TRUE(PanelControl<QLabel>("documentsLabel")->text().contains(QDir(home.path()).filePath("Documents")));
}

TEST_F(DemoTest, WholeUpdateThroughTheWindow)
{
    ASSERT_TRUE(WaitForStatus(kReady1_20)) << Status().toStdString();
    const VirtualMeter::SettingsMemory before = demo->Controls().Meter().Settings();

    QTest::mouseClick(FormControl<QPushButton>("B1"), Qt::LeftButton);
    ASSERT_TRUE(WaitForLines({QStringLiteral("Процесс завершен успешно !!")}, 0, kUpdateWaitMs))
        << Log().join('\n').toStdString();
    ASSERT_TRUE(WaitForStatus(QStringLiteral("Текущая версия прошивки B1.35"))) << Status().toStdString();

    const VirtualMeter& meter = demo->Controls().Meter();
    EXPECT_TRUE(meter.Flash() == RestoreImage(StoredImage3(), BoundariesForModel11()));
    EXPECT_EQ(meter.Marker(), 1);

    const QStringList backups =
        QDir(home.path() + "/Documents/" + kBackupFolderName).entryList({QStringLiteral("*.hex")}, QDir::Files);
    ASSERT_EQ(backups.size(), 1) << backups.join(' ').toStdString();
    QFile backup(home.path() + "/Documents/" + kBackupFolderName + "/" + backups.front());
    ASSERT_TRUE(backup.open(QIODevice::ReadOnly));
    SettingsMemory expected;
    std::copy(before.begin(), before.end(), expected.begin());
    EXPECT_EQ(backup.readAll().toStdString(), BackupFileContent(expected));

    // The panel follows the meter through the update.
    EXPECT_TRUE(SettingsView().split('\n').value(31).startsWith("1F0: 42 31 2E 33 35 "));
    EXPECT_EQ(PanelControl<QLabel>("pagesLabel")->text(), QStringLiteral("страниц записано: 128 из 128"));
    EXPECT_EQ(PanelControl<QLabel>("lastCommitLabel")->text(),
              QStringLiteral("последняя запись страницы: № 127, код 0x0C"));
    EXPECT_EQ(PanelControl<QLineEdit>("versionEdit")->text(), QStringLiteral("B1.35"));
}

TEST_F(DemoTest, FaultsFromThePanelShowInTheLog)
{
    ASSERT_TRUE(WaitForStatus(kReady1_20)) << Status().toStdString();

    // Injected between polls, each fault meets the next poll's first command: the marker read.
    struct Case {
        QString kind;
        int commands;
        QStringList lines;
    };
    const Case cases[] = {
        {QStringLiteral("чтение не проходит"), 3, {"Сбой чтения", "Ошибка протокола USB 21"}},
        {QStringLiteral("отправка не проходит"), 1, {"Повтор команды 21"}},
        {QStringLiteral("прибор занят"), 1, {"команда 21"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind.toStdString());
        const qsizetype from = Log().size();
        ChooseFault(c.kind, c.commands);
        Click("injectButton");
        EXPECT_TRUE(demo->Controls().FaultsPending());
        for (int i = 0; i < c.commands; ++i) {
            ASSERT_TRUE(WaitForLines(c.lines, from + i * c.lines.size())) << Log().join('\n').toStdString();
        }
        ASSERT_TRUE(RunUntil([&] { return !demo->Controls().FaultsPending(); }, kPollWaitMs));
    }
    // After the faults the meter reads as before.
    ASSERT_TRUE(WaitForStatus(kReady1_20));

    // A corrupted echo fails the verification of a write; the program writes again. The click
    // reads the meter's identity first (17 commands, whose replies byte 3 does not change).
    const qsizetype from = Log().size();
    ChooseFault(QStringLiteral("искажено эхо"), 18);
    PanelControl<QSpinBox>("corruptByteSpin")->setValue(3);
    Click("injectButton");
    FormControl<QCheckBox>("C1")->click();
    EXPECT_EQ(Log().mid(from), (QStringList{"Сбой записи", "Повтор записи"}));
    EXPECT_EQ(demo->Controls().Meter().Options().auto_save, 1);
}

// The window keeps answering a meter that hangs, and reads it again once it answers.
TEST_F(DemoTest, AHangingMeterFromThePanelIsShownAndReadAgain)
{
    ASSERT_TRUE(WaitForStatus(kReady1_20)) << Status().toStdString();
    const qsizetype from = Log().size();
    PanelControl<QCheckBox>("hangBox")->click();
    ASSERT_TRUE(WaitForStatus(QStringLiteral("Прибор не отвечает"))) << Status().toStdString();
    EXPECT_FALSE(FormControl<QPushButton>("B1")->isEnabled());
    EXPECT_FALSE(FormControl<QGroupBox>("G6")->isEnabled());

    PanelControl<QCheckBox>("hangBox")->click();
    ASSERT_TRUE(WaitForStatus(kReady1_20)) << Status().toStdString();
    EXPECT_EQ(Log().mid(from), (QStringList{"Прибор не отвечает", "Прибор снова отвечает"}));
    EXPECT_TRUE(FormControl<QPushButton>("B1")->isEnabled());
}

TEST_F(DemoTest, PlugAndUnplugFromThePanelArriveThroughTheEventLoop)
{
    ASSERT_TRUE(WaitForStatus(kReady1_20)) << Status().toStdString();
    auto* models = PanelControl<QComboBox>("modelBox");

    struct Case {
        QString model;  // as the panel names it
        QString number;
    };
    const Case cases[] = {
        {QStringLiteral("ЛМ-10  (104D:2543)"), "10"},
        {QStringLiteral("ЛМ-10  (FF4D:F544)"), "10"},
        {QStringLiteral("ЛМ-11  (FF4D:F543)"), "11"},
    };
    QString plugged = "11";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model.toStdString());
        qsizetype from = Log().size();
        Click("unplugButton");
        EXPECT_EQ(Log().size(), from);  // not inside the click
        ASSERT_TRUE(WaitForLines({"Divoda ЛМ-" + plugged + " отключен"}, from)) << Log().join('\n').toStdString();
        ASSERT_TRUE(WaitForStatus(QStringLiteral("Подключите устройство ")));
        EXPECT_FALSE(FormControl<QPushButton>("B1")->isEnabled());

        from = Log().size();
        models->setCurrentIndex(models->findText(c.model));
        ASSERT_GE(models->currentIndex(), 0);
        Click("plugButton");
        EXPECT_EQ(Log().size(), from);
        ASSERT_TRUE(WaitForLines({"Divoda ЛМ-" + c.number + " подключен"}, from)) << Log().join('\n').toStdString();
        ASSERT_TRUE(WaitForStatus(kReady1_20)) << Status().toStdString();
        plugged = c.number;
    }

    // A mouse is no meter: it is neither reported nor taken for one.
    Click("unplugButton");
    ASSERT_TRUE(WaitForStatus(QStringLiteral("Подключите устройство ")));
    const qsizetype from = Log().size();
    PanelControl<QCheckBox>("mouseBox")->click();
    QSignalSpy polls(FormControl<QTimer>("Timer1"), &QTimer::timeout);
    ASSERT_TRUE(polls.wait(kPollWaitMs));
    EXPECT_EQ(Log().mid(from), QStringList{});
    EXPECT_EQ(Status(), QStringLiteral("Подключите устройство "));
}

TEST_F(DemoTest, SwitchGestureByHandTurnsAModel10ToFirmwareB)
{
    ASSERT_TRUE(WaitForStatus(kReady1_20)) << Status().toStdString();
    Click("unplugButton");
    auto* models = PanelControl<QComboBox>("modelBox");
    models->setCurrentIndex(models->findText(QStringLiteral("ЛМ-10  (104D:2543)")));
    Click("plugButton");
    ASSERT_TRUE(RunUntil([&] { return Log().contains("Divoda ЛМ-10 подключен"); }, kPollWaitMs));

    auto* key = PanelControl<QCheckBox>("switchBox");
    QSignalSpy polls(FormControl<QTimer>("Timer1"), &QTimer::timeout);
    for (const bool on : {true, false, true}) {
        key->setChecked(on);
        ASSERT_TRUE(polls.wait(kPollWaitMs));
    }
    EXPECT_EQ(demo->Form().windowTitle(), QStringLiteral("Прошивка версии B1.35 для пинцет ЛМ-10"));
}

// The window may refuse to close (an update runs and the answer is No): the panel stays
// then, and both go once the window really closes.
TEST_F(DemoTest, ClosingTogetherFollowsTheAnswerToTheQuestion)
{
    demo->Show();
    ASSERT_TRUE(WaitForStatus(kReady1_20)) << Status().toStdString();
    QTest::mouseClick(FormControl<QPushButton>("B1"), Qt::LeftButton);
    ASSERT_TRUE(demo->Form().UpdateRunning());

    for (const QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
        QTimer::singleShot(50, [answer] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible())
                    QTest::mouseClick(box->button(answer), Qt::LeftButton);
        });
        demo->Form().close();
        QTest::qWait(20);  // the panel's close comes through the event loop
        const bool stays = answer == QMessageBox::No;
        EXPECT_EQ(demo->Form().isVisible(), stays);
        EXPECT_EQ(demo->Panel().isVisible(), stays);
    }
}

}  // namespace
