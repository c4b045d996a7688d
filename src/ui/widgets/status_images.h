#pragma once
// The status image lists and the icon indices of run, sample and target
// status within them.
class TImageList;
class TRun;
class TSample;
class TTarget;

// statusImages16, statusImages24 or statusImages48 of the application's image
// lists (image_list.h); std::out_of_range "Invalid icon size" for any other size.
TImageList* GetStatusImageList(int size);

// Indices into the status image lists; -1 means no icon.
int RunStatusToImageIndex(int run_status);
int SampleStatusToImageIndex(int sample_status);
int TargetStatusToImageIndex(int result_index);
int RunStatusImageIndex(const TRun& run);
int SampleStatusImageIndex(const TSample& sample);
int TargetStatusImageIndex(const TTarget& target);
