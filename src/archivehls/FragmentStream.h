#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

typedef struct _GOutputStream GOutputStream;

namespace qel::archive::hls::internal {

// A recorder's fragments on a full disk. A fragment's stream holds in memory what the disk has no room for (a
// bounded amount) and writes it as soon as there is room; a fragment whose file could not get all of it is dropped
// (its file holds part of its media only), while the pipeline goes on. The recorder says so at most once a period,
// with the count of fragments that met a full disk meanwhile, and asks the video retention for room for every
// fragment that meets it. Shared by the recorder and its fragments' streams, which may outlive it; safe from any
// thread.
class SpaceShortage
{
public:
    static constexpr std::chrono::seconds period{60};

    explicit SpaceShortage(std::string stream);

    // A fragment's write found no space: told once a period, room asked for.
    void lacking();
    // The fragment (its name, "" for one whose file could not be made) is dropped for lack of space.
    void failed(const std::string& fragment);
    // Whether the fragment lost writes; it is forgotten.
    bool takeFailed(const std::string& fragment);
    // A fragment was stored: a shortage told of is told to be over, with the count dropped.
    void written();

private:
    std::mutex m_mutex;
    const std::string m_stream;
    std::set<std::string> m_failed;
    std::optional<std::chrono::steady_clock::time_point> m_lastRecord;
    std::uint64_t m_unreported = 0;
    // Dropped since the shortage was last told to be over.
    std::uint64_t m_dropped = 0;
    bool m_told = false;
};

// The stream the sink writes a fragment into: the file's stream (taken over; null when no file could be made, every
// byte is then dropped). A write that finds no space is held and reported done, so that no error stops the
// pipeline; lacking runs at the first one. Past the bound of what may be held, or when the rest cannot be written
// at the close, the fragment is dropped: dropped runs once, and nothing more is written. Other write errors go to
// the sink as they are. Both run on the writing thread.
GOutputStream* newFragmentStream(GOutputStream* file, std::function<void()> lacking, std::function<void()> dropped);

} // namespace qel::archive::hls::internal
