#pragma once
// Script commands on report templates and reports.
#include "core/base/xconfig.h"

class TXProgressIndicator;

// "name", "type" (html/HTML, excel/Excel, text/Text) required; each option
// key that is present sets its option, whatever its value. The template is
// listed once it is stored.
void add_report_cmd(TCmdArgs& args, TXProgressIndicator* progress);
// "name" required: the first template of that name.
void del_report_cmd(TCmdArgs& args, TXProgressIndicator* progress);
// "path", "template", "run" required: the report of every sample of the
// first run of that name, with the first template of that name.
void report_cmd(TCmdArgs& args, TXProgressIndicator* progress);
