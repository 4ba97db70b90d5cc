#include "demo/demo_session.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <algorithm>

#include "app/tm_form.h"
#include "demo/meter_panel.h"
#include "demo/working_meter.h"

namespace {

constexpr int kGap = 12;

// Closing either window ends the demo: the panel means nothing without the program.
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
        if (event->type() == QEvent::Close) {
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
    : bench_(backend_, MakeWorkingMeter("B1.20", 1))
{
    // Plugged before the window exists, so the window's start-up pass finds it, as it would
    // find a meter plugged in before the program was started.
    bench_.PlugMeter(MeterBench::MeterIds::Lm11);

    form_ = options.clock ? std::make_unique<TMForm>(backend_, *options.clock) : std::make_unique<TMForm>(backend_);
    // The platform delivers a device change through the event loop, never inside the
    // transfer or the click that caused it.
    backend_.OnNodeChange = [form = form_.get()] {
        QTimer::singleShot(0, form, [form] { form->DeviceChangeNotice(); });
    };

    panel_ = std::make_unique<MeterPanel>(bench_, static_cast<int>(options.transfer_time.count()));
    close_together_ = std::make_unique<CloseTogether>(*form_, *panel_);
}

DemoSession::~DemoSession()
{
    backend_.OnNodeChange = nullptr;
}

void DemoSession::Show()
{
    panel_->adjustSize();
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen != nullptr) {
        const QRect area = screen->availableGeometry();
        const int width = form_->width() + kGap + panel_->width();
        const int left = area.left() + std::max(0, (area.width() - width) / 2);
        const int top = area.top() + std::max(0, (area.height() - panel_->height()) / 2);
        form_->move(left, top);
        panel_->move(left + form_->width() + kGap, top);
    }
    form_->show();
    panel_->show();
}
