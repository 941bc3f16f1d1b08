#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#ifdef LUMIVOX_TEST_MODEL_DIR
#include "models/ModelFileReading.h"
#endif

// JUCE needs its message manager and singletons alive for processors, editors and hosting.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
#ifdef LUMIVOX_TEST_MODEL_DIR
    // Unit tests run the processor outside any bundle: they read the build's generated models.
    ModelFileReading::setDevelopmentModelFolder (juce::File (LUMIVOX_TEST_MODEL_DIR));
#endif
    return RUN_ALL_TESTS();
}
