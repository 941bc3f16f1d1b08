/*
 * Covers what surrounds the parsing of model files on a real file system: which path a lookup
 * picks, how the three loaders treat files that are present, missing or malformed, and how their
 * messages become one status line. Lookup tests lay out a user folder, a bundle and a development
 * folder in a temporary directory. Loading tests copy from one valid set, written once per suite,
 * into a development folder and load all three models from there. A loader returns an empty string
 * on success, and the status line shows the first non-empty message in the order runtime, delay,
 * environment.
 */
#include "ScopedHome.h"
#include "models/ModelFileReading.h"
#include "ModelFileWriters.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <sys/stat.h>
#include <optional>

using namespace ModelFileWriters;

namespace
{
const juce::String runtimeName = VeyraFocalModel::fileName;
const juce::String delayName = VeyraDelayModel::fileName;
const juce::String environmentName = VeyraEnvironmentModel::fileName;

/** A folder under the temporary directory, removed with everything in it; unique across the
    test processes ctest runs side by side. */
struct TemporaryFolder
{
    TemporaryFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("LumivoxModelFiles-" + juce::Uuid().toString()))
    {
        folder.createDirectory();
    }

    // The folder goes when the object does, so one object must own one folder; the fixtures hold
    // it as a member or through a unique_ptr.
    ~TemporaryFolder() { folder.deleteRecursively(); }

    juce::File folder;
};

// Returns void because the fatal ASSERT macros need that. A failed ASSERT leaves only this helper,
// and the calling test carries on with the failure recorded.
void writeFile (const juce::File& file, const juce::MemoryBlock& bytes)
{
    // Lets a caller name a path several levels deep, such as the binary inside a bundle, without
    // creating the folders first.
    file.getParentDirectory().createDirectory();
    // replaceWithData deletes the file when given no bytes.
    if (bytes.isEmpty())
    {
        // deleteFile also succeeds when there was no file, so this works for a new path and for
        // replacing old contents with an empty file.
        ASSERT_TRUE (file.deleteFile() && file.create().wasOk()) << file.getFullPathName();
        return;
    }
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize())) << file.getFullPathName();
}

void writeFile (const juce::File& file, const char* text)
{
    // strlen leaves out the terminating NUL, so "user" is written as 4 bytes.
    writeFile (file, juce::MemoryBlock (text, std::strlen (text)));
}

//============================================================================== lookup
/** A user folder, an installed Linux bundle and a development folder side by side. */
class ModelFileLookup : public testing::Test
{
protected:
    // Must stay the first member: the paths below are built from it in declaration order. The
    // fixture is constructed anew for each test, so each one gets its own empty folder.
    TemporaryFolder temporary;
    const juce::File userData = temporary.folder.getChildFile ("config");
    // The lookup is handed userData and adds these two levels itself, so the names here have to
    // match the ones it uses.
    const juce::File userFolder = userData.getChildFile ("Quillfen").getChildFile ("Ostrel");
    const juce::File bundle = temporary.folder.getChildFile ("plugins").getChildFile ("Lumivox.vst3");
    const juce::File binary = bundle.getChildFile ("Contents").getChildFile ("x86_64-linux").getChildFile ("Lumivox.so");
    const juce::File resources = bundle.getChildFile ("Contents").getChildFile ("Resources");
    const juce::File development = temporary.folder.getChildFile ("build").getChildFile ("models");

    // Creates the folders and the binary but no model file, so a test begins with nothing to find
    // and adds the copies it needs.
    void SetUp() override
    {
        writeFile (binary, "not really a shared object");
        resources.createDirectory();
        userFolder.createDirectory();
        development.createDirectory();
    }

    // Fixes the file name and the user and development folders, leaving the application file as
    // the one input a test varies.
    juce::File find (const juce::File& applicationFile) const
    {
        return ModelFileReading::findModelFile (delayName, userData, applicationFile, development);
    }
};

