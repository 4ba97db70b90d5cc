#include "demo/demo_session.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <algorithm>

#include "app/tm_form.h"
#include "demo/meter_panel.h"
#include "images/images_in_use.h"
#include "sim/working_meter.h"

namespace {

constexpr int kGap = 12;

// A meter as a user would have it on the desk: an older firmware, calibrated, options in
// their usual state, and a settings memory filled the way a used meter's would be.
std::shared_ptr<VirtualMeter> MakeDeskMeter()
{
    // Small, varied values, not a test pattern that would hide a shifted or swapped byte in
    // the hex view.
    std::uint32_t seed = 0x2543;
    const auto used_settings = [seed](std::uint16_t) mutable {
        seed = seed * 1103515245u + 12345u;
        return static_cast<std::uint8_t>((seed >> 16) % 100);
    };
    return MakeWorkingMeter({
        .version_text = "B1.20",
        // All three options off; the turn actions in their usual order (short, then long).
        .options = {.auto_save = 0, .turn_swap_a = 1, .turn_swap_b = 4, .menu_swap = 0},
        .identity_first_base = 0x3C,
        .identity_first_step = 7,
        .identity_second_base = 0x91,
        .identity_second_step = 3,
        .low_settings = used_settings,
        .calibrated = true,
    });
}

// Closing either window ends the demo: the panel means nothing without the program.
// It watches the hide that follows an accepted close, not the close request: the window may
// refuse to close (an update is running and the user answered No). The window manager's own
// hides (minimising) are spontaneous and do not count.
class CloseTogether final : public QObject {
public:
    CloseTogether(QWidget& first, QWidget& second) : first_(first), second_(second)
    {
        first_.installEventFilter(this);
        second_.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Hide && !event->spontaneous()) {
            QWidget& other = watched == &first_ ? second_ : first_;
            if (other.isVisible()) QTimer::singleShot(0, &other, [&other] { other.close(); });
        }
        return false;
    }

private:
    QWidget& first_;
    QWidget& second_;
};

}  // namespace

DemoSession::DemoSession(const DemoOptions& options)
    : controls_(backend_, MakeDeskMeter())
{
    // Plugged before the window exists, so the window's start-up pass finds it, as it would
    // find a meter plugged in before the program was started.
    controls_.PlugMeter(MeterControls::MeterIds::Lm11);

    // The meter is virtual: the demo streams the built-in set whatever the user's folder
    // holds, and says so first, as the program says which set it uses.
    const ImageSetChoice images{BuiltInImageSet(), {ImageSetText(*BuiltInImageSet())}, {}};
    form_ = options.clock ? std::make_unique<TMForm>(backend_, *options.clock, &images)
                          : std::make_unique<TMForm>(backend_, images);
    // The platform delivers a device change through the event loop, never inside the
    // transfer or the click that caused it.
    backend_.OnNodeChange = [form = form_.get()] {
        QTimer::singleShot(0, form, [form] { form->DeviceChangeNotice(); });
    };

    panel_ = std::make_unique<MeterPanel>(controls_, static_cast<int>(options.transfer_time.count()));
    close_together_ = std::make_unique<CloseTogether>(*form_, *panel_);
}

DemoSession::~DemoSession()
{
    backend_.OnNodeChange = nullptr;
}

void DemoSession::Show()
{
    panel_->adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // Side by side where the screen is wide enough, else the panel below the window.
        const QRect area = screen->availableGeometry();
        const bool side_by_side = form_->width() + kGap + panel_->width() <= area.width();
        const QSize both = side_by_side
                               ? QSize(form_->width() + kGap + panel_->width(), std::max(form_->height(), panel_->height()))
                               : QSize(std::max(form_->width(), panel_->width()), form_->height() + kGap + panel_->height());
        const QPoint origin(area.left() + std::max(0, (area.width() - both.width()) / 2),
                            area.top() + std::max(0, (area.height() - both.height()) / 2));
        form_->move(origin);
        panel_->move(side_by_side ? origin + QPoint(form_->width() + kGap, 0)
                                  : origin + QPoint(0, form_->height() + kGap));
    }
    form_->show();
    panel_->show();
}
