// The owner-less message box: it waits for OK while the program goes on around it.
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include "device/command.h"
#include "device/settings_memory.h"
#include "sim/meter_ids.h"
#include "sim/virtual_meter.h"
#include "tests/app/form_fixture.h"

namespace {

class MessageBoxTest : public FormTest {
protected:
    void SetUp() override
    {
        MakeForm();
        form->Window().SetTimerEnabled(TimerId::Timer1, false);  // the poll would disable the options
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        // Whatever goes wrong, no test may hang on an open box.
        QTimer::singleShot(20000, form.get(), [] {
            for (QMessageBox* box : OpenBoxes()) box->done(QMessageBox::Ok);
        });
    }

    // A click as the platform delivers it: through the window, where modality applies.
    void ClickThroughWindow(QWidget* widget, QPoint at)
    {
        QTest::mouseClick(form->windowHandle(), Qt::LeftButton, {}, widget->mapTo(form.get(), at));
    }

    static void PressOk(QMessageBox* box) { QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton); }
};

TEST_F(MessageBoxTest, TimersAndClicksGoOnUntilOk)
{
    auto* c1 = Control<QCheckBox>("C1");
    auto* log = Control<QListWidget>("LB");
    const bool c1_before = c1->isChecked();
    const int lines_before = log->count();
    QTimer ticker;
    int ticks = 0;
    bool box_seen = false;
    bool ok_pressed = false;
    bool returned = false;

    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (++ticks != 3) return;
        ticker.stop();
        QMessageBox* box = OpenBox("Ошибка записи");
        ASSERT_NE(box, nullptr);
        EXPECT_FALSE(returned);
        // The click reached the shell, which refuses to change an option while a box waits
        // and puts the box back.
        EXPECT_EQ(log->count(), lines_before + 1) << "a click on the main window was not delivered";
        if (log->count() > 0) {
            EXPECT_EQ(log->item(log->count() - 1)->text(), QStringLiteral("Параметр не изменён: сначала закройте открытое окно"));
        }
        EXPECT_EQ(c1->isChecked(), c1_before);
        EXPECT_TRUE(form->isEnabled());
        ok_pressed = true;
        PressOk(box);
    });
    QTimer::singleShot(0, [&] {
        QMessageBox* box = OpenBox("Ошибка записи");
        ASSERT_NE(box, nullptr);
        box_seen = true;
        EXPECT_EQ(box->parent(), nullptr);
        EXPECT_TRUE(box->windowTitle().isEmpty());
        EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
        EXPECT_EQ(box->buttons().size(), 1);
        EXPECT_NE(box->button(QMessageBox::Ok), nullptr);
        EXPECT_EQ(QGuiApplication::modalWindow(), nullptr);
        ClickThroughWindow(c1, QPoint(7, c1->height() / 2));
        ticker.start(5);
    });

    form->Window().ShowMessage("Ошибка записи");  // as a failing write shows it, through the shell
    returned = true;
    EXPECT_TRUE(box_seen);
    EXPECT_TRUE(ok_pressed);
    EXPECT_EQ(ticks, 3);
    EXPECT_TRUE(OpenBoxes().isEmpty());
}

TEST_F(MessageBoxTest, AWriteThatKeepsFailingReturnsFalseOnlyAfterOk)
{
    auto meter = std::make_shared<VirtualMeter>();
    backend.Plug(UsbIdsOf(MeterIds::Lm11).vendor_id, UsbIdsOf(MeterIds::Lm11).product_id, meter);
    QCoreApplication::processEvents();  // the start-up notice attaches the meter
    ASSERT_NE(form->State().CurrentDevice, nullptr);
    meter->Faults().Queue(CommandFault{.corrupt_byte = 5}, 4);

    QTimer ticker;
    int ticks = 0;
    bool box_closed = false;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (++ticks < 3) return;
        ticker.stop();
        QMessageBox* box = OpenBox("Ошибка записи");
        ASSERT_NE(box, nullptr);
        box_closed = true;
        PressOk(box);
    });
    ticker.start(5);

    const bool done = WriteEE(form->HandlerContext(), 0x03C9, 1);
    EXPECT_FALSE(done);
    EXPECT_TRUE(box_closed);
    EXPECT_GE(ticks, 3);
}

TEST_F(MessageBoxTest, NestedBoxesReturnLastInFirstOut)
{
    std::vector<std::string> returns;
    QTimer::singleShot(0, [&] {
        // Inside the first box's loop, as a second failing write during a tick would do.
        QTimer::singleShot(0, [&] {
            EXPECT_EQ(OpenBoxes().size(), 2);
            // OK on the outer box first: its call still waits for the inner one.
            PressOk(OpenBox("первое"));
            QTimer::singleShot(0, [&] {
                EXPECT_TRUE(returns.empty());
                PressOk(OpenBox("второе"));
            });
        });
        form->ShowMessage("второе");
        returns.push_back("второе");
    });
    form->ShowMessage("первое");
    returns.push_back("первое");
    EXPECT_EQ(returns, (std::vector<std::string>{"второе", "первое"}));
}

TEST_F(MessageBoxTest, Button1WithoutMeterSaysSoByKeyboard)
{
    auto* button = Control<QPushButton>("Button1");
    button->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(button->hasFocus());
    QString shown;
    QTimer::singleShot(0, [&] {
        const QList<QMessageBox*> boxes = OpenBoxes();
        ASSERT_EQ(boxes.size(), 1);
        shown = boxes.front()->text();
        EXPECT_TRUE(boxes.front()->windowTitle().isEmpty());
        PressOk(boxes.front());
    });
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_EQ(shown, QStringLiteral("Устройство не подключено"));
    EXPECT_EQ(Control<QLineEdit>("E1")->text(), "E1");
    EXPECT_TRUE(form->isVisible());
}

}  // namespace
