// A backup file dropped on the window is offered for restoring: the question names the meter
// and the file, Yes restores it as the command line does. While the question waits, the meter
// may be swapped and the window clicked; neither may bring a write the user did not answer for.
#include <QDirIterator>
#include <QDropEvent>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <fstream>
#include <functional>
#include <iterator>

#include "connection/status_poll.h"
#include "settings/backup_file.h"
#include "sim/virtual_meter.h"
#include "sim/working_meter.h"
#include "tests/app/form_fixture.h"

namespace {

class DropRestoreTest : public FormTest {
protected:
    QTemporaryDir folder;
    QByteArray saved_home = qgetenv("HOME");
    std::shared_ptr<VirtualMeter> meter = MakeWorkingMeter();
    SimBackend::Handle handle = 0;

    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        qputenv("HOME", folder.path().toUtf8());  // the backup before the restore lands here
        handle = backend.Plug(0xFF4D, 0xF543, meter);
        MakeForm();
        form->Window().SetTimerEnabled(TimerId::Timer1, false);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        QCoreApplication::processEvents();
        Timer1Timer(form->HandlerContext());  // the file's name is checked against what a poll read
        ASSERT_EQ(form->State().LastPoll, PollOutcome::Complete);
        QTimer::singleShot(20000, form.get(), [] {
            for (QMessageBox* box : OpenBoxes()) box->done(QMessageBox::No);
        });
    }
    void TearDown() override
    {
        FormTest::TearDown();
        qputenv("HOME", saved_home);
    }

    void Drop(const QString& file)
    {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(file)});
        QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(form.get(), &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(form.get(), &drop);
    }

    QString LastLogLine(int back = 0) const
    {
        auto* log = Control<QListWidget>("LB");
        return log->count() > back ? log->item(log->count() - 1 - back)->text() : QString();
    }
    // The log's row of `line`, -1 when it is not there.
    int LogRow(const QString& line) const
    {
        auto* log = Control<QListWidget>("LB");
        for (int row = 0; row < log->count(); ++row)
            if (log->item(row)->text() == line) return row;
        return -1;
    }

    // A backup of the meter polled now, differing from it in one byte, in the folder.
    QString WriteBackupOfTheMeter(VirtualMeter::SettingsMemory& memory)
    {
        memory = meter->Settings();
        memory[5] ^= 1;
        SettingsMemory file_memory{};
        std::copy(memory.begin(), memory.end(), file_memory.begin());
        const UpdaterState& s = form->State();
        const QString file = folder.filePath(QString::fromStdString(BackupFileName(s.MeterIdentity + s.VersionText, {2026, 1, 2, 3, 4})));
        std::ofstream(file.toStdString(), std::ios::binary) << BackupFileContent(file_memory);
        return file;
    }
    static std::string Content(const QString& file)
    {
        std::ifstream in(file.toStdString(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Every file under the home folder but the history: the dropped backup and those made.
    QStringList Files() const
    {
        QStringList files;
        QDirIterator it(folder.path(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (!path.endsWith(QStringLiteral("history.jsonl"))) files.append(path);
        }
        files.sort();
        return files;
    }

    // Drops `file` and calls `step` with the question every few milliseconds, from the
    // question's own loop, until it answers; `step` says true once it has answered.
    void DropAndAnswer(const QString& file, const std::function<bool(QMessageBox*)>& step)
    {
        bool answered = false;
        QTimer answerer;
        QObject::connect(&answerer, &QTimer::timeout, [&] {
            const QList<QMessageBox*> boxes = OpenBoxes();
            if (answered || boxes.size() != 1) return;
            answered = step(boxes.front());
        });
        answerer.start(20);
        Drop(file);
        ASSERT_TRUE(QTest::qWaitFor([&] { return answered && OpenBoxes().isEmpty(); }, 10000));
        QCoreApplication::processEvents();
    }
    void Answer(QMessageBox* box, QMessageBox::StandardButton button) { QTest::mouseClick(box->button(button), Qt::LeftButton); }
};

TEST_F(DropRestoreTest, YesRestoresTheDroppedBackupNoLeavesTheMeterAlone)
{
    VirtualMeter::SettingsMemory memory;
    const QString file = WriteBackupOfTheMeter(memory);
    const QString meter_named = QStringLiteral("Divoda ЛМ-11 ") + QString::fromStdString(form->State().MeterIdentity);

    for (const auto answer : {QMessageBox::No, QMessageBox::Yes}) {
        QString asked;
        QTimer answerer;
        QObject::connect(&answerer, &QTimer::timeout, [&] {
            for (QMessageBox* box : OpenBoxes()) {
                asked = box->text();
                box->done(answer);
            }
        });
        answerer.start(20);
        Drop(file);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !asked.isEmpty(); }, 10000));
        QCoreApplication::processEvents();
        EXPECT_TRUE(asked.startsWith(QStringLiteral("Восстановить настройки прибора ") + meter_named + QStringLiteral(" из файла\n") + file + "?"))
            << asked.toStdString();
        EXPECT_TRUE(asked.endsWith(QStringLiteral("Изменится байт памяти: 1, из них калибровки: 0."))) << asked.toStdString();
        if (answer == QMessageBox::No) {
            EXPECT_EQ(LastLogLine(), QStringLiteral("Восстановление отменено"));
            EXPECT_NE(meter->Settings(), memory);
        } else {
            EXPECT_EQ(LastLogLine(2), QStringLiteral("Настройки прибора восстановлены, записано байт: 1 из 1"));
            EXPECT_EQ(meter->Settings(), memory);
        }
    }
}

