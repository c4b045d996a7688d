#pragma once
// Script commands on the user's instruments: add, delete, calibrate, and add
// a quality-control run.
#include "core/base/xconfig.h"

class TXProgressIndicator;

// "name", "type" (model name) required; "kit" (default "plenar12"). The
// instrument is saved first and listed only once it is stored.
void add_instrument_cmd(TCmdArgs& args, TXProgressIndicator* progress);
// "name" required: the first instrument of that name.
void del_instrument_cmd(TCmdArgs& args, TXProgressIndicator* progress);
// "instrument", "data_file" required; "ct_file" selects the routine with
// reference Cts. A calibration that may be unusable is stored after a
// warning line.
void calibrate_cmd(TCmdArgs& args, TXProgressIndicator* progress);
// "instrument", "data_file" required; "date" (text), "reference" (its
// presence makes a reference run). An instrument without quality control
// ends the command after an error line, without the closing line.
void add_iqc(TCmdArgs& args, TXProgressIndicator* progress);
