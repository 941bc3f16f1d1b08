// lumivox-modelgen run as a user runs it, on the KEMAR set and on small SOFA files written
// here, and the plug-in's processor reading what it installed from a temporary home folder.

#include "ScopedHome.h"
#include "SofaFixtures.h"
#include "ToolRun.h"
#include "models/ModelFileReading.h"
#include "processor/PluginProcessor.h"
#include "shared/ParameterIds.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <optional>

namespace
{
// Absolute path of a system file, so these tests need the libmysofa data installed there. It
// serves as a good input, as the raw bytes for the truncated and damaged copies, and as the
// argument of the killed install.
constexpr const char* kemar = "/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa";
// Entry 0 has to stay the runtime model: placeWithHome looks that one up, and the install test
// compares its path.
const juce::StringArray modelNames { "veyra_runtime_v30.bin", "veyra_delay_v4.bin", "veyra_environment_v2.bin" };

/** What the processor makes of the model files it finds with HOME pointed at a folder. */
struct Placement
{
    // Read straight after prepareToPlay, before any audio is processed.
    juce::String status;
    juce::File runtimeFile;   // the runtime model file the lookup chose
    float leftPanIld = 0.0f;  // dB, pan 1 (full left)
    float rightPanIld = 0.0f; // dB, pan 0 (full right)
};

// Runs a fresh processor in this process with HOME set to `home`, notes its status and the runtime
// file the lookup picks, then measures the left/right level difference at both pan extremes. It
// asserts nothing, so callers can use it for broken and missing sets as well as for good ones.
Placement placeWithHome (const juce::File& home)
{
    // Declared before the processor, so HOME is already changed when the processor is constructed
    // and prepared, and the processor is destroyed first at the end.
    const ScopedHome scopedHome (home);
    constexpr double rate = 48000.0;
    constexpr int block = 512;

    OstrelAudioProcessor processor;
    // The loop below calls processBlock as fast as it can, so the processor is told that it
    // renders offline.
    processor.setNonRealtime (true);
    processor.prepareToPlay (rate, block);

    Placement result;
    result.status = processor.getStatusText();
    result.runtimeFile = ModelFileReading::findModelFile (modelNames[0]);

    // The fixed seed gives the same noise in each call, which keeps the measured figures
    // comparable between runs.
    juce::Random random (7);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    // Plays 60 blocks of noise at one pan position and returns 10 log10 (left energy / right
    // energy), so a positive result means that the left ear is louder. A ratio of 8 gives about 9
    // dB, the fixture threshold used below.
    const auto ildAt = [&] (float pan) {
        auto* parameter = processor.parameters.getParameter (ParameterIds::pan);
        // The host-side setter takes a normalised value, hence the conversion from the parameter's
        // own range.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (pan));
        double energy[2] {};
        for (int b = 0; b < 60; ++b)
        {
            // processBlock writes its output into the same buffer, so both channels are emptied
            // before new input goes in. Noise between -0.25 and 0.25 is put in channel 0, and
            // channel 1 stays silent.
            buffer.clear();
            for (int i = 0; i < block; ++i)
                buffer.setSample (0, i, 0.5f * (random.nextFloat() - 0.5f));
            processor.processBlock (buffer, midi);
            // Skips 20 x 512 = 10240 samples, about 213 ms at 48 kHz, and sums the other 40
            // blocks.
            if (b >= 20) // after the kernel change has faded in
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < block; ++i)
                        energy[c] += (double) buffer.getSample (c, i) * buffer.getSample (c, i);
        }
        // The small constant keeps the division and the logarithm finite. If both channels are
        // silent the result is 0 dB, which fails the level checks instead of passing as NaN or
        // infinity might confuse them.
        return (float) (10.0 * std::log10 ((energy[0] + 1.0e-20) / (energy[1] + 1.0e-20)));
    };
    result.leftPanIld = ildAt (1.0f);
    result.rightPanIld = ildAt (0.0f);
    processor.releaseResources();
    return result;
}

// Takes its argument by value and sorts the copy, so the caller's list, modelNames for instance,
// keeps its order.
juce::StringArray sorted (juce::StringArray names)
{
    names.sort (false);
    return names;
}

