// Benchmarks run the processor outside any bundle: they read the build's generated models,
// set before main so that every benchmark program gets them without a line of its own.

#include "models/ModelFileReading.h"

namespace
{
const bool modelFolderSet = [] {
    ModelFileReading::setDevelopmentModelFolder (juce::File (LUMIVOX_BENCHMARK_MODEL_DIR));
    return true;
}();
} // namespace
