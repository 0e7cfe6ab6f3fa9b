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

// A recorder's fragments that a full disk kept from being written. Such a fragment is dropped (its file holds
// part of its media only) while the pipeline goes on: the next fragment is written as soon as there is room again.
// The recorder says so at most once a period, with the count of the fragments dropped meanwhile, and asks the video
// retention for room at every one. Shared by the recorder and its fragments' streams, which may outlive it; safe
// from any thread.
class SpaceShortage
{
public:
    static constexpr std::chrono::seconds period{60};

    explicit SpaceShortage(std::string stream);

    // The fragment (its name, "" for one whose file could not be made) lost writes for lack of space.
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

// The stream the sink writes a fragment into: the file's stream (taken over; null when no file could be made,
// every byte is then dropped) until a write fails for lack of space, then nothing more, every write reported done,
// so that no error stops the pipeline. Other write errors go to the sink as they are. noSpace runs once, on the
// writing thread, at the first write that fails so.
GOutputStream* newFragmentStream(GOutputStream* file, std::function<void()> noSpace);

} // namespace qel::archive::hls::internal