// Gives each test its own temporary tree. The SOFA fixtures lie beside the home folder, not in it,
// so whatever a listing of `home` shows was put there by the tool or by the test itself.
class ModelInstallTest : public ::testing::Test
{
protected:
    // Creates just the two top folders. The folder for the models is left out on purpose of the
    // listing checks: a first install has to create it. A failed assertion here keeps the test
    // body from running.
    void SetUp() override
    {
        ASSERT_TRUE (home.createDirectory());
        ASSERT_TRUE (fixtures.createDirectory());
    }

    void TearDown() override { root.deleteRecursively(); }

    // Hands HOME to the tool as an environment entry of the run, so the test process needs no
    // change to its own environment for it.
    ToolRun modelgen (const juce::StringArray& arguments, bool errorsOnly = false) const
    {
        return runTool (LUMIVOX_MODELGEN_TOOL, arguments, errorsOnly, { { "HOME", home.getFullPathName().toStdString() } });
    }

    // Uses EXPECT because the function returns a value, and ASSERT works in void functions alone.
    // After a failed write the path is still returned, and the test goes on with the failure
    // recorded.
    juce::File fixture (const juce::String& name, const SofaFixtures::Fixture& f) const
    {
        const auto file = fixtures.getChildFile (name);
        const auto error = SofaFixtures::write (file.getFullPathName().toStdString(), f);
        EXPECT_EQ (error, "") << name;
        return file;
    }

    /** Every file and folder under `folder`, hidden ones included, as sorted relative paths. */
    static juce::StringArray contents (const juce::File& folder)
    {
        // Directories come back in no fixed order, so the names are sorted before tests join them
        // into one string and compare it. An empty folder gives an empty string.
        juce::StringArray names;
        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
            names.add (entry.getFile().getRelativePathFrom (folder));
        return sorted (names);
    }

    // Named by process too: ctest runs the cases of this file side by side.
    const juce::File root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getNonexistentChildFile ("lumivox-modelgen-test-" + juce::String (::getpid()), "", false);
    // This member and the two below are built from `root` or `home`. Members are initialised in
    // the order of declaration, so `root` has to stay first and `home` ahead of `userFolder`.
    const juce::File home = root.getChildFile ("home");
    const juce::File fixtures = root.getChildFile ("fixtures");
    // The place the plug-in searches when no other configuration folder is named; the last install
    // test covers a named one.
    const juce::File userFolder = home.getChildFile (".config/Quillfen/Ostrel");
};
} // namespace

