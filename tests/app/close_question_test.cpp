// Closing the window during an update asks first; the update goes on while it asks.
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include "connection/status_poll.h"
#include "device/settings_memory.h"
#include "sim/virtual_meter.h"
#include "sim/working_meter.h"
#include "tests/app/form_fixture.h"

namespace {

const QString kQuestion = QStringLiteral("Идёт обновление прошивки. Прервать?");

class CloseQuestionTest : public FormTest {
protected:
    QTemporaryDir home;
    QByteArray saved_home = qgetenv("HOME");
    std::shared_ptr<VirtualMeter> meter = MakeWorkingMeter();

    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        qputenv("HOME", home.path().toUtf8());  // the backup lands here, not in a real home
        backend.Plug(0xFF4D, 0xF543, meter);
        MakeForm();
        form->Window().SetTimerEnabled(TimerId::Timer1, false);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        QCoreApplication::processEvents();  // attaches the meter
        ASSERT_NE(form->State().CurrentDevice, nullptr);
        // Whatever goes wrong, no test may hang on an open box.
        QTimer::singleShot(20000, form.get(), [] {
            for (QMessageBox* box : OpenBoxes()) box->done(QMessageBox::No);
        });
    }

    void TearDown() override
    {
        FormTest::TearDown();
        qputenv("HOME", saved_home);
    }

    void StartUpdate()
    {
        Timer1Timer(form->HandlerContext());  // an update runs only on a meter that was read
        Control<QPushButton>("B1")->click();
        ASSERT_TRUE(form->UpdateRunning());
        ASSERT_EQ(meter->Marker(), ee::kMarkerUpdating);
    }

    // Runs `inside` once the question is open, with the streaming going on meanwhile for
    // at least `blocks` more blocks; returns what close() said.
    template <typename Inside>
    bool CloseWhile(int blocks, Inside inside)
    {
        int start = -1;
        QTimer watcher;
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            QMessageBox* box = OpenBox(kQuestion);
            if (box == nullptr) return;
            if (start < 0) start = form->State().StreamPos;
            if (form->State().StreamPos < start + blocks * 16) return;
            watcher.stop();
            inside(box);
        });
        watcher.start(5);
        return form->close();
    }
};

TEST_F(CloseQuestionTest, NoKeepsTheUpdateGoingWithTheTimersTickingMeanwhile)
{
    StartUpdate();
    bool asked = false;
    const bool closed = CloseWhile(20, [&](QMessageBox* box) {
        asked = true;
        EXPECT_EQ(box->parent(), nullptr);
        EXPECT_EQ(QGuiApplication::modalWindow(), nullptr) << "the question blocks the main window";
        EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
        // A second close while it asks, as the window manager sends it, neither asks twice
        // nor closes.
        form->windowHandle()->close();
        QCoreApplication::processEvents();
        EXPECT_EQ(OpenBoxes().size(), 1);
        EXPECT_TRUE(form->isVisible());
        QTest::mouseClick(box->button(QMessageBox::No), Qt::LeftButton);
    });
    EXPECT_TRUE(asked);
    EXPECT_FALSE(closed);
    EXPECT_TRUE(form->isVisible());
    EXPECT_NE(form->State().CurrentDevice, nullptr);
    EXPECT_TRUE(form->UpdateRunning());
    EXPECT_TRUE(OpenBoxes().isEmpty());
}

TEST_F(CloseQuestionTest, YesClosesAndTheMeterKeepsItsUpdateMarker)
{
    StartUpdate();
    const bool closed = CloseWhile(1, [](QMessageBox* box) {
        QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
    });
    EXPECT_TRUE(closed);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->State().CurrentDevice, nullptr);
    QTest::qWait(50);  // the ticks still due find no meter and send nothing
    EXPECT_EQ(meter->Marker(), ee::kMarkerUpdating);
    EXPECT_FALSE(form->UpdateRunning());
}

TEST_F(CloseQuestionTest, WithoutAnUpdateTheWindowClosesWithoutAsking)
{
    QTimer::singleShot(0, [] { EXPECT_TRUE(OpenBoxes().isEmpty()); });
    EXPECT_TRUE(form->close());
    EXPECT_TRUE(OpenBoxes().isEmpty());
}

}  // namespace
