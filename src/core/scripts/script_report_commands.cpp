/*
 * Turns the add_report, del_report and report script commands into calls on the database
 * singleton's template list and on the report builder. Each command logs a start line, checks its
 * required arguments with HasArgs or HasArg, and does its work inside ScriptCapture. When an
 * argument is missing, the work is skipped but the closing line is still logged. Templates and
 * runs are looked up by name through TXDatabase, and a new template is saved before it joins the
 * in-memory list.
 */
#include "core/scripts/script_report_commands.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/reports/report.h"
#include "core/reports/report_builder.h"
#include "core/runs/run.h"
#include "core/runs/sample.h"
#include "core/scripts/script.h"
#include "core/db/xdatabase.h"
#include "core/base/xlog.h"

namespace {

// The type words of "add_report", exactly and with case.
int ReportTypeFromWord(const std::wstring& word)
{
    // The comparison is exact, so a spelling such as "Html" or "HTML " falls through to the throw.
    if (word == L"html" || word == L"HTML")
        return rtHtml;
    if (word == L"excel" || word == L"Excel")
        return rtExcel;
    if (word == L"text" || word == L"Text")
        return rtText;
    throw std::logic_error("Unknown report type");
}

// The option keys of "add_report", in the order they are tested, with the
// option each sets.
struct TOptionKey {
    const wchar_t* key;
    int option;
};
// add_report_cmd reads only these keys besides name and type, and each key maps to exactly one
// option.
const TOptionKey OptionKeys[] = {
    {L"include_negative_samples", roNegativeSamples},
    {L"include_negative_targets", roNegativeTargets},
    {L"include_plusminus_targets", roBelowCutoffTargets},
    {L"ct_values", roCtValues},
    {L"quality_control", roQualityControls},
    {L"negative_control", roNegativeControls},
    {L"include_blaz", roAlwaysBetaLactamase},
    {L"include_staphsp", roAlwaysStaphSp},
    {L"include_mycoplasma", roAlwaysMycoplasmaSp},
};

}  // namespace

void add_report_cmd(TCmdArgs& args, TXProgressIndicator* /*progress*/)
{
    ScriptLog() << L"*** Command: add_report_cmd\n";
    if (HasArgs(args, {L"name", L"type"})) {
        ScriptCapture([&] {
            // The type is read first, so an unknown word throws before the template exists, and
            // nothing is saved or listed.
            const int type = ReportTypeFromWord(ArgValue(args, L"type"));
            auto report = std::make_shared<TReport>(InvalidRowId, ArgValue(args, L"name"), type, 0ul);
            // A new template sorts targets and samples by name.
            if (report->GetTargetSort() == 13)
                report->SetTargetSort(roSortTargetsByName);
            if (report->GetSampleSort() == 11)
                report->SetSampleSort(roSortSamplesByName);
            // Options count by presence, whatever their value.
            for (const TOptionKey& option : OptionKeys)
                if (HasArg(args, option.key))
                    report->flags.set(option.option);
            ScriptLog() << L"Saving to DB\n";
            // Saving comes before push_back, so a SaveToDb that throws leaves TXDatabase's list
            // without the template.
            report->SaveToDb();
            TXDatabase::Instance()->reports.push_back(report);
        });
    }
    ScriptLog() << L"*** Done: add_template_cmd\n";
}

void del_report_cmd(TCmdArgs& args, TXProgressIndicator* /*progress*/)
{
    ScriptLog() << L"*** Command: del_report_cmd \n";
    if (HasArg(args, L"name")) {
        ScriptCapture([&] {
            const std::wstring name = ArgValue(args, L"name");
            ScriptLog() << L"Deleting report " << name << L"\n";
            TXDatabase* db = TXDatabase::Instance();
            PTReport report = db->GetReportByName(name);
            // RemoveReport gets the raw pointer, while the local PTReport keeps its own reference
            // until the lambda ends.
            db->RemoveReport(report.get());
        });
    }
    ScriptLog() << L"*** Done: del_template_cmd \n";
}

void report_cmd(TCmdArgs& args, TXProgressIndicator* progress)
{
    ScriptLog() << L"*** Command: Report \n";
    if (HasArgs(args, {L"path", L"template", L"run"})) {
        ScriptCapture([&] {
            const std::wstring path = ArgValue(args, L"path");
            const std::wstring template_name = ArgValue(args, L"template");
            const std::wstring run_name = ArgValue(args, L"run");
            ScriptLog() << L"Generating report for run:" << run_name << L" Using template:" << template_name
                        << L" Saving to: " << path << L"\n";
            TXDatabase* db = TXDatabase::Instance();
            PTReport report = db->GetReportByName(template_name);
            PTRun run = db->GetRunByName(run_name);
            // CreateReport takes plain pointers, so the run's samples are borrowed in their stored
            // order; they stay valid because run holds the run until CreateReport returns.
            std::vector<TSample*> samples;
            samples.reserve(run->samples.size());
            for (const PTSample& sample : run->samples)
                samples.push_back(sample.get());
            ScriptLog() << L"Creating report   " << template_name << L"\n";
            // The command's progress indicator is passed on only here; the other two commands
            // ignore theirs.
            CreateReport(*report, path, samples, progress);
        });
    }
    ScriptLog() << L"*** Done: Report \n";
}
