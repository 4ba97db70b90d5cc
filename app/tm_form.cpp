#include "app/tm_form.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QDir>
#include <QEventLoop>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>

#include "app/log_line_delegate.h"
#include "app/qt_text.h"
#include "app/startup_commands.h"
#include "core/printable_text.h"

namespace {

constexpr int kClientWidth = 587;
constexpr int kClientHeight = 211;

// Hints of every control are kept in this dynamic property; only the ones the window shows
// are tooltips as well.
constexpr char kHintProperty[] = "hint";

QFont PixelFont(const char* family, int pixel_size, bool bold = false)
{
    QFont font(QString::fromLatin1(family));
    font.setPixelSize(pixel_size);
    font.setBold(bold);
    // A bitmap copy of a family (Wine's MS Sans Serif has one 13 px strike and no bold) would
    // ignore the size or weight asked for; Tahoma is its close, scalable relative.
    const QFontInfo info(font);
    const bool bitmap = info.family() == font.family() && !QFontDatabase::isSmoothlyScalable(font.family());
    const bool misses = info.pixelSize() != pixel_size ||
                        (bold && !QFontDatabase::bold(font.family(), info.styleName()));
    if (bitmap && misses) font.setFamily(QStringLiteral("Tahoma"));
    return font;
}

// The caption follows the check mark closely, as the boxes were laid out for; the usual
// wider gap would clip the longest caption.
class CloseCaptionStyle final : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        if (metric == PM_CheckBoxLabelSpacing) return 3;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

// The icon the menu entry shows too, at every size it was rendered in.
QIcon ProgramIcon()
{
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/lm-updater/icons/%1.png").arg(size), QSize(size, size));
    return icon;
}

// Shows an owner-less box without blocking the main window and waits for its answer.
// exec() would be application-modal whatever is set; these boxes must leave the main window
// usable and the timers and device events running while they wait.
int WaitForAnswer(QMessageBox& box)
{
    box.setWindowModality(Qt::NonModal);
    QEventLoop loop;
    QObject::connect(&box, &QDialog::finished, &loop, &QEventLoop::quit);
    box.show();
    loop.exec();
    return box.result();
}

template <typename Widget>
Widget* Place(Widget* widget, const char* name, int left, int top, int width, int height)
{
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

}  // namespace

TMForm::TMForm(HidBackend& backend) : TMForm(backend, nullptr) {}

TMForm::TMForm(HidBackend& backend, Clock& clock, const ImageSetChoice* images) : TMForm(backend, &clock, images) {}

TMForm::TMForm(HidBackend& backend, const ImageSetChoice& images) : TMForm(backend, nullptr, &images) {}

TMForm::TMForm(HidBackend& backend, Clock* injected_clock, const ImageSetChoice* images)
    : QWidget(nullptr), own_clock_(injected_clock ? nullptr : std::make_unique<SystemClock>())
{
    BuildControls();
    BuildTimers();
    shell_ = std::make_unique<Shell>(backend, *this, injected_clock ? *injected_clock : *own_clock_);
    if (images) shell_->UseImages(images->set, images->log);
    shell_->Start();
    // The controller's first notice comes on the first pass of the event loop.
    QTimer::singleShot(0, this, [this] { DeviceChangeNotice(); });
}

// The shell goes first: its last words still reach the controls.
TMForm::~TMForm() { shell_.reset(); }

void TMForm::BuildControls()
{
    setObjectName(QStringLiteral("MForm"));
    setWindowTitle(QStringLiteral("Прошивка"));
    // Title bar: system menu and minimise only; on every platform the system menu brings the
    // close button with it.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(kClientWidth, kClientHeight);
    setAcceptDrops(true);
    setWindowIcon(ProgramIcon());
    setFont(PixelFont("Tahoma", 11));
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(kClientWidth / 2, kClientHeight / 2));
    }

    B1 = Place(new QPushButton(QStringLiteral("Обновить прошивку"), this), "B1", 8, 8, 369, 42);
    B1->setFont(PixelFont("MS Sans Serif", 13, true));
    B1->setProperty(kHintProperty, QStringLiteral("Жмем для обновления прошивки"));
    B1->setEnabled(false);

    Pr1 = Place(new QProgressBar(this), "Pr1", 8, 56, 369, 16);
    Pr1->setRange(0, 127);
    Pr1->setValue(0);
    Pr1->setTextVisible(false);

    Label1 = new QLabel(QStringLiteral("Divoda ЛМ"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setFont(PixelFont("MS Sans Serif", 16, true));
    Label1->move(16, 80);
    Label1->adjustSize();

    LB = Place(new QListWidget(this), "LB", 383, 8, 202, 201);
    LB->setFont(PixelFont("Tahoma", 12));
    LB->setUniformItemSizes(true);
    LB->setItemDelegate(new LogLineDelegate(LB));
    // A line wider than the list is neither elided nor wrapped: the list scrolls sideways.
    LB->setWordWrap(false);
    LB->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);

    G6 = Place(new QGroupBox(QStringLiteral("Дополнительно"), this), "G6", 8, 112, 369, 97);
    G6->setFont(PixelFont("Tahoma", 13));
    G6->setProperty(kHintProperty,
                    QStringLiteral("Рокировка длительного и короткого поворота по часовой в RLC режиме"));

    // Made after G6, so it outlives the boxes that use it.
    auto* box_style = new CloseCaptionStyle;
    box_style->setParent(this);
    const auto make_box = [this, box_style](const char* name, const QString& text, const QString& hint,
                                            int top, int width) {
        auto* box = Place(new QCheckBox(text, G6), name, 15, top, width, 17);
        box->setStyle(box_style);
        box->setProperty(kHintProperty, hint);
        box->setToolTip(hint);
        return box;
    };
    C2 = make_box("C2", QStringLiteral("Рокир. действий в RCLD режиме (RLC-калибровка)"),
                  QStringLiteral("Рокировка длительного(2 пика) и короткого (1пик) поворота по часовой"),
                  24, 322);
    C3 = make_box("C3", QStringLiteral("Рокировка действий в меню"),
                  QStringLiteral("Рокировка  поворота  по часовой  и против часовой"), 47, 194);
    // The first letter is a Latin capital A.
    C1 = make_box("C1", QStringLiteral("Aвто сохранение последнего режима"),
                  QStringLiteral("Авто сохранение последнего режима при выключении"), 70, 258);

    // Below the visible client area, yet reachable by the keyboard.
    Button1 = Place(new QPushButton(QStringLiteral("Button1"), this), "Button1", 16, 232, 75, 25);
    E1 = Place(new QLineEdit(QStringLiteral("E1"), this), "E1", 104, 234, 121, 21);

    setTabOrder(B1, Pr1);
    setTabOrder(Pr1, LB);
    setTabOrder(LB, G6);
    setTabOrder(G6, C1);
    setTabOrder(C1, C2);
    setTabOrder(C2, C3);
    setTabOrder(C3, Button1);
    setTabOrder(Button1, E1);

    // A user's clicks only: the shell raises the boxes' handlers for the program's changes.
    const auto forward = [this](QAbstractButton* control, Shell::Control id) {
        connect(control, &QAbstractButton::clicked, this, [this, id] { shell_->Click(id); });
    };
    forward(B1, Shell::Control::B1);
    forward(Button1, Shell::Control::Button1);
    forward(C1, Shell::Control::C1);
    forward(C2, Shell::Control::C2);
    forward(C3, Shell::Control::C3);
}

