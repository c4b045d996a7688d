// Sample names with letters beyond ASCII from a names file and a script in
// UTF-8 (with and without byte-order mark), UTF-16 and the Windows Western
// code page, from files on a disk and through named pipes: the same names
// reach the database and the written report.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <soci/soci.h>

#include "core/platform/text_encoding.h"
#include "core/readers/zkt_export_fixture.h"
#include "core/scripts/script_fixture.h"
#include "core/support/encoded_text.h"
#include "core/support/named_pipe.h"

namespace {

constexpr int ZktStdInstrument = 1;  // "ZKT4100 v1.4": 24 samples of four wells
constexpr int SampleCount = 3;

// UTF-8 `utf8` as a file in `form`.
std::string Encoded(const std::string& utf8, TForm form) { return Encoded(FromUtf8(utf8.c_str()), form); }

class SampleNamesEncodingTest : public ScriptTest {
protected:
    // UTF-8 texts of the names of the three samples and of the run; the
    // first name holds cp1252 letters of its bytes 0x80 to 0x9F.
    const std::vector<std::string> names = {"Kuh 3 \xC3\xA4 \xE2\x82\xAC \xE2\x80\x93 \xE2\x80\x9Ex\xE2\x80\x9C",
                                            "Lehm\xC3\xA4 \xC3\xB6 Caf\xC3\xA9", "Caf\xC3\xA9 \xC3\xA9"};
    const std::string run_name = "Lauf \xC3\xA4 \xE2\x80\x99";

    // The calibration and run data files and the UTF-8 names file.
    std::string calibration;
    std::string data;
    std::string names_file;
    void MakeFiles()
    {
        CreateDatabase("layout.db");
        const TStdInstrument& std_instrument = *Db()->GetStdInstrumentByRowid(ZktStdInstrument);
        calibration = ZktDataFile(ZktPlateCurves(
            std_instrument, [](int, std::size_t) { return CurveWithCt(20.0, 0.05); }, SampleCount));
        data = ZktDataFile(ZktPlateCurves(
            std_instrument, [](int, std::size_t) { return CurveWithCt(25.0, 0.05); }, SampleCount));
        std::vector<std::pair<int, std::string>> rows;
        for (int s = 1; s <= SampleCount; ++s)
            for (int w = std_instrument.layout->SampleFirstWell(s); w <= std_instrument.layout->SampleLastWell(s); ++w)
                rows.push_back({w, names[static_cast<std::size_t>(s - 1)]});
        names_file = ZktNamesFile(rows);
        TXDatabase::Release();
    }

    // The UTF-8 script that imports the run with the names file and writes
    // its report; files named as in `folder`.
    std::string Script(const std::string& folder, const std::string& names_path)
    {
        return "open_database: script=@create_db, path=" + Path(folder + "lab.db") + "\r\n"
               "add_instrument: name=Lab ZKT, type=ZKT4100 v1.4\r\n"
               "calibrate: instrument=Lab ZKT, data_file=" + Path(folder + "calibration.csv") + "\r\n"
               "add_run: instrument=Lab ZKT, data_file=" + Path(folder + "run.csv") + ", names_file=" +
               names_path + ", name=" + run_name + "\r\n"
               "add_report: name=Names, type=html, negative_control=yes\r\n"
               "report: path=" + Path(folder + "report.html") + ", template=Names, run=" + run_name + "\r\n";
    }

    // The script ran without a failure or warning, and the SAMPLE rows and
    // the report hold the names and the run name with the same letters.
    void ExpectNamesStoredAndReported(const std::string& folder)
    {
        const std::string log = Narrow(Log());
        EXPECT_EQ(log.find("Exception"), std::string::npos) << log;
        EXPECT_EQ(log.find("Warning"), std::string::npos) << log;

        // The database holds the names as UTF-8.
        ASSERT_TRUE(Db()->session) << log;
        soci::session& sql = Db()->GetSession();
        std::vector<std::string> stored;
        soci::rowset<std::string> rows = (sql.prepare << "SELECT name FROM SAMPLE ORDER BY plate_sample_no");
        for (const std::string& name : rows)
            stored.push_back(name);
        // The last sample is the run's automatic PCR negative control: it is
        // stored under its label, not under the name the file gave its well.
        std::vector<std::string> expected = names;
        expected.back() = "PCR Negative Control";
        EXPECT_EQ(stored, expected);
        std::string stored_run;
        sql << "SELECT name FROM RUN", soci::into(stored_run);
        EXPECT_EQ(stored_run, run_name);

        // The report names the run and every sample with the same letters.
        const std::string html = ReadBytes(Path(folder + "report.html"));
        ASSERT_FALSE(html.empty()) << log;
        EXPECT_NE(html.find("Run: " + run_name), std::string::npos);
        for (const std::string& name : expected)
            EXPECT_NE(html.find(">" + name), std::string::npos) << name;
    }
};

TEST_F(SampleNamesEncodingTest, NamesReachDatabaseAndReportInEveryEncoding)
{
    MakeFiles();
    const std::vector<std::pair<TForm, const char*>> forms = {
        {TForm::Utf8, "utf8"}, {TForm::Utf8Mark, "utf8-mark"}, {TForm::Utf16Le, "utf16"}, {TForm::Cp1252, "cp1252"}};
    for (const auto& [form, label] : forms) {
        SCOPED_TRACE(label);
        const std::string folder = std::string(label) + "-";
        WriteFile(folder + "calibration.csv", calibration);
        WriteFile(folder + "run.csv", data);
        WriteFile(folder + "names.txt", Encoded(names_file, form));
        // The script itself is written in the same encoding.
        const std::wstring script_path =
            WriteFile(folder + "script.txt", Encoded(Script(folder, Path(folder + "names.txt")), form));
        ClearLog();
        RunScriptFile(script_path, nullptr);
        ExpectNamesStoredAndReported(folder);
        TXDatabase::Release();
    }
}

// A lab's own tool hands the names file and the script over through named
// pipes, writing each once: both are read, the names file in cp1252 and the
// script in UTF-16.
TEST_F(SampleNamesEncodingTest, NamesFileAndScriptThroughNamedPipes)
{
    MakeFiles();
    WriteFile("calibration.csv", calibration);
    WriteFile("run.csv", data);
    TNamedPipe names_pipe(Path("names-pipe"), Encoded(names_file, TForm::Cp1252));
    TNamedPipe script_pipe(Path("script-pipe"), Encoded(Script("", Path("names-pipe")), TForm::Utf16Le));
    ClearLog();
    RunScriptFile(WPath("script-pipe"), nullptr);
    ExpectNamesStoredAndReported("");
    EXPECT_TRUE(InOrder(Log(), {L"Importing sample names from \"" + WPath("names-pipe") + L"\"\n",
                                L"*** Done: add_run_cmd\n"}));
    TXDatabase::Release();
}

}  // namespace
