// Run and sample statuses: derived from the flags, with their texts.
#include <stdexcept>
#include <string>

#include "core/runs/run.h"
#include "core/runs/sample.h"

// Texts in the order of the run status values; RunStatusText is the checked way to read an entry.
const std::wstring RunStatusTexts[RunStatusCount] = {
    L"PCR Negative control IAC failure",
    L"PCR Negative control has bacterial DNA detected",
    L"Extraction negative control IAC failure",
    L"Extraction negative control has bacterial DNA detected",
    L"Run has bacterial DNA detected",
    L"Run has no bacterial DNA detected",
    L"Internal error: Invalid status"};

const std::wstring SampleStatusTexts[SampleStatusCount] = {
    L"Sample IAC failure",
    L"Sample has no bacterial targets detected",
    L"Sample has bacterial targets detected",
    L"Sample positive for more than 3 targets",
    L"Internal error: Invalid status"};

const std::wstring& RunStatusText(int index) {
    // An index below zero or at RunStatusCount or above throws std::out_of_range instead of
    // reading outside the array.
    if (index < 0 || index >= RunStatusCount) throw std::out_of_range("Invalid run status");
    return RunStatusTexts[index];
}

const std::wstring& SampleStatusText(int index) {
    if (index < 0 || index >= SampleStatusCount) throw std::out_of_range("Invalid sample status");
    return SampleStatusTexts[index];
}

// The flags are tested in a fixed priority, so the first match hides every later one. For example,
// flags holding both rfExtrNegPositive and rfSamplePositive give rsExtrNegPositive. The run is
// rsNegative only when none of the tested flags is set.
int TRun::GetStatus() const {
    if (flags & rfPcrNegIacFailure) return rsPcrNegIacFailure;
    // The plain positive flag and the "many" flag of the PCR negative control give the same
    // status.
    if (flags & (rfPcrNegPositive | rfPcrNegPositiveMany)) return rsPcrNegPositive;
    if (flags & rfExtrNegIacFailure) return rsExtrNegIacFailure;
    if (flags & (rfExtrNegPositive | rfExtrNegPositiveMany)) return rsExtrNegPositive;
    if (flags & rfSamplePositive) return rsSamplePositive;
    return rsNegative;
}

const std::wstring& TRun::GetStatusText(int status) const {
    // rsOwnStatus is replaced by the status derived from the flags. Any other value is looked up
    // as given, so an out-of-range one throws.
    return RunStatusText(status == rsOwnStatus ? GetStatus() : status);
}

int TSample::GetStatus() const {
    // The IAC failure outranks the positive flags, and sfPositiveMany is tested before sfPositive.
    // So flags 0x0C (both set) give ssPositiveMany.
    if (flags & sfIacFailure) return ssIacFailure;
    if (flags & sfPositiveMany) return ssPositiveMany;
    if (flags & sfPositive) return ssPositive;
    return ssNegative;
}

const std::wstring& TSample::GetStatusText(int status) const {
    // Passing ssOwnStatus (4) yields the sample's derived status, 0 to 3, so the method never
    // returns entry 4 for it.
    return SampleStatusText(status == ssOwnStatus ? GetStatus() : status);
}