void TMForm::BuildTimers()
{
    const auto make_timer = [this](const char* name, TimerId id) {
        auto* timer = new QTimer(this);
        timer->setObjectName(QString::fromLatin1(name));
        // Coarse timers drift by several percent at one second.
        timer->setTimerType(Qt::PreciseTimer);
        connect(timer, &QTimer::timeout, this, [this, id] { shell_->Tick(id); });
        return timer;
    };
    Timer1 = make_timer("Timer1", TimerId::Timer1);
    Timer2 = make_timer("Timer2", TimerId::Timer2);
    Timer3 = make_timer("Timer3", TimerId::Timer3);
}

namespace {

// The one local file a drop brings, or nothing.
QString DroppedFile(const QMimeData* data)
{
    if (data == nullptr || !data->hasUrls() || data->urls().size() != 1) return {};
    const QUrl url = data->urls().front();
    return url.isLocalFile() ? url.toLocalFile() : QString();
}

}  // namespace

void TMForm::dragEnterEvent(QDragEnterEvent* event)
{
    if (!DroppedFile(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void TMForm::dropEvent(QDropEvent* event)
{
    const QString file = DroppedFile(event->mimeData());
    if (file.isEmpty()) return;
    event->acceptProposedAction();
    // The question waits in a loop of its own: not inside the drop, whose source waits for it.
    QTimer::singleShot(0, this, [this, file] { shell_->FileDropped(FromQt(file)); });
}

void TMForm::closeEvent(QCloseEvent* event)
{
    // Qt itself drops a second close request while this one waits for the answer.
    if (shell_->CloseRequested())
        event->accept();
    else
        event->ignore();
}

QTimer* TMForm::Timer(TimerId timer) const
{
    switch (timer) {
    case TimerId::Timer1: return Timer1;
    case TimerId::Timer2: return Timer2;
    case TimerId::Timer3: return Timer3;
    }
    return Timer1;
}

QCheckBox* TMForm::Box(OptionBox box) const
{
    switch (box) {
    case OptionBox::C1: return C1;
    case OptionBox::C2: return C2;
    case OptionBox::C3: return C3;
    }
    return C1;
}

void TMForm::LogAppend(const std::string& line)
{
    // A control character of the meter's or another program's would end or break the line.
    auto* item = new QListWidgetItem(ToQt(Printable(line)), LB);
    LogLines(*LB).Measure(*LB, LB->indexFromItem(item));
    LB->scrollToBottom();
}

void TMForm::LogClear()
{
    LogLines(*LB).Forget();
    LB->clear();
}

void TMForm::SetStatusText(const std::string& text)
{
    Label1->setText(ToQt(text));
    Label1->adjustSize();
}

void TMForm::SetCaption(const std::string& text)
{
    setWindowTitle(ToQt(text));
}

void TMForm::StartTimer(TimerId timer, std::chrono::milliseconds interval)
{
    Timer(timer)->start(interval);
}

void TMForm::StopTimer(TimerId timer)
{
    Timer(timer)->stop();
}

void TMForm::SetProgressMax(int maximum)
{
    Pr1->setMaximum(maximum);
}

void TMForm::SetProgressPosition(int position)
{
    // QProgressBar ignores a value out of range; the position is clamped instead.
    Pr1->setValue(std::clamp(position, Pr1->minimum(), Pr1->maximum()));
}

void TMForm::SetUpdateButtonEnabled(bool enabled)
{
    B1->setEnabled(enabled);
}

void TMForm::SetOptionsEnabled(bool enabled)
{
    G6->setEnabled(enabled);
}

void TMForm::ShowOptionChecked(OptionBox box, bool checked)
{
    Box(box)->setChecked(checked);  // emits toggled, not clicked
}

bool TMForm::OptionChecked(OptionBox box) const
{
    return Box(box)->isChecked();
}

void TMForm::SetDiagnosticText(const std::string& text)
{
    E1->setText(ToQt(text));
}

std::string TMForm::DocumentsFolder()
{
    // The backup creates the folder when it is missing. Without a home Qt answers
    // "//Documents", a folder at the root that is no user's.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const bool no_home = QDir::cleanPath(QDir::homePath()) == QDir::rootPath();
    if (folder.isEmpty() || no_home || QDir::cleanPath(folder) == QDir::rootPath()) return {};
    return FromQt(folder);
}

void TMForm::ShowMessage(const std::string& text)
{
    QMessageBox box;
    box.setWindowTitle(QString());
    box.setIcon(QMessageBox::NoIcon);
    box.setText(ToQt(text));
    box.setStandardButtons(QMessageBox::Ok);
    WaitForAnswer(box);
}

// Nothing to do, deliberately. A compositor's ping (Wayland's xdg_wm_base, X11's _NET_WM_PING)
// is answered only while Qt processes events, and every way of letting it do so delivers our
// timers, device notices or clicks too, which a long handler must not see in its middle. The
// desktops only offer to end a window that stays unanswering; they never end it themselves.
void TMForm::KeepAlive() {}

bool TMForm::Ask(const std::string& question)
{
    QMessageBox box;
    box.setIcon(QMessageBox::Question);
    box.setWindowTitle(windowTitle());
    box.setText(ToQt(question));
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::No);
    return WaitForAnswer(box) == QMessageBox::Yes;
}

void TMForm::EndProgram(const std::string& file)
{
    StartDetached(EndingCommand(file));
}
