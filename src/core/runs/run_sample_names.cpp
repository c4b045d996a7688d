// Runs: naming the samples from a sample-names file, through the run's
// reader, and from the names of their wells.
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base/progress.h"
#include "core/readers/text_file.h"
#include "core/runs/run.h"

bool TRun::ApplySampleNamesFile(const std::wstring& path, std::wstringstream& warnings,
                                TXProgressIndicator* progress) {
    const TPlateLayout& layout = *instrument->std_instrument->layout;
    std::vector<std::wstring> names_by_well(static_cast<std::size_t>(layout.GetWellCount()));

    // A reader whose data file carries the names kept them while it read
    // that file, and hands them back without reading the file again. A file
    // that can be read only once (a pipe, a named pipe, a device) is
    // therefore not opened again: a named pipe's writer has gone, and its
    // second opening would wait for ever or find nothing. A file on a disk
    // is opened as any names file is.
    if (DataFileHasSampleNames() && IsReadOnceFile(path)) {
        if (progress != nullptr) progress->SetStep(L"Reading sample file", 1, 2);
        if (id != InvalidRowId) {
            // A stored run no longer holds the names read with its data.
            warnings << L"The sample names of " << path
                     << L" were not read: it can be read only once (a pipe), and the names read with the data "
                        L"are no longer held\n";
        } else {
            TTextBytesReader nothing{std::string()};
            ReadSampleNames(nothing, 0, progress, names_by_well, warnings);
        }
        if (progress != nullptr) progress->SetStep(L"Appying sample names", 2, 2);
        ApplySampleNames(names_by_well, warnings);
        return warnings.str().empty();
    }

    std::unique_ptr<TTextFileReader> stream;
    try {
        stream = std::make_unique<TTextFileReader>(path);
    } catch (const TTextFileOpenError& error) {
        // The path, then why it could not be opened, on a line of its own.
        warnings << L"Cannot open sample names file " << path << L"\nReason: " << error.reason << L"\n";
    }
    if (progress != nullptr) progress->SetStep(L"Reading sample file", 1, 2);
    // An empty file, or one that did not open, is not given to the reader.
    // Whether a file is empty is found by reading it, since a pipe's size
    // says nothing; its length is then 0, and progress shows no fraction.
    // A file whose reading fails (a pipe that gives far more than any names
    // file) names no sample: no names of its first part are used, and the
    // warnings of that part give way to the reason.
    const std::wstring told_before = warnings.str();
    try {
        if (stream && !stream->Empty())
            ReadSampleNames(*stream, stream->Size(), progress, names_by_well, warnings);
    } catch (const TTextFileReadError& error) {
        names_by_well.assign(names_by_well.size(), std::wstring());
        warnings.str(told_before);
        warnings.clear();
        warnings.seekp(0, std::ios_base::end);
        warnings << L"Cannot read sample names file " << path << L"\nReason: " << error.reason << L"\n";
    }
    if (progress != nullptr) progress->SetStep(L"Appying sample names", 2, 2);
    ApplySampleNames(names_by_well, warnings);
    return warnings.str().empty();
}

bool TRun::ApplySampleNames(const std::vector<std::wstring>& names_by_well,
                            std::wstringstream& warnings) {
    const TPlateLayout& layout = *instrument->std_instrument->layout;
    bool warned = false;
    std::vector<std::wstring> names;
    for (const PTSample& sample : samples) {
        names.clear();
        const int last = layout.SampleLastWell(sample->plate_sample_no);
        for (int well = layout.SampleFirstWell(sample->plate_sample_no); well <= last; ++well) {
            // A names list shorter than the plate gives no name for the
            // wells beyond it.
            const std::size_t index = static_cast<std::size_t>(well - 1);
            names.push_back(index < names_by_well.size() ? names_by_well[index] : std::wstring());
        }
        if (!MatchSampleName(*sample, names)) {
            warnings << L"Sample " << sample->name << L"(" << sample->GetWellsText()
                     << L") - possibly incorrect name\n";
            warned = true;
        }
    }
    return warned;
}

bool MatchSampleName(TSample& sample, const std::vector<std::wstring>& names) {
    if (names.empty()) {
        sample.name = sample.GetWellsText();
        return false;
    }
    const std::wstring* shortest = &names.front();
    const std::wstring* longest = &names.front();
    for (const std::wstring& name : names) {
        if (name.size() > longest->size()) longest = &name;
        if (name.size() < shortest->size()) shortest = &name;
    }
    if (*shortest == *longest && !shortest->empty()) {
        sample.name = *shortest;
        return true;
    }
    if (shortest->empty()) {
        sample.name = longest->empty() ? sample.GetWellsText() : *longest;
        return false;
    }
    sample.name = *shortest;
    for (const std::wstring& name : names) {
        if (name.find(*shortest) == std::wstring::npos) return false;
    }
    return true;
}
