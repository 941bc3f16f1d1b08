/*
 * Proves that threads which render audio allocate nothing while kernels are rebuilt, neighbouring
 * instances come and go, or another window drags a marker, and that a build which runs out of
 * memory leaves the sound as it was. Most tests zero a shared counter, start a render thread that
 * raises its own counting flag around its loop, and meanwhile move parameters and call
 * handleAsyncUpdate from the test's thread, whose allocations are not counted. Each render thread
 * is joined before the counter is checked. The global operator new is replaced for the whole
 * program, so that a second per-thread flag can make its requests fail.
 */
#include "AllocationInterposer.h"
#include "EditorTestSupport.h"
#include "InMemoryModels.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <cstdlib>
#include <new>
#include <thread>

// Every allocation on a thread that counts is seen: JUCE's buffers and FFT call malloc
// directly, so counting operator new alone would miss them.
namespace
{
// Per thread, so that a simulated shortage hits just the thread that set it. Only the operator new
// replacements look at it; direct calls to malloc still succeed.
thread_local bool failAllocationsOnThisThread = false;
} // namespace

// operator new reaches malloc (and so the counter); it is replaced only to inject failures.
namespace
{
void* allocate (std::size_t size)
{
    if (failAllocationsOnThisThread)
        throw std::bad_alloc();
    // malloc (0) may return null, which would be taken for a shortage here, while operator new has
    // to return a real pointer even for size 0. Hence the one byte.
    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    if (failAllocationsOnThisThread)
        throw std::bad_alloc();
    const auto a = (std::size_t) alignment;
    // aligned_alloc wants a size that is a multiple of the alignment, so it is rounded up: 100
    // bytes at alignment 64 give (163 / 64) * 64 = 128.
    if (auto* p = std::aligned_alloc (a, ((size + a - 1) / a) * a))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
// The nothrow forms report failure as null. An exception leaving a noexcept function would end the
// program, so an injected bad_alloc has to be caught here.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
// Memory from malloc and from aligned_alloc is both released with free, so every delete form can
// ignore the size and alignment it is given.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }

namespace
{
// Takes the value in the parameter's own units, such as 5 for the sixth environment, and converts
// it to the 0 to 1 range that setValueNotifyingHost expects. The id must exist, as the pointer is
// used unchecked.
void setParameter (OstrelAudioProcessor& p, const char* id, float value)
{
    auto* parameter = p.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// Filled in by the audio thread and read by the calling thread after the join, which is why plain
// fields are enough.
struct AudioRun
{
    long blocks = 0;
    double secondsRendered = 0.0;
    // RMS of the latest block, overwritten on each pass, so what remains is the level of the last
    // block rendered.
    double leftLevelAtEnd = 0.0, rightLevelAtEnd = 0.0;
    bool sawSilence = false, sawBypass = false;
};

/** Renders on its own thread, counting allocations there, while the calling thread moves
    parameters and runs the kernel builder as the message thread would. */
AudioRun renderWhileParametersMove (OstrelAudioProcessor& processor, int blockSize, bool withSend)
{
    // The second output bus is the send. The layout has to be settled before prepareToPlay, which
    // prepares for the buses then enabled.
    auto layout = processor.getBusesLayout();
    layout.outputBuses.getReference (1) = withSend ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled();
    processor.setBusesLayout (layout);
    processor.setNonRealtime (false);
    setParameter (processor, ParameterIds::sendToReverb, 1.0f);
    processor.prepareToPlay (48000.0, blockSize);

    std::atomic<bool> stop { false };
    // While true, the timetable of silence and host bypass applies. It is cleared before settling
    // so that the final levels come from noise played through processBlock.
    std::atomic<bool> hostSwitches { true };
    // A copy of run.blocks that the calling thread may read while the audio thread is still
    // writing to run.
    std::atomic<long> blocksRendered { 0 };
    AudioRun run;

    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (4, blockSize);
        juce::MidiBuffer midi;
        juce::Random random (11);
        std::vector<float> noise ((size_t) blockSize);
        for (auto& x : noise)
            x = random.nextFloat() - 0.5f;

        // Paced like a sound card's callback, so that audio time and the builder's time agree
        // however busy the machine is.
        const auto blockDuration = std::chrono::duration<double> ((double) blockSize / 48000.0);
        const auto started = std::chrono::steady_clock::now();

        // Raised after the buffer and the noise have been allocated and lowered before they are
        // freed, so that only the render loop is counted.
        AllocationInterposer::countOnThisThread = true;
        while (! stop.load())
        {
            // The deadline is worked out from the start time, not from the previous block, so one
            // late block does not delay all that follow. When the loop is behind, sleep_until
            // returns at once and it catches up.
            std::this_thread::sleep_until (started + std::chrono::duration_cast<std::chrono::steady_clock::duration> (blockDuration * (double) run.blocks));
            // While the parameters move: a silent stretch long enough for the engines to rest
            // (over 0.76 s), then the host's bypass coming and going.
            const double from = (double) run.blocks * blockSize / 48000.0, to = from + (double) blockSize / 48000.0;
            // A block counts if it touches the stretch at all. At 65536 samples, block 0 spans 0
            // to 1.365 s and is silent throughout, and block 1 spans 1.365 to 2.731 s and is
            // bypassed, so even the largest size meets both cases.
            const auto overlaps = [from, to] (double start, double end) { return from < end && to > start; };
            const bool silent = hostSwitches.load() && overlaps (0.3, 1.3);
            const bool bypassed = hostSwitches.load() && ! silent && (overlaps (1.5, 1.8) || overlaps (2.1, 2.2));
            run.sawSilence = run.sawSilence || silent;
            run.sawBypass = run.sawBypass || bypassed;
            // Noise is written to channel 0 alone; the other channels still hold what the previous
            // block left there. A silent block clears them all.
            if (silent)
                buffer.clear();
            else
                buffer.copyFrom (0, 0, noise.data(), blockSize);
            if (bypassed)
                processor.processBlockBypassed (buffer, midi);
            else
                processor.processBlock (buffer, midi);
            ++run.blocks;
            blocksRendered.store (run.blocks);
            run.leftLevelAtEnd = (double) buffer.getRMSLevel (0, 0, blockSize);
            run.rightLevelAtEnd = (double) buffer.getRMSLevel (1, 0, blockSize);
        }
        AllocationInterposer::countOnThisThread = false;
    });

    // Until the silence and the bypasses above have been played too.
    const long movesUntil = (long) std::ceil (2.2 * 48000.0 / blockSize) + 1;
    const auto movesGiveUpAt = juce::Time::getMillisecondCounter() + 60000;
    // Runs for at least 300 steps and until the timetable has been played: for 512 samples that is
    // ceil (206.25) + 1 = 208 blocks. The 60 s limit ends the wait if the audio thread falls far
    // behind.
    for (int step = 0; (step < 300 || blocksRendered.load() < movesUntil) && juce::Time::getMillisecondCounter() < movesGiveUpAt; ++step)
    {
        const float phase = (float) step * 0.05f;
        setParameter (processor, ParameterIds::pan, 0.5f + 0.45f * std::sin (phase));
        setParameter (processor, ParameterIds::depth, 0.5f + 0.4f * std::cos (phase * 0.7f));
        setParameter (processor, ParameterIds::delayTime, 0.3f + 0.2f * std::sin (phase * 0.3f));
        // The switches below have different periods, so they meet in varying combinations: step
        // 90, for instance, sets focal to 3 and environment to 2 together.
        if (step % 30 == 0)
            setParameter (processor, ParameterIds::focal, (float) ((step / 30) % 4));
        if (step % 45 == 0)
            setParameter (processor, ParameterIds::environment, (float) ((step / 45) % 16));
        if (step % 35 == 0)
            setParameter (processor, ParameterIds::wetSend, (float) ((step / 35) % 2));
        // Steps 20, 60 and 100 set 0, 1 and 0, so the first real bypass comes at step 60.
        if (step % 40 == 20)
            setParameter (processor, ParameterIds::softBypass, (float) ((step / 40) % 2));
        if (step % 25 == 0)
            setParameter (processor, ParameterIds::sendToReverb, (float) ((step / 25) % 2));
        // The builder runs on this thread, where it may allocate freely without being counted.
        processor.handleAsyncUpdate();
        std::this_thread::sleep_for (std::chrono::milliseconds (4));
    }

    // Come to rest on the left, Wide and dry, and let the last builds land.
    hostSwitches = false;
    setParameter (processor, ParameterIds::softBypass, 0.0f);
    setParameter (processor, ParameterIds::environment, 0.0f);
    setParameter (processor, ParameterIds::focal, 0.0f);
    setParameter (processor, ParameterIds::delayTime, 0.0f);
    // The caller's comparison of left against right level rests on this final position.
    setParameter (processor, ParameterIds::pan, 0.95f);
    // Long enough in audio time for the slowest focal fade, however busy the machine is.
    const long settledAfter = blocksRendered.load() + juce::jmax (3L, (long) (3.0 * 48000.0 / blockSize));
    // Three seconds are 281 blocks of 512 samples. At 65536 the division gives only 2, so the
    // minimum of 3 blocks applies, about 4.1 s.
    const auto giveUpAt = juce::Time::getMillisecondCounter() + 60000;
    while (blocksRendered.load() < settledAfter && juce::Time::getMillisecondCounter() < giveUpAt)
    {
        // Builds requested while settling are carried out here; without these calls the last
        // position might never be heard.
        processor.handleAsyncUpdate();
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    stop = true;
    // The join comes before releaseResources, so that no block is being processed when the
    // resources go, and before run is read, since its fields are not atomic.
    audio.join();
    processor.releaseResources();
    run.secondsRendered = (double) run.blocks * blockSize / 48000.0;
    return run;
}
} // namespace

struct AllocationCase
{
    int blockSize;
    bool withSend;
};

// Empty, but TEST_P needs a fixture type that carries the parameter.
class AudioThreadAllocations : public ::testing::TestWithParam<AllocationCase>
{
};

TEST_P (AudioThreadAllocations, NoneWhileKernelsChange)
{
    const auto [blockSize, withSend] = GetParam();
    InMemoryModelProcessor processor;
    // The counter is shared by all tests in the process, so whatever an earlier one left must go
    // before the audio thread starts.
    AllocationInterposer::counted = 0;
    const auto run = renderWhileParametersMove (processor, blockSize, withSend);
    // Guards against an empty success: a run cut short by a time limit could show no allocations
    // simply because it played too little.
    EXPECT_GT (run.secondsRendered, 3.0);
    EXPECT_TRUE (run.sawSilence && run.sawBypass) << "the silent stretch or the host's bypass was never played";
    EXPECT_EQ (AllocationInterposer::counted.load(), 0);
    // The builds really happened: the source ended up on the left.
    EXPECT_GT (run.leftLevelAtEnd, 2.0 * run.rightLevelAtEnd);
}

// Every block size a host may announce, up to the largest: beyond a few thousand samples
// JUCE's FFT takes its scratch memory from the heap.
INSTANTIATE_TEST_SUITE_P (BlockSizes, AudioThreadAllocations,
                          ::testing::Values (AllocationCase { 32, true }, AllocationCase { 64, false },
                                             AllocationCase { 512, true }, AllocationCase { 512, false },
                                             AllocationCase { 4096, true }, AllocationCase { 16384, true },
                                             AllocationCase { 65536, true }),
                          [] (const auto& testInfo) {
                              // Test names must be unique and contain only letters, digits and
                              // underscores. Size 512 appears twice, so the suffix is needed to
                              // tell the two apart.
                              return "block" + std::to_string (testInfo.param.blockSize)
                                   + (testInfo.param.withSend ? "WithSend" : "MainOnly");
                          });

TEST (RealtimeSafety, CounterSeesEveryKindOfAllocation)
{
    struct Case
    {
        const char* name;
        std::function<void()> allocateAndFree;
        // The smallest count that passes. The malloc case makes one allocation and one free, so
        // expecting 2 means that frees must be counted as well.
        long atLeast;
    };
    const Case cases[] = {
        { "operator new", [] { delete new std::vector<float> (100); }, 2 },
        { "malloc", [] { std::free (std::malloc (64)); }, 2 },
        { "calloc", [] { std::free (std::calloc (4, 16)); }, 2 },
        { "realloc", [] { std::free (std::realloc (nullptr, 64)); }, 2 },
        { "JUCE buffer", [] { juce::AudioBuffer<float> b (2, 4096); }, 2 },
    };

    for (const auto& c : cases)
    {
        AllocationInterposer::counted = 0;
        // The flag encloses just the call under test, which keeps anything the test framework
        // allocates out of the count.
        AllocationInterposer::countOnThisThread = true;
        c.allocateAndFree();
        AllocationInterposer::countOnThisThread = false;
        EXPECT_GE (AllocationInterposer::counted.load(), c.atLeast) << c.name;
    }
}

TEST (RealtimeSafety, FailedBuildKeepsTheActiveKernelAndIsRequestedAgain)
{
    InMemoryModelProcessor processor;
    processor.setNonRealtime (false);
    processor.prepareToPlay (48000.0, 256);

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    // Feeds a constant 1 on the left input and returns the last left output sample, which is then
    // the left gain itself once any fade is over.
    const auto renderLeft = [&] (int blocks) {
        for (int b = 0; b < blocks; ++b)
        {
            buffer.clear();
            juce::FloatVectorOperations::fill (buffer.getWritePointer (0), 1.0f, 256);
            processor.processBlock (buffer, midi);
        }
        return buffer.getSample (0, 255);
    };

    EXPECT_NEAR (renderLeft (4), 0.5f, 1e-4f);
    setParameter (processor, ParameterIds::pan, 0.875f);
    renderLeft (1); // raises the request

    // Set on this thread because the build runs on it, and cleared straight afterwards so that
    // later checks can allocate. The bad_alloc has to be dealt with inside handleAsyncUpdate, or
    // the check for no exception fails.
    failAllocationsOnThisThread = true;
    EXPECT_NO_THROW (processor.handleAsyncUpdate());
    failAllocationsOnThisThread = false;

    // Still the old position, and the next block asks again.
    EXPECT_NEAR (renderLeft (20), 0.5f, 1e-4f);
    // No new parameter move comes in between, so this build can only stem from the repeated
    // request. The 30 blocks after it last 160 ms, which leaves the fade time to finish.
    processor.handleAsyncUpdate();
    EXPECT_NEAR (renderLeft (30), 0.875f, 1e-4f);
}

/** An audio thread as a host runs one: a block of 256 noise samples about every millisecond,
    handed to play with its index, and the thread's allocations counted until stop(). */
class PacedAudioThread
{
public:
    using Play = std::function<void (long block, juce::AudioBuffer<float>&, juce::MidiBuffer&)>;

    // The thread starts within the constructor, so whatever play refers to must already exist and
    // must outlive this object.
    PacedAudioThread (int seed, Play play)
        : thread ([this, seed, play = std::move (play)] {
              juce::AudioBuffer<float> buffer (2, 256);
              juce::MidiBuffer midi;
              juce::Random random (seed);
              AllocationInterposer::countOnThisThread = true;

              for (long b = 0; ! stopping.load(); ++b)
              {
                  for (int i = 0; i < 256; ++i)
                      buffer.setSample (0, i, random.nextFloat() - 0.5f);

                  play (b, buffer, midi);
                  // Stored after play returns, so the count covers finished blocks only.
                  blocks = b + 1;
                  std::this_thread::sleep_for (std::chrono::milliseconds (1));
              }

              AllocationInterposer::countOnThisThread = false;
          })
    {
    }

    // Joins even when a test leaves early; destroying a std::thread that is still joinable would
    // end the program.
    ~PacedAudioThread() { stop(); }

    void stop()
    {
        stopping = true;
        // Makes a second call harmless: the tests stop the thread themselves, and the destructor
        // calls stop() again.
        if (thread.joinable())
            thread.join();
    }

    long blocksPlayed() const { return blocks.load(); }

private:
    std::atomic<bool> stopping { false };
    std::atomic<long> blocks { 0 };
    std::thread thread; // last: it starts once the counters exist
};

TEST (RealtimeSafety, NoneWhileOtherInstancesComeAndGoAndWindowsReadThem)
{
    InMemoryModelProcessor processor;
    processor.setNonRealtime (false);
    processor.prepareToPlay (48000.0, 256);

    // The audio thread with the host's bypass coming and going every few blocks: the only part
    // of the directory it touches.
    AllocationInterposer::counted = 0;
    // Blocks 0 to 7 are played, 8 to 15 bypassed, and so on in turn.
    PacedAudioThread audio (3, [&] (long b, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) {
        if ((b / 8) % 2 == 1)
            processor.processBlockBypassed (buffer, midi);
        else
            processor.processBlock (buffer, midi);
    });

    // Neighbours: tracks added, renamed, moved and deleted, and a window reading them all.
    std::vector<std::unique_ptr<OstrelAudioProcessor>> others;
    std::vector<InstanceDirectory::Entry> seen;
    bool sawTheTrackBypassed = false;

    // The step limit ends the loop if the audio thread stalls; with 2 ms of sleep per step it is
    // reached after 40 s at the earliest.
    for (int i = 0; audio.blocksPlayed() < 400 && i < 20000; ++i)
    {
        // Grows to 8 neighbours, then removes and adds in turn: step 8 erases index 0, step 9 adds
        // one, step 10 erases index 2. The list never drops below 7 after that, so front() and
        // back() below stay valid.
        if (others.size() < 8)
            others.push_back (std::make_unique<OstrelAudioProcessor>());
        else
            others.erase (others.begin() + i % 8);

        others.back()->updateTrackProperties ({ "Track " + juce::String (i), juce::Colour (0xff000000u | (juce::uint32) (i * 0x2468)) });
        setParameter (*others.front(), ParameterIds::pan, (float) (i % 10) / 10.0f);
        setParameter (processor, ParameterIds::pan, (float) (i % 7) / 7.0f);
        processor.handleAsyncUpdate();

        InstanceDirectory::shared().collect (seen);
        // The slot picks this track out among its neighbours. The result is kept once true,
        // because the bypass lasts only 8 blocks at a time.
        for (const auto& e : seen)
            sawTheTrackBypassed = sawTheTrackBypassed || (e.slot == processor.getDirectorySlot() && e.bypassed);

        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    audio.stop();
    processor.releaseResources();

    EXPECT_GE (audio.blocksPlayed(), 400);
    EXPECT_TRUE (sawTheTrackBypassed);
    EXPECT_EQ (AllocationInterposer::counted.load(), 0);
}

TEST (RealtimeSafety, NoneWhileAnotherWindowDragsThisTrack)
{
    InMemoryModelProcessor processor;
    processor.setNonRealtime (false);
    processor.prepareToPlay (48000.0, 256);
    setParameter (processor, ParameterIds::pan, 0.3f);
    setParameter (processor, ParameterIds::depth, 0.5f);

    AllocationInterposer::counted = 0;
    PacedAudioThread audio (5, [&] (long, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) {
        processor.processBlock (buffer, midi);
    });

    // A neighbour's window drags this track's marker about; the track applies the edits on
    // this (the message) thread and builds the kernels they ask for.
    OstrelAudioProcessor neighbour;
    // createEditor hands over ownership. Declared after neighbour, the window is destroyed first,
    // as an editor must be gone before its processor.
    std::unique_ptr<juce::AudioProcessorEditor> window (neighbour.createEditor());
    auto& canvas = EditorTestProbe { *dynamic_cast<OstrelAudioProcessorEditor*> (window.get()) }.canvas();
    const juce::ModifierKeys left { juce::ModifierKeys::leftButtonModifier };
    int drags = 0;

    for (int i = 0; audio.blocksPlayed() < 400 && i < 20000; ++i)
    {
        // Called by hand, so that the window refreshes without a running message loop.
        dynamic_cast<juce::Timer*> (window.get())->timerCallback();

        for (const auto& m : canvas.getMarkers())
            if (m.instance.slot == processor.getDirectorySlot())
            {
                // The target circles the marker's present centre, up to 40 pixels sideways and 20
                // up or down.
                const auto to = m.centre + juce::Point<float> (40.0f * std::sin ((float) i * 0.3f), 20.0f * std::cos ((float) i * 0.2f));
                canvas.mouseDown (mouseEventAt (canvas, m.centre, left));
                canvas.mouseDrag (mouseEventAt (canvas, to, left));
                // Applied once with the button still down and again after the release, so both
                // stages of the drag reach the track while audio plays.
                processor.applyEditRequests();
                canvas.mouseUp (mouseEventAt (canvas, to, {}));
                processor.applyEditRequests();
                ++drags;
            }

        processor.handleAsyncUpdate();
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    audio.stop();
    processor.releaseResources();

    EXPECT_GE (audio.blocksPlayed(), 400);
    // Without this, a marker that was never found would let the allocation check pass with no drag
    // made.
    EXPECT_GT (drags, 50);
    EXPECT_NE (processor.parameters.getRawParameterValue (ParameterIds::pan)->load(), 0.3f) << "the drags moved the track";
    EXPECT_EQ (AllocationInterposer::counted.load(), 0);
}
