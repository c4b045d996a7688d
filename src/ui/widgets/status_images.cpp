// The status image lists and the icon of each run, sample and target status.
#include "ui/widgets/status_images.h"

#include <stdexcept>

#include "core/runs/run.h"
#include "core/runs/sample.h"
#include "core/runs/target.h"
#include "ui/widgets/image_list.h"

TImageList* GetStatusImageList(int size)
{
    TImageLists& lists = ApplicationImageLists();
    switch (size) {
    case 16: return lists.statusImages16;
    case 24: return lists.statusImages24;
    case 48: return lists.statusImages48;
    default: throw std::out_of_range("Invalid icon size");
    }
}

int RunStatusToImageIndex(int run_status)
{
    // IAC failure of the PCR or the extraction negative control.
    return run_status == 0 || run_status == 2 ? 5 : -1;
}

int SampleStatusToImageIndex(int sample_status)
{
    return sample_status == 0 ? 6 : -1;
}

int TargetStatusToImageIndex(int result_index)
{
    static const int map[18] = {
        17, 18,              // -, +/-
        14, 15, 16, 15, 16,  // +: plain, warning far, near, extraction far, near
        8, 9, 10, 9, 10,     // ++
        11, 12, 13, 12, 13,  // +++
        7,                   // +++ with a Ct below 12
    };
    if (result_index < 0 || result_index >= 18) return -1;
    return map[result_index];
}

int RunStatusImageIndex(const TRun& run)
{
    return RunStatusToImageIndex(run.GetStatus());
}

int SampleStatusImageIndex(const TSample& sample)
{
    return SampleStatusToImageIndex(sample.GetStatus());
}

int TargetStatusImageIndex(const TTarget& target)
{
    return TargetStatusToImageIndex(target.GetResultIndex());
}
