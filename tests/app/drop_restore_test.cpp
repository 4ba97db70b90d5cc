// A backup file dropped on the window is offered for restoring: the question names the file,
// Yes restores it as the command line does.
#include <QDropEvent>
#include <QListWidget>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <fstream>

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

    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        qputenv("HOME", folder.path().toUtf8());  // the backup before the restore lands here
        backend.Plug(0xFF4D, 0xF543, meter);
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
};

TEST_F(DropRestoreTest, YesRestoresTheDroppedBackupNoLeavesTheMeterAlone)
{
    VirtualMeter::SettingsMemory memory = meter->Settings();
    memory[5] ^= 1;
    SettingsMemory file_memory{};
    std::copy(memory.begin(), memory.end(), file_memory.begin());
    const QString file =
        folder.filePath(QString::fromStdString(BackupFileName(form->State().MeterIdentity + form->State().VersionText, {2026, 1, 2, 3, 4})));
    std::ofstream(file.toStdString(), std::ios::binary) << BackupFileContent(file_memory);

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
        EXPECT_TRUE(asked.startsWith(QStringLiteral("Восстановить настройки прибора Divoda ЛМ-11 ") +
                                     QString::fromStdString(form->State().MeterIdentity) + QStringLiteral(" из файла\n") + file))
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

}  // namespace
