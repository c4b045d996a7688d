// Sample names with letters beyond ASCII from a names file and a script in
// UTF-8 (with and without byte-order mark), UTF-16 and Latin-1: the same
// names reach the database and the written report.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <soci/soci.h>

#include "core/platform/text_encoding.h"
#include "core/readers/zkt_export_fixture.h"
#include "core/scripts/script_fixture.h"
#include "core/support/encoded_text.h"

namespace {

constexpr int ZktStdInstrument = 1;  // "ZKT4100 v1.4": 24 samples of four wells
constexpr int SampleCount = 3;

// UTF-8 `utf8` as a file in `form`.
std::string Encoded(const std::string& utf8, TForm form) { return Encoded(FromUtf8(utf8.c_str()), form); }

class SampleNamesEncodingTest : public ScriptTest {};

TEST_F(SampleNamesEncodingTest, NamesReachDatabaseAndReportInEveryEncoding)
{
    // UTF-8 texts of the names and the run name.
    const std::vector<std::string> names = {"Kuh 3 \xC3\xA4", "Lehm\xC3\xA4 \xC3\xB6 Caf\xC3\xA9", "Caf\xC3\xA9 \xC3\xA9"};
    const std::string run_name = "Lauf \xC3\xA4";

    std::string calibration;
    std::string data;
    std::string names_file;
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

    const std::vector<std::pair<TForm, const char*>> forms = {
        {TForm::Utf8, "utf8"}, {TForm::Utf8Mark, "utf8-mark"}, {TForm::Utf16Le, "utf16"}, {TForm::Latin1, "latin1"}};
    for (const auto& [form, label] : forms) {
        SCOPED_TRACE(label);
        const std::string folder = std::string(label) + "-";
        WriteFile(folder + "calibration.csv", calibration);
        WriteFile(folder + "run.csv", data);
        const std::wstring names_path = WriteFile(folder + "names.txt", Encoded(names_file, form));
        const std::wstring report = WPath(folder + "report.html");
        const std::wstring database = WPath(folder + "lab.db");
        // The script itself is written in the same encoding.
        const std::string script =
            "open_database: script=@create_db, path=" + Narrow(database) + "\r\n"
            "add_instrument: name=Lab ZKT, type=ZKT4100 v1.4\r\n"
            "calibrate: instrument=Lab ZKT, data_file=" + Path(folder + "calibration.csv") + "\r\n"
            "add_run: instrument=Lab ZKT, data_file=" + Path(folder + "run.csv") + ", names_file=" +
            Narrow(names_path) + ", name=" + run_name + "\r\n"
            "add_report: name=Names, type=html, negative_control=yes\r\n"
            "report: path=" + Narrow(report) + ", template=Names, run=" + run_name + "\r\n";
        const std::wstring script_path = WriteFile(folder + "script.txt", Encoded(script, form));
        ClearLog();
        RunScriptFile(script_path, nullptr);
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
        TXDatabase::Release();
    }
}

}  // namespace
