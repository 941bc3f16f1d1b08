#pragma once

#include <cstddef>

/** Work space for an engine's transforms during one process() call: nothing in it lives
    longer than the call. Each array holds floatsPerArray floats. */
struct TransformScratch
{
    /** Enough for partitions and heads up to 4096 samples (transforms of 8192 points). */
    static constexpr int maxPartition = 4096;
    /** Also holds two head sums side by side (two sets of maxPartition + 1 bins, padded). */
    static constexpr size_t floatsPerArray = 2 * (size_t) maxPartition + 64;

    float* time = nullptr;
    float* work = nullptr;
    float* accRe = nullptr;
    float* accIm = nullptr;
    float* head = nullptr;
};

/** A few sets of transform work space that every engine of the process may take for the length
    of a process() call. An engine's own work space has gone cold in the caches by its next call
    when a session runs dozens of them (and the host's own work in between); a set shared by the
    engines that run one after another on a thread stays warm. Taking one is a try, never a wait:
    when all are taken the engine uses its own. */
namespace SharedTransformScratch
{
/** Makes the sets, once per process. Any thread but the audio thread; throws std::bad_alloc. */
void prepare();

/** A free set (index set for giveBack), or null. Audio thread: never waits. */
const TransformScratch* take (int& index) noexcept;
void giveBack (int index) noexcept;
} // namespace SharedTransformScratch
