#pragma once

#include <QObject>

#include <memory>

namespace vigrel {

// Holder of shared parts of the event facility; released last first.
class EventController : public QObject
{
    Q_OBJECT

public:
    explicit EventController(QObject* parent = nullptr);
    ~EventController() override;

private:
    std::shared_ptr<void> m_first;
    std::shared_ptr<void> m_second;
    std::shared_ptr<void> m_third;
};

} // namespace vigrel
