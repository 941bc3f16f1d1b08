#include "ConvolutionTestSignals.h"
#include "dsp/KernelResampling.h"
#include "dsp/PartitionedConvolverLayout.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <chrono>
#include <thread>

#include <malloc.h>

namespace
{
using namespace ConvolutionTestSignals;

constexpr int longestKernel = 24000;
constexpr size_t inputLength = 65536;
const std::vector<int> kernelLengths { 1, 2, 255, 256, 4096, 17800, 24000 };

const Set& signals()
{
    static const Set set = make (kernelLengths, inputLength);
    return set;
}

/** Host block sizes, cycled through in order. */
struct BlockPattern
{
    std::string name;
    std::vector<int> sizes;
    int headSize = 0; // 0: what the engine picks for the largest size

    int largest() const { return *std::max_element (sizes.begin(), sizes.end()); }
    int head() const { return headSize > 0 ? headSize : PartitionedConvolver::headSizeFor (largest()); }
};

void PrintTo (const BlockPattern& pattern, std::ostream* os)
{
    *os << "blocks " << pattern.name << ", head " << pattern.head();
}

const std::vector<int> mixedSizes { 1, 7, 64, 1000, 256, 16384, 3, 1024, 4096, 65, 513, 7, 2048, 1 };

std::vector<BlockPattern> blockPatterns()
{
    std::vector<BlockPattern> patterns;
    for (const int size : { 1, 7, 64, 256, 1000, 1024, 4096, 16384 })
        patterns.push_back ({ std::to_string (size), { size }, 0 });
    for (const int head : { 16, 64, 256, 1024, 4096 })
        patterns.push_back ({ "mixed_head" + std::to_string (head), mixedSizes, head });
    return patterns;
}

/** The slots' outputs over the whole input, one vector per output. */
struct Recording
{
    std::vector<std::vector<float>> outputs;

    explicit Recording (int slots)
        : outputs ((size_t) (slots * 2), std::vector<float> (inputLength, 0.0f)) {}

