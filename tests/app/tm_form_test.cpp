// The window against its description: controls, fonts, tab order, caption, timers, and the
// port the logic drives it through.
#include <QCheckBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionViewItem>
#include <QStyledItemDelegate>
#include <QTimer>

#include <stdexcept>

#include "connection/status_poll.h"
#include "device/command.h"
#include "device/settings_memory.h"
#include "images/images_in_use.h"
#include "sim/meter_ids.h"
#include "sim/virtual_meter.h"
#include "tests/app/form_fixture.h"
#include "tests/support/image_set_folder.h"

namespace {

// Each widget class keeps its caption under a different getter, so the casts are tried in turn;
// QAbstractButton covers both push buttons and check boxes. The list and the progress bar match
// none of them and give a null string, which compares equal to the empty text in their rows.
QString TextOf(const QWidget* widget)
{
    if (auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
    if (auto* button = qobject_cast<const QAbstractButton*>(widget)) return button->text();
    if (auto* group = qobject_cast<const QGroupBox*>(widget)) return group->title();
    if (auto* edit = qobject_cast<const QLineEdit*>(widget)) return edit->text();
    return {};
}

// Where the installed copy of a family is a bitmap that cannot give the size or weight asked
// for, the window uses Tahoma.
QString RenderedFamily(const char* family, int pixel_size, bool bold)
{
    const QString name = QString::fromLatin1(family);
    // A family that is missing from the database, or that scales smoothly, comes back under its
    // own name; only an installed bitmap family is probed for the exact size and weight.
    if (QFontDatabase::hasFamily(name) && !QFontDatabase::isSmoothlyScalable(name)) {
        QFont probe(name);
        probe.setPixelSize(pixel_size);
        probe.setBold(bold);
        const QFontInfo info(probe);
        // QFontInfo describes the font that matching found, not the one requested, so a pixel size
        // other than the one asked for shows that the bitmap has no such size. The weight is
        // looked up by the matched style name, and only when bold was wanted.
        if (info.pixelSize() != pixel_size || (bold && !QFontDatabase::bold(name, info.styleName())))
            return QStringLiteral("Tahoma");
    }
    return name;
}

// The darkness of `text` drawn black on white in `font`, summed over the pixels (one fully
// black pixel is 1).
double Ink(const QFont& font, const QString& text)
{
    const QFontMetrics metrics(font);
    // The spare 8 by 4 pixels leave a margin of 4 at the left and 2 at the top, so strokes that
    // overhang their advance still land in the image and are counted.
    QImage image(metrics.horizontalAdvance(text) + 8, metrics.height() + 4, QImage::Format_Grayscale8);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(4, 2 + metrics.ascent(), text);
    painter.end();
    double ink = 0;
    for (int y = 0; y < image.height(); ++y) {
        // Rows are fetched one at a time because QImage pads each scan line to a multiple of four
        // bytes; walking the buffer as one block of width times height would count padding. A
        // pixel of 255 adds 0, one of 0 adds 1, and a grey of 127 adds about 0.5.
        const uchar* line = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x) ink += (255 - line[x]) / 255.0;
    }
    return ink;
}

// What one control must look like. The string fields are compared exactly, and the font fields are
// compared with the font actually matched, after RenderedFamily has allowed for a bitmap family.
struct ControlRow {
    const char* name;
    const char* class_name;
    QRect geometry;  // in the parent; Label1 sizes itself, only its position binds
    QString text;
    // Held in the widget's "hint" property whether or not it is shown; the tool tip must equal it
    // when hint_shown is true and be empty otherwise.
    QString hint;
    bool hint_shown;
    const char* family;
    int pixel_size;
    bool bold;
    bool enabled;
    // Whether the whole control lies within the 587 by 211 client area. Button1 and E1 start at y
    // 232 and 234, below its last row, 210.
    bool in_client_area;
};

// C1, C2 and C3 are placed relative to G6, not to the window: C1 at (15, 70) inside G6 at (8, 112)
// stands at (23, 182) in the form. Label1 has a zero size, which marks it as sizing itself.
const ControlRow kControls[] = {
    {"Label1", "QLabel", {16, 80, 0, 0}, "Divoda ЛМ", "", false, "MS Sans Serif", 16, true, true, true},
    {"B1", "QPushButton", {8, 8, 369, 42}, "Обновить прошивку", "Жмем для обновления прошивки", false,
     "MS Sans Serif", 13, true, false, true},
    {"Pr1", "QProgressBar", {8, 56, 369, 16}, "", "", false, "Tahoma", 11, false, true, true},
    {"LB", "QListWidget", {383, 8, 202, 201}, "", "", false, "Tahoma", 12, false, true, true},
    {"G6", "QGroupBox", {8, 112, 369, 97}, "Дополнительно",
     "Рокировка длительного и короткого поворота по часовой в RLC режиме", false, "Tahoma", 13, false,
     true, true},
    {"C2", "QCheckBox", {15, 24, 322, 17}, "Рокир. действий в RCLD режиме (RLC-калибровка)",
     "Рокировка длительного(2 пика) и короткого (1пик) поворота по часовой", true, "Tahoma", 13, false,
     true, true},
    {"C3", "QCheckBox", {15, 47, 194, 17}, "Рокировка действий в меню",
     "Рокировка  поворота  по часовой  и против часовой", true, "Tahoma", 13, false, true, true},
    {"C1", "QCheckBox", {15, 70, 258, 17}, "A\u0432\u0442\u043e сохранение последнего режима",
     "Авто сохранение последнего режима при выключении", true, "Tahoma", 13, false, true, true},
    {"Button1", "QPushButton", {16, 232, 75, 25}, "Button1", "", false, "Tahoma", 11, false, true, false},
    {"E1", "QLineEdit", {104, 234, 121, 21}, "E1", "", false, "Tahoma", 11, false, true, false},
};

TEST_F(FormTest, ControlsMatchTheirTable)
{
    MakeForm();
    const QRect client(0, 0, 587, 211);
    for (const ControlRow& row : kControls) {
        SCOPED_TRACE(row.name);
        QWidget* widget = Control(row.name);
        ASSERT_NE(widget, nullptr);
        EXPECT_STREQ(widget->metaObject()->className(), row.class_name);
        // A width or height of 0 makes the rectangle empty, so this branch takes Label1 alone: its
        // position is fixed and its size must be whatever its text needs.
        if (row.geometry.isEmpty()) {
            EXPECT_EQ(widget->pos(), row.geometry.topLeft());
            EXPECT_EQ(widget->size(), widget->sizeHint());
        } else {
            EXPECT_EQ(widget->geometry(), row.geometry);
        }
        EXPECT_EQ(TextOf(widget), row.text);
        EXPECT_EQ(widget->property("hint").toString(), row.hint);
        EXPECT_EQ(widget->toolTip(), row.hint_shown ? row.hint : QString());

        const QFontInfo font(widget->font());
        EXPECT_EQ(font.family(), RenderedFamily(row.family, row.pixel_size, row.bold));
        EXPECT_EQ(font.pixelSize(), row.pixel_size);
        EXPECT_EQ(font.bold(), row.bold);

        EXPECT_EQ(widget->isEnabled(), row.enabled);
        // Mapped to the form first, since the geometry of a control inside G6 is in the group's
        // coordinates and would be compared with the wrong origin.
        const QRect in_form(widget->mapTo(form.get(), QPoint(0, 0)), widget->size());
        EXPECT_EQ(client.contains(in_form), row.in_client_area);
        // isHidden() reports an explicit hide, so it can be asked without the window on screen,
        // where isVisible() would be false. Button1 and E1 must pass too: they are out of view by
        // position, not by being hidden.
        EXPECT_FALSE(widget->isHidden());
    }
    // The C1 caption begins with a Latin A, the hint with a Cyrillic one.
    EXPECT_EQ(Control<QCheckBox>("C1")->text().at(0), QChar(u'A'));
    // The two letters look the same on screen, so the code points are compared; retyping either
    // caption with the other alphabet fails here.
    EXPECT_EQ(Control("C1")->property("hint").toString().at(0), QChar(u'А'));

    auto* progress = Control<QProgressBar>("Pr1");
    EXPECT_EQ(progress->minimum(), 0);
    EXPECT_EQ(progress->maximum(), 127);
    EXPECT_EQ(progress->value(), 0);
    for (const char* box : {"C1", "C2", "C3"}) EXPECT_EQ(Control(box)->parentWidget(), Control("G6"));
}

// What the font database says is not enough: a bold face can be reported and still draw
// the strokes of the regular one.
TEST_F(FormTest, BoldCaptionsAreDrawnBold)
{
    MakeForm();
    for (const char* name : {"B1", "Label1"}) {
        SCOPED_TRACE(name);
        const QWidget* widget = Control(name);
        const QFont bold = widget->font();
        // Without a bold font to start from, both measurements below would use the same face and
        // the ratio would say nothing about weight.
        ASSERT_TRUE(bold.bold());
        QFont regular = bold;
        regular.setBold(false);
        const double bold_ink = Ink(bold, TextOf(widget));
        const double regular_ink = Ink(regular, TextOf(widget));
        // Both sums come from the same text, family and size, so only the weight can move them. A
        // regular ink of 100 needs a bold ink above 120; a face that merely claims to be bold
        // gives about the same sum twice.
        EXPECT_GT(bold_ink, 1.2 * regular_ink) << "bold " << bold_ink << ", regular " << regular_ink;
    }
}

TEST_F(FormTest, TextsFitTheirControls)
{
    MakeForm();
    struct Row {
        const char* name;
        QStyle::SubElement contents;
    };
    const Row rows[] = {{"B1", QStyle::SE_PushButtonContents},  {"Button1", QStyle::SE_PushButtonContents},
                        {"C1", QStyle::SE_CheckBoxContents},    {"C2", QStyle::SE_CheckBoxContents},
                        {"C3", QStyle::SE_CheckBoxContents}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto* button = Control<QAbstractButton>(row.name);
        QStyleOptionButton option;
        // The style works out the contents rectangle from the option, so it needs the widget's own
        // rectangle and state. For a check box that rectangle leaves out the indicator, which
        // makes the room smaller than the widget's width.
        option.initFrom(button);
        option.text = button->text();
        const QRect room = button->style()->subElementRect(row.contents, &option, button);
        EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()), room.width());
    }
    auto* group = Control<QGroupBox>("G6");
    EXPECT_LE(group->fontMetrics().horizontalAdvance(group->title()), group->width());
}

