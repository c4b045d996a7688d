#pragma once
// Script commands on runs: import, calculate and store one; delete one.
#include "core/base/xconfig.h"

class TXProgressIndicator;

// "instrument", "data_file" required; "names_file", "date", "xblank_sample",
// "name" (default "Run-%03i" of the run count plus one, not checked against
// stored names).
void add_run_cmd(TCmdArgs& args, TXProgressIndicator* progress);
// "name" required: the first run of that name. Refused while another run's
// extraction negative control is a sample of it.
void del_run_cmd(TCmdArgs& args, TXProgressIndicator* progress);
