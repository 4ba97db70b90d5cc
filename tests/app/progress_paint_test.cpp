// The progress bar during an update: a new page shows, but its paint waits for the event loop
// instead of running inside the streaming tick that set it.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QProgressBar>

#include "tests/app/form_fixture.h"

namespace {

class PaintCounter final : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

}  // namespace

TEST_F(FormTest, NewPageIsPaintedOnTheNextPassNotInsideTheTick)
{
    MakeForm();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    QCoreApplication::processEvents();
    auto* progress = Control<QProgressBar>("Pr1");
    PaintCounter counter;
    progress->installEventFilter(&counter);

    form->SetProgressMax(128);
    // The first page, a middle one, one a single step on, the last, and one past the end.
    for (const int page : {1, 64, 65, 128, 200}) {
        SCOPED_TRACE(page);
        counter.paints = 0;
        form->SetProgressPosition(page);
        EXPECT_EQ(progress->value(), std::min(page, 128));
        EXPECT_EQ(counter.paints, 0);
        QElapsedTimer waited;
        waited.start();
        while (counter.paints == 0 && waited.elapsed() < 2000) QCoreApplication::processEvents();
        EXPECT_GE(counter.paints, 1);
    }
    EXPECT_TRUE(progress->updatesEnabled());
}