TEST_F(FormTest, WindowIsFixedCentredWithSystemMenuAndMinimise)
{
    MakeForm();
    EXPECT_EQ(form->objectName(), "MForm");
    EXPECT_EQ(form->size(), QSize(587, 211));
    EXPECT_EQ(form->minimumSize(), QSize(587, 211));
    // Equal minimum, maximum and current sizes are what keep the user from resizing the window.
    EXPECT_EQ(form->maximumSize(), QSize(587, 211));
    const Qt::WindowFlags flags = form->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowContextHelpButtonHint));

    const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
    // The length is the sum of both axes' offsets, so 2 allows a rounding of one pixel in each
    // direction when an odd size is centred.
    EXPECT_LE((form->geometry().center() - centre).manhattanLength(), 2);

    const QFontInfo font(form->font());
    EXPECT_EQ(font.family(), "Tahoma");
    EXPECT_EQ(font.pixelSize(), 11);
}

TEST_F(FormTest, StartupCaptionHasTwoBlanksAroundTheVersion)
{
    MakeForm();
    // Compared as a whole, so losing one of the doubled blanks fails. This is the caption with no
    // meter attached; attaching one replaces it, as a later test checks.
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Прошивка версии  1.35  для ЛМ-11, ЛМ-10"));
}

TEST_F(FormTest, TabVisitsTheControlsInOrderIncludingTheHiddenOnes)
{
    MakeForm();
    form->SetUpdateButtonEnabled(true);  // disabled controls are skipped, as anywhere
    form->show();
    QApplication::setActiveWindow(form.get());
    // QApplication::focusWidget() is null while no window of the application is active, and the
    // lines below dereference it, so the test has to stop here if activation fails.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    Control("B1")->setFocus(Qt::TabFocusReason);

    QStringList visited{QApplication::focusWidget()->objectName()};
    // Seven controls take focus, so the seventh Tab must come back to B1. Tab follows the focus
    // chain and not the position, which is why Button1 and E1 are visited although they lie below
    // the client area.
    for (int i = 0; i < 7; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
    }
    EXPECT_EQ(visited, (QStringList{"B1", "LB", "C1", "C2", "C3", "Button1", "E1", "B1"}));
}

