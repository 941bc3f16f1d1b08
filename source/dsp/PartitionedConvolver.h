#pragma once

#include "dsp/InputMirror.h"
#include "dsp/KernelMailbox.h"
#include "dsp/RealFft.h"
#include "dsp/SharedTransformScratch.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

/** Zero-latency convolution of one mono input with up to maxSlots stereo kernels at once.

    Each slot holds one stereo kernel and has two outputs of its own (left, right), so the
    active and the pending kernel of a crossfade are heard apart. The input is transformed
    once per partition size for every slot, and each output sums all its partitions in the
    frequency domain before a single inverse transform per partition size. A size no installed
    kernel reaches is not transformed; a kernel that reaches it transforms the past periods it
    needs from the input mirror (below) when it first uses them.

    Partitioning: the first headSize taps are a uniform head, computed by FFT when a call
    delivers a whole aligned head block and by a direct FIR for the pieces of blocks that
    calls split; later partitions grow four-fold (to 4096 samples at most, less for small
    heads), each starting at least twice its size into the kernel, so that a period's work
    can wait for later head blocks: at its input block each size plans every running output's
    products (from the last partition back, so that only the newest input spectrum's product
    waits for its transform) and inverse transform onto the least busy head blocks left in the
    period. The transforms of the large sizes (RealFft::stagedFrom points on) run in steps:
    the input transform over the first few blocks of the period, each output's inverse in
    pieces of its own after its products, so that no block carries a whole large transform.

    Every slot sees the same input history: a kernel that arrives in a slot, or a slot that
    runs again after calls that skipped it, is primed from that history at the start of the
    call (its output is then that of a slot that had always run with this kernel), so no
    warm-up or feeding of past input is needed. The periods already past that priming needs
    are worked out by the kernel's maker, from a mirror of the input history, and only added
    on the audio thread; those the maker could not do (input that came after it read, a kernel
    installed long after it was made) cost the audio thread about a period of the slot's
    larger partitions, in that call, unless the slot is known not to be heard for a while
    (setUnheardFor): then the work is spread over the calls before it is heard.

    Kernels are used at the rate they are given; kernelAtRate (KernelResampling.h) makes a
    48 kHz kernel ready for another host rate.

    The engines of a process share their transform plans, and for the length of a process()
    call a set of work space (SharedTransformScratch.h): in a session of many instances, what
    an engine's call touches beyond its own history is then still in the caches from the
    engine that ran before it on that thread.

    Threads and hand-over:
    - prepare(), and destruction: any thread, while no other member runs (not process,
      install or makeKernel). Allocates.
    - makeKernel(): any thread, also while process() runs, concurrently with other
      makeKernel calls; not while prepare() runs. Allocates; reads the input mirror (relaxed
      atomics under a sequence lock), never writes audio state.
    - install(), releaseRetiredKernels(): builder threads, while process() runs, or the
      audio thread itself when the host renders offline (both free memory). The kernel
      crosses to the audio thread through a one-place mailbox per slot (an atomic pointer
      exchange); the audio thread takes it at the start of its next process() call. A kernel installed after
      process() returned is used by the next call: a flag stored with release order after
      install() and read with acquire order before process() is enough to know the next call
      plays it. A kernel displaced before the audio thread took it is deleted by install();
      kernels the audio thread replaced come back through a lock-free queue and are deleted
      by the next install() or releaseRetiredKernels(), never on the audio thread.
    - process(), reset(): the audio thread (one thread at a time). No allocation, lock,
      wait or system call, at any block size.
*/
class PartitionedConvolver
{
public:
    static constexpr int maxSlots = 8;
    static constexpr int channelsPerSlot = 2;
    static constexpr int largestPartition = 4096;

    struct Layout;

    /** The spectra of one stereo kernel for the layout of the engine that made it. */
    class Kernel
    {
    public:
        ~Kernel();
        /** Samples up to the last non-zero one (trailing silence costs nothing, and so do
            partitions that are silent before the first non-zero sample, as an echo's are). */
        int getLength() const noexcept { return length; }

        /** Partitions of a size whose spectra are kept: from the first non-silent one on. */
        int storedSegments (size_t level) const noexcept { return segments[level] - firstSegments[level]; }
        /** Where a kept partition's spectrum starts in spectra (real parts, then imaginary ones
            stride further on). */
        size_t spectrumOffset (size_t level, int channel, int segment, size_t stride) const noexcept
        {
            return offsets[level] + (size_t) (channel * storedSegments (level) + segment - firstSegments[level]) * 2 * stride;
        }

