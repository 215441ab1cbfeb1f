#pragma once
// A record of what happened to some windows, for the messages of window
// tests: the events the application had for them (shown, hidden, window
// state changes, activation) and the X events the server sent the
// application about them (map, unmap, WM_STATE and _NET_WM_STATE changes,
// the window manager's messages), in the order they came, with the time
// since the record began. With ORVANE_WM_RECORD set, the record is written
// to the error output when it ends.
#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orvane::test::wm {

class WindowRecord : public QObject, public QAbstractNativeEventFilter {
public:
    // Records what happens to `windows` (each named by its title at the
    // start) from now until the record dies.
    explicit WindowRecord(std::vector<QWidget*> windows);
    ~WindowRecord() override;
    WindowRecord(const WindowRecord&) = delete;
    WindowRecord& operator=(const WindowRecord&) = delete;

    // Notes a step of the test in the record.
    void Note(const std::string& step);
    // The record, one line per entry.
    std::string Text() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    void Add(const std::string& line);
    std::string NameOf(std::uint32_t window) const;
    std::vector<std::pair<QPointer<QWidget>, std::string>> windows_;
    std::vector<std::pair<std::uint32_t, std::string>> ids_;
    std::vector<std::string> lines_;
    std::chrono::steady_clock::time_point start_;
};

} // namespace orvane::test::wm