//==============================================================================
TEST_F (ModelInstallTest, EverySofaShapeInstallsAndThePluginPlacesTheSourceOnTheRightSide)
{
    using SofaFixtures::Fixture;
    struct Case
    {
        const char* name;
        juce::File sofa;
        juce::StringArray notes; // each must appear in the tool's output
        float smallestIld;       // dB at the pan extremes
    };
    // The fixtures' model head differs by 12 dB between the ears at the side, KEMAR by less:
    // a level difference above 9 dB shows that the fixture, not the KEMAR set, is heard.
    constexpr float kemarIld = 3.0f, fixtureIld = 9.0f;

    // 256 samples at 44.1 kHz become 256 x 48000 / 44100 = 278.6, rounded up to 279, at 48 kHz.
    // That is the figure the padding note must show.
    Fixture rate44k;
    rate44k.sampleRate = 44100.0;
    rate44k.length = 256;
    rate44k.directions = SofaFixtures::rings (15.0, { -45, -30, -15, 0, 15, 30, 45, 60, 75, 90 });

    // 4096 samples at 96 kHz become 2048 at 48 kHz, and the onset at 2900 moves to 1450. Keeping
    // samples 0 to 1023 would miss it, so the expected note has the kept part start at 1024 /
    // 48000 = 21.3 ms.
    Fixture longResponses;
    longResponses.sampleRate = 96000.0;
    longResponses.length = 4096;
    longResponses.onset = 2900; // 30 ms: trimming from the start would keep nothing
    longResponses.directions = SofaFixtures::rings (30.0, { -30, 0, 30, 90 });

    // Of -20, 10 and 40 degrees, 10 is closest to 0. With 15 degrees between directions its ring
    // holds 360 / 15 = 24 of them, as the expected note says.
    Fixture noElevationZero;
    noElevationZero.directions = SofaFixtures::rings (15.0, { -20, 10, 40 });

    // A spiral puts no full ring at one elevation, so this input has to take the path that
    // interpolates between measurements.
    Fixture irregular;
    irregular.directions = SofaFixtures::spiral (150);

    // The fixture files are written while this array is built, so a failed write is reported
    // before the first run of the tool.
    const Case cases[] = {
        { "KEMAR", juce::File (kemar), { "resampled from 44100 Hz to 48000 Hz", "the ring at elevation 0 (72 directions, largest azimuth gap 5.0 degrees)" }, kemarIld },
        { "44.1 kHz, 256 samples, 15-degree grid", fixture ("grid15.sofa", rate44k), { "resampled from 44100 Hz to 48000 Hz", "padded with zeros from 279 to 1024 samples", "largest azimuth gap 15.0 degrees" }, fixtureIld },
        { "96 kHz, 4096 samples with a late onset", fixture ("long.sofa", longResponses), { "resampled from 96000 Hz", "trimmed from 2048 to 1024 samples", "from 21.3 ms on", "largest azimuth gap 30.0 degrees" }, fixtureIld },
        { "no elevation 0", fixture ("noelevation0.sofa", noElevationZero), { "no measurements at elevation 0", "closest ring, at elevation 10.0 degrees (24 directions" }, fixtureIld },
        { "irregular grid", fixture ("spiral.sofa", irregular), { "no ring of measurements around the head", "interpolated between the 3 nearest measurements", "150 measured directions" }, fixtureIld },
    };

    // The home folder is not emptied between cases, so from the second case on each install
    // replaces the set before it. The exact listing below then also shows that replacing leaves
    // three files and nothing more.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto run = modelgen ({ "--sofa", c.sofa.getFullPathName(), "--install" });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        for (const auto& note : c.notes)
            EXPECT_TRUE (run.output.contains (note)) << note << "\n"
                                                     << run.output;
        EXPECT_TRUE (run.output.contains ("installed into " + userFolder.getFullPathName())) << run.output;
        for (const auto& name : modelNames)
            EXPECT_TRUE (run.output.contains (userFolder.getChildFile (name).getFullPathName())) << run.output;
        EXPECT_EQ (contents (userFolder).joinIntoString (", "), sorted (modelNames).joinIntoString (", "))
            << "no temporaries or other files left";

        // The tool's own messages are not enough: a processor has to load the set. Its path is
        // compared as well as its status, so a usable set found in another folder would not pass.
        const auto placed = placeWithHome (home);
        EXPECT_EQ (placed.status, ModelFileReading::readyStatusText);
        EXPECT_EQ (placed.runtimeFile, userFolder.getChildFile (modelNames[0]));
        // Both signs are tested, so swapped ears or a pan without effect would fail even if the
        // set loads.
        EXPECT_GT (placed.leftPanIld, c.smallestIld) << "pan 1 is full left";
        EXPECT_LT (placed.rightPanIld, -c.smallestIld) << "pan 0 is full right";
        std::cout << "[ figures  ] " << c.name << ": level difference " << placed.leftPanIld << " dB at pan 1, "
                  << placed.rightPanIld << " dB at pan 0\n";
    }
}