    std::vector<float*> pointersAt (size_t start, uint32_t runningSlots)
    {
        std::vector<float*> pointers (outputs.size(), nullptr);
        for (size_t o = 0; o < outputs.size(); ++o)
            if ((runningSlots >> (o / 2)) & 1u)
                pointers[o] = outputs[o].data() + start;
        return pointers;
    }
};

/** Largest error against the reference over [from, to), relative to the reference's peak there. */
double relativeError (const std::vector<float>& output, const std::vector<double>& reference, size_t from, size_t to)
{
    double peak = 0.0, error = 0.0;
    for (size_t n = from; n < to; ++n)
    {
        peak = std::max (peak, std::abs (reference[n]));
        const double e = std::abs ((double) output[n] - reference[n]);
        error = std::isfinite (e) ? std::max (error, e) : INFINITY;
    }
    return peak > 0.0 ? error / peak : error;
}

/** Feeds input through the engine in the pattern's block sizes; before each call,
    beforeCall (start) may install kernels and returns the slots that run in it. */
template <typename BeforeCall>
void run (PartitionedConvolver& engine, const std::vector<float>& input, Recording& recording,
          const BlockPattern& pattern, BeforeCall&& beforeCall)
{
    size_t start = 0;
    for (size_t call = 0; start < input.size(); ++call)
    {
        const auto n = std::min ((size_t) pattern.sizes[call % pattern.sizes.size()], input.size() - start);
        const uint32_t running = beforeCall (start);
        const auto pointers = recording.pointersAt (start, running);
        engine.process (input.data() + start, pointers.data(), (int) n);
        start += n;
    }
}

class ConvolutionTable : public ::testing::TestWithParam<BlockPattern>
{
};

TEST_P (ConvolutionTable, EveryKernelLengthMatchesDirectConvolution)
{
    const auto& pattern = GetParam();
    const auto& set = signals();
    const int slots = (int) set.kernels.size();

    // One more slot than kernels, holding a kernel but never run, as a pending slot is.
    PartitionedConvolver engine;
    engine.prepare (slots + 1, longestKernel, pattern.head());
    for (int s = 0; s < slots; ++s)
        engine.install (s, set.kernels[(size_t) s].make (engine));
    engine.install (slots, set.kernels.back().make (engine));

    Recording recording (slots + 1);
    run (engine, set.input, recording, pattern, [&] (size_t) { return (1u << slots) - 1u; });

    for (int s = 0; s < slots; ++s)
        for (int c = 0; c < 2; ++c)
            EXPECT_LE (relativeError (recording.outputs[(size_t) (2 * s + c)], set.kernels[(size_t) s].reference[c], 0, inputLength), 1.0e-5)
                << "kernel of " << set.kernels[(size_t) s].length << " samples, channel " << c;
}

INSTANTIATE_TEST_SUITE_P (BlockSizes, ConvolutionTable, ::testing::ValuesIn (blockPatterns()),
                          [] (const auto& testCase) { return "blocks_" + testCase.param.name; });

//==============================================================================
/** A kernel that arrives mid-stream, a slot that skips calls and a slot that starts silent
    are heard from the next call with their whole input history, as if they had always run. */
class ConvolutionHandOver : public ::testing::TestWithParam<BlockPattern>
{
};

TEST_P (ConvolutionHandOver, ArrivingAndResumingSlotsArePrimedFromTheInputHistory)
{
    const auto& pattern = GetParam();
    const auto& set = signals();
    const auto& shortKernel = set.kernels[4];    // 4096
    const auto& longKernel = set.kernels[6];     // 24000
    const auto& middleKernel = set.kernels[5];   // 17800
    const auto& headOnlyKernel = set.kernels[3]; // 256

    PartitionedConvolver engine;
    engine.prepare (3, longestKernel, pattern.head());
    engine.install (0, shortKernel.make (engine));
    engine.install (1, middleKernel.make (engine));

    // Call boundaries nearest to these positions, found while running.
    size_t swappedAt = 0, shortenedAt = 0, pausedAt = 0, resumedAt = 0, filledAt = 0;
    Recording recording (3);
    run (engine, set.input, recording, pattern, [&] (size_t start) {
        if (swappedAt == 0 && start >= 30011)
        {
            swappedAt = start;
            engine.install (0, longKernel.make (engine));
        }
        // A kernel that ends within the first sizes, while the long one's work for the larger
        // ones may be half done.
        if (shortenedAt == 0 && start >= 52013)
        {
            shortenedAt = start;
            engine.install (0, headOnlyKernel.make (engine));
        }
        if (filledAt == 0 && start >= 41999)
        {
            filledAt = start;
            engine.install (2, shortKernel.make (engine));
        }
        if (pausedAt == 0 && start >= 20000)
            pausedAt = start;
        const bool paused = pausedAt != 0 && start < 36000;
        if (resumedAt == 0 && pausedAt != 0 && ! paused)
            resumedAt = start;
        return 0x1u | (paused ? 0u : 0x2u) | 0x4u;
    });

    ASSERT_GT (swappedAt, 0u);
    ASSERT_GT (resumedAt, pausedAt);
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_LE (relativeError (recording.outputs[(size_t) c], shortKernel.reference[c], 0, swappedAt), 1.0e-5);
        EXPECT_LE (relativeError (recording.outputs[(size_t) c], longKernel.reference[c], swappedAt, shortenedAt), 1.0e-5)
            << "after the new kernel arrived at " << swappedAt;
        EXPECT_LE (relativeError (recording.outputs[(size_t) c], headOnlyKernel.reference[c], shortenedAt, inputLength), 1.0e-5)
            << "after a kernel within the head arrived at " << shortenedAt;
        EXPECT_LE (relativeError (recording.outputs[(size_t) (2 + c)], middleKernel.reference[c], 0, pausedAt), 1.0e-5);
        EXPECT_LE (relativeError (recording.outputs[(size_t) (2 + c)], middleKernel.reference[c], resumedAt, inputLength), 1.0e-5)
            << "after resuming at " << resumedAt;

        const auto& silent = recording.outputs[(size_t) (4 + c)];
        EXPECT_TRUE (std::all_of (silent.begin(), silent.begin() + (long) filledAt, [] (float v) { return v == 0.0f; }));
        EXPECT_LE (relativeError (silent, shortKernel.reference[c], filledAt, inputLength), 1.0e-5);
    }
}

TEST_P (ConvolutionHandOver, SizesNoKernelReachedCatchUpWhenOneDoes)
{
    // The input of partition sizes that no running slot's kernel reaches is not transformed.
    // Kernels that reach them arrive, leave and arrive again (heard at once, or after a while),
    // and the slot that alone reaches them rests a while; the engine must play them as one that
    // transformed every size all along (a long kernel in a slot that runs throughout keeps
    // them transformed).
    const auto& pattern = GetParam();
    const auto& set = signals();
    constexpr int unheard = 4800;
    constexpr size_t restFrom = 13003, restUntil = 19001;
    struct Arrival
    {
        size_t at;
        int slot;
        size_t kernel;
        bool heardAtOnce;
    };
    // Each in the first call from its position on, one a call (the mixed pattern's longest calls
    // swallow several positions).
    const std::vector<Arrival> arrivals { { 10011, 1, 6, true }, { 20007, 1, 3, true }, { 26011, 1, 5, false }, { 34003, 1, 2, true }, { 44001, 0, 6, true } };
    std::vector<size_t> arrivedAt;

    const auto play = [&] (bool everySizeAllAlong) {
        PartitionedConvolver engine;
        engine.prepare (everySizeAllAlong ? 3 : 2, longestKernel, pattern.head());
        // Short enough that the larger sizes are the other slot's alone.
        engine.install (0, set.kernels[2].make (engine));
        if (everySizeAllAlong)
            engine.install (2, set.kernels[6].make (engine));

        arrivedAt.assign (arrivals.size(), 0);
        Recording recording (everySizeAllAlong ? 3 : 2);
        run (engine, set.input, recording, pattern, [&] (size_t start) {
            const auto a = (size_t) (std::find (arrivedAt.begin(), arrivedAt.end(), 0) - arrivedAt.begin());
            if (a < arrivals.size() && start >= arrivals[a].at)
            {
                arrivedAt[a] = start;
                engine.install (arrivals[a].slot, set.kernels[arrivals[a].kernel].make (engine));
                if (! arrivals[a].heardAtOnce)
                    engine.setUnheardFor (arrivals[a].slot, unheard);
            }
            // Slot 1, holding the longest kernel, rests.
            const uint32_t running = start >= restFrom && start < restUntil ? 0x1u : 0x3u;
            return everySizeAllAlong ? running | 0x4u : running;
        });
        return recording.outputs;
    };

    const auto reference = play (true);
    const auto outputs = play (false);
    ASSERT_NE (arrivedAt.back(), 0u);
    const auto heard = [&] (size_t output, size_t n) {
        for (size_t a = 0; a < arrivals.size(); ++a)
            if (! arrivals[a].heardAtOnce && (size_t) arrivals[a].slot == output / 2 && n >= arrivedAt[a] && n < arrivedAt[a] + unheard)
                return false;
        return true;
    };
    for (size_t o = 0; o < 4; ++o)
    {
        size_t differences = 0, first = 0;
        for (size_t n = 0; n < inputLength; ++n)
            if (heard (o, n) && outputs[o][n] != reference[o][n] && differences++ == 0)
                first = n;
        EXPECT_EQ (differences, 0u) << "output " << o << ": first at sample " << first;
    }
    for (int c = 0; c < 2; ++c)
        EXPECT_LE (relativeError (outputs[(size_t) c], set.kernels[6].reference[c], arrivedAt.back(), inputLength), 1.0e-5);
}