TEST_F(FormTest, TimersStartAsDescribedAndFollowThePort)
{
    MakeForm();
    struct TimerRow {
        const char* name;
        TimerId id;
        int interval_ms;
        bool active;
    };
    const TimerRow rows[] = {{"Timer1", TimerId::Timer1, 1000, true},
                             {"Timer2", TimerId::Timer2, 2, false},
                             {"Timer3", TimerId::Timer3, 1, false}};
    for (const TimerRow& row : rows) {
        SCOPED_TRACE(row.name);
        auto* timer = Control<QTimer>(row.name);
        ASSERT_NE(timer, nullptr);
        // Qt's default coarse timers may stray from their interval by about five percent, so each
        // timer has to ask for precision itself.
        EXPECT_EQ(timer->timerType(), Qt::PreciseTimer);
        EXPECT_FALSE(timer->isSingleShot());
        // Read before the port touches the timer, so this is the state the window starts with.
        // Timer1 is then enabled while already running, which must leave it active with the same
        // interval.
        EXPECT_EQ(timer->isActive(), row.active);
        form->Window().SetTimerEnabled(row.id, true);
        EXPECT_TRUE(timer->isActive());
        EXPECT_EQ(timer->interval(), row.interval_ms);
        form->Window().SetTimerEnabled(row.id, false);
        EXPECT_FALSE(timer->isActive());
    }
}

