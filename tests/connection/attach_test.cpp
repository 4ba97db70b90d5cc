// Attach and removal as the user sees them: log lines, caption, current device, timers.
#include <gtest/gtest.h>

#include "connection/attach.h"
#include "hid/hid_controller.h"
#include "images/stored_images.h"
#include "sim/sim_backend.h"
#include "tests/support/meter_fixture.h"

namespace {

// The ids come from UsbIdsOf at compile time, so these tests follow the program's own table
// instead of repeating numbers. A vendor belongs to its products: kVendor10 goes with kProduct10,
// kVendorFF with kProduct10Alt and kProduct11.
constexpr std::uint16_t kVendor10 = UsbIdsOf(MeterIds::Lm10).vendor_id, kProduct10 = UsbIdsOf(MeterIds::Lm10).product_id;
constexpr std::uint16_t kVendorFF = UsbIdsOf(MeterIds::Lm11).vendor_id;  // model 11 and the other model 10
constexpr std::uint16_t kProduct10Alt = UsbIdsOf(MeterIds::Lm10Alt).product_id, kProduct11 = UsbIdsOf(MeterIds::Lm11).product_id;

// Plugs and unplugs reach the controller at once; the start-up pass has run.
struct AttachTest : ::testing::Test, MeterFixture {};

TEST_F(AttachTest, PlugUnplugPlugAgain)
{
    const auto first = backend.Plug(kVendorFF, kProduct11);
    EXPECT_EQ(window.log, (std::vector<std::string>{"Divoda ЛМ-11 подключен"}));
    EXPECT_EQ(window.caption, "Прошивка версии B1.35 для пинцет ЛМ-11");
    ASSERT_NE(state.CurrentDevice, nullptr);
    EXPECT_EQ(state.ModelCode, kModel11);
    EXPECT_EQ(state.ModelText, "11");
    EXPECT_EQ(state.WorkImageA, StoredImage3());

    // No update is started here. Setting the timers and the bar by hand puts the window in the
    // state of a streaming update, so the removal has something to abandon: Timer2 must go off,
    // Timer1 back on and the bar back to 0.
    window.timers[TimerId::Timer1] = false;
    window.timers[TimerId::Timer2] = true;
    window.progress_position = 40;
    backend.Unplug(first);
    EXPECT_EQ(window.log, (std::vector<std::string>{"Divoda ЛМ-11 подключен", "Divoda ЛМ-11 отключен",
                                                    "Обновление прервано: прибор отключен"}));
    EXPECT_EQ(state.CurrentDevice, nullptr);
    EXPECT_TRUE(window.TimerOn(TimerId::Timer1));
    EXPECT_FALSE(window.TimerOn(TimerId::Timer2));
    EXPECT_FALSE(window.TimerOn(TimerId::Timer3));
    EXPECT_EQ(window.progress_position, 0);
    // ModelCode and ModelText keep their last values.
    EXPECT_EQ(state.ModelCode, kModel11);

    // The model fields survived the removal, so they could not show that this second plug attached
    // anything; the new log line and the non-null CurrentDevice do.
    backend.Plug(kVendorFF, kProduct11);
    EXPECT_EQ(window.log.back(), "Divoda ЛМ-11 подключен");
    EXPECT_NE(state.CurrentDevice, nullptr);
}

// The abort gets its own line only when the update was between two of its ticks; inside a
// tick (all timers off while a message box waits) the tick itself reports the failure.
TEST_F(AttachTest, UnplugDuringAnUpdateSaysItWasAborted)
{
    // A row is the timer state at the moment of removal. The abort line is due when Timer2 or
    // Timer3 is on; Timer1 being off is not enough, as the last row shows.
    struct Row {
        const char* phase;
        bool timer1, timer2, timer3;
        bool aborted_line;
    };
    const Row rows[] = {
        {"idle", true, false, false, false},
        {"streaming", false, true, false, true},
        {"completing", false, false, true, true},
        {"inside a tick", false, false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.phase);
        const auto handle = backend.Plug(kVendor10, kProduct10);
        window.log.clear();
        // Set after the plug and just before the removal, so the removal meets exactly this row's
        // state. The assignment replaces the whole map, leaving nothing from the previous row.
        window.timers = {{TimerId::Timer1, row.timer1}, {TimerId::Timer2, row.timer2}, {TimerId::Timer3, row.timer3}};
        backend.Unplug(handle);
        std::vector<std::string> expected{"Divoda ЛМ-10 отключен"};
        if (row.aborted_line) expected.push_back("Обновление прервано: прибор отключен");
        EXPECT_EQ(window.log, expected);
        // Polling resumes whatever the row was, including the three rows that had Timer1 off.
        EXPECT_TRUE(window.TimerOn(TimerId::Timer1));
    }
}

TEST_F(AttachTest, BothModel10IdPairsLoadBothImages)
{
    for (const std::uint16_t product : {kProduct10, kProduct10Alt}) {
        // The vendor has to be chosen with the product: a known product under the other vendor is
        // not claimed, as OtherIdsAreNeitherClaimedNorLogged checks.
        const std::uint16_t vendor = product == kProduct10 ? kVendor10 : kVendorFF;
        // The first round leaves StoredImage2 in WorkImageB. Without this fill the second round
        // would pass even if attaching by the other id pair loaded no second image.
        state.WorkImageB.fill(0xEE);
        const auto meter = backend.Plug(vendor, product);
        EXPECT_EQ(window.log.back(), "Divoda ЛМ-10 подключен");
        EXPECT_EQ(window.caption, "Прошивка версии A1.35 для пинцет ЛМ-10");
        EXPECT_EQ(state.ModelCode, kModel10);
        EXPECT_EQ(state.WorkImageA, StoredImage1());
        EXPECT_EQ(state.WorkImageB, StoredImage2());
        backend.Unplug(meter);
    }
}

TEST_F(AttachTest, UnrelatedDeviceComingAndGoingKeepsTheUpdateRunning)
{
    backend.Plug(kVendor10, kProduct10);
    const auto meter_object = state.CurrentDevice;
    // A value that attaching a model 10 does not give, so the check below can tell that the
    // re-attach wrote ModelCode anew: it is back at kModel10 although the timers and the progress
    // stay.
    state.ModelCode = kModelSwitchedToB;
    window.timers[TimerId::Timer1] = false;
    window.timers[TimerId::Timer2] = true;  // streaming
    window.progress_position = 12;

    // The plug and the unplug are two separate changes, each with its own notice. Together with
    // the meter's own plug that makes the three log lines expected below.
    const auto mouse = backend.Plug(kMouseIds.vendor_id, kMouseIds.product_id);
    backend.Unplug(mouse);

    // Each change notice re-attaches the still-connected meter...
    EXPECT_EQ(window.log, (std::vector<std::string>{"Divoda ЛМ-10 подключен", "Divoda ЛМ-10 подключен",
                                                    "Divoda ЛМ-10 подключен"}));
    // The same object as before the mouse came: attaching again does not replace the device that
    // the running update is using.
    EXPECT_EQ(state.CurrentDevice, meter_object);
    EXPECT_EQ(state.ModelCode, kModel10);
    // ...but the mouse's removal does not abandon the update.
    EXPECT_TRUE(window.TimerOn(TimerId::Timer2));
    EXPECT_FALSE(window.TimerOn(TimerId::Timer1));
    EXPECT_EQ(window.progress_position, 12);
}

TEST_F(AttachTest, AMeterThatWentEarlierIsReportedAgainWithoutEffect)
{
    const auto old_meter = backend.Plug(kVendorFF, kProduct11);
    backend.Unplug(old_meter);
    backend.Plug(kVendorFF, kProduct11);
    const auto current = state.CurrentDevice;
    window.log.clear();
    // Serves as the detector: if the repeated removal of the old object were taken for the current
    // meter's, Timer2 would be switched off.
    window.timers[TimerId::Timer2] = true;

    // Any later change reports the old, claimed object removed again, before the new one.
    const auto other = backend.Plug(0x1234, 0x5678);
    backend.Unplug(other);

    // Two changes, two re-attach lines for the meter present, and no "отключен" line for the old
    // one, whose removal was logged before the log was cleared.
    EXPECT_EQ(window.log, (std::vector<std::string>{"Divoda ЛМ-11 подключен", "Divoda ЛМ-11 подключен"}));
    EXPECT_EQ(state.CurrentDevice, current);
    EXPECT_TRUE(window.TimerOn(TimerId::Timer2));
}

TEST_F(AttachTest, TwoMetersTheLastInListOrderBecomesCurrent)
{
    // Plugged together: one notice sees both.
    backend.OnNodeChange = nullptr;
    backend.Plug(kVendor10, kProduct10);
    backend.Plug(kVendorFF, kProduct11);
    // With the backend's hook cut above, the two plugs went unnoticed until this call. Both meters
    // are attached in turn, and the later one overwrites CurrentDevice and the model fields.
    controller.DeviceChangeNotice();

    EXPECT_EQ(window.log, (std::vector<std::string>{"Divoda ЛМ-10 подключен", "Divoda ЛМ-11 подключен"}));
    EXPECT_EQ(state.ModelCode, kModel11);
    ASSERT_NE(state.CurrentDevice, nullptr);
    EXPECT_EQ(state.CurrentDevice->ProductId(), kProduct11);
}

TEST_F(AttachTest, OtherIdsAreNeitherClaimedNorLogged)
{
    // Both halves of an id pair must match. The first two rows cross a known vendor with a known
    // product of the other, the third is one past a known product, and the last is a mouse.
    for (const auto& [vendor, product] : std::vector<std::pair<std::uint16_t, std::uint16_t>>{
             {kVendor10, kProduct11},
             {kVendorFF, kProduct10},
             {kVendorFF, static_cast<std::uint16_t>(kProduct10Alt + 1)},
             {kMouseIds.vendor_id, kMouseIds.product_id}}) {
        backend.Plug(vendor, product);
    }
    // Checked once after the loop: nothing was unplugged, so these values cover the four devices
    // together.
    EXPECT_TRUE(window.log.empty());
    EXPECT_EQ(state.CurrentDevice, nullptr);
    EXPECT_EQ(state.ModelCode, kModelNone);
    EXPECT_EQ(window.caption, "");
}

TEST_F(AttachTest, DeviceWhoseObjectCannotBeCreatedIsSkippedSilently)
{
    backend.OnNodeChange = nullptr;
    // The failure is set by handle, so the device has to be plugged first. Were the hook still in
    // place, Plug itself would attach the meter before FailCreation could act.
    const auto meter = backend.Plug(kVendorFF, kProduct11);
    backend.FailCreation(meter, 100);
    controller.DeviceChangeNotice();
    EXPECT_TRUE(window.log.empty());
    EXPECT_EQ(state.CurrentDevice, nullptr);

    // Once it can be created, the next notice attaches it.
    backend.FailCreation(meter, 0);
    controller.DeviceChangeNotice();
    EXPECT_EQ(window.log, (std::vector<std::string>{"Divoda ЛМ-11 подключен"}));
}

TEST_F(AttachTest, MeterWithoutAccessRightsGetsOneLineNamingTheRule)
{
    backend.OnNodeChange = nullptr;
    const auto meter = backend.Plug(kVendorFF, kProduct11);
    backend.DenyAccess(meter, true);
    controller.DeviceChangeNotice();
    backend.Plug(kMouseIds.vendor_id, kMouseIds.product_id);  // later notices do not repeat it
    controller.DeviceChangeNotice();
    // An assertion rather than an expectation, because the next check indexes the log and must not
    // run on an empty one.
    ASSERT_EQ(window.log.size(), 1u);
    EXPECT_EQ(window.log[0],
              "Divoda ЛМ-11: нет доступа, установите правило udev 60-lm-updater.rules и переподключите прибор");
    EXPECT_EQ(state.CurrentDevice, nullptr);

    // Given the rights and plugged in again, it is attached.
    backend.Unplug(meter);
    // The denial was set on the old handle; this plug makes a new node without it. The single
    // notice that follows sees both the old node gone and the new one present.
    backend.Plug(kVendorFF, kProduct11);
    controller.DeviceChangeNotice();
    EXPECT_EQ(window.log.back(), "Divoda ЛМ-11 подключен");
}

// A meter another program opened without sharing (as Windows tells it) needs no rule: the line
// says to close that program instead.
TEST_F(AttachTest, MeterHeldExclusivelyGetsOneLineNamingTheOtherProgram)
{
    backend.OnNodeChange = nullptr;
    const auto meter = backend.Plug(kVendor10, kProduct10);
    backend.DenyAccess(meter, true, HidDevice::NoAccessReason::HeldExclusively);
    controller.DeviceChangeNotice();
    controller.Enumerate();  // nor does the next pass
    EXPECT_EQ(window.log, (std::vector<std::string>{
                              "Divoda ЛМ-10: нет доступа, прибор занят другой программой; закройте её и "
                              "переподключите прибор"}));
    EXPECT_EQ(state.CurrentDevice, nullptr);
}

}  // namespace

