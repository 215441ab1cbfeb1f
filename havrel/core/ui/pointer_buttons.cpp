#include "havrel/core/ui/pointer_buttons.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <cstdlib>
#include <memory>

#ifdef ORVANE_HAVE_XCB
#include <xcb/xcb.h>
#endif

void ReleasePlaces::Press(int device, QPoint at)
{
    // A second button pressed while one is held: the pointer is where it
    // was last seen, and the press says so too.
    held_[device] = at;
}

void ReleasePlaces::Move(int device, QPoint at)
{
    auto h = held_.find(device);
    if (h != held_.end())
        h->second = at;
}

std::optional<QPoint> ReleasePlaces::Release(int device, QPoint at, bool stillHeld)
{
    auto h = held_.find(device);
    if (h == held_.end())
        return std::nullopt;
    const QPoint was = h->second;
    if (!stillHeld)
        held_.erase(h);
    if (was == at)
        return std::nullopt;
    return was;
}

#ifdef ORVANE_HAVE_XCB
namespace {

// The input extension's device events (press, release, motion) as the X
// client library hands them over: the protocol's layout, with the full
// sequence number the library puts after the first 32 bytes.
struct DeviceEvent {
    std::uint8_t responseType;
    std::uint8_t extension;
    std::uint16_t sequence;
    std::uint32_t length;
    std::uint16_t eventType;
    std::uint16_t deviceId;
    std::uint32_t time;
    std::uint32_t detail;
    std::uint32_t root;
    std::uint32_t event;
    std::uint32_t child;
    std::uint32_t fullSequence;
    std::int32_t rootX;  // 16.16 fixed point
    std::int32_t rootY;
    std::int32_t eventX;
    std::int32_t eventY;
    std::uint16_t buttonsLength;  // in 4-byte units; the button mask follows the event
    std::uint16_t valuatorsLength;
    std::uint16_t sourceId;
    std::uint16_t pad;
    std::uint32_t flags;
    std::uint32_t mods[4];
    std::uint8_t group[4];
};
static_assert(sizeof(DeviceEvent) == 84, "the input extension's device event as the X library delivers it");

constexpr std::uint16_t kButtonPress = 4;
constexpr std::uint16_t kButtonRelease = 5;
constexpr std::uint16_t kMotion = 6;

QPoint RootPoint(const DeviceEvent& e) { return QPoint(e.rootX >> 16, e.rootY >> 16); }

// Whether a button other than `detail` is held, by the event's button mask
// (the buttons held as the event happened).
bool OtherButtonHeld(const DeviceEvent& e, std::uint32_t detail)
{
    const auto* mask = reinterpret_cast<const std::uint8_t*>(&e + 1);
    const std::size_t bytes = std::size_t(e.buttonsLength) * 4;
    for (std::size_t i = 0; i < bytes; ++i) {
        std::uint8_t m = mask[i];
        if (i == detail / 8)
            m = static_cast<std::uint8_t>(m & ~(1u << (detail % 8)));
        // Bit 0 stands for no button.
        if (i == 0)
            m &= 0xfe;
        if (m != 0)
            return true;
    }
    return false;
}

class ReleaseKeeper : public QAbstractNativeEventFilter {
public:
    explicit ReleaseKeeper(std::uint8_t inputOpcode) : opcode_(inputOpcode) {}

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        auto* generic = static_cast<xcb_generic_event_t*>(message);
        if ((generic->response_type & 0x7f) != XCB_GE_GENERIC)
            return false;
        auto* e = static_cast<DeviceEvent*>(message);
        if (e->extension != opcode_)
            return false;
        switch (e->eventType) {
        case kButtonPress:
            places_.Press(e->deviceId, RootPoint(*e));
            break;
        case kMotion:
            places_.Move(e->deviceId, RootPoint(*e));
            break;
        case kButtonRelease:
            if (const std::optional<QPoint> was =
                    places_.Release(e->deviceId, RootPoint(*e), OtherButtonHeld(*e, e->detail))) {
                // Back where the button went up, in the root's and the
                // window's coordinates alike.
                const QPoint by = *was - RootPoint(*e);
                e->rootX += by.x() * 65536;
                e->rootY += by.y() * 65536;
                e->eventX += by.x() * 65536;
                e->eventY += by.y() * 65536;
            }
            break;
        default:
            return false;
        }
        HandOnEveryMove(places_.AnyHeld());
        return false;
    }

private:
    // The toolkit's merging of queued moves off while a button is held,
    // as it was otherwise.
    void HandOnEveryMove(bool held)
    {
        if (held == holding_)
            return;
        holding_ = held;
        if (held) {
            merged_ = QCoreApplication::testAttribute(Qt::AA_CompressHighFrequencyEvents);
            QCoreApplication::setAttribute(Qt::AA_CompressHighFrequencyEvents, false);
        } else {
            QCoreApplication::setAttribute(Qt::AA_CompressHighFrequencyEvents, merged_);
        }
    }

    std::uint8_t opcode_;
    ReleasePlaces places_;
    bool holding_ = false;
    bool merged_ = true;
};

// The input extension's major opcode on the application's connection; 0
// when there is none.
std::uint8_t InputOpcode(xcb_connection_t* c)
{
    static constexpr char kName[] = "XInputExtension";
    xcb_query_extension_reply_t* r =
        xcb_query_extension_reply(c, xcb_query_extension(c, sizeof kName - 1, kName), nullptr);
    const std::uint8_t opcode = r && r->present ? r->major_opcode : 0;
    std::free(r);
    return opcode;
}

} // namespace
#endif

void KeepReleasesWherePointerWas()
{
#ifdef ORVANE_HAVE_XCB
    static QPointer<QCoreApplication> keptFor;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || keptFor == app)
        return;
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c)
        return;
    const std::uint8_t opcode = InputOpcode(c);
    if (opcode == 0)
        return;
    // One filter for the application the process runs; one that ended
    // took its filters with it.
    static std::unique_ptr<ReleaseKeeper> keeper;
    keeper = std::make_unique<ReleaseKeeper>(opcode);
    keptFor = app;
    app->installNativeEventFilter(keeper.get());
#endif
}