    private:
        friend class PartitionedConvolver;
        Kernel() = default;

        uint64_t layoutId = 0;
        int length = 0;
        int headTaps = 0;
        std::vector<int> segments;      // per level: one past the last partition it uses
        std::vector<int> firstSegments; // per level: the partitions before it are silent and cost nothing
        std::vector<size_t> offsets;    // per level: start of channel 0's first stored segment
        AlignedFloats head;             // channelsPerSlot x headSize taps
        // Shared by kernels alike to the bit made for engines of the same geometry (see makeKernel).
        std::shared_ptr<const AlignedFloats> spectra;

        /** Output blocks of periods already past when the kernel was made, worked out by its
            maker from the engine's input history: priming adds them instead of computing them.
            Valid for the history they were made from (historyGeneration) only. */
        struct HistoryBlock
        {
            int level = 0;
            int64_t periodEnd = 0;
            int channel = 0;
            size_t offset = 0;
        };
        std::vector<HistoryBlock> historyBlocks;
        std::vector<float> historySamples;
        uint64_t historyGeneration = 0;
    };

    PartitionedConvolver();
    ~PartitionedConvolver();

    PartitionedConvolver (const PartitionedConvolver&) = delete;
    PartitionedConvolver& operator= (const PartitionedConvolver&) = delete;

    /** Head partition for a host that announced this many samples per block. */
    static int headSizeFor (int maximumBlockSize) noexcept;

    /** Sizes everything for numSlots stereo slots and kernels up to maxKernelLength samples;
        headSize is a power of two from 16 to largestPartition. Kernels of typicalKernelLength
        (0: maxKernelLength) are the ones the layout is cheapest for. Drops every kernel and
        clears all history. Throws std::bad_alloc. */
    void prepare (int numSlots, int maxKernelLength, int headSize, int typicalKernelLength = 0);

    /** Where in their periods this engine does its larger transforms, from 0 to 1: engines
        started together (a session's instances) with different phases do not all do them in
        the same call. The output does not depend on it, to the last bit. Call it only while
        no process() runs, as prepare() (the schedule reads it at every period's plan): the
        input transforms' stagger follows from the next prepare(), the plans' rotation from the
        next plan. */
    void setSchedulePhase (float phase) noexcept;

    int getNumSlots() const noexcept { return numSlots; }
    int getHeadSize() const noexcept;
    /** Samples in the largest partition the preparation uses: the period of its schedule. */
    int getLongestPartition() const noexcept;
    int getMaxKernelLength() const noexcept;

    /** Transforms channels[0] and channels[1] (or channels[0] twice when numChannels is 1)
        of length samples; samples beyond the prepared maximum are ignored. A kernel alike to
        the bit to one that is alive in any engine of this process prepared with the same head
        size and maximum length takes that kernel's spectra instead of making its own: the
        instances of a session in one room then keep one copy in memory and in the caches.
        Throws std::bad_alloc. */
    std::unique_ptr<Kernel> makeKernel (const float* const* channels, int numChannels, int length) const;

    /** Works the kernel's past periods out again from the input history as it is now (as
        makeKernel did when it was made), so that a kernel installed a while after it was made
        leaves the audio thread only the input since. Same threads as makeKernel. */
    void updateHistory (Kernel& kernel) const { precomputeHistory (kernel); }

    /** Hands the kernel to the slot (a kernel made from no samples silences it). Ignored for
        null, a slot out of range or a kernel made for another preparation. */
    void install (int slot, std::unique_ptr<Kernel> kernel) noexcept;

    /** Deletes kernels the audio thread has replaced. Builder thread. */
    void releaseRetiredKernels() noexcept;

    /** outputs: channelsPerSlot pointers per slot, slot by slot (left, right), or null for
        none. A slot runs in this call when both its pointers are set; a slot that does not run
        costs nothing and is primed when it runs again. Every output of a running slot is
        overwritten with numSamples samples; the input may be one of them. The input always
        enters the shared history, whichever slots run. */
    void process (const float* input, float* const* outputs, int numSamples) noexcept;

    /** Forgets all input (including anything non-finite); keeps the kernels. */
    void reset() noexcept;