// Each bad input is tried both with --install and with an output folder. The tool must exit with
// 1, print a single line naming the file and the reason, and leave neither model files nor folders
// behind.
TEST_F (ModelInstallTest, AnUnusableFileGetsOneLineAndWritesNothing)
{
    using SofaFixtures::Fixture;

    juce::MemoryBlock kemarBytes;
    ASSERT_TRUE (juce::File (kemar).loadFileAsData (kemarBytes));
    const auto truncated = fixtures.getChildFile ("truncated.sofa");
    // Keeps the first third of the file. The expected reason below repeats the same integer
    // division, so both must change together.
    ASSERT_TRUE (truncated.replaceWithData (kemarBytes.getData(), kemarBytes.getSize() / 3));
    auto damagedBytes = kemarBytes;
    // Overwrites bytes 2048 to 2303 and leaves the rest, so the file keeps its full length and its
    // beginning. The failure then comes from the content, not from a short file.
    std::memset (static_cast<char*> (damagedBytes.getData()) + 2048, 0xff, 256);
    const auto damaged = fixtures.getChildFile ("damaged.sofa");
    ASSERT_TRUE (damaged.replaceWithData (damagedBytes.getData(), damagedBytes.getSize()));
    const auto text = fixtures.getChildFile ("text.sofa");
    ASSERT_TRUE (text.replaceWithText ("this is not a SOFA file\n"));

    Fixture general;
    general.conventions = "GeneralFIR";
    general.directions = SofaFixtures::rings (15.0, { 0 });
    Fixture silent;
    silent.silent = true;
    silent.directions = SofaFixtures::rings (15.0, { 0 });
    Fixture lowRate;
    lowRate.sampleRate = 8000.0;
    lowRate.directions = SofaFixtures::rings (15.0, { 0 });
    // Rings at 60, 75 and 90 degrees all lie well above the ears, so no ring or set of neighbours
    // goes round the head at ear level.
    Fixture capOnly;
    capOnly.directions = SofaFixtures::rings (15.0, { 60, 75, 90 });
    // The onset at sample 2 lies inside the 16 samples, so the length is what makes this file
    // unusable, not a missing impulse.
    Fixture tooShort;
    tooShort.length = 16;
    tooShort.onset = 2;
    tooShort.directions = SofaFixtures::rings (15.0, { 0 });

    struct Case
    {
        const char* name;
        juce::File sofa;
        juce::String reason;
    };
    // The reasons are fragments, matched with contains, so the wording around them can change
    // without touching the table.
    const Case cases[] = {
        { "missing", fixtures.getChildFile ("missing.sofa"), "there is no file" },
        { "a folder", fixtures, "is not a file" },
        { "truncated", truncated, "it is truncated: it holds " + juce::String (kemarBytes.getSize() / 3) + " of the " },
        { "damaged header", damaged, "not a SOFA (HDF5/netCDF-4) file" },
        { "text", text, "not a SOFA (HDF5/netCDF-4) file" },
        { "other conventions", fixture ("general.sofa", general), "it is a GeneralFIR file" },
        { "silent", fixture ("silent.sofa", silent), "silent ear" },
        { "8 kHz", fixture ("low.sofa", lowRate), "8000 Hz, is below 16000 Hz" },
        { "only above the head", fixture ("cap.sofa", capOnly), "does not surround the head" },
        { "16-sample responses", fixture ("short.sofa", tooShort), "too short" },
    };

    for (const auto& c : cases)
    {
        for (const auto& mode : { juce::StringArray { "--install" }, juce::StringArray { root.getChildFile ("out").getFullPathName() } })
        {
            SCOPED_TRACE (juce::String (c.name) + " " + mode[0]);
            // A copy, because the --sofa arguments are appended to it while `mode` belongs to the
            // loop's list.
            auto arguments = mode;
            arguments.addArray ({ "--sofa", c.sofa.getFullPathName() });
            const auto run = modelgen (arguments, true);
            EXPECT_EQ (run.exitCode, 1) << run.output;
            // Trimmed first, so the newline that ends the message does not count as another line.
            // If the output is empty, lines[0] below yields an empty string rather than reading
            // out of range.
            const auto lines = juce::StringArray::fromLines (run.output.trim());
            EXPECT_EQ (lines.size(), 1) << run.output;
            EXPECT_TRUE (lines[0].startsWith ("lumivox-modelgen: cannot use " + c.sofa.getFullPathName() + ": ")) << run.output;
            EXPECT_TRUE (lines[0].contains (c.reason)) << run.output;
            EXPECT_EQ (contents (home).joinIntoString (", "), "") << "nothing in the home folder";
            EXPECT_FALSE (root.getChildFile ("out").exists()) << "no output folder";
            // Starts the next run from an empty home and no output folder, so files left by one
            // failing case cannot make the following ones fail too.
            home.deleteRecursively();
            home.createDirectory();
            root.getChildFile ("out").deleteRecursively();
        }
    }
}