// The controller's own list semantics, seen through its events.
namespace {

// Drives the controller without the window or the attach code. Nothing connects the backend's node
// changes to it here, so plugs and unplugs take effect when a test calls DeviceChangeNotice. The
// callbacks write to one list, which lets the tests check the order between removals and the
// change event.
struct ControllerTest : ::testing::Test {
    SimBackend backend;
    HidController controller{backend};
    std::vector<std::string> events;

    ControllerTest()
    {
        controller.OnRemoval = [this](const std::shared_ptr<HidDevice>& d) {
            events.push_back("removal " + std::to_string(d->ProductId()));
        };
        controller.OnDeviceChange = [this] { events.push_back("change"); };
    }
};

// The bus is empty both times. The first notice still raises the change event, as the start-up
// pass; the second finds nothing different and stays quiet.
TEST_F(ControllerTest, StartUpPassAlwaysNotifiesLaterOnlyOnAChange)
{
    controller.DeviceChangeNotice();
    controller.DeviceChangeNotice();
    EXPECT_EQ(events, (std::vector<std::string>{"change"}));
}

TEST_F(ControllerTest, RemovalsGoFromLastToFirstAndClaimedOnesAreReportedAgain)
{
    // Uses up the start-up pass, so that the later events come from real changes.
    controller.DeviceChangeNotice();
    const auto a = backend.Plug(0x1, 1);
    const auto b = backend.Plug(0x1, 2);
    const auto c = backend.Plug(0x1, 3);
    controller.DeviceChangeNotice();
    // Claims product 1 alone. Returning true keeps the enumeration going to the next device.
    controller.OnEnumerate = [](const std::shared_ptr<HidDevice>& d, int) {
        if (d->ProductId() == 1) d->CheckOut();
        return true;
    };
    controller.Enumerate();
    events.clear();

    backend.Unplug(a);
    backend.Unplug(c);
    controller.DeviceChangeNotice();
    // The held list is 1, 2, 3 with 1 and 3 gone. Walking from the end reports 3 and then 1, and
    // the change event follows the removals. 3 was not claimed and leaves the list; 1 was checked
    // out and stays in it.
    EXPECT_EQ(events, (std::vector<std::string>{"removal 3", "removal 1", "change"}));

    events.clear();
    controller.DeviceChangeNotice();  // nothing changed on the bus
    // The claimed object still held counts as a removal again, and that is enough to raise the
    // change event although the bus is the same.
    EXPECT_EQ(events, (std::vector<std::string>{"removal 1", "change"}));
    EXPECT_EQ(controller.HeldCount(), 2u);  // the claimed, gone one and b
    (void)b;
}

TEST_F(ControllerTest, EnumerateStopsWhenTheHandlerSaysSo)
{
    backend.Plug(0x1, 1);
    backend.Plug(0x1, 2);
    backend.Plug(0x1, 3);
    controller.DeviceChangeNotice();
    std::vector<int> seen;
    controller.OnEnumerate = [&](const std::shared_ptr<HidDevice>& d, int index) {
        seen.push_back(d->ProductId());
        // The index starts at 0: device 1 gets true and the pass goes on, device 2 gets false and
        // ends it. Device 2 is still in the list because it was recorded before the answer, while
        // device 3 is never offered.
        return index < 1;
    };
    controller.Enumerate();
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

TEST_F(ControllerTest, CreateErrorStartsWithRetryFalseAndCanRetry)
{
    const auto meter = backend.Plug(0x1, 1);
    // One failure, then success: the first attempt calls the handler, retry makes the controller
    // try again within the same notice, and the second attempt succeeds. Hence one call and one
    // held device.
    backend.FailCreation(meter, 1);
    int calls = 0;
    controller.OnDeviceCreateError = [&](const HidDeviceInfo&, bool& retry) {
        EXPECT_FALSE(retry);
        ++calls;
        retry = true;
    };
    controller.DeviceChangeNotice();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(controller.HeldCount(), 1u);
}

}  // namespace
