#pragma once
// Reference Cts of a calibration: which targets of a standard instrument take
// part in a calibration, and the reference-Ct files that supply their Cts.
#include <string>

#include "core/catalogue/std_instrument.h"

// Clears `map`, then gives it one entry of 0.0 for every calibration target
// of `std_instrument` (every mapping that is no internal amplification
// control, and the control whose IAC kind equals the control count). With a
// path, reads the reference Cts of the file into it (LoadCtMapFile).
void LoadCtMap(TStdInstrument* std_instrument, TStdTargetValueMap& map, const std::wstring& path);

// Reads a reference-Ct file: a header line, then lines of comma-separated
// fields "well,channel,Ct[,...]" (empty fields dropped). Lines that name a
// calibration target already in `map` set its Ct; others are ignored. A
// file that cannot be opened throws std::logic_error "Cannot open CT file
// <path>". Faulty lines are skipped and reported together at the end in one
// std::logic_error, one "On line <n>: <error>" line each (the first line
// after the header is line 1).
void LoadCtMapFile(TStdInstrument* std_instrument, TStdTargetValueMap& map, const std::wstring& path);
