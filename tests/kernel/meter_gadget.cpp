// The virtual meter as a USB HID device: the user-space half of a FunctionFS function.
//   meter_gadget [--meter INDEX] FUNCTIONFS_DIR STATE_FILE TRANSFER_FILE
// INDEX picks the meter of kernel_meter::kGuestMeters (0 when not given): a second gadget
// serves another meter, of its own identity and settings.
// Writes the descriptors to ep0, then answers the host's control requests from a VirtualMeter
// until SIGTERM; the meter's state is written to STATE_FILE and every transfer it got to
// TRANSFER_FILE (kernel_meter.h) on every disconnect and unbind, and when it ends. ep0 stays
// open across an unbind of the gadget's UDC, so FunctionFS keeps the descriptors and the same
// meter answers again after the next bind: a re-plug.
// SIGUSR1 makes it a meter that hangs: the next control request is left unanswered, so the
// host's transfer runs into the kernel's timeout, and so is every one after it. SIGUSR2 makes
// it answer again. SIGHUP, sent while it is unplugged, puts a new meter in its place, as it
// came, with no transfer recorded yet; its state is written at once. SIGRTMIN sent with a
// value (sigqueue) makes it a slow meter: it answers every control request that many
// milliseconds after it came; 0 answers at once again.
#include <endian.h>
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "tests/kernel/kernel_meter.h"