// Follows one user folder through a broken set, a killed install, a complete install and two
// removals. The steps build on each other, so their order matters.
TEST_F (ModelInstallTest, AnInstalledSetIsReplacedOnlyWhenTheNewOneIsCompleteAndUninstallRemovesOnlyIt)
{
    // A broken set in the user folder, beside a file of the user's own: the plug-in reads it.
    ASSERT_TRUE (userFolder.createDirectory());
    // Each file gets its own text. It is no valid model, and it lets the check after the killed
    // run tell an untouched file from a replaced or swapped one.
    for (const auto& name : modelNames)
        ASSERT_TRUE (userFolder.getChildFile (name).replaceWithText ("old " + name));
    const auto own = userFolder.getChildFile ("my-notes.txt");
    ASSERT_TRUE (own.replaceWithText ("mine"));
    EXPECT_NE (placeWithHome (home).status, ModelFileReading::readyStatusText);

    // An install stopped dead half-way leaves the old set as it was.
    {
        // Both strings are prepared before fork, so the child just has to use them.
        const auto tool = std::string (LUMIVOX_MODELGEN_TOOL);
        const auto homePath = home.getFullPathName().toStdString();
        int pipeEnds[2];
        ASSERT_EQ (::pipe (pipeEnds), 0);
        const pid_t pid = fork();
        ASSERT_GE (pid, 0);
        if (pid == 0)
        {
            // Sends the child's standard output into the pipe, where the parent can follow the
            // tool's progress.
            dup2 (pipeEnds[1], STDOUT_FILENO);
            ::close (pipeEnds[0]);
            ::setenv ("HOME", homePath.c_str(), 1);
            execl (tool.c_str(), tool.c_str(), "--install", "--sofa", kemar, (char*) nullptr);
            // Reached if execl fails. _exit ends the child without running the test program's exit
            // handlers or flushing its copied output buffers. The parent then sees the pipe end,
            // and the assertion on `seen` fails.
            _exit (127);
        }
        ::close (pipeEnds[1]);
        std::string seen;
        char chunk[256];
        // Reads until the tool names the runtime file or closes its output. The whole text is
        // searched after each read because the name can be split between two chunks. The parent
        // closed its own write end above; otherwise read would not report the end when the tool
        // exits early.
        for (ssize_t n; seen.find ("veyra_runtime_v30.bin:") == std::string::npos && (n = ::read (pipeEnds[0], chunk, sizeof chunk)) > 0;)
            seen.append (chunk, (size_t) n);
        ::kill (pid, SIGKILL);
        // SIGKILL cannot be caught, so the tool gets no chance to tidy up. Waiting for the process
        // to end makes sure that nothing is still being written when the files are compared.
        int status = 0;
        waitpid (pid, &status, 0);
        ::close (pipeEnds[0]);
        // Proves that the run got as far as the runtime model. Without this, a tool that failed at
        // once would also leave the old set in place and pass.
        ASSERT_NE (seen.find ("veyra_runtime_v30.bin:"), std::string::npos) << seen;

        for (const auto& name : modelNames)
            EXPECT_EQ (userFolder.getChildFile (name).loadFileAsString(), "old " + name) << "the old set stays until the new one is complete";
    }

    // Runs without --sofa, so this also covers an install from the default input.
    const auto install = modelgen ({ "--install" });
    ASSERT_EQ (install.exitCode, 0) << install.output;
    EXPECT_TRUE (install.output.contains ("replacing the set that was there")) << install.output;
    EXPECT_EQ (contents (userFolder).joinIntoString (", "), sorted ({ "my-notes.txt", modelNames[0], modelNames[1], modelNames[2] }).joinIntoString (", "))
        << "the killed run's temporaries are gone";
    EXPECT_EQ (placeWithHome (home).status, ModelFileReading::readyStatusText);

    const auto removal = modelgen ({ "--uninstall" });
    ASSERT_EQ (removal.exitCode, 0) << removal.output;
    for (const auto& name : modelNames)
    {
        EXPECT_TRUE (removal.output.contains ("removed " + userFolder.getChildFile (name).getFullPathName())) << removal.output;
        EXPECT_FALSE (userFolder.getChildFile (name).exists());
    }
    EXPECT_EQ (own.loadFileAsString(), "mine") << "nothing but the model files is removed";
    // With the set gone the lookup may find another file or none; it must not point into the user
    // folder any more.
    EXPECT_NE (placeWithHome (home).runtimeFile.getParentDirectory(), userFolder);

    // Removing what is not there counts as success, so --uninstall can be repeated. The user's own
    // file still keeps the folder in place.
    const auto again = modelgen ({ "--uninstall" });
    EXPECT_EQ (again.exitCode, 0) << again.output;
    EXPECT_TRUE (again.output.contains ("no model files to remove")) << again.output;
    EXPECT_EQ (contents (userFolder).joinIntoString (", "), "my-notes.txt");
}