    /** The slot's output will not be heard for the next samples samples (a crossfade waits
        for it): priming may spread the work that only those samples need over the calls that
        render them, instead of doing it all in the call that starts the slot. Audio thread,
        before the process() call that starts the slot or gives it a new kernel. */
    void setUnheardFor (int slot, int samples) noexcept;

private:
    /** A past period's work that priming left for a later head block. */
    struct DeferredWork
    {
        int64_t periodEnd = 0;
        int64_t headBlock = 0;
    };

    /** An output's work for one period of a partition size, in pieces: its products, then
        (large sizes) its inverse transform's steps. */
    struct PiecePlan
    {
        int pieces = 0;
        int productPieces = 0;
        int done = 0;
        int segmentsPerPiece = 0;
        bool anyInput = false;
    };

    /** Segments a piece of products holds at most: about half a transform of their size. */
    static constexpr int segmentsPerPiece = 4;

    struct LevelState
    {
        AlignedFloats spectra;                // fdlDepth x (re, im) of binsPadded
        std::vector<int64_t> spectrumPeriods; // per place in spectra: the input period it holds, or -1
        bool transforming = true;             // some kernel reaches this size: its input is transformed as it comes
        int inputBlock = 0;                   // head block of the period that takes its input transform
        int64_t plannedPeriodEnd = -1;
        std::vector<PiecePlan> plans; // per output, for plannedPeriodEnd
        int pieceCapacity = 1;
        std::vector<int64_t> pieceBlocks; // per output, pieceCapacity places: head block index of each piece
        AlignedFloats sums;               // per output: (re, im) of binsPadded, kept between pieces
        // Sizes whose transforms run in steps (RealFft::isStaged), spread over head blocks:
        bool staged = false;
        int forwardBlocks = 1;         // head blocks the input transform's steps take, from inputBlock
        int inversePieces = 0;         // pieces of each output's inverse transform, after its products
        int64_t forwardPeriodEnd = -1; // the input transform under way, or -1
        int forwardDone = 0;           // its steps done
        AlignedFloats forwardState;
        AlignedFloats inverseStates; // per output, RealFft::getStateSize() floats
        int deferredCapacity = 0;
        std::vector<DeferredWork> deferred; // per output, deferredCapacity places
        std::vector<int> deferredCount;     // per output
        int deferredTotal = 0;              // over all outputs: most calls have none to look for
    };

    // The host's thread (PartitionedConvolverPreparation.cpp).
    void dropAllKernels() noexcept;
    void prepareLevelState (size_t level, const Layout& layout);
    void prepareInputTransformLoad (const Layout& layout);
    void prepareOutputRings (const Layout& layout);
    void prepareOwnScratch (const Layout& layout);

    // Kernel makers' threads (PartitionedConvolverKernelMaking.cpp, PartitionedConvolverHistory.cpp).
    struct HistoryScratch;
    static std::unique_ptr<Kernel> shapeKernel (const Layout& layout, const float* const* source, int leading, int used,
                                                size_t& spectraFloats);
    static std::shared_ptr<const AlignedFloats> transformKernel (const Layout& layout, const Kernel& kernel,
                                                                 const float* const* source, int used, size_t spectraFloats);
    void precomputeHistory (Kernel& kernel) const;
    void precomputeLevel (const Kernel& kernel, size_t level, int64_t upTo, HistoryScratch& work) const;
    void precomputeBlock (const Kernel& kernel, size_t level, int64_t period, int channel, const float* spectra,
                          int64_t firstPeriod, HistoryScratch& work) const;

    // The audio thread's call, in the order it runs (PartitionedConvolver.cpp).
    void takeIncomingKernels() noexcept;
    void updateTransformedSizes (uint32_t runningSlots) noexcept;
    uint32_t startRunningSlots (const float* const* outputs) noexcept;
    int processRun (const float* input, float* const* outputs, int offset, int available, uint32_t running) noexcept;
    void enterInput (const float* input, int count) noexcept;
    void writeOutput (int output, float* destination, int count, bool wholeBlock, bool& headPairReady) noexcept;
    const float* wholeHeadBlock (int output, bool& headPairReady) noexcept;
    void addLevelOutputs (int output, float* destination, int count, const float* headOutput) noexcept;