TEST_F (ModelFileLookup, BundleRootIsFoundFromTheBinaryInsideIt)
{
    // The binary lies three levels below the root: Contents, then the architecture folder, then
    // the file.
    EXPECT_EQ (ModelFileReading::bundleFolderOf (binary), bundle);
    // Where the application file already is the bundle (macOS), it is kept.
    EXPECT_EQ (ModelFileReading::bundleFolderOf (bundle), bundle);
    // A program outside any bundle: its own path, under which nothing will be found.
    const auto program = temporary.folder.getChildFile ("bin").getChildFile ("tool");
    // This path is not created on disk, so the answer has to come from the path alone.
    EXPECT_EQ (ModelFileReading::bundleFolderOf (program), program);
}

TEST_F (ModelFileLookup, AnLv2BundleIsSearchedInItsOwnContentsResources)
{
    // The LV2 keeps its shared object at the top of the bundle, so the VST3 rule alone would
    // look inside the binary's own path and fall through to the development folder.
    const auto lv2 = temporary.folder.getChildFile ("lv2").getChildFile ("Lumivox.lv2");
    // One level below the bundle root, against three in the VST3 layout.
    const auto lv2Binary = lv2.getChildFile ("Lumivox.so");
    const auto lv2Resources = lv2.getChildFile ("Contents").getChildFile ("Resources");
    writeFile (lv2Binary, "not really a shared object");
    writeFile (lv2Resources.getChildFile (delayName), "bundle");

    EXPECT_EQ (ModelFileReading::bundleFolderOf (lv2Binary), lv2);
    EXPECT_EQ (find (lv2Binary), lv2Resources.getChildFile (delayName));

    // Added after the bundle copy was found, to show that the user folder takes precedence for
    // this layout too.
    writeFile (userFolder.getChildFile (delayName), "user");
    EXPECT_EQ (find (lv2Binary), userFolder.getChildFile (delayName));
}

// The cases share one folder tree and run in sequence, each setting up the two searched folders
// from scratch. No file is ever put in the development folder: its path is returned as the last
// resort without a test for existence, which leaves it to the loader to report a missing file.
TEST_F (ModelFileLookup, CandidatesAreTriedUserFolderThenBundleThenDevelopmentFolder)
{
    enum Found
    {
        inUserFolder,
        inBundle,
        inDevelopmentFolder
    };

    struct Case
    {
        const char* what;
        // The File and Directory flags for one place are alternatives, since both would create an
        // entry with the same name.
        bool userFile, userDirectory, bundleFile, bundleDirectory;
        Found expected;
    };

    const Case cases[] {
        { "user copy wins over the bundle", true, false, true, false, inUserFolder },
        { "directory in the user folder is skipped", false, true, true, false, inBundle },
        { "bundle copy alone", false, false, true, false, inBundle },
        { "directories everywhere: development folder", false, true, false, true, inDevelopmentFolder },
        { "nothing anywhere: development folder, untested", false, false, false, false, inDevelopmentFolder },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Clears what the previous case left. The entry may be a file or a directory, and
        // deleteRecursively removes either.
        for (const auto& folder : { userFolder, resources })
            folder.getChildFile (delayName).deleteRecursively();

        if (c.userFile)
            writeFile (userFolder.getChildFile (delayName), "user");
        // A directory with the model's name exists but cannot be loaded, so a lookup that tested
        // only for existence would stop here and miss the bundle copy.
        if (c.userDirectory)
            userFolder.getChildFile (delayName).createDirectory();
        if (c.bundleFile)
            writeFile (resources.getChildFile (delayName), "bundle");
        if (c.bundleDirectory)
            resources.getChildFile (delayName).createDirectory();

        // The expected value is a folder; the file name is added in the comparisons below.
        const auto expectedFolder = c.expected == inUserFolder ? userFolder
                                  : c.expected == inBundle     ? resources
                                                               : development;
        EXPECT_EQ (find (binary), expectedFolder.getChildFile (delayName));
        // The same holds when the application file is the bundle itself.
        EXPECT_EQ (find (bundle), expectedFolder.getChildFile (delayName));
    }
}