TEST_P (ConvolutionHandOver, SlotsNotHeardForAWhileArePrimedByTheTimeTheyAre)
{
    // As a crossfade's warm-up lets a pending slot be: priming may spread over the unheard
    // stretch, and from its end on the output is that of a slot that had always run.
    const auto& pattern = GetParam();
    const auto& set = signals();
    const auto& shortKernel = set.kernels[4];  // 4096
    const auto& longKernel = set.kernels[6];   // 24000
    const auto& middleKernel = set.kernels[5]; // 17800
    constexpr int unheard = 4800;

    PartitionedConvolver engine;
    engine.prepare (2, longestKernel, pattern.head());
    engine.install (0, shortKernel.make (engine));
    engine.install (1, middleKernel.make (engine));

    size_t swappedAt = 0, pausedAt = 0, resumedAt = 0;
    Recording recording (2);
    run (engine, set.input, recording, pattern, [&] (size_t start) {
        if (swappedAt == 0 && start >= 30011)
        {
            swappedAt = start;
            engine.install (0, longKernel.make (engine));
            engine.setUnheardFor (0, unheard);
        }
        if (pausedAt == 0 && start >= 20000)
            pausedAt = start;
        const bool paused = pausedAt != 0 && start < 36000;
        if (resumedAt == 0 && pausedAt != 0 && ! paused)
        {
            resumedAt = start;
            engine.setUnheardFor (1, unheard);
        }
        return 0x1u | (paused ? 0u : 0x2u);
    });

    ASSERT_GT (swappedAt, 0u);
    ASSERT_GT (resumedAt, pausedAt);
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_LE (relativeError (recording.outputs[(size_t) c], longKernel.reference[c], swappedAt + unheard, inputLength), 1.0e-5)
            << "heard from " << swappedAt + unheard;
        EXPECT_LE (relativeError (recording.outputs[(size_t) (2 + c)], middleKernel.reference[c], resumedAt + unheard, inputLength), 1.0e-5)
            << "heard from " << resumedAt + unheard;
    }
}

TEST_P (ConvolutionHandOver, EverySchedulePhaseGivesTheSameOutputToTheLastBit)
{
    // Instances started together get different phases; what each of them plays must not
    // depend on it, or an instance would sound (however slightly) different beside others.
    const auto& pattern = GetParam();
    const auto& set = signals();
    constexpr int unheard = 4800;
    size_t swappedAt = 0, resumedAt = 0;

    const auto play = [&] (float phase) {
        swappedAt = resumedAt = 0;
        PartitionedConvolver engine;
        engine.setSchedulePhase (phase);
        engine.prepare (3, longestKernel, pattern.head());
        engine.install (0, set.kernels[4].make (engine));
        engine.install (1, set.kernels[5].make (engine));
        engine.install (2, set.kernels[6].make (engine));

        Recording recording (3);
        run (engine, set.input, recording, pattern, [&] (size_t start) {
            if (swappedAt == 0 && start >= 30011)
            {
                swappedAt = start;
                engine.install (0, set.kernels[6].make (engine));
                engine.setUnheardFor (0, unheard);
            }
            const bool paused = start >= 20000 && start < 36000;
            if (! paused && start >= 36000 && resumedAt == 0)
            {
                resumedAt = start;
                engine.setUnheardFor (1, unheard);
            }
            return 0x1u | (paused ? 0u : 0x2u) | 0x4u;
        });
        return recording.outputs;
    };

    const auto reference = play (0.0f);
    // What a slot plays while it is not heard is free to differ.
    const auto heard = [&] (size_t output, size_t n) {
        const auto from = output < 2 ? swappedAt : output < 4 ? resumedAt
                                                              : inputLength;
        return n < from || n >= from + unheard;
    };
    for (const float phase : { 0.13f, 0.5f, 0.77f, 0.999f })
    {
        const auto outputs = play (phase);
        for (size_t o = 0; o < outputs.size(); ++o)
        {
            size_t differences = 0, first = 0;
            for (size_t n = 0; n < inputLength; ++n)
                if (heard (o, n) && outputs[o][n] != reference[o][n] && differences++ == 0)
                    first = n;
            EXPECT_EQ (differences, 0u) << "phase " << phase << ", output " << o << ": first at sample " << first;
        }
    }
}