namespace {

constexpr std::uint8_t kHidClass = 3;
constexpr std::uint8_t kHidDescriptorType = 0x21;
constexpr std::uint8_t kReportDescriptorType = 0x22;
constexpr std::uint8_t kGetReport = 0x01;
constexpr std::uint8_t kGetIdle = 0x02;
constexpr std::uint8_t kGetProtocol = 0x03;
constexpr std::uint8_t kSetReport = 0x09;
constexpr std::uint8_t kSetIdle = 0x0A;
constexpr std::uint8_t kSetProtocol = 0x0B;
constexpr std::uint8_t kFeatureReportType = 3;
constexpr std::size_t kDataBytes = kReportSize - 1;  // on the wire: no report ID

volatile sig_atomic_t g_hanging = 0;
volatile sig_atomic_t g_stopping = 0;
volatile sig_atomic_t g_renewing = 0;
volatile sig_atomic_t g_delay_ms = 0;

void StartHanging(int) { g_hanging = 1; }
void StopHanging(int) { g_hanging = 0; }
void Stop(int) { g_stopping = 1; }
void Renew(int) { g_renewing = 1; }
void SetDelay(int, siginfo_t* info, void*) { g_delay_ms = std::max(0, info->si_value.sival_int); }

// Without SA_RESTART, so a read of ep0 that waits sees a signal at once. A SIGTERM that lands
// just before the read is only seen at the next event, so whoever stops the program repeats it
// until it has ended.
bool InstallSignals()
{
    struct Switch {
        int signal;
        void (*handler)(int);
    };
    for (const Switch& s : {Switch{SIGUSR1, StartHanging}, Switch{SIGUSR2, StopHanging}, Switch{SIGTERM, Stop},
                           Switch{SIGHUP, Renew}}) {
        struct sigaction action {};
        action.sa_handler = s.handler;
        if (sigaction(s.signal, &action, nullptr) != 0) return false;
    }
    struct sigaction delay {};
    delay.sa_sigaction = SetDelay;
    delay.sa_flags = SA_SIGINFO;
    return sigaction(SIGRTMIN, &delay, nullptr) == 0;
}

// A slow meter's wait before it answers; cut short only by SIGTERM.
void Delay()
{
    const int ms = g_delay_ms;
    if (ms <= 0) return;
    timespec left{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR && !g_stopping) {
    }
}

// One feature report of 18 bytes on a vendor usage page, no report IDs.
constexpr std::uint8_t kReportDescriptor[] = {
    0x06, 0x00, 0xFF,  // Usage Page (vendor 0xFF00)
    0x09, 0x01,        // Usage (1)
    0xA1, 0x01,        // Collection (Application)
    0x09, 0x02,        //   Usage (2)
    0x15, 0x00,        //   Logical Minimum (0)
    0x26, 0xFF, 0x00,  //   Logical Maximum (255)
    0x75, 0x08,        //   Report Size (8)
    0x95, 0x12,        //   Report Count (18)
    0xB1, 0x02,        //   Feature (Data, Var, Abs)
    0xC0,              // End Collection
};

struct __attribute__((packed)) HidDescriptor {
    std::uint8_t bLength;
    std::uint8_t bDescriptorType;
    std::uint16_t bcdHID;
    std::uint8_t bCountryCode;
    std::uint8_t bNumDescriptors;
    std::uint8_t bClassDescriptorType;
    std::uint16_t wDescriptorLength;
};

struct __attribute__((packed)) SpeedDescriptors {
    usb_interface_descriptor interface;
    HidDescriptor hid;
    usb_endpoint_descriptor_no_audio interrupt_in;  // usbhid insists on one
};

struct __attribute__((packed)) Descriptors {
    usb_functionfs_descs_head_v2 header;
    std::uint32_t fs_count;
    std::uint32_t hs_count;
    SpeedDescriptors fs;
    SpeedDescriptors hs;
};

constexpr char kInterfaceName[] = "LM meter";
struct __attribute__((packed)) Strings {
    usb_functionfs_strings_head header;
    std::uint16_t language;
    char name[sizeof kInterfaceName];
};

HidDescriptor MakeHidDescriptor()
{
    return {sizeof(HidDescriptor), kHidDescriptorType, htole16(0x0111), 0, 1, kReportDescriptorType,
            htole16(sizeof kReportDescriptor)};
}

SpeedDescriptors MakeSpeedDescriptors(std::uint8_t interval)
{
    SpeedDescriptors d{};
    d.interface = {USB_DT_INTERFACE_SIZE, USB_DT_INTERFACE, 0, 0, 1, kHidClass, 0, 0, 1};
    d.hid = MakeHidDescriptor();
    d.interrupt_in = {USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, 1 | USB_DIR_IN, USB_ENDPOINT_XFER_INT,
                      htole16(64), interval};
    return d;
}

bool WriteAll(int fd, const void* data, std::size_t size, const char* what)
{
    if (write(fd, data, size) == static_cast<ssize_t>(size)) return true;
    std::fprintf(stderr, "meter_gadget: writing the %s failed: %s\n", what, std::strerror(errno));
    return false;
}

bool WriteDescriptors(int ep0)
{
    Descriptors d{};
    d.header.magic = htole32(FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
    d.header.length = htole32(sizeof d);
    d.header.flags = htole32(FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC);
    d.fs_count = htole32(3);
    d.hs_count = htole32(3);
    d.fs = MakeSpeedDescriptors(10);  // 10 ms
    d.hs = MakeSpeedDescriptors(4);   // 2^(4-1) microframes: 1 ms
    if (!WriteAll(ep0, &d, sizeof d, "descriptors")) return false;

    Strings s{};
    s.header.magic = htole32(FUNCTIONFS_STRINGS_MAGIC);
    s.header.length = htole32(sizeof s);
    s.header.str_count = htole32(1);
    s.header.lang_count = htole32(1);
    s.language = htole16(0x0409);
    std::memcpy(s.name, kInterfaceName, sizeof kInterfaceName);
    return WriteAll(ep0, &s, sizeof s, "strings");
}

// FunctionFS stalls a request when ep0 is used against its direction.
void Stall(int ep0, const usb_ctrlrequest& setup)
{
    if (setup.bRequestType & USB_DIR_IN) {
        (void)!read(ep0, nullptr, 0);
    } else {
        (void)!write(ep0, nullptr, 0);
    }
}

void Acknowledge(int ep0) { (void)!read(ep0, nullptr, 0); }

class Gadget {
public:
    Gadget(int ep0, int which, std::string state_file, std::string transfer_file)
        : ep0_(ep0),
          which_(which),
          state_file_(std::move(state_file)),
          transfer_file_(std::move(transfer_file)),
          meter_(kernel_meter::MakeMeter(which))
    {
    }

    // Returns on SIGTERM; false when the meter's state could not be kept or ep0 broke.
    bool Run()
    {
        usb_functionfs_event events[8];
        for (;;) {
            if (g_stopping) return SaveState();
            if (g_renewing && !RenewMeter()) return false;
            const ssize_t got = read(ep0_, events, sizeof events);
            if (got < 0) {
                if (errno == EINTR) continue;
                // A request overtaken by the next event; that event is still queued.
                if (errno == EIDRM) {
                    Note("request cancelled");
                    continue;
                }
                std::fprintf(stderr, "meter_gadget: reading ep0 failed: %s\n", std::strerror(errno));
                return false;
            }
            // A signal handled on the way back from the read belongs before these events.
            if (g_renewing && !RenewMeter()) return false;
            for (ssize_t i = 0; i < got / static_cast<ssize_t>(sizeof events[0]); ++i) {
                switch (events[i].type) {
                case FUNCTIONFS_SETUP:
                    Setup(events[i].u.setup);
                    break;
                case FUNCTIONFS_DISABLE:
                    Note("disconnected");
                    if (!SaveState()) return false;
                    break;
                case FUNCTIONFS_UNBIND:
                    // The meter is unplugged, not gone: it answers again after the next bind.
                    Note("unbound");
                    if (!SaveState()) return false;
                    break;
                case FUNCTIONFS_BIND:
                    Note("bound");
                    break;
                case FUNCTIONFS_ENABLE:
                    Note("configured");
                    break;
                case FUNCTIONFS_SUSPEND:
                    Note("suspended");
                    break;
                case FUNCTIONFS_RESUME:
                    Note("resumed");
                    break;
                default:
                    break;
                }
            }
        }
    }

private:
    // Bus events on stderr, so a failed run shows what the meter went through.
    static void Note(const char* what) { std::fprintf(stderr, "meter_gadget: %s\n", what); }

    void Setup(const usb_ctrlrequest& setup)
    {
        if (g_hanging) {
            // ep0 stays untouched: reading it now would stall the request at once, which
            // the host sees as an answer. Once answering again, this request is answered
            // too; if the host gave up on it meanwhile, that answer is lost.
            std::fprintf(stderr, "meter_gadget: hanging at request %u\n", setup.bRequest);
            while (g_hanging && !g_stopping) usleep(10000);
            Note("answering again");
        }
        Delay();
        const std::uint16_t value = le16toh(setup.wValue);
        const std::uint16_t length = le16toh(setup.wLength);
        const std::uint8_t type = value >> 8;
        const std::uint8_t report_id = value & 0xFF;

        if (setup.bRequestType == (USB_DIR_IN | USB_RECIP_INTERFACE) && setup.bRequest == USB_REQ_GET_DESCRIPTOR) {
            if (type == kReportDescriptorType) {
                Answer(kReportDescriptor, sizeof kReportDescriptor, length);
            } else if (type == kHidDescriptorType) {
                const HidDescriptor hid = MakeHidDescriptor();
                Answer(&hid, sizeof hid, length);
            } else {
                Stall(ep0_, setup);
            }
            return;
        }

        const std::uint8_t class_out = USB_DIR_OUT | USB_TYPE_CLASS | USB_RECIP_INTERFACE;
        const std::uint8_t class_in = USB_DIR_IN | USB_TYPE_CLASS | USB_RECIP_INTERFACE;
        if (setup.bRequestType == class_out && (setup.bRequest == kSetIdle || setup.bRequest == kSetProtocol)) {
            Acknowledge(ep0_);
            return;
        }
        if (setup.bRequestType == class_out && setup.bRequest == kSetReport) {
            if (type != kFeatureReportType || report_id != 0 || length != kDataBytes) {
                Stall(ep0_, setup);
                return;
            }
            Report report{};  // byte 0 stays the report ID the host side counts but never sends
            if (read(ep0_, report.data() + 1, kDataBytes) != static_cast<ssize_t>(kDataBytes)) {
                std::fprintf(stderr, "meter_gadget: SET_REPORT data lost: %s\n", std::strerror(errno));
                return;
            }
            meter_->HandleSetFeature(report.data(), report.size());
            return;
        }
        if (setup.bRequestType == class_in && setup.bRequest == kGetReport) {
            Report report{};
            if (type != kFeatureReportType || report_id != 0 || !meter_->HandleGetFeature(report.data(), report.size())) {
                Stall(ep0_, setup);
                return;
            }
            Answer(report.data() + 1, kDataBytes, length);
            return;
        }
        if (setup.bRequestType == class_in && (setup.bRequest == kGetIdle || setup.bRequest == kGetProtocol)) {
            const std::uint8_t zero = 0;
            Answer(&zero, 1, length);
            return;
        }
        Stall(ep0_, setup);
    }

    void Answer(const void* data, std::size_t size, std::uint16_t asked)
    {
        const std::size_t n = std::min<std::size_t>(size, asked);
        if (write(ep0_, data, n) != static_cast<ssize_t>(n))
            std::fprintf(stderr, "meter_gadget: answer lost: %s\n", std::strerror(errno));
    }

    bool RenewMeter()
    {
        g_renewing = 0;
        meter_ = kernel_meter::MakeMeter(which_);
        Note("a new meter");
        return SaveState();
    }

    // The transfers first: a test takes the state file's coming as the sign that both are new.
    bool SaveState() const
    {
        return SaveFile(transfer_file_, kernel_meter::EncodeTransfers(meter_->Transfers())) &&
               SaveFile(state_file_, kernel_meter::EncodeState(*meter_));
    }

    // A reader never sees half a file.
    static bool SaveFile(const std::string& file, const std::vector<std::uint8_t>& bytes)
    {
        const std::string part = file + ".part";
        {
            std::ofstream out(part, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            if (!out.flush()) {
                std::fprintf(stderr, "meter_gadget: cannot write %s\n", part.c_str());
                return false;
            }
        }
        if (std::rename(part.c_str(), file.c_str()) != 0) {
            std::fprintf(stderr, "meter_gadget: cannot rename %s\n", part.c_str());
            return false;
        }
        return true;
    }

    int ep0_;
    int which_;
    std::string state_file_;
    std::string transfer_file_;
    std::shared_ptr<VirtualMeter> meter_;
};

}  // namespace

int main(int argc, char** argv)
{
    int which = 0;
    if (argc == 6 && std::string(argv[1]) == "--meter") {
        const std::string index = argv[2];
        which = index.size() == 1 && index[0] >= '0' && index[0] < '0' + kernel_meter::kGuestMeterCount
                    ? index[0] - '0'
                    : -1;
        argv += 2;
        argc -= 2;
    }
    if (argc != 4 || which < 0) {
        std::fprintf(stderr, "usage: meter_gadget [--meter 0..%d] FUNCTIONFS_DIR STATE_FILE TRANSFER_FILE\n",
                     kernel_meter::kGuestMeterCount - 1);
        return 2;
    }
    const std::string ep0_path = std::string(argv[1]) + "/ep0";
    const int ep0 = open(ep0_path.c_str(), O_RDWR);
    if (ep0 < 0) {
        std::fprintf(stderr, "meter_gadget: cannot open %s: %s\n", ep0_path.c_str(), std::strerror(errno));
        return 1;
    }
    if (!WriteDescriptors(ep0) || !InstallSignals()) return 1;
    Gadget gadget(ep0, which, argv[2], argv[3]);
    const bool ok = gadget.Run();
    close(ep0);
    return ok ? 0 : 1;
}
