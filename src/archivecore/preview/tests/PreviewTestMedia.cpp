/*
 * Makes the test segments on first use and hands out their paths. Both lie in one temporary
 * folder, whose static object lasts until the program ends and then removes it. A segment that
 * cannot be made is a test failure, but its path is returned all the same and is kept, so later
 * calls do not try again.
 */
#include "PreviewTestMedia.h"

#include "core/gst/GstInit.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace preview_test_media {

namespace {

QTemporaryDir& mediaFolder()
{
    static QTemporaryDir folder;
    return folder;
}

std::string makeNamedSegment(const std::string& name, int width, int height)
{
    initGstreamer();
    const std::string path = mediaFolder().path().toStdString() + "/" + name;
    SegmentShape shape;
    shape.width = width;
    shape.height = height;
    if (const auto failure = makeSegment(path, shape)) {
        // Empty means that the pipeline was built but did not reach its end, so there is no text
        // to add.
        if (failure->empty()) {
            ADD_FAILURE() << "cannot make " << name;
        } else {
            ADD_FAILURE() << "cannot make " << name << ": " << *failure;
        }
    }
    return path;
}

} // namespace

void initGstreamer()
{
    static const bool done = [] {
        int argc = 1;
        char name[] = "preview_tests";
        char* argv[] = {name, nullptr};
        zef::gst::gstInit(argc, argv);
        return true;
    }();
    (void)done;
}

const std::string& smallSegment()
{
    static const std::string path = makeNamedSegment("small.ts", 320, 240);
    return path;
}

const std::string& largeSegment()
{
    static const std::string path = makeNamedSegment("large.ts", 1920, 1080);
    return path;
}

std::optional<std::pair<int, int>> pngFileSize(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return pngSize(file.readAll());
}

} // namespace preview_test_media