TEST_F(FormTest, PortShowsWhatTheLogicSets)
{
    MakeForm();
    auto* label = Control<QLabel>("Label1");
    const int initial_width = label->width();
    form->SetStatusText("Перезагрузите прошивку A1.16");
    EXPECT_EQ(label->text(), QStringLiteral("Перезагрузите прошивку A1.16"));
    // The label has to follow its text in both directions: it grows for this one and must shrink
    // again for the single letter set below.
    EXPECT_EQ(label->size(), label->sizeHint());
    EXPECT_GT(label->width(), initial_width);
    form->SetStatusText("Д");
    EXPECT_EQ(label->size(), label->sizeHint());

    auto* log = Control<QListWidget>("LB");
    // At 14 pixels a line, 60 pixels hold about four of the thirty lines. The last one can only be
    // inside the viewport if each append, or at least the last, scrolls the list down.
    log->resize(log->width(), 60);  // a few lines tall, so that it has to scroll
    for (int i = 0; i < 30; ++i) form->LogAppend("строка " + std::to_string(i));
    ASSERT_EQ(log->count(), 30);
    EXPECT_EQ(log->item(29)->text(), QStringLiteral("строка 29"));
    EXPECT_EQ(log->visualItemRect(log->item(0)).height(), 14);
    EXPECT_TRUE(log->viewport()->rect().contains(log->visualItemRect(log->item(29))));
    // A version text with a byte 0, ESC and a C1 CSI: the whole line, each control told.
    form->LogAppend(std::string("Текущая версия прошивки B") + '\0' + "1.\x1B[\xC2\x9B" "5");
    // Byte 0 becomes \x00 and ESC becomes \x1B, while the pair C2 9B is the UTF-8 form of the
    // single character U+009B and becomes \x9B. In the input the 5 is a separate literal, because
    // a hex escape would otherwise take it in as another digit.
    EXPECT_EQ(log->item(30)->text(), QStringLiteral("Текущая версия прошивки B\\x001.\\x1B[\\x9B5"));
    form->LogClear();
    EXPECT_EQ(log->count(), 0);

    auto* progress = Control<QProgressBar>("Pr1");
    form->SetProgressPosition(64);
    EXPECT_EQ(progress->value(), 64);
    form->SetProgressPosition(500);  // beyond the maximum: clamped, not ignored
    // QProgressBar::setValue ignores a value out of range, which would have left the bar at 64.
    EXPECT_EQ(progress->value(), 127);
    form->SetProgressMax(255);
    form->SetProgressPosition(200);
    EXPECT_EQ(progress->value(), 200);

    form->SetUpdateButtonEnabled(true);
    EXPECT_TRUE(Control("B1")->isEnabled());
    form->SetOptionsEnabled(false);
    EXPECT_FALSE(Control("G6")->isEnabled());
    // A disabled parent disables its children in Qt, so the state of the group has to show on its
    // boxes as well.
    EXPECT_FALSE(Control("C1")->isEnabled());

    form->SetCaption("Прошивка версии B1.35 для пинцет ЛМ-11");
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Прошивка версии B1.35 для пинцет ЛМ-11"));
    form->SetDiagnosticText("16777215");
    EXPECT_EQ(Control<QLineEdit>("E1")->text(), "16777215");
}

