#pragma once

#include <QObject>
#include <QTimer>

#include <optional>
#include <vector>

namespace zef::net {
class StableLinkController;
}

namespace zef::net::test {

// What the fake does with one connection request.
enum class Attempt
{
    Connects,         // reports connected at once
    Fails,            // reports the failure at once
    Silent,           // never reports
    ConnectsLate,     // reports connected after lateMs, even when it was dropped meanwhile
    ConnectsThenLost  // reports connected, then loses the open link after lostAfterMs
};

enum class Close
{
    Closes,      // reports the close at once
    ClosesLate,  // reports the close after closeLateMs
    NeverCloses  // never reports the close
};

struct LinkScript
{
    // One entry per connection request; the last one repeats.
    std::vector<Attempt> attempts{Attempt::Connects};
    // Signs of life while open, every so many ms; unset: silent.
    std::optional<int> respondEveryMs;
    // How many signs of life per open link; unset: no limit.
    std::optional<int> responses;
    Close onDisconnect = Close::Closes;
    // Reports a close right after opening, without being asked to disconnect.
    bool strayCloseWhileOpen = false;
    int lateMs = 0;
    int lostAfterMs = 0;
    int closeLateMs = 0;
};

// A scripted link: answers the controller's requests as its script says, through queued reports.
class FakeLink : public QObject
{
    Q_OBJECT
public:
    explicit FakeLink(LinkScript script, QObject* parent = nullptr);

    // Requests to the link from the controller, reports back to it queued, as a real owner does.
    void wire(StableLinkController& controller);

    int connectRequests() const { return m_connectRequests; }
    int disconnectRequests() const { return m_disconnectRequests; }
    int abortRequests() const { return m_abortRequests; }
    int requests() const { return m_connectRequests + m_disconnectRequests + m_abortRequests; }

    void open();
    void close();
    void drop();

signals:
    void opened();
    void closed();
    void failed();
    void alive();

private:
    void becomeOpen();
    void respond();

    LinkScript m_script;
    QTimer m_aliveTimer;
    std::size_t m_attempt = 0;
    // Pending reports of an earlier open link are ignored once it has been dropped or closed.
    int m_generation = 0;
    int m_sent = 0;
    int m_connectRequests = 0;
    int m_disconnectRequests = 0;
    int m_abortRequests = 0;
};

} // namespace zef::net::test
