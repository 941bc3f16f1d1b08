#include "models/SharedModelFile.h"
#include "ModelFileWriters.h"

#include <gtest/gtest.h>

using namespace ModelFileWriters;

// One copy of each model file's data per process, however many instances read it.
namespace
{
class SharedDelayModelFile : public testing::Test
{
protected:
    // Unique across the test processes ctest runs side by side.
    const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                  .getChildFile ("LumivoxSharedModels-" + juce::Uuid().toString());
    const juce::File file = folder.getChildFile (VeyraDelayModel::fileName);
    using Shared = SharedModelFile<VeyraDelayModel>;

    void SetUp() override
    {
        folder.createDirectory();
        write (makeValidDelayModel());
    }

    void TearDown() override { folder.deleteRecursively(); }

    void write (const VeyraDelayModel& model) const
    {
        const auto bytes = writeDelayModel (model);
        // A new file, as an installer that renames its complete copy into place makes it.
        const auto staged = folder.getChildFile ("staged.bin");
        ASSERT_TRUE (staged.replaceWithData (bytes.getData(), bytes.getSize()));
        ASSERT_TRUE (staged.moveFileTo (file));
    }
};
} // namespace

TEST_F (SharedDelayModelFile, InstancesShareOneCopyWhileAnyHoldsIt)
{
    auto first = Shared::load (file);
    auto second = Shared::load (file);
    ASSERT_TRUE (first.message.isEmpty()) << first.message;
    ASSERT_TRUE (first.model->ready);
    EXPECT_EQ (first.model, second.model);

    // Freed with the last holder; the next instance reads the file again.
    const std::weak_ptr<const VeyraDelayModel> watched = first.model;
    first = {};
    EXPECT_FALSE (watched.expired());
    second = {};
    EXPECT_TRUE (watched.expired());
    const auto third = Shared::load (file);
    EXPECT_TRUE (third.model->ready);
}

TEST_F (SharedDelayModelFile, AReplacedFileIsReadAgainAndHoldersKeepTheirCopy)
{
    const auto before = Shared::load (file);
    auto changed = makeValidDelayModel();
    for (int i = 2; i <= 4; ++i) // the click's taps must still cancel
        changed.tapKernel[(size_t) i] *= 0.5f;
    ASSERT_NE (changed.tapKernel[3], makeValidDelayModel().tapKernel[3]);
    write (changed);

    const auto after = Shared::load (file);
    ASSERT_TRUE (after.model->ready) << after.message;
    EXPECT_NE (before.model, after.model);
    EXPECT_EQ (after.model->tapKernel[3], changed.tapKernel[3]);
    EXPECT_EQ (before.model->tapKernel[3], makeValidDelayModel().tapKernel[3]);
}

TEST_F (SharedDelayModelFile, EveryLoadOfABadFileGetsTheLoadersMessageUntilItIsMended)
{
    ASSERT_TRUE (file.replaceWithText ("not a model"));
    for (int instance = 0; instance < 2; ++instance)
    {
        const auto loaded = Shared::load (file);
        EXPECT_FALSE (loaded.message.isEmpty());
        EXPECT_EQ (loaded.message, VeyraDelayModel().loadFromFile (file));
        ASSERT_NE (loaded.model, nullptr);
        EXPECT_FALSE (loaded.model->ready);
    }

    write (makeValidDelayModel());
    EXPECT_TRUE (Shared::load (file).model->ready);

    file.deleteFile();
    const auto missing = Shared::load (file);
    EXPECT_EQ (missing.message, "Cannot open Delay model: " + file.getFullPathName());
    EXPECT_FALSE (missing.model->ready);
}