// The width `item` needs to be drawn whole in the list's font, as Qt's own delegate and the
// list's style measure it.
int WholeWidth(const QListWidget* log, const QListWidgetItem* item)
{
    // Built by hand because the measurement is made outside the list's own painting. A plain
    // delegate is used so that the result does not depend on whichever delegate the list has
    // installed; it includes the style's margins, not just the text.
    QStyleOptionViewItem option;
    option.initFrom(log);
    option.font = log->font();
    option.widget = log;
    const QStyledItemDelegate plain;
    return plain.sizeHint(option, log->indexFromItem(item)).width();
}

// A line wider than the log is shown whole, on one line, and a horizontal scroll bar reaches
// its end, as in the Win32 window; the shorter lines after it take none of that away.
TEST_F(FormTest, LongLogLineScrollsSidewaysWhole)
{
    MakeForm();
    form->show();
    // The scroll bar's isVisible() can only be true once the window itself is shown.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    auto* log = Control<QListWidget>("LB");
    QScrollBar* across = log->horizontalScrollBar();
    form->LogAppend("Divoda ЛМ-11 подключен");
    // Item views put off their layout to the event loop, so the scroll range is read only after a
    // pass; the same holds after each later change to the log.
    QCoreApplication::processEvents();
    EXPECT_FALSE(across->isVisible());
    EXPECT_EQ(across->maximum(), 0);

    form->LogAppend("Образы прошивки: встроенные в программу (демонстрационные, не прошивка прибора)");
    for (int i = 0; i < 30; ++i) form->LogAppend("строка " + std::to_string(i));
    QCoreApplication::processEvents();
    // Item 0 is the connection line and item 1 the long one; the thirty short lines take 2 to 31.
    QListWidgetItem* line = log->item(1);
    const int whole = WholeWidth(log, line);
    // The checks below mean something only for a line that is clearly too wide, so a shorter text
    // or a wider list stops the test here.
    ASSERT_GT(whole, 2 * log->viewport()->width());

    EXPECT_TRUE(across->isVisible());
    EXPECT_EQ(log->geometry(), QRect(383, 8, 202, 201));  // the bar comes inside the list
    // The furthest scroll position plus one viewport is the last pixel that can be reached. With a
    // line of 500 and a viewport of 180, the maximum must be at least 320.
    EXPECT_GE(across->maximum() + log->viewport()->width(), whole);
    const QRect shown = log->visualItemRect(line);
    EXPECT_GE(shown.width(), whole);  // room for all of it: nothing elided
    EXPECT_EQ(shown.height(), 14);    // nor wrapped
    // The newest line is in view, above the bar.
    const QRect newest = log->visualItemRect(log->item(31));
    EXPECT_GE(newest.top(), 0);
    EXPECT_LE(newest.bottom(), log->viewport()->rect().bottom());

    log->scrollToItem(line);
    EXPECT_EQ(log->visualItemRect(line).left(), 0);
    across->setValue(across->maximum());
    // Scrolled fully across, the line's left edge is negative: in the same example -320 + 500 =
    // 180, so its end just meets the viewport's right edge.
    EXPECT_LE(log->visualItemRect(line).left() + whole, log->viewport()->width());

    form->LogClear();
    form->LogAppend("Divoda ЛМ-11 подключен");
    QCoreApplication::processEvents();
    // The width of the long line must be forgotten with the line; a width kept as a running
    // maximum would leave an empty stretch to scroll through.
    EXPECT_EQ(across->maximum(), 0);
    EXPECT_FALSE(across->isVisible());
}