#if JUCE_LINUX || JUCE_MAC
TEST_F (ModelFileLookup, AFifoNamedLikeAModelFileIsSkippedAndNeverOpened)
{
    const auto fifo = userFolder.getChildFile (delayName);
    // mkfifo does not create parent folders, so it relies on SetUp having made userFolder.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    // Gives the lookup somewhere to go on to, so skipping the FIFO shows as the bundle path.
    writeFile (resources.getChildFile (delayName), "bundle");

    EXPECT_EQ (find (binary), resources.getChildFile (delayName));

    // Opening a FIFO waits for a writer for ever; a loader must refuse it at once.
    VeyraDelayModel model;
    // The load runs on its own thread so that a blocked open can be noticed. The future is
    // declared after the model and therefore destroyed first; its destructor waits for the thread,
    // so the captured references stay valid until the thread has finished.
    auto loading = std::async (std::launch::async, [&] { return model.loadFromFile (fifo); });
    if (loading.wait_for (std::chrono::seconds (10)) != std::future_status::ready)
    {
        // Without a writer the future's destructor would wait for the stuck thread, and the test
        // program would hang instead of reporting the failure.
        juce::FileOutputStream unblock (fifo); // lets the stuck open return
        FAIL() << "loading a FIFO blocked";
    }
    // The refusal has the same wording as a file that is missing, with the full path added.
    EXPECT_EQ (loading.get(), "Cannot open Delay model: " + fifo.getFullPathName());
    EXPECT_FALSE (model.ready);
}
#endif

#if JUCE_LINUX
TEST_F (ModelFileLookup, DefaultLookupUsesTheUsersConfigFolderThenTheDevelopmentFolder)
{
    const auto home = temporary.folder.getChildFile ("home");
    home.createDirectory();
    // Has to be in place before the lookups and last until the end of the test, as the
    // one-argument findModelFile works out the user folder by itself.
    const ScopedHome scopedHome (home);

    const auto userCopy = home.getChildFile (".config/Quillfen/Ostrel").getChildFile (environmentName);
    writeFile (userCopy, "user");
    EXPECT_EQ (ModelFileReading::findModelFile (environmentName), userCopy);

    // The test program is not inside a bundle, so the development folder comes next.
    userCopy.deleteFile();
    EXPECT_EQ (ModelFileReading::findModelFile (environmentName),
               ModelFileReading::developmentModelFolder().getChildFile (environmentName));
}
#endif

//============================================================================== loading files and the status line
/** Valid copies of the three files, written once, from which each case builds a folder. */
class ModelFilesOnDisk : public testing::Test
{
protected:
    // Runs once before the first test of the suite, because generating the models and writing the
    // files again for each test would be slow; the runtime file alone is about 22 MB.
    static void SetUpTestSuite()
    {
        sources = std::make_unique<TemporaryFolder>();
        writeFile (sources->folder.getChildFile (runtimeName), writeFocalModel (makeValidFocalModel()));
        writeFile (sources->folder.getChildFile (delayName), writeDelayModel (makeValidDelayModel()));
        writeFile (sources->folder.getChildFile (environmentName), writeEnvironmentModel (makeValidEnvironmentModel()));
    }

    // Deletes the shared folder as soon as the suite ends instead of at program exit.
    static void TearDownTestSuite() { sources.reset(); }

    // Gives the path of the shared original, not a new copy. Tests copy from it and must not
    // change or delete it, since later tests read the same file.
    static juce::File validCopy (const juce::String& name) { return sources->folder.getChildFile (name); }

    struct Outcome
    {
        // The loaders' messages; empty means that the file loaded.
        juce::String runtime, delay, environment;
        bool runtimeReady, delayReady, environmentReady;
        juce::String status;
    };