    // The planner and deferred work, at each head block's first sample (PartitionedConvolverSchedule.cpp).
    void runHeadBlock (int64_t blockStart, uint32_t runningSlots) noexcept;
    void planLevel (size_t level, int64_t periodEnd, int64_t headBlock, uint32_t runningSlots) noexcept;
    int64_t planPieces (size_t level, int output, int64_t firstBlock, int64_t lastBlock, int64_t rotation) noexcept;
    float pieceCost (size_t level, const PiecePlan& plan, int segments, int piece) const noexcept;
    void runPlannedPiece (size_t level, int64_t periodEnd, int output, int64_t blockStart) noexcept;
    bool deferPriming (size_t level, int slot, int output, int64_t periodEnd) noexcept;
    void runDeferredWork (size_t level, int64_t blockStart) noexcept;
    int64_t leastBusyBlock (int64_t first, int64_t last) const noexcept;
    /** Head block indices (never negative) go round the load table, a power of two long. */
    int64_t loadTableMask() const noexcept;

    // Priming (PartitionedConvolverPriming.cpp).
    void prime (int slot) noexcept;
    void forgetSlotOutput (int slot) noexcept;
    void clearRestingRings (uint32_t runningSlots) noexcept;
    void primePeriod (size_t level, int slot, int channel, int64_t periodEnd) noexcept;
    bool leaveToPlan (size_t level, int slot, int output, int64_t periodEnd) noexcept;
    /** The kernel's block for that period, when its maker worked it out from this history. */
    const float* historyBlock (const Kernel& kernel, size_t level, int64_t periodEnd, int channel) const noexcept;

    // The input ring, the spectra store and the products (PartitionedConvolverSpectra.cpp).
    void readInput (int64_t from, int count, float* destination) const noexcept;
    const float* inputWindow (size_t level, int64_t periodEnd) noexcept;
    void computeSpectrum (size_t level, int64_t periodEnd) noexcept;
    void continueSpectrum (size_t level, int blockOfPeriod) noexcept;
    const float* inputSpectrum (size_t level, int64_t period) noexcept;
    bool accumulateSegments (size_t level, int64_t periodEnd, int output, int first, int last, float* accRe,
                             float* accIm, bool started) noexcept;
    bool accumulateHeadPair (int slot, int64_t periodEnd, float* re0, float* im0, float* re1, float* im1) noexcept;
    void accumulateLevel (size_t level, int64_t periodEnd, int output, int firstSegment, int64_t firstPosition) noexcept;
    void writeLevelOutput (size_t level, int64_t periodEnd, int output, const float* accRe, const float* accIm,
                           int64_t firstPosition) noexcept;
    void addLevelBlock (size_t level, int64_t periodEnd, int output, const float* block, int64_t firstPosition) noexcept;

    std::shared_ptr<const Layout> layout;
    int numSlots = 0;
    float schedulePhase = 0.0f;
    int64_t position = 0;

    AlignedFloats inputRing;

    InputMirror inputMirror; // the history kernel makers read from their own threads

    std::vector<LevelState> levels;
    std::vector<AlignedFloats> outputRings; // per partition size, per output
    // Per ring: how many floats from its start are known to be zeros; all of them unless it was
    // written since it was last cleared. Only such rings need clearing when a slot is primed: at
    // high rates the largest size's rings are hundreds of kilobytes that a room or focal kernel
    // never reaches. A resting slot's are cleared a little each call (clearRestingRings).
    std::vector<int> ringClearedTo;
    bool restingRingsToClear = false; // a resting slot may have written rings
    size_t ringIndex (size_t level, int output) const noexcept { return level * (size_t) (numSlots * channelsPerSlot) + (size_t) output; }
    float* outputRing (size_t level, int output) noexcept { return outputRings[ringIndex (level, output)].data(); }
    std::vector<float> blockLoad;          // planned work per head block of the longest period
    std::vector<float> inputTransformLoad; // its share that every period has: the sizes' input transforms
    // Transform work space during a process() call: a shared set when one is free, else this
    // engine's own.
    const TransformScratch* scratch = nullptr;
    TransformScratch ownScratch;
    AlignedFloats ownScratchStorage;

    std::array<Kernel*, maxSlots> current {};
    std::array<bool, maxSlots> ranLastCall {};
    uint32_t transformedFor = 0;        // the running slots the transformed sizes were chosen for
    bool transformedSizesStale = false; // kernels changed since
    std::array<bool, maxSlots> needsPrime {};
    std::array<int64_t, maxSlots> unheardUntil {};
    KernelMailbox<Kernel, maxSlots> mailbox;
};
