// The comma-separated and tab-separated reports.
#include "core/reports/report_text_writer.h"

#include <locale>
#include <stdexcept>

#include "core/runs/run.h"
#include "core/runs/sample.h"
#include "core/runs/target.h"
#include "core/platform/dates.h"
#include "core/platform/text_encoding.h"

namespace {

// Passed to UnixTimeToText together with the run date for the "Imported:" line.
const wchar_t* const DateNotSet = L"NOT SET";

// The classic locale keeps the decimal point a "." whatever the global locale is, so no comma can
// meet the separator. Fixed notation with one decimal turns a dilution of 10 into " (Diluted
// 1:10.0)" and 2.5 into " (Diluted 1:2.5)".
std::string DilutionNote(double dilution) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text.setf(std::ios::fixed);
    text.precision(1);
    text << " (Diluted 1:" << dilution << ")";
    return text.str();
}

// Checks the whole chain down to the model, so BeginRun throws before it has written any line of
// the run instead of dereferencing a null pointer.
const TInstrument& RunInstrument(const TRun& run) {
    if (!run.instrument || !run.instrument->std_instrument || !run.instrument->std_instrument->model)
        throw std::logic_error("Run has no instrument");
    return *run.instrument;
}

}  // namespace

TReportCSVWriter::TReportCSVWriter(const TReport& report, int kind, const char* separator,
                                   const char* replacement)
    : TReportWriter(report, kind), separator(separator), replacement(replacement) {
    ResetRecord();
}

TReportCSVWriter::~TReportCSVWriter() = default;

void TReportCSVWriter::ResetRecord() {
    // Setting an empty string clears the text and restarts the put position, so the next << writes
    // from the start of the column.
    for (std::ostringstream& column : columns) column.str(std::string());
}

// Scans byte by byte, and a whole separator match takes precedence over a single byte. With ","
// and ";", "a,b\nc" becomes "a;b c". Because the separators are ASCII, no byte inside a UTF-8
// multibyte character can match them. With an empty separator only line breaks change.
std::string TReportCSVWriter::EscapeField(const std::string& value) const {
    std::string field;
    field.reserve(value.size());
    std::size_t i = 0;
    while (i < value.size()) {
        if (!separator.empty() && value.compare(i, separator.size(), separator) == 0) {
            field += replacement;
            i += separator.size();
        } else {
            const char c = value[i++];
            field += (c == '\r' || c == '\n') ? ' ' : c;
        }
    }
    return field;
}

std::string TReportCSVWriter::ToField(const std::wstring& value) const {
    return EscapeField(WStringToUtf8(value));
}

void TReportCSVWriter::WriteRecord() {
    // A skipped column writes no separator either. With the Ct bit off and the quality bit on, a
    // record has five fields and no trailing separator.
    for (int column = 0; column < 6; ++column) {
        if (column == 4 && !WithCt()) continue;
        if (column == 5 && !WithQuality()) continue;
        if (column != 0) out.WriteText(separator);
        // The first column holds the sample's name; the others only the
        // report's own texts.
        out.WriteText(column == 0 ? SpreadsheetPieces(EscapeField(columns[column].str()))
                                  : EscapeField(columns[column].str()));
    }
    out.WriteText("\n");
    // Skipped columns are emptied too, so text that BeginSample puts in column 5 while the quality
    // bit is off cannot carry over into a later record.
    ResetRecord();
}

void TReportCSVWriter::BeginDocument(const std::wstring& title) {
    out.WriteText("Sentiva PCR Assay Report\n");
    // The title is a cell of its own; the run and instrument names below
    // follow a label in theirs, so only a formula after a split point inside
    // them needs its mark.
    out.WriteText(SpreadsheetPieces(EscapeField(SpreadsheetText(WStringToUtf8(title))))).WriteText("\n");
}

void TReportCSVWriter::EndDocument() { out.Close(); }

void TReportCSVWriter::BeginRun(TRun& run) {
    // Called first, so a run without an instrument model leaves nothing of its header in the file.
    const TInstrument& instrument = RunInstrument(run);
    out.WriteText("Run: ").WriteText(SpreadsheetPieces(ToField(run.name))).WriteText("\n");
    out.WriteText("Imported: ").WriteText(ToField(UnixTimeToText(run.run_date, DateNotSet, false))).WriteText("\n");
    out.WriteText("Instrument: ")
        .WriteText(SpreadsheetPieces(ToField(instrument.name)))
        .WriteText(" ( ")
        .WriteText(ToField(instrument.std_instrument->model->desc))
        .WriteText(" )\n");
    columns[0] << "Sample";
    columns[1] << "Bacterial finding";
    columns[2] << "Quantity";
    columns[3] << "Proportion";
    columns[4] << "Ct";
    columns[5] << "Quality controls";
    // The header goes through the same column selection as the data rows, so the labels line up
    // with the values.
    WriteRecord();
}

// The blank line separates one run's table from the next.
void TReportCSVWriter::EndRun(TRun& run) { out.WriteText("\n"); }

void TReportCSVWriter::BeginSample(TSample& sample, int rows) {
    columns[0] << SpreadsheetText(WStringToUtf8(sample.name));
    if (sample.dilution != 1.0) columns[0] << DilutionNote(sample.dilution);
    // The trailing blank keeps the warning apart from the quality text that WriteTarget appends to
    // the same column of the first row.
    if (sample.GetStatus() == ssIacFailure) columns[5] << "Warning:IAC failure ";
    // A sample without targets gets its own line now. Otherwise the name and warning stay buffered
    // and come out with the first target row.
    if (rows == 0) WriteRecord();
}

void TReportCSVWriter::EndSample(TSample& sample) {}

void TReportCSVWriter::WriteTarget(TTarget& target, bool first) {
    // Later rows repeat the name, without the dilution note, so every line names its sample. The
    // first row reuses what BeginSample collected.
    if (!first && target.sample != nullptr) columns[0] << SpreadsheetText(WStringToUtf8(target.sample->name));
    columns[1] << WStringToUtf8(target.GetStdTarget().name);
    columns[2] << WStringToUtf8(target.GetLevelSymbol());
    columns[3] << ReportProportionText(*this, target);
    columns[4] << ReportCtText(*this, target);
    // first is false because BeginSample has already put the IAC warning in column 5.
    columns[5] << ReportQualityText(*this, target, false);
    WriteRecord();
}

// Nothing to write: BeginSample wrote the record when rows was 0.
void TReportCSVWriter::WriteNoTargets(TSample& sample) {}

// Kind 2 makes the shared cell texts use " " and ">". A tab inside a value becomes a blank.
TReportTextWriter::TReportTextWriter(const TReport& report) : TReportCSVWriter(report, 2, "\t", " ") {}

TReportTextWriter::~TReportTextWriter() = default;
