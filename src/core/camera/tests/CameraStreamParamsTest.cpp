/*
 * Exercises the CameraStreamParams interface and its signals object through a small in-memory
 * implementation. The setters share one helper that compares, stores and then emits, and the first
 * test drives them through a base-class reference while spies record what each signal carries. The
 * second test needs no instance: it reads the signal class's static meta-object and pins
 * signatures and order.
 */
#include "core/camera/CameraStreamParams.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <memory>

namespace camera_stream_params_test {

// The smallest holder of stream parameters: it reports each change, and only a change.
class MemoryStreamParams : public qelcore::CameraStreamParams
{
public:
    explicit MemoryStreamParams(QString id)
        : m_id(std::move(id))
        , m_signals(std::make_unique<qelcore::CameraStreamParamsSignals>())
    {
    }

    QString id() const override { return m_id; }
    QString name() const override { return m_name; }
    void setName(const QString& name) override { set(m_name, name, &qelcore::CameraStreamParamsSignals::nameChanged); }
    QString fullSizeUrl() const override { return m_fullSizeUrl; }
    void setFullSizeUrl(const QString& url) override
    {
        set(m_fullSizeUrl, url, &qelcore::CameraStreamParamsSignals::fullSizeUrlChanged);
    }
    QString previewUrl() const override { return m_previewUrl; }
    void setPreviewUrl(const QString& url) override
    {
        set(m_previewUrl, url, &qelcore::CameraStreamParamsSignals::previewUrlChanged);
    }
    // The holder keeps ownership, so the pointer is good only while this object lives; it is not
    // null because the constructor creates the signals object and nothing resets it.
    gsl::not_null<qelcore::CameraStreamParamsSignals*> streamParamsSignals() const override { return m_signals.get(); }

private:
    // The member pointer picks the signal to emit. The field is written before the emission, so a
    // directly connected slot that calls the getter already reads the new value.
    void set(QString& field, const QString& value, void (qelcore::CameraStreamParamsSignals::*changed)(QString))
    {
        if (field == value)
            return;
        field = value;
        (m_signals.get()->*changed)(value);
    }

    QString m_id;
    QString m_name;
    QString m_fullSizeUrl;
    QString m_previewUrl;
    std::unique_ptr<qelcore::CameraStreamParamsSignals> m_signals;
};

TEST(CameraStreamParams, EachSetterReportsThroughItsOwnSignal)
{
    MemoryStreamParams params("stream-1");
    qelcore::CameraStreamParams& face = params;
    // The spies must exist before the first setter runs, since a QSignalSpy records only what is
    // emitted after its construction.
    QSignalSpy names(face.streamParamsSignals().get(), &qelcore::CameraStreamParamsSignals::nameChanged);
    QSignalSpy fullSize(face.streamParamsSignals().get(), &qelcore::CameraStreamParamsSignals::fullSizeUrlChanged);
    QSignalSpy previews(face.streamParamsSignals().get(), &qelcore::CameraStreamParamsSignals::previewUrlChanged);

    face.setName("Gate");
    face.setFullSizeUrl("rtsp://10.0.0.5/main");
    face.setPreviewUrl("rtsp://10.0.0.5/sub");
    // Equal to the stored name, so the helper returns early and the count of nameChanged stays at
    // 1.
    face.setName("Gate");

    EXPECT_EQ(face.id(), "stream-1");
    EXPECT_EQ(face.name(), "Gate");
    EXPECT_EQ(face.fullSizeUrl(), "rtsp://10.0.0.5/main");
    EXPECT_EQ(face.previewUrl(), "rtsp://10.0.0.5/sub");
    // ASSERT ends the test on a wrong count, so at(0) is not read from an empty spy.
    ASSERT_EQ(names.count(), 1);
    EXPECT_EQ(names.at(0).at(0).toString(), "Gate");
    ASSERT_EQ(fullSize.count(), 1);
    EXPECT_EQ(fullSize.at(0).at(0).toString(), "rtsp://10.0.0.5/main");
    ASSERT_EQ(previews.count(), 1);
    EXPECT_EQ(previews.at(0).at(0).toString(), "rtsp://10.0.0.5/sub");
}

TEST(CameraStreamParamsSignals, SignalsAreDeclaredInTheirOrder)
{
    const QMetaObject& meta = qelcore::CameraStreamParamsSignals::staticMetaObject;
    // Skips the methods inherited from QObject, so the index starts at the class's own first one.
    const int first = meta.methodOffset();
    // Also guards the lookup at first + 2 below.
    ASSERT_EQ(meta.methodCount() - first, 3);
    EXPECT_EQ(QByteArray(meta.method(first).methodSignature()), "nameChanged(QString)");
    EXPECT_EQ(QByteArray(meta.method(first + 1).methodSignature()), "fullSizeUrlChanged(QString)");
    EXPECT_EQ(QByteArray(meta.method(first + 2).methodSignature()), "previewUrlChanged(QString)");
}

} // namespace camera_stream_params_test