    /** What preparation does: look each file up, load it, then sum up. */
    Outcome loadAll (const juce::File& developmentFolder)
    {
        // Neither this path nor the next is ever created, so the lookup falls through to the given
        // development folder.
        const juce::File noUserFolder = temporary.folder.getChildFile ("no-user");
        const juce::File noApplication = temporary.folder.getChildFile ("no-app");
        const auto find = [&] (const juce::String& name) { return ModelFileReading::findModelFile (name, noUserFolder, noApplication, developmentFolder); };

        Outcome o;
        o.runtime = focal.loadFromFile (find (runtimeName));
        o.delay = delay.loadFromFile (find (delayName));
        o.environment = environment.loadFromFile (find (environmentName));
        o.runtimeReady = focal.ready;
        o.delayReady = delay.ready;
        o.environmentReady = environment.ready;
        // Composed after all three loads have run, so a failure in one does not keep the others
        // from being tried.
        o.status = ModelFileReading::composeStatusText (o.runtime, o.delay, o.environment);
        return o;
    }

    // Shared by the whole suite, unlike the members below, which are new for each test.
    inline static std::unique_ptr<TemporaryFolder> sources;
    TemporaryFolder temporary;
    VeyraFocalModel focal;
    VeyraDelayModel delay;
    VeyraEnvironmentModel environment;
};

// The models live across all seven cases. The first case loads all three, so when the second
// leaves out the runtime file, its ready flag must go back to false instead of keeping the earlier
// success.
TEST_F (ModelFilesOnDisk, MissingFilesAreReportedWithTheirPathInRuntimeDelayEnvironmentOrder)
{
    struct Case
    {
        bool runtime, delay, environment;
        const char* expectedStatusPrefix; // followed by the missing file's path
        const char* missingName;
    };

    // With several files missing, the expected name is the first in loader order: with runtime and
    // delay both absent, the status names the runtime file.
    const Case cases[] {
        { true, true, true, "Runtime v30 + Delay v4 + Environment v2 ready", nullptr },
        { false, true, true, "Cannot open runtime model: ", VeyraFocalModel::fileName },
        { true, false, true, "Cannot open Delay model: ", VeyraDelayModel::fileName },
        { true, true, false, "Cannot open Environment model: ", VeyraEnvironmentModel::fileName },
        { false, false, true, "Cannot open runtime model: ", VeyraFocalModel::fileName },
        { true, false, false, "Cannot open Delay model: ", VeyraDelayModel::fileName },
        { false, false, false, "Cannot open runtime model: ", VeyraFocalModel::fileName },
    };

    for (const auto& c : cases)
    {
        // Yields development, then development2 and so on up to development7, so the trace below
        // tells which case failed. Creating the folder at once is what makes the next name differ.
        const auto folder = temporary.folder.getNonexistentChildFile ("development", {}, false);
        folder.createDirectory();
        SCOPED_TRACE (folder.getFileName().toStdString());

        if (c.runtime)
        {
            ASSERT_TRUE (validCopy (runtimeName).copyFileTo (folder.getChildFile (runtimeName)));
        }
        if (c.delay)
        {
            ASSERT_TRUE (validCopy (delayName).copyFileTo (folder.getChildFile (delayName)));
        }
        if (c.environment)
        {
            ASSERT_TRUE (validCopy (environmentName).copyFileTo (folder.getChildFile (environmentName)));
        }

        const auto outcome = loadAll (folder);

        // When nothing is missing the prefix is already the whole text, so no path is added.
        auto expected = juce::String (c.expectedStatusPrefix);
        if (c.missingName != nullptr)
            expected += folder.getChildFile (c.missingName).getFullPathName();
        EXPECT_EQ (outcome.status, expected);

        // Every loader runs whatever the others did.
        EXPECT_EQ (outcome.runtimeReady, c.runtime);
        EXPECT_EQ (outcome.delayReady, c.delay);
        EXPECT_EQ (outcome.environmentReady, c.environment);
        EXPECT_EQ (outcome.runtime.isEmpty(), c.runtime);
        EXPECT_EQ (outcome.delay.isEmpty(), c.delay);
        EXPECT_EQ (outcome.environment.isEmpty(), c.environment);
    }
}