// Meter A is read and asked about; while the question waits, A is unplugged and meter B
// plugged in and polled. Yes then restores nothing: A's file must not go into B, nor A's
// memory into a backup named after B.
TEST_F(DropRestoreTest, AMeterSwappedWhileAskedGetsNothing)
{
    VirtualMeter::SettingsMemory memory;
    const QString file = WriteBackupOfTheMeter(memory);
    const std::string file_content = Content(file);
    const std::string a_identity = form->State().MeterIdentity;
    const QStringList files_before = Files();
    WorkingMeterSetup b_setup;
    b_setup.identity_first_base = 0x30;
    const auto b = MakeWorkingMeter(b_setup);
    const VirtualMeter::SettingsMemory b_memory = b->Settings();

    std::string polled_in_question;
    DropAndAnswer(file, [&](QMessageBox* box) {
        backend.Unplug(handle);
        backend.Plug(0xFF4D, 0xF543, b);
        form->ProgramShell().Tick(TimerId::Timer1);  // a poll tick inside the question reads B
        const UpdaterState& s = form->State();
        if (s.PolledDevice.lock() == s.CurrentDevice) polled_in_question = s.MeterIdentity;
        Answer(box, QMessageBox::Yes);
        return true;
    });

    ASSERT_FALSE(polled_in_question.empty()) << "B was not polled inside the question";
    EXPECT_NE(polled_in_question, a_identity);
    EXPECT_EQ(b->Settings(), b_memory);
    EXPECT_EQ(Files(), files_before) << "a backup was made for a restore that did not start";
    EXPECT_EQ(Content(file), file_content);
    EXPECT_EQ(LastLogLine(), QStringLiteral("Восстановление не начато: прибор сменился или отключен"));
    EXPECT_EQ(LogRow(QStringLiteral("Настройки прибора восстановлены, записано байт: 1 из 1")), -1);
}

// A click on B1 while the question waits starts no update: nothing of one may come between
// the restore's writes. The restore then goes through on its own.
TEST_F(DropRestoreTest, B1ClickedWhileAskedStartsNoUpdate)
{
    auto* b1 = Control<QPushButton>("B1");
    ASSERT_TRUE(b1->isEnabled());
    VirtualMeter::SettingsMemory memory;
    const QString file = WriteBackupOfTheMeter(memory);
    const Image flash = meter->Flash();
    const QString refused = QStringLiteral("Обновление не начато: сначала закройте открытое окно");

    bool clicked = false;
    int marker_in_question = -1;
    DropAndAnswer(file, [&](QMessageBox* box) {
        if (!clicked) {
            // Through the window, where a modal box would stop it: the question is not modal.
            QTest::mouseClick(form->windowHandle(), Qt::LeftButton, {}, b1->mapTo(form.get(), b1->rect().center()));
            clicked = true;
            return false;
        }
        marker_in_question = meter->Marker();
        Answer(box, QMessageBox::Yes);
        return true;
    });

    EXPECT_EQ(marker_in_question, 1);
    EXPECT_EQ(meter->Marker(), 1);
    EXPECT_TRUE(meter->Flash() == flash) << "a block was written";
    EXPECT_FALSE(form->ProgramShell().UpdateRunning());
    const int refusal_row = LogRow(refused);
    const int restored_row = LogRow(QStringLiteral("Настройки прибора восстановлены, записано байт: 1 из 1"));
    ASSERT_NE(refusal_row, -1) << "B1 was not refused";
    ASSERT_NE(restored_row, -1);
    EXPECT_LT(refusal_row, restored_row);
    EXPECT_EQ(meter->Settings(), memory);
}

}  // namespace
