// Import of a data file into a run: reader choice by model, the samples and
// targets an import creates, validation of the curves, calibration runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/readers/chromo_run.h"
#include "core/readers/import_fixture.h"
#include "core/readers/mxpro_run.h"
#include "core/readers/run_readers.h"
#include "core/readers/text_file.h"
#include "core/readers/zkt_run.h"
#include "core/platform/dates.h"
#include "core/support/named_pipe.h"
#include "core/support/unix_socket.h"

namespace {

// Uses ImportTest unchanged; tests write their data files through WriteFile and build instruments
// with Instrument and WithModel.
class RunImportTest : public ImportTest {};

TEST_F(RunImportTest, ReaderIsChosenByTheModelOfTheStandardInstrument)
{
    const std::wstring missing = WPath("missing.csv");
    // Each model in the database is tried on a copy of the ZKT standard instrument.
    for (const PTStdInstrumentModel& model : Db()->std_instrument_models) {
        PTInstrument instrument = Instrument(WithModel(ZktStdInstrument(), model));
        // Readers that this build lacks are refused by name, before the file
        // is touched.
        const std::string not_available = "Cannot import data files of the instrument model \"" +
                                          WStringToUtf8(model->name) + "\": its file reader is not available";
        // A reader missing from this build is found through CreateRunReader's error; Import must
        // then fail with the same message instead of trying to open the missing file.
        if (ErrorOf([&] { CreateRunReader(instrument); }) == not_available) {
            EXPECT_EQ(ErrorOf([&] { TRun::Import(missing, instrument, nullptr); }), not_available);
            continue;
        }
        // The reader class must match the model: the ZKT, MxPro and Chromo readers for their
        // models.
        PTRun run = CreateRunReader(instrument);
        bool text_reader = true;
        switch (model->model) {
        case imZKT4100v14:
            EXPECT_NE(dynamic_cast<TZKTRun*>(run.get()), nullptr);
            break;
        case imMx3005P:
        case imMx3000P:
            EXPECT_NE(dynamic_cast<TMXProRun*>(run.get()), nullptr);
            break;
        case imChromo4:
            EXPECT_NE(dynamic_cast<TChromoRun*>(run.get()), nullptr);
            break;
        // Other models have no check of their class, and their file opening is not tested here.
        default:
            text_reader = false;
        }
        // The readers of text exports open the data file as text.
        if (text_reader) {
            // The path does not exist, so a text reader fails while opening it.
            EXPECT_EQ(ErrorOf([&] { TRun::Import(missing, instrument, nullptr); }), "Cannot open data file")
                << WStringToUtf8(model->name);
        }
    }
}

TEST_F(RunImportTest, InvalidInstrumentIsRefusedBeforeUse)
{
    const std::wstring path = WriteFile("data.csv", ZktDataFile(ZktPlateCurves(*ZktStdInstrument())));
    // A model built in the test rather than taken from the database list.
    auto unknown_model = std::make_shared<TStdInstrumentModel>(77, 0, L"Thermo-X", L"", L"", L"", L"");
    PTStdInstrument without_model = WithModel(ZktStdInstrument(), nullptr);
    // Keeps the ZKT model so that the missing layout alone makes it invalid.
    PTStdInstrument without_layout = WithModel(ZktStdInstrument(), ZktStdInstrument()->model);
    without_layout->layout = nullptr;
    // Null instrument, null standard instrument, no model, an unknown model, no layout: each one
    // must be refused.
    const std::vector<PTInstrument> instruments = {
        nullptr,
        Instrument(nullptr),
        Instrument(without_model),
        Instrument(WithModel(ZktStdInstrument(), unknown_model)),
        Instrument(without_layout),
    };
    for (std::size_t i = 0; i < instruments.size(); ++i) {
        RecordingProgress progress;
        EXPECT_EQ(ErrorOf([&] { TRun::Import(path, instruments[i], &progress); }), "Invalid instrument!") << i;
        // The check comes before the progress task starts, so nothing is recorded.
        EXPECT_TRUE(progress.calls.empty()) << i;
    }
}

TEST_F(RunImportTest, NewReaderRun)
{
    PTInstrument instrument = Instrument(ZktStdInstrument());
    // The run date must lie between the times read before and after the run is created.
    const long long before = NowAsUnixTime();
    PTRun run = CreateZKTRun(instrument);
    // A new reader run is unsaved, uncalculated, has no samples loaded and no controls, and the
    // ZKT reader reports no sample names in its files.
    EXPECT_EQ(run->id, InvalidRowId);
    EXPECT_EQ(run->name, L"");
    EXPECT_GE(run->run_date, before);
    EXPECT_LE(run->run_date, NowAsUnixTime());
    EXPECT_EQ(run->calibration, -1);
    EXPECT_EQ(run->flags, 0u);
    EXPECT_FALSE(run->samples_loaded);
    EXPECT_EQ(run->pcr_negative_control, nullptr);
    EXPECT_EQ(run->extraction_blank, nullptr);
    EXPECT_TRUE(run->samples.empty());
    EXPECT_EQ(run->instrument, instrument);
    EXPECT_FALSE(run->DataFileHasSampleNames());
}

TEST_F(RunImportTest, ImportedRunIsUncalculatedWithDefaultTargets)
{
    PTStdInstrument std_instrument = ZktStdInstrument();
    PTInstrument instrument = Instrument(std_instrument);
    PTRun run = TRun::Import(WriteFile("data.csv", ZktDataFile(ZktPlateCurves(*std_instrument))), instrument,
                             nullptr);
    // Import marks the samples as loaded but saves nothing, so the run and every sample keep
    // InvalidRowId.
    EXPECT_TRUE(run->samples_loaded);
    EXPECT_EQ(run->id, InvalidRowId);
    EXPECT_EQ(run->name, L"");
    EXPECT_EQ(run->calibration, -1);
    EXPECT_EQ(run->flags, 0u);
    // No PCR negative control is chosen at import; that happens in Calculate.
    EXPECT_EQ(run->GetPcrNegativeControl(), nullptr);
    ASSERT_EQ(run->samples.size(), 24u);
    for (const PTSample& sample : run->samples) {
        EXPECT_EQ(sample->id, InvalidRowId);
        EXPECT_EQ(sample->name, L"");
        EXPECT_EQ(sample->flags, 0u);
        EXPECT_EQ(sample->dilution, 1.0);
        EXPECT_EQ(sample->positive_count, -1);
        EXPECT_EQ(sample->run, run.get());
        ASSERT_EQ(sample->targets.size(), std_instrument->targets.size());
        // Targets follow the standard instrument's targets one to one and in the same order.
        for (std::size_t m = 0; m < sample->targets.size(); ++m) {
            const TTarget& target = *sample->targets[m];
            EXPECT_EQ(target.std_instrument_target, std_instrument->targets[m]);
            EXPECT_EQ(target.sample, sample.get());
            // -2 for Ct and threshold, unlike the -1 that a calculated target gets when it has no
            // Ct.
            EXPECT_EQ(target.ct, -2.0);
            EXPECT_EQ(target.threshold, -2.0);
            EXPECT_EQ(target.proportion, 0.0);
            EXPECT_TRUE(target.flags.none());
        }
    }
}

TEST_F(RunImportTest, EveryPlateSamplePositionIsImported)
{
    // Four, two and one wells per sample: 24, 48 and 96 samples.
    const std::vector<std::pair<PTStdInstrument, std::size_t>> cases = {
        {ZktStdInstrument(), 24u},
        {WithModel(Db()->GetStdInstrumentByRowid(8), Db()->std_instrument_models.at(imZKT4100v14)), 48u},
        {FullPlateStdInstrument(), 96u},
    };
    for (const auto& c : cases) {
        // The layout's count is checked first, so a failure points to the fixture rather than to
        // the import.
        ASSERT_EQ(static_cast<std::size_t>(c.first->layout->GetSampleCount()), c.second);
        PTRun run = TRun::Import(WriteFile("data.csv", ZktDataFile(ZktPlateCurves(*c.first))),
                                 Instrument(c.first), nullptr);
        ASSERT_EQ(run->samples.size(), c.second);
        // The last sample carries the highest number, so the numbering runs up to the count.
        EXPECT_EQ(run->samples.back()->plate_sample_no, static_cast<int>(c.second));
    }
}

TEST_F(RunImportTest, FailedImportLeavesItsTaskOpen)
{
    RecordingProgress progress;
    // A missing file throws std::invalid_argument after the task has started, and the task is
    // never ended.
    try {
        TRun::Import(WPath("missing.csv"), Instrument(ZktStdInstrument()), &progress);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open data file");
    }
    EXPECT_EQ(progress.calls, std::vector<std::wstring>{L"start Importing data file"});

    // A directory with a .csv name cannot be opened as a data file either.
    std::filesystem::create_directory(Path("folder.csv"));
    EXPECT_EQ(ErrorOf([&] { TRun::Import(WPath("folder.csv"), Instrument(ZktStdInstrument()), nullptr); }),
              "Cannot open data file");

    progress.calls.clear();
    // An empty file passes reading and fails at validation, the second of three steps, so the
    // third step is never reported.
    EXPECT_EQ(ErrorOf([&] { TRun::Import(WriteFile("empty.csv", ""), Instrument(ZktStdInstrument()), &progress); }),
              "No valid samples read from the data file");
    EXPECT_EQ(progress.calls, (std::vector<std::wstring>{L"start Importing data file", L"step Reading data file 1/3",
                                                         L"step Validating 2/3"}));
}

// A data file that is no file to read, or far larger than any export, is
// refused with the reason: a device, a socket, a file past the size limit
// (refused before it is read), a pipe that gives more than that (read no
// further).
TEST_F(RunImportTest, DevicesSocketsAndHugeFilesAreRefusedWithTheReason)
{
    const std::string device_reason = WStringToUtf8(DeviceFileText);
    // Binds a Unix socket at the path, so the file exists but is a socket.
    const TBoundSocket socket(Path("socket.csv"));
    const std::string size_reason = WStringToUtf8(TooLargeFileText);
    const std::wstring huge = WriteFile("huge.csv", "");
    // The file is made one byte larger than MaxTextFileSize without writing any data, and is
    // refused before it is read.
    std::filesystem::resize_file(Path("huge.csv"), MaxTextFileSize + 1);
    const std::string data = ZktDataFile(ZktPlateCurves(*ZktStdInstrument()));
    std::string flood = data;
    // Searching back from size - 2 skips the final newline, so this is the last data line with its
    // newline.
    const std::string last_line = data.substr(data.rfind('\n', data.size() - 2) + 1);
    // Repeated data lines push the stream just past MaxTextFileSize.
    while (flood.size() <= MaxTextFileSize)
        flood += last_line;
    // A named pipe has no size to check in advance, so the limit is met while reading, hence
    // "Cannot read" rather than "Cannot open".
    TNamedPipe pipe(Path("flood.csv"), flood);
    const std::vector<std::pair<std::wstring, std::string>> cases = {
        {L"/dev/zero", "Cannot open data file\nReason: " + device_reason},
        {L"/dev/null", "Cannot open data file\nReason: " + device_reason},
        {WPath("socket.csv"), "Cannot open data file\nReason: " + WStringToUtf8(SocketFileText)},
        {huge, "Cannot open data file\nReason: " + size_reason},
        {WPath("flood.csv"), "Cannot read data file\nReason: " + size_reason},
    };
    // Each error has the general message followed by the reason.
    for (const auto& [path, error] : cases)
        EXPECT_EQ(ErrorOf([&] { TRun::Import(path, Instrument(ZktStdInstrument()), nullptr); }), error)
            << WStringToUtf8(path);
}

TEST_F(RunImportTest, PlainRunHasNoReader)
{
    PTInstrument instrument = Instrument(ZktStdInstrument());
    // A plain TRun is no reader: each parsing entry point throws, so only reader runs can parse a
    // file.
    TRun run(InvalidRowId, L"stored", 0, -1, 0, instrument);
    EXPECT_FALSE(run.DataFileHasSampleNames());
    TTextBytesReader stream("1,x,FAM\n");
    std::vector<PTSample> samples;
    std::vector<std::wstring> names(96);
    std::wstringstream warnings;
    EXPECT_EQ(ErrorOf([&] { run.ParseDataStream(stream, 8, nullptr, samples); }), "Should not be called");
    EXPECT_EQ(ErrorOf([&] { run.ReadSampleNames(stream, 8, nullptr, names, warnings); }), "Should not be called");
    const std::wstring path = WriteFile("data.csv", "Well\n");
    EXPECT_EQ(ErrorOf([&] { run.ReadDataFile(path, nullptr, samples); }), "Should not be called");
}

TEST_F(RunImportTest, FullCurvesAndDefaultTargets)
{
    PTInstrument instrument = Instrument(FullPlateStdInstrument());
    TRun run(InvalidRowId, L"", 0, -1, 0, instrument);
    TSample sample(InvalidRowId, L"", 1, 0, 1.0, &run);
    // With no targets there is no curve that could be short.
    EXPECT_TRUE(sample.HasFullCurves());  // no targets
    sample.SetDefaultTargets();
    // SetDefaultTargets works only on a sample with no targets.
    EXPECT_EQ(ErrorOf([&] { sample.SetDefaultTargets(); }), "Cannot set default targets; targets already populated");
    // Default targets start with no values.
    EXPECT_FALSE(sample.HasFullCurves());
    for (const PTTarget& target : sample.targets)
        target->values.assign(40, 1.0);
    EXPECT_TRUE(sample.HasFullCurves());
    // Only exactly 40 values count as a full curve; 0, 39 and 41 all fail.
    for (std::size_t count : {0u, 39u, 41u}) {
        sample.targets.back()->values.assign(count, 1.0);
        EXPECT_FALSE(sample.HasFullCurves()) << count;
    }

    // Without a run there is no instrument, and a standard instrument without targets is refused
    // in the same way.
    TSample orphan(InvalidRowId, L"", 1, 0, 1.0, nullptr);
    EXPECT_EQ(ErrorOf([&] { orphan.SetDefaultTargets(); }), "Invalid instrument!");
    PTStdInstrument unmapped = FullPlateStdInstrument();
    unmapped->targets.clear();
    TRun unmapped_run(InvalidRowId, L"", 0, -1, 0, Instrument(unmapped));
    TSample unmapped_sample(InvalidRowId, L"", 1, 0, 1.0, &unmapped_run);
    EXPECT_EQ(ErrorOf([&] { unmapped_sample.SetDefaultTargets(); }), "Invalid instrument!");
}

TEST_F(RunImportTest, CalibrationRunHoldsExactlyThreeSamples)
{
    PTStdInstrument std_instrument = ZktStdInstrument();
    // Only a file of exactly three samples gives a calibration run; two and four are refused.
    for (int count : {2, 3, 4}) {
        const std::wstring path = WriteFile("cal.csv", ZktDataFile(ZktPlateCurves(*std_instrument, count)));
        if (count != 3) {
            EXPECT_EQ(ErrorOf([&] { TRun::CreateCalibrationRun(path, Instrument(std_instrument), nullptr); }),
                      "Calibration run must contain exactly 3 samples!")
                << count;
            continue;
        }
        PTRun run = TRun::CreateCalibrationRun(path, Instrument(std_instrument), nullptr);
        EXPECT_EQ(run->name, L"Calibration run");
        ASSERT_EQ(run->samples.size(), 3u);
        EXPECT_EQ(run->samples[0]->name, L"First calibration sample");
        EXPECT_EQ(run->samples[1]->name, L"Second calibration sample");
        EXPECT_EQ(run->samples[2]->name, L"Third calibration sample");
        // The calibration run is not saved by CreateCalibrationRun.
        EXPECT_EQ(run->id, InvalidRowId);
    }
}

// The generator's curves cross the threshold at the Ct they were made for.
TEST_F(RunImportTest, GeneratedCurvesGiveTheirCt)
{
    PTStdInstrument std_instrument = FullPlateStdInstrument();
    const std::vector<double> cts = {2.5, 17.0, 25.3, 38.75};
    // Only the first target of each of the four samples gets a curve; the sample number starts at
    // 1, hence cts[sample - 1].
    PTRun run = TRun::Import(WriteFile("ct.csv", ZktDataFile(ZktPlateCurves(
                                                     *std_instrument,
                                                     [&](int sample, std::size_t mapping) {
                                                         if (mapping == 0)
                                                             return CurveWithCt(cts[sample - 1], 0.07);
                                                         return FlatCurve();
                                                     },
                                                     4))),
                             Instrument(std_instrument), nullptr);
    ASSERT_EQ(run->samples.size(), 4u);
    for (std::size_t i = 0; i < cts.size(); ++i) {
        // At threshold 0.07 each curve gives back its own Ct to within 1e-9, and a flat curve
        // gives -1.
        EXPECT_NEAR(run->samples[i]->targets[0]->CalculateCT(0.07), cts[i], 1e-9) << i;
        EXPECT_EQ(run->samples[i]->targets[1]->CalculateCT(0.07), -1.0) << i;
    }
}

}  // namespace