TEST_F(FormTest, FirstPassOfTheEventLoopAttachesAMeterPresentAtStart)
{
    auto meter = std::make_shared<VirtualMeter>();
    // Plugged in before the window exists, so no later plug event announces this meter; the window
    // has to look for it on its own.
    backend.Plug(UsbIdsOf(MeterIds::Lm11).vendor_id, UsbIdsOf(MeterIds::Lm11).product_id, meter);
    MakeForm();
    EXPECT_EQ(Control<QListWidget>("LB")->count(), 0);  // nothing before the loop runs

    QCoreApplication::processEvents();
    auto* log = Control<QListWidget>("LB");
    ASSERT_EQ(log->count(), 1);
    EXPECT_EQ(log->item(0)->text(), QStringLiteral("Divoda ЛМ-11 подключен"));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Прошивка версии B1.35 для пинцет ЛМ-11"));
    EXPECT_NE(form->State().CurrentDevice, nullptr);

    form->close();  // forgets the meter, sends nothing
    EXPECT_EQ(form->State().CurrentDevice, nullptr);
    // The record covers the whole life of the window, so attaching the meter must not have sent it
    // anything either.
    EXPECT_TRUE(meter->Transfers().empty());
}

// A user's click on a box's indicator reaches its handler once, and the box shows the click;
// observed as the writes the meter receives. (That a box set by the program raises the same
// handler is the shell's rule, tested there.)
TEST_F(FormTest, AUserClickOnABoxRunsItsHandlerOnce)
{
    auto meter = std::make_shared<VirtualMeter>();
    backend.Plug(UsbIdsOf(MeterIds::Lm10).vendor_id, UsbIdsOf(MeterIds::Lm10).product_id, meter);
    MakeForm();
    // The periodic poll would add its own commands to the record and could reset the boxes between
    // clicks.
    form->Window().SetTimerEnabled(TimerId::Timer1, false);
    QCoreApplication::processEvents();
    ASSERT_NE(form->State().CurrentDevice, nullptr);
    meter->SetVersionText("A1.20");
    meter->SetSettingsByte(ee::kOptionAutoSave, 0);  // every option off
    // Here 1 is the off value, unlike the other two bytes, where 0 is off: the box must start
    // unchecked for the single click below to leave it checked.
    meter->SetSettingsByte(ee::kOptionTurnSwapA, 1);
    meter->SetSettingsByte(ee::kOptionMenuSwap, 0);
    Timer1Timer(form->HandlerContext());  // a user's click writes only to a meter read in full
    ASSERT_EQ(form->State().LastPoll, PollOutcome::Complete);
    meter->ClearTransfers();

    struct BoxRow {
        OptionBox box;
        const char* name;
        std::vector<std::uint16_t> addresses;  // written per change, in order
    };
    const BoxRow rows[] = {
        {OptionBox::C1, "C1", {ee::kOptionAutoSave}},
        {OptionBox::C2, "C2", {ee::kOptionTurnSwapA, ee::kOptionTurnSwapB}},
        {OptionBox::C3, "C3", {ee::kOptionMenuSwap}},
    };
    // Returns the addresses written since the last call and empties the record, so each row sees
    // only its own click. A handler that ran twice would show its addresses twice.
    const auto writes = [&] {
        std::vector<std::uint16_t> addresses;
        // Opcode 20 is the settings write, with the address in the next two bytes, high byte
        // first: 0x03 and 0xC9 give 0x03C9.
        for (const Report& command : meter->Commands())
            if (command[report::kOpcode] == 20) addresses.push_back(static_cast<std::uint16_t>(command[1] << 8 | command[2]));
        meter->ClearTransfers();
        return addresses;
    };
    for (const BoxRow& row : rows) {
        SCOPED_TRACE(row.name);
        auto* box = Control<QCheckBox>(row.name);
        // For a box 17 pixels tall this is the point (7, 8), on the indicator at the left edge. A
        // click without a position goes to the widget's centre, which in a wide box may lie beyond
        // the caption.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(7, box->height() / 2));
        EXPECT_TRUE(box->isChecked());
        EXPECT_EQ(writes(), row.addresses);
    }
    // The record shows only what was sent; these read the meter's own memory to show that the
    // writes took effect.
    EXPECT_EQ(meter->Options().auto_save, 1);
    EXPECT_EQ(meter->Options().menu_swap, 1);
}