TEST_F (ModelInstallTest, InstallsWhereThePluginLooksWhateverTheConfigurationFolder)
{
    // JUCE takes XDG_CONFIG_HOME from ~/.config/user-dirs.dirs when it names an existing folder.
    struct Case
    {
        const char* name;
        const char* userDirs; // nullptr: no such file
        bool createNamedFolder;
    };
    const Case cases[] = {
        { "plain home", nullptr, false },
        { "configuration folder named in user-dirs.dirs", "XDG_CONFIG_HOME=\"$HOME/elsewhere\"\n", true },
        { "named folder that does not exist", "XDG_CONFIG_HOME=\"$HOME/elsewhere\"\n", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case starts from a new home, as a user-dirs.dirs or `elsewhere` left by the
        // previous one would change the result.
        home.deleteRecursively();
        ASSERT_TRUE (home.createDirectory());
        if (c.userDirs != nullptr)
        {
            ASSERT_TRUE (home.getChildFile (".config/user-dirs.dirs").create().wasOk()
                         && home.getChildFile (".config/user-dirs.dirs").replaceWithText (c.userDirs));
        }
        if (c.createNamedFolder)
        {
            ASSERT_TRUE (home.getChildFile ("elsewhere").createDirectory());
        }

        // Asks JUCE in this process, with the same HOME, for the folder the tool should name. The
        // inner scope ends before the tool is started.
        juce::File expected;
        {
            const ScopedHome scopedHome (home);
            expected = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Quillfen/Ostrel");
        }
        // Two levels above Quillfen/Ostrel is the configuration folder. This confirms that the
        // case does what its name says: `elsewhere` is used when it exists, and a missing one is
        // passed over.
        EXPECT_EQ (expected.getParentDirectory().getParentDirectory() == home.getChildFile ("elsewhere"), c.createNamedFolder);

        // --uninstall names the folder without generating anything.
        const auto run = modelgen ({ "--uninstall" });
        EXPECT_EQ (run.exitCode, 0) << run.output;
        EXPECT_TRUE (run.output.contains ("no model files to remove in " + expected.getFullPathName())) << run.output;
    }
}

// Wrong arguments exit with 2, whereas an unusable input file exits with 1. The cases cover no
// arguments, conflicting ones, an unknown option, an option without its value and two output
// folders.
TEST_F (ModelInstallTest, UsageErrorsAreOneLine)
{
    const juce::StringArray cases[] = {
        {},
        { "--install", "--uninstall" },
        { "--uninstall", "--sofa", kemar },
        { "--install", root.getChildFile ("out").getFullPathName() },
        { "--loud" },
        { "--sofa" },
        { "a", "b" },
    };
    for (const auto& arguments : cases)
    {
        const auto run = modelgen (arguments, true);
        EXPECT_EQ (run.exitCode, 2) << arguments.joinIntoString (" ") << "\n"
                                    << run.output;
        EXPECT_EQ (juce::StringArray::fromLines (run.output.trim()).size(), 1) << run.output;
        // The home folder is shared by all these cases, so it must still be empty after each of
        // them.
        EXPECT_EQ (contents (home).joinIntoString (", "), "");
    }
}