TEST_P (ConvolutionHandOver, KernelsThatStartWithSilenceSoundAsDirectConvolution)
{
    // Their silent partitions are skipped: arriving, primed at once or over an unheard
    // stretch, and running from the start, they must still give the whole convolution.
    const auto& pattern = GetParam();
    const auto& set = signals();
    static const auto echoes = delayedKernels ({ { 100, 100, 2000 },       // within the first partition
                                                 { 3000, 9000, 4000 },     // channels apart
                                                 { 20000, 19000, 4000 } }, // only the largest size
                                               set.input);
    constexpr int unheard = 4800;

    PartitionedConvolver engine;
    engine.prepare (3, longestKernel, pattern.head());
    engine.install (0, echoes[0].make (engine));
    engine.install (1, echoes[1].make (engine));
    engine.install (2, set.kernels[4].make (engine));

    size_t swappedAt = 0, unheardSwapAt = 0;
    Recording recording (3);
    run (engine, set.input, recording, pattern, [&] (size_t start) {
        if (swappedAt == 0 && start >= 30011)
        {
            swappedAt = start;
            engine.install (0, echoes[2].make (engine));
        }
        if (unheardSwapAt == 0 && start >= 41999)
        {
            unheardSwapAt = start;
            engine.install (2, echoes[1].make (engine));
            engine.setUnheardFor (2, unheard);
        }
        return 0x7u;
    });

    for (int c = 0; c < 2; ++c)
    {
        EXPECT_LE (relativeError (recording.outputs[(size_t) c], echoes[0].reference[c], 0, swappedAt), 1.0e-5);
        EXPECT_LE (relativeError (recording.outputs[(size_t) c], echoes[2].reference[c], swappedAt, inputLength), 1.0e-5)
            << "after the latest echo arrived at " << swappedAt;
        EXPECT_LE (relativeError (recording.outputs[(size_t) (2 + c)], echoes[1].reference[c], 0, inputLength), 1.0e-5);
        EXPECT_LE (relativeError (recording.outputs[(size_t) (4 + c)], echoes[1].reference[c], unheardSwapAt + unheard, inputLength), 1.0e-5)
            << "heard from " << unheardSwapAt + unheard;
    }
}

TEST_P (ConvolutionHandOver, KernelsMadeWhileAudioRunsPlayAsThoseTheAudioThreadPrimes)
{
    // A kernel made while the engine plays brings the past periods it needs, worked out by its
    // maker from the input history; one made before there was any history is primed on the
    // audio thread. What either plays must be the same to the last bit.
    const auto& pattern = GetParam();
    const auto& set = signals();
    static const auto echoes = delayedKernels ({ { 3000, 9000, 4000 } }, set.input);
    constexpr int unheard = 4800;
    size_t secondAt = 0;

    const auto play = [&] (bool madeEarly) {
        PartitionedConvolver engine;
        engine.prepare (3, longestKernel, pattern.head());
        engine.install (0, set.kernels[4].make (engine));
        engine.install (1, set.kernels[5].make (engine));
        std::unique_ptr<PartitionedConvolver::Kernel> early[] = { set.kernels[6].make (engine), echoes[0].make (engine),
                                                                  set.kernels[5].make (engine) };
        const auto kernel = [&] (int i, const StereoKernel& made) { return madeEarly ? std::move (early[i]) : made.make (engine); };

        bool first = false, second = false, third = false;
        secondAt = 0;
        Recording recording (3);
        run (engine, set.input, recording, pattern, [&] (size_t start) {
            if (! first && start >= 20011)
            {
                first = true;
                engine.install (0, kernel (0, set.kernels[6]));
            }
            if (! second && start >= 30011)
            {
                second = true;
                secondAt = start;
                engine.install (1, kernel (1, echoes[0]));
                engine.setUnheardFor (1, unheard);
            }
            if (! third && start >= 45000)
            {
                third = true;
                engine.install (2, kernel (2, set.kernels[5]));
            }
            return third ? 0x7u : 0x3u;
        });
        return recording.outputs;
    };

    const auto primedOnTheAudioThread = play (true);
    const auto madeFromTheHistory = play (false);
    for (size_t o = 0; o < primedOnTheAudioThread.size(); ++o)
    {
        // What a slot plays while it is not heard is free to differ.
        const auto heard = [&] (size_t n) { return o / 2 != 1 || n < secondAt || n >= secondAt + unheard; };
        size_t differences = 0, at = 0;
        for (size_t n = 0; n < inputLength; ++n)
            if (heard (n) && primedOnTheAudioThread[o][n] != madeFromTheHistory[o][n] && differences++ == 0)
                at = n;
        EXPECT_EQ (differences, 0u) << "output " << o << ": first at sample " << at;
    }
}