TEST_F (ModelFilesOnDisk, ALaterLoadAfterFixingTheFilesClearsTheFailures)
{
    const auto folder = temporary.folder.getChildFile ("development");
    folder.createDirectory();
    ASSERT_TRUE (validCopy (runtimeName).copyFileTo (folder.getChildFile (runtimeName)));

    // A delay file with one byte too many, an empty environment file.
    auto longDelay = writeDelayModel (makeValidDelayModel());
    // The contents are valid and only the length is wrong, so the loader has to notice the extra
    // byte after the data it needs.
    longDelay.append ("!", 1);
    writeFile (folder.getChildFile (delayName), longDelay);
    // An empty block takes the branch of writeFile that creates a zero-length file. It can be
    // opened, so the failure is a magic mismatch and not "Cannot open".
    writeFile (folder.getChildFile (environmentName), juce::MemoryBlock());

    auto outcome = loadAll (folder);
    // Both files fail, but the status shows just the delay message, which comes first; the
    // environment failure is visible in its own field.
    EXPECT_EQ (outcome.status, "Delay anchor order or payload length mismatch");
    EXPECT_EQ (outcome.environment, "Environment model magic mismatch");
    EXPECT_FALSE (outcome.delayReady);
    EXPECT_FALSE (outcome.environmentReady);

    // copyFileTo replaces the broken file. With the delay fixed, the status moves on to the
    // environment failure that it had hidden.
    ASSERT_TRUE (validCopy (delayName).copyFileTo (folder.getChildFile (delayName)));
    outcome = loadAll (folder);
    EXPECT_EQ (outcome.status, "Environment model magic mismatch");

    ASSERT_TRUE (validCopy (environmentName).copyFileTo (folder.getChildFile (environmentName)));
    outcome = loadAll (folder);
    EXPECT_EQ (outcome.status, "Runtime v30 + Delay v4 + Environment v2 ready");
    EXPECT_TRUE (outcome.runtimeReady && outcome.delayReady && outcome.environmentReady);
}

// A successful load comes first, so the test can tell a cleared flag from one that was never set.
TEST_F (ModelFilesOnDisk, AFileThatDisappearsLeavesItsModelUnusable)
{
    const auto folder = temporary.folder.getChildFile ("development");
    folder.createDirectory();
    const auto file = folder.getChildFile (environmentName);
    ASSERT_TRUE (validCopy (environmentName).copyFileTo (file));

    ASSERT_EQ (environment.loadFromFile (file), juce::String());
    ASSERT_TRUE (environment.ready);

    file.deleteFile();
    EXPECT_EQ (environment.loadFromFile (file), "Cannot open Environment model: " + file.getFullPathName());
    EXPECT_FALSE (environment.ready);
}

// Uses short made-up messages, so it tests the choice between them apart from any loading. The
// last line leaves a gap in the middle, which must not affect the result.
TEST (ModelStatusText, FirstFailureInLoaderOrderElseReady)
{
    using ModelFileReading::composeStatusText;
    EXPECT_EQ (composeStatusText ({}, {}, {}), "Runtime v30 + Delay v4 + Environment v2 ready");
    EXPECT_EQ (composeStatusText ("r", "d", "e"), "r");
    EXPECT_EQ (composeStatusText ({}, "d", "e"), "d");
    EXPECT_EQ (composeStatusText ({}, {}, "e"), "e");
    EXPECT_EQ (composeStatusText ("r", {}, "e"), "r");
}
} // namespace