// A backend that fails in a way the logic does not expect.
class BrokenBackend final : public HidBackend {
public:
    std::vector<HidDeviceInfo> ListPresent() override { throw std::runtime_error("list failed"); }
    // Needed only to complete the interface: listing the devices throws before there is one to
    // create.
    std::shared_ptr<HidDevice> CreateDevice(const HidDeviceInfo&) override { return nullptr; }
};

TEST_F(FormTest, FailureInsideAHandlerIsLoggedNotFatal)
{
    BrokenBackend broken;
    TMForm window(broken, clock);
    // Called directly, so an exception that got out of the handler would end the test here. It has
    // to be caught inside and become a single log line that carries its text.
    window.DeviceChangeNotice();
    auto* log = window.findChild<QListWidget*>("LB");
    ASSERT_EQ(log->count(), 1);
    EXPECT_TRUE(log->item(0)->text().contains("list failed"));
}

// The window started with the set found in the user's folder streams that set and says so first.
TEST_F(FormTest, TheFirstLogLineNamesTheImageSetInUse)
{
    ImageSetFolder owner("lm-form-set");
    // No folder is named explicitly, so the set has to be found by searching the one folder given.
    const ImageSetChoice found = ChooseImageSet(std::nullopt, {owner.folder});
    TMForm window(backend, found);
    auto* log = window.findChild<QListWidget*>("LB");
    ASSERT_GE(log->count(), 1);
    EXPECT_EQ(log->item(0)->text(), QString::fromStdString("Образы прошивки: из папки " + owner.folder.string()));
    ASSERT_NE(window.State().Images, nullptr);
    // The log line alone could name the folder while another set was in use, so the images held in
    // the state are compared with those the folder was filled with.
    EXPECT_EQ(window.State().Images->stored, owner.stored);
}

}  // namespace