TEST_P (ConvolutionHandOver, KernelsMadeAWhileBeforeTheyAreInstalledPlayAsThoseTheAudioThreadPrimes)
{
    // A kernel made a while before it is installed brings the past periods its maker saw, the
    // audio thread primes the rest; updated just before the install, it brings them all again
    // from the history as it is then. Either must play as a kernel the audio thread primed
    // whole, to the last bit.
    enum class Made
    {
        beforeAnyInput,
        earlier,
        earlierUpdatedAtInstall
    };
    const auto& pattern = GetParam();
    const auto& set = signals();
    static const auto echoes = delayedKernels ({ { 3000, 9000, 4000 } }, set.input);
    constexpr int unheard = 4800;
    size_t secondAt = 0;

    const auto play = [&] (Made made) {
        PartitionedConvolver engine;
        engine.prepare (3, longestKernel, pattern.head());
        engine.install (0, set.kernels[4].make (engine));
        engine.install (1, set.kernels[5].make (engine));
        const StereoKernel* sources[] = { &set.kernels[6], &echoes[0], &set.kernels[5] };
        std::unique_ptr<PartitionedConvolver::Kernel> ahead[3];
        const auto makeAhead = [&] {
            for (int i = 0; i < 3; ++i)
                ahead[i] = sources[i]->make (engine);
        };
        if (made == Made::beforeAnyInput)
            makeAhead();
        const auto kernel = [&] (int i) {
            if (made == Made::earlierUpdatedAtInstall)
                engine.updateHistory (*ahead[i]);
            return std::move (ahead[i]);
        };

        bool madeEarlier = false, first = false, second = false, third = false;
        secondAt = 0;
        Recording recording (3);
        run (engine, set.input, recording, pattern, [&] (size_t start) {
            if (! madeEarlier && start >= 10011)
            {
                madeEarlier = true;
                if (made == Made::earlier || made == Made::earlierUpdatedAtInstall)
                    makeAhead();
            }
            if (! first && start >= 20011)
            {
                first = true;
                engine.install (0, kernel (0));
            }
            if (! second && start >= 30011)
            {
                second = true;
                secondAt = start;
                engine.install (1, kernel (1));
                engine.setUnheardFor (1, unheard);
            }
            if (! third && start >= 45000)
            {
                third = true;
                engine.install (2, kernel (2));
            }
            return third ? 0x7u : 0x3u;
        });
        return recording.outputs;
    };

    const auto primedOnTheAudioThread = play (Made::beforeAnyInput);
    for (const auto made : { Made::earlier, Made::earlierUpdatedAtInstall })
    {
        const auto played = play (made);
        for (size_t o = 0; o < primedOnTheAudioThread.size(); ++o)
        {
            // What a slot plays while it is not heard is free to differ.
            const auto heard = [&] (size_t n) { return o / 2 != 1 || n < secondAt || n >= secondAt + unheard; };
            size_t differences = 0, at = 0;
            for (size_t n = 0; n < inputLength; ++n)
                if (heard (n) && primedOnTheAudioThread[o][n] != played[o][n] && differences++ == 0)
                    at = n;
            EXPECT_EQ (differences, 0u) << "made " << (int) made << ", output " << o << ": first at sample " << at;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (BlockSizes, ConvolutionHandOver,
                          ::testing::Values (BlockPattern { "7", { 7 }, 0 }, BlockPattern { "64", { 64 }, 0 },
                                             BlockPattern { "1000", { 1000 }, 0 },
                                             BlockPattern { "mixed", mixedSizes, 64 }),
                          [] (const auto& testCase) { return "blocks_" + testCase.param.name; });

//==============================================================================
TEST (PartitionedConvolver, NonFiniteInputWashesOutAndResetClearsIt)
{
    const auto& set = signals();
    const auto& kernel = set.kernels[6];

    PartitionedConvolver engine;
    engine.prepare (1, longestKernel, 64);
    engine.install (0, kernel.make (engine));

    auto poisoned = set.input;
    constexpr size_t poisonEnd = 12100;
    for (size_t i = 12000; i < poisonEnd; ++i)
        poisoned[i] = (i % 2) != 0 ? NAN : INFINITY;

    const BlockPattern blocks { "mixed", mixedSizes, 64 };
    Recording recording (1);
    run (engine, poisoned, recording, blocks, [] (size_t) { return 1u; });

    // Once the kernel and the largest partitions have passed over it, nothing of it is left.
    const size_t clean = poisonEnd + longestKernel + 3 * PartitionedConvolver::largestPartition;
    ASSERT_LT (clean, inputLength);
    for (int c = 0; c < 2; ++c)
        EXPECT_LE (relativeError (recording.outputs[(size_t) c], kernel.reference[c], clean, inputLength), 1.0e-5);

    // Stop in the middle of the poison, then start again from nothing.
    std::vector<float*> pointers { recording.outputs[0].data(), recording.outputs[1].data() };
    engine.process (poisoned.data() + 12000, pointers.data(), 50);
    engine.reset();
    Recording again (1);
    run (engine, set.input, again, blocks, [] (size_t) { return 1u; });
    for (int c = 0; c < 2; ++c)
        EXPECT_LE (relativeError (again.outputs[(size_t) c], kernel.reference[c], 0, inputLength), 1.0e-5);
}

/** Kernels are recorded at 48 kHz: at any host rate the engine, given kernelAtRate's kernel,
    plays what juce::dsp::Convolution played with the 48 kHz kernel. */
class ConvolutionAtHostRates : public ::testing::TestWithParam<double>
{
};

TEST_P (ConvolutionAtHostRates, SoundsAsJuceConvolutionDid)
{
    const double rate = GetParam();
    const auto& kernel = signals().kernels[6];
    constexpr int block = 256;

    juce::AudioBuffer<float> recorded (2, kernel.length);
    for (int c = 0; c < 2; ++c)
        recorded.copyFrom (c, 0, kernel.channels[c].data(), kernel.length);

    juce::dsp::Convolution reference { juce::dsp::Convolution::NonUniform { 256 } };
    reference.prepare ({ rate, (juce::uint32) block, 2 });
    reference.loadImpulseResponse (juce::AudioBuffer<float> (recorded), 48000.0, juce::dsp::Convolution::Stereo::yes,
                                   juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
    const int expectedLength = kernelLengthAtRate (kernel.length, 48000.0, rate);
    juce::AudioBuffer<float> scratch (2, block);
    for (int attempt = 0; attempt < 5000 && reference.getCurrentIRSize() != expectedLength; ++attempt)
    {
        scratch.clear();
        juce::dsp::AudioBlock<float> silence (scratch);
        reference.process (juce::dsp::ProcessContextReplacing<float> (silence));
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    ASSERT_EQ (reference.getCurrentIRSize(), expectedLength);
    reference.reset();

    const auto resampled = kernelAtRate (recorded, 48000.0, rate);
    ASSERT_EQ (resampled.getNumSamples(), expectedLength);
    PartitionedConvolver engine;
    engine.prepare (1, expectedLength, PartitionedConvolver::headSizeFor (block));
    engine.install (0, engine.makeKernel (resampled.getArrayOfReadPointers(), 2, resampled.getNumSamples()));

    const auto& input = signals().input;
    std::vector<float> ours[2] = { std::vector<float> (input.size()), std::vector<float> (input.size()) };
    double peak = 0.0, error = 0.0;
    for (size_t start = 0; start + block <= input.size(); start += block)
    {
        float* outputs[] = { ours[0].data() + start, ours[1].data() + start };
        engine.process (input.data() + start, outputs, block);

        for (int c = 0; c < 2; ++c)
            scratch.copyFrom (c, 0, input.data() + start, block);
        juce::dsp::AudioBlock<float> audio (scratch);
        reference.process (juce::dsp::ProcessContextReplacing<float> (audio));

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
            {
                peak = std::max (peak, (double) std::abs (scratch.getSample (c, i)));
                error = std::max (error, (double) std::abs (scratch.getSample (c, i) - ours[c][start + (size_t) i]));
            }
    }

    EXPECT_GT (peak, 0.1);
    EXPECT_LE (error, 1.0e-5 * peak) << "at " << rate << " Hz";
}

INSTANTIATE_TEST_SUITE_P (Rates, ConvolutionAtHostRates, ::testing::Values (44100.0, 48000.0, 96000.0),
                          [] (const auto& testCase) { return std::to_string ((int) testCase.param) + "Hz"; });

TEST (PartitionedConvolver, KernelsMadeForAnEarlierPreparationAreRefused)
{
    const auto& set = signals();
    PartitionedConvolver engine;
    engine.prepare (1, longestKernel, 64);
    auto stale = set.kernels[4].make (engine);
    engine.prepare (1, longestKernel, 64);
    engine.install (0, std::move (stale));

    Recording recording (1);
    run (engine, set.input, recording, { "256", { 256 }, 64 }, [] (size_t) { return 1u; });
    EXPECT_TRUE (std::all_of (recording.outputs[0].begin(), recording.outputs[0].end(), [] (float v) { return v == 0.0f; }));
}

/** Bytes the C library has handed out and not had back. */
size_t bytesInUse()
{
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

/** Instances in one room make the same kernels: one copy of their spectra serves all engines
    of the same geometry, for as long as any of them keeps it, and a kernel that differs in one
    sample, or an engine of another geometry, gets its own. */
TEST (PartitionedConvolver, KernelsAlikeToTheBitShareTheirSpectra)
{
    const auto& set = signals();
    const auto& kernel = set.kernels[6];
    auto twin = kernel;
    twin.channels[1].back() = 0.5f;
    twin.reference[1] = directConvolution (set.input, twin.channels[1]);

    auto first = std::make_unique<PartitionedConvolver>();
    PartitionedConvolver second, otherGeometry, otherLayout;
    first->prepare (1, longestKernel, 64);
    second.prepare (2, longestKernel, 64);
    otherGeometry.prepare (1, longestKernel, 256);
    // Same head and reach, partitioned for shorter kernels: its spectra are cut otherwise.
    otherLayout.prepare (1, longestKernel, 64, 4096);
    ASSERT_NE (PartitionedConvolver::Layout::plan (1, longestKernel, 64, 4096).levels[1].segments,
               PartitionedConvolver::Layout::plan (1, longestKernel, 64).levels[1].segments);

    const auto before = bytesInUse();
    first->install (0, kernel.make (*first));
    const auto madeOnce = bytesInUse() - before;
    second.install (0, kernel.make (second));
    const auto madeTwice = bytesInUse() - before;
    // Sanitizers' allocators report nothing here.
    if (madeOnce > 0)
    {
        EXPECT_LT (madeTwice - madeOnce, madeOnce / 10) << "the second copy took " << madeTwice - madeOnce << " bytes";
    }
    second.install (1, twin.make (second));
    otherGeometry.install (0, kernel.make (otherGeometry));
    otherLayout.install (0, kernel.make (otherLayout));

    // The engine that made the spectra first goes: the other plays on from them.
    first.reset();

    Recording recording (2), other (1), otherLayoutRecording (1);
    run (second, set.input, recording, { "64", { 64 }, 64 }, [] (size_t) { return 0x3u; });
    run (otherGeometry, set.input, other, { "256", { 256 }, 256 }, [] (size_t) { return 0x1u; });
    run (otherLayout, set.input, otherLayoutRecording, { "64", { 64 }, 64 }, [] (size_t) { return 0x1u; });
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_LE (relativeError (recording.outputs[(size_t) c], kernel.reference[c], 0, inputLength), 1.0e-5);
        EXPECT_LE (relativeError (recording.outputs[(size_t) (2 + c)], twin.reference[c], 0, inputLength), 1.0e-5)
            << "the kernel that differs in its last sample, channel " << c;
        EXPECT_LE (relativeError (other.outputs[(size_t) c], kernel.reference[c], 0, inputLength), 1.0e-5);
        EXPECT_LE (relativeError (otherLayoutRecording.outputs[(size_t) c], kernel.reference[c], 0, inputLength), 1.0e-5);
    }
}

/** A builder thread keeps replacing the kernels while the audio thread plays: every kernel
    handed over is used or deleted, and the last one is heard with its full history. */
TEST (PartitionedConvolver, EnginesOnManyThreadsAtOncePlayAsEachAlone)
{
    // Engines lend each other their transforms and work space; a host runs them on as many
    // threads as it likes, more than there are shared sets of work space.
    const auto& set = signals();
    constexpr int numEngines = 7;
    const auto play = [&] (PartitionedConvolver& engine) {
        engine.reset();
        Recording recording (1);
        run (engine, set.input, recording, { "mixed", { 64, 7, 256, 1000, 1 }, 64 }, [] (size_t) { return 0x1u; });
        return recording.outputs;
    };

    std::vector<std::unique_ptr<PartitionedConvolver>> engines;
    std::vector<std::vector<std::vector<float>>> alone;
    for (int e = 0; e < numEngines; ++e)
    {
        engines.push_back (std::make_unique<PartitionedConvolver>());
        engines.back()->setSchedulePhase ((float) e / numEngines);
        engines.back()->prepare (1, longestKernel, 64);
        engines.back()->install (0, set.kernels[(size_t) (3 + e % 4)].make (*engines.back()));
        alone.push_back (play (*engines.back()));
    }

    std::atomic<int> ready { 0 };
    std::vector<std::vector<std::vector<float>>> together ((size_t) numEngines);
    std::vector<std::thread> threads;
    for (int e = 0; e < numEngines; ++e)
        threads.emplace_back ([&, e] {
            ready.fetch_add (1);
            while (ready.load() < numEngines)
                std::this_thread::yield();
            for (int pass = 0; pass < 3; ++pass)
                together[(size_t) e] = play (*engines[(size_t) e]);
        });
    for (auto& thread : threads)
        thread.join();

    for (int e = 0; e < numEngines; ++e)
        for (size_t o = 0; o < 2; ++o)
            EXPECT_TRUE (together[(size_t) e][o] == alone[(size_t) e][o]) << "engine " << e << ", output " << o;
}

TEST (PartitionedConvolver, KernelsCrossThreadsWhileAudioRuns)
{
    const auto& set = signals();
    const auto& a = set.kernels[4];
    const auto& b = set.kernels[3];

    PartitionedConvolver engine;
    engine.prepare (2, longestKernel, 64);
    engine.install (0, a.make (engine));
    engine.install (1, b.make (engine));

    std::atomic<bool> lastInstalled { false };
    std::thread builder ([&] {
        for (int i = 0; i < 300; ++i)
        {
            engine.install (i % 2, (i % 3 == 0 ? b : a).make (engine));
            std::this_thread::yield();
        }
        engine.install (0, a.make (engine));
        engine.install (1, b.make (engine));
        lastInstalled.store (true, std::memory_order_release);
    });

    // Passes over the input until one starts after the builder is done; that one is checked.
    for (;;)
    {
        const bool builderDone = lastInstalled.load (std::memory_order_acquire);
        engine.reset();
        Recording recording (2);
        run (engine, set.input, recording, { "64", { 64 }, 64 }, [] (size_t) { return 0x3u; });

        if (builderDone)
        {
            for (int c = 0; c < 2; ++c)
            {
                EXPECT_LE (relativeError (recording.outputs[(size_t) c], a.reference[c], 0, inputLength), 1.0e-5);
                EXPECT_LE (relativeError (recording.outputs[(size_t) (2 + c)], b.reference[c], 0, inputLength), 1.0e-5);
            }
            break;
        }
    }

    builder.join();
    engine.releaseRetiredKernels();
}

// Each size against a DFT in double precision and back: the small ones whole (a complex
// transform of half the size and a pass of ours), the large ones in steps spread over calls,
// whose steps run apart (with other transforms' steps between them, as the schedule
// interleaves sizes and outputs) must match the whole transform, bit for bit.
TEST (RealFft, TransformsInStepsMatchTheDftAndTheWholeTransformToTheBit)
{
    for (const int size : { 32, 128, 512, 1024, 2048, 4096, 8192 })
    {
        SCOPED_TRACE (size);
        const RealFft fft (size);
        const int bins = fft.getNumBins();
        const int pitch = ((bins + 15) / 16) * 16;
        juce::Random random (size);
        AlignedFloats time ((size_t) size), spectrum ((size_t) (2 * pitch)), work ((size_t) fft.getWorkSize());
        for (int i = 0; i < size; ++i)
            time[(size_t) i] = random.nextFloat() - 0.5f;
        fft.forward (time.data(), spectrum.data(), spectrum.data() + pitch, work.data());

        double worst = 0.0, peak = 0.0;
        for (int k = 0; k < bins; k += 7)
        {
            double re = 0.0, im = 0.0;
            for (int n = 0; n < size; ++n)
            {
                const double angle = -2.0 * juce::MathConstants<double>::pi * (double) (((int64_t) k * n) % size) / size;
                re += time[(size_t) n] * std::cos (angle);
                im += time[(size_t) n] * std::sin (angle);
            }
            worst = std::max (worst, std::hypot (spectrum[(size_t) k] - re, spectrum[(size_t) (pitch + k)] - im));
            peak = std::max (peak, std::hypot (re, im));
        }
        EXPECT_LE (worst / peak, 2.0e-6);

        AlignedFloats back ((size_t) size);
        fft.inverse (spectrum.data(), spectrum.data() + pitch, back.data(), work.data());
        for (int n = 0; n < size; n += 5)
            EXPECT_NEAR (back[(size_t) n] / (float) size, time[(size_t) n], 1.0e-6f);

        if (! fft.isStaged())
            continue;

        // Two transforms in flight at once, their steps alternating.
        AlignedFloats other ((size_t) size), otherSpectrum ((size_t) (2 * pitch));
        for (int i = 0; i < size; ++i)
            other[(size_t) i] = random.nextFloat() - 0.5f;
        AlignedFloats apart ((size_t) (2 * pitch)), state ((size_t) fft.getStateSize()), otherState ((size_t) fft.getStateSize());
        for (int step = 0; step < fft.getNumForwardSteps(); ++step)
        {
            fft.forwardStep (step, time.data(), apart.data(), apart.data() + pitch, state.data());
            fft.forwardStep (step, other.data(), otherSpectrum.data(), otherSpectrum.data() + pitch, otherState.data());
        }
        EXPECT_EQ (std::memcmp (apart.data(), spectrum.data(), (size_t) bins * sizeof (float)), 0);
        EXPECT_EQ (std::memcmp (apart.data() + pitch, spectrum.data() + pitch, (size_t) bins * sizeof (float)), 0);

        // The inverse in place: its quarters go where the spectrum was.
        AlignedFloats steppedBack ((size_t) size);
        for (int step = 0; step < fft.getNumInverseSteps(); ++step)
        {
            fft.inverseStep (step, apart.data(), apart.data() + pitch, state.data(), apart.data(), steppedBack.data(), size / 2);
            fft.forwardStep (std::min (step, fft.getNumForwardSteps() - 1), other.data(), otherSpectrum.data(),
                             otherSpectrum.data() + pitch, otherState.data());
        }
        EXPECT_EQ (std::memcmp (steppedBack.data() + size / 2, back.data() + size / 2, (size_t) (size / 2) * sizeof (float)), 0);
    }
}
} // namespace
