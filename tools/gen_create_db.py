#!/usr/bin/env python3
"""Writes resources/create_db.sql, the script that creates a new database:
the schema, the schema version, the indexes and the standard data (instrument
models, kits, standard instruments, standard targets and target mappings).

Usage: tools/gen_create_db.py [output path]
(default: resources/create_db.sql next to this script's folder)

The output is 7-bit ASCII with CR LF line ends, one whole statement per line.
Numbers are kept as text so that they appear exactly as written below.
"""

import os
import sys

SCHEMA_VERSION = "1.60"

# (table, column definitions) in creation order.
TABLES = [
    ("SBENCH_VERSION", ["version TEXT"]),
    ("STD_TGT", ["id INTEGER PRIMARY KEY", "name TEXT", "desc TEXT", "short_name TEXT",
                 "color TEXT", "level_PPP REAL", "level_PP REAL", "level_P REAL",
                 "level_neg REAL", "slope REAL", "intercept REAL"]),
    ("STD_MODEL", ["id INTEGER PRIMARY KEY", "name TEXT", "desc TEXT", "dfm TEXT",
                   "sfm TEXT", "pri INTEGER", "comment TEXT"]),
    ("STD_KIT", ["id INTEGER PRIMARY KEY", "name TEXT", "short_name TEXT", "kit_type TEXT",
                 "active INTEGER DEFAULT 1"]),
    ("STD_INSTR", ["id INTEGER PRIMARY KEY", "model_id INTEGER", "kit_id INTEGER",
                   "layout TEXT", "active INTEGER DEFAULT 1"]),
    ("TGT_MAPPING", ["id INTEGER PRIMARY KEY AUTOINCREMENT", "std_instr_rowid INTEGER",
                     "std_tgt_rowid INTEGER", "well INTEGER", "channel TEXT",
                     "cal_threshold_lvl REAL"]),
    ("INSTRUMENT", ["id INTEGER PRIMARY KEY AUTOINCREMENT", "std_instr_rowid INTEGER",
                    "name TEXT", "cal_date INTEGER", "cal_comments TEXT",
                    "qc_date_ref INTEGER DEFAULT -1"]),
    ("CALIBRATION", ["id INTEGER PRIMARY KEY AUTOINCREMENT", "instr_rowid INTEGER",
                     "std_tgt_rowid INTEGER", "threshold REAL"]),
    ("RUN", ["id INTEGER PRIMARY KEY AUTOINCREMENT", "instr_rowid INTEGER", "name TEXT",
             "run_date INTEGER", "calibration INTEGER", "flags INTEGER",
             "xblank_sample_rowid INTEGER DEFAULT -1"]),
    ("SAMPLE", ["id INTEGER PRIMARY KEY AUTOINCREMENT", "run_rowid INTEGER", "name TEXT",
                "plate_sample_no INTEGER", "flags INTEGER", "dilution REAL DEFAULT 1.0"]),
    ("TARGET", ["id INTEGER PRIMARY KEY AUTOINCREMENT", "sample_rowid INTEGER",
                "std_tgt_rowid INTEGER", "ct REAL", "threshold REAL", "proportion REAL",
                "flags INTEGER"]),
    ("TARGET_DATA", ["sample_rowid INTEGER", "std_tgt_rowid INTEGER", "value REAL"]),
    ("REPORT", ["id INTEGER PRIMARY KEY AUTOINCREMENT", "name TEXT", "type INTEGER",
                "flags INTEGER"]),
    ("QC_RUN", ["id INTEGER PRIMARY KEY AUTOINCREMENT", "instr_rowid INTEGER",
                "is_reference INTEGER DEFAULT 0", "qc_date INTEGER", "qc_filename TEXT",
                "qc_warnings TEXT"]),
    ("QC_DATA", ["qc_rowid INTEGER", "datapoint_id INTEGER", "value REAL",
                 "PRIMARY KEY (qc_rowid, datapoint_id)"]),
]

INDEXES = [
    "CREATE INDEX IDX_TARGET_BY_SAMPLE_ROWID ON TARGET(sample_rowid);",
    "CREATE INDEX IDX_TARGET_DATA_BY_SAMPLE_ROWID ON TARGET_DATA(sample_rowid);",
]

# Values: str is an SQL text literal, Num is a number written as given.


class Num(str):
    """A numeric value, written into the SQL unquoted and exactly as given."""


def N(text):
    return Num(str(text))


MODEL_COLUMNS = ["id", "name", "desc", "dfm", "sfm", "pri", "comment"]
MODELS = [
    [N(0), "ZKT4100 v1.4", "Zektor 4100 Fast Real-Time PCR System",
     "Comma-separated file|*.csv", "Text file|*.txt", N(100),
     "Please consult manual page 19 for instructions"],
    [N(2), "Chromo4", "Bio-Rad Chromo4 Real-Time PCR Detection System",
     "Comma-separated file|*.csv", "Plate description file|*.plate", N(0),
     "Please consult manual page 16 for instructions"],
    [N(1), "Mx3005P", "Stratagene Mx3005P QPCR System", "Text file|*.txt", "", N(200),
     "For Mx3005P instrument, please always supply the plate description file; "
     "without it the run might be not valid"],
    [N(3), "ZKT4100/4100 Fast", "Zektor 4100/4100 Fast Real-Time PCR System (xls)",
     "Microsoft Excel file|*.xls", "", N(500),
     "Please consult manual page 19 for instructions"],
    [N(4), "Mx3000P", "Stratagene Mx3000P QPCR System", "Text file|*.txt", "", N(300),
     "For Mx3000P instrument, please always supply the plate description file; "
     "without it the run might be not valid"],
    [N(5), "Orbitrak5", "Zektor Orbitrak5 Real-Time PCR System",
     "Microsoft Excel file|*.xls", "", N(1000),
     "Please consult manual page 19 for instructions"],
]

KIT_COLUMNS = ["id", "name", "short_name", "kit_type", "active"]
KITS = [
    [N(0), "Plenar-12", "plenar12", "plenar", N(1)],
    [N(2), "Plenar-16", "plenar16", "plenar", N(1)],
    [N(1), "Cardo-3", "cardo3", "cardo", N(1)],
    [N(3), "Cardo-4.1", "cardo41", "cardo", N(0)],
    [N(4), "Cardo-4.2", "cardo42", "cardo", N(1)],
    [N(5), "Mollicute-8", "mollicute", "cardo", N(1)],
    [N(6), "Cardo-4.3", "cardo43", "cardo", N(0)],
    [N(7), "Cardo-4.4", "cardo44", "cardo", N(0)],
]

P01 = "R08C12P01NA1ScWr"
P02 = "R08C12P02NA1ScWr"
P04 = "R08C12P04NA1ScWr"

INSTR_COLUMNS = ["id", "model_id", "kit_id", "layout", "active"]
# (id, model_id, kit_id, layout, active)
INSTRUMENTS = [
    (1, 0, 0, P04, 0),
    (2, 2, 0, P04, 0),
    (3, 1, 0, P04, 1),
    (4, 1, 1, P01, 1),
    (5, 1, 2, P04, 1),
    (6, 1, 3, P01, 0),
    (7, 1, 4, P01, 1),
    (8, 3, 5, P02, 1),
    (9, 4, 0, P04, 1),
    (10, 4, 1, P01, 1),
    (11, 3, 4, P01, 1),
    (12, 3, 2, P04, 1),
    (13, 3, 1, P01, 1),
    (14, 3, 0, P04, 1),
    (15, 1, 5, P02, 1),
    (16, 1, 6, P01, 1),
    (17, 1, 7, P01, 0),
    (18, 3, 6, P01, 1),
    (19, 3, 7, P01, 1),
    (20, 5, 0, P04, 1),
    (21, 5, 1, P01, 1),
    (22, 5, 2, P04, 1),
    (23, 5, 4, P01, 1),
    (24, 5, 5, P02, 1),
]

TGT_COLUMNS = ["id", "name", "desc", "short_name", "color", "level_PPP", "level_PP",
               "level_P", "level_neg", "slope", "intercept"]
# (id, name, desc, short_name, color, level_PPP, level_PP, level_P, level_neg, slope,
#  intercept); the numbers are text so that they are written exactly as here.
TARGETS = [
    (1, "Staph. aureus", "Staphylococcus aureus", "Staph. aureus", "009494",
     "125955.2", "1998.4", "16", "0", "-3.3398", "41.0236"),
    (2, "Enterococcus sp. (including faecalis and faecium)",
     "Enterococcus faecalis and/or faecium", "Enterococcus faecalis and/or faecium",
     "000000", "1158599.8", "72417.9", "143.7", "0", "-3.3303", "44.189"),
    (3, "C. bovis", "Corynebacterium bovis", "C. bovis", "0000FF",
     "853248.7", "5795.2", "3.3", "0", "-2.7721", "38.4317"),
    (4, "Beta-lactamase gene", "Beta-lactamase gene", "Beta-l", "FF00FF",
     "6383.8", "218.3", "3.8", "2.7", "-3.4173", "37.9931"),
    (5, "E. coli", "Escherichia coli", "E. coli", "401D87",
     "185755.7", "218", "28.9", "0", "-3.4158", "41.9876"),
    (6, "Str. dysgalactiae", "Streptococcus dysgalactiae", "Str. dysgalactiae", "800000",
     "483015.5", "2133.5", "18.7", "0", "-3.4015", "41.3238"),
    (7, "Staphylococcus sp.", "Staphylococcus sp.", "Staphylococcus sp. ", "00A000",
     "729457.7", "6726.8", "905.4", "236.2", "-3.4444", "44.1845"),
    (8, "Str. agalactiae", "Streptococcus agalactiae", "Str. agalactiae", "000080",
     "13701.3", "52.2", "1.6", "0", "-3.33114", "37.6885"),
    (9, "Str. uberis", "Streptococcus uberis", "Str. uberis", "FF0000",
     "500000", "500", "1.7", "0", "-3.7311", "37.856"),
    (10, "Klebsiella sp. (including oxytoca and pneumonia)",
     "Klebsiella sp. (including oxytoca and pneumonia)",
     "Klebsiella sp. (including oxytoca and pneumonia)", "FF9900",
     "933944.5", "8496.9", "452.1", "0", "-3.9244", "47.4201"),
    (11, "S. marcescens", "Serratia marcescens", "S. marcescens", "BD644C",
     "500000", "500", "40", "0", "-3.297", "42.285"),
    (12, "T. pyogenes and P. indolicus", "Trueperella  pyogenes and/or Peptococcus indolicus",
     "T. pyogenes and/or P. indolicus", "808080",
     "112549.6", "2079.9", "19.9", "0", "-3.4674", "41.5048"),
    (13, "IAC1", "Internal amplification control in well 1", "IAC1", "FF0000",
     "20", "30", "33", "0", "0", "0"),
    (14, "IAC2", "Internal amplification control in well 2", "IAC2", "00A000",
     "20", "26", "29", "0", "0", "0"),
    (15, "IAC3", "Internal amplification control in well 3", "IAC3", "800080",
     "20", "23", "26", "0", "0", "0"),
    (16, "IAC4", "Internal amplification control in well 4", "IAC4", "0000FF",
     "16", "19", "22", "0", "0", "0"),
    (17, "IAC", "Internal amplification control", "IAC", "FF0000",
     "20", "30", "33", "0", "0", "0"),
    (18, "M. bovis", "Mycobacterium bovis", "M. bovis", "0000FF",
     "354997.2", "356.2", "11.2", "0", "-3.335", "40.5"),
    (19, "Mycoplasma sp.", "Mycoplasma sp.", "My.sp", "FF00FF",
     "500000", "500", "2.8", "0", "-3.34125", "38.5025"),
    (20, "Yeasts", "Yeasts", "Yeast", "401D87",
     "500000", "500", "0.14", "0", "-3.4355", "34.11"),
    (21, "Prototheca sp.", "Prototheca sp.", "Proto", "800000",
     "500000", "500", "10.7", "0", "-3.3336", "40.428"),
    (22, "M. alkalescens", "Mycoplasma alkalescens", "M.alk", "000000",
     "500000", "500", "25.1", "0", "-3.732", "42.221"),
    (23, "M. californicum", "Mycoplasma californicum", "M.cal", "00A000",
     "500000", "500", "66.2", "0", "-3.396", "43.185"),
    (24, "M. bovigenitalium", "Mycoplasma bovigenitalium", "M.bg", "FF9900",
     "500000", "500", "52.8", "0", "-3.574", "43.157"),
    (25, "M. canadense", "Mycoplasma canadense", "M.can", "401D87",
     "500000", "500", "44.8", "0", "-3.563", "42.884"),
]

# Detector names of the standard instruments that do not use dye channels.
DETECTOR_CHANNEL = {
    1: "S.aur", 2: "Enter", 3: "C.bov", 4: "blaZ", 5: "E.col", 6: "S.dys", 7: "Staph",
    8: "S.aga", 9: "S.ube", 10: "Klebs", 11: "S.mar", 12: "py/in",
    13: "IAC", 14: "IAC", 15: "IAC", 16: "IAC", 17: "IAC",
    18: "M.bov", 19: "My.sp", 20: "Yeast", 21: "Proto", 22: "M.alk", 23: "M.cal",
    24: "M.bg", 25: "M.can",
}

# Rows of each kit as (target, well), in insertion order.
KIT_ROWS = {
    "Plenar-12": [(1, 1), (2, 1), (3, 1), (4, 2), (5, 2), (6, 2), (7, 3), (8, 3), (9, 3),
                  (10, 4), (11, 4), (12, 4), (13, 1), (14, 2), (15, 3), (16, 4)],
    "Cardo-3": [(8, 1), (17, 1), (18, 1), (1, 1)],
    "Plenar-16": [(3, 1), (18, 1), (2, 1), (1, 1), (6, 2), (19, 2), (5, 2), (4, 2),
                  (9, 3), (21, 3), (8, 3), (7, 3), (12, 4), (20, 4), (11, 4), (10, 4),
                  (13, 1), (14, 2), (15, 3), (16, 4)],
    "Cardo-4.1": [(8, 1), (17, 1), (18, 1), (1, 1), (4, 1)],
    "Cardo-4.2": [(9, 1), (17, 1), (18, 1), (1, 1), (8, 1)],
    "Mollicute-8": [(8, 1), (19, 1), (1, 1), (18, 1), (13, 1), (25, 2), (22, 2), (24, 2),
                    (23, 2), (14, 2)],
    "Cardo-4.3": [(1, 1), (8, 1), (18, 1), (21, 1), (17, 1)],
    "Cardo-4.4": [(1, 1), (6, 1), (8, 1), (9, 1), (17, 1)],
}

# Standard instruments 3 to 24 by kit.
KIT_INSTRUMENTS = {
    "Plenar-12": [3, 9, 14, 20],
    "Cardo-3": [4, 10, 13, 21],
    "Plenar-16": [5, 12, 22],
    "Cardo-4.1": [6],
    "Cardo-4.2": [7, 11, 23],
    "Mollicute-8": [8, 15, 24],
    "Cardo-4.3": [16, 18],
    "Cardo-4.4": [17, 19],
}

# Target 7 takes the lower calibration threshold level on these standard instruments.
LOW_THRESHOLD_TARGET = 7
LOW_THRESHOLD_INSTRUMENTS = {1, 12, 14, 20, 22}

MAPPING_COLUMNS = ["std_instr_rowid", "std_tgt_rowid", "well", "channel",
                   "cal_threshold_lvl"]


def dye_rows(iac_channel):
    """Rows of the standard instruments that read dye channels."""
    dyes = {1: "FAM", 2: "VIC", 0: "CY5"}
    rows = [(t, (t - 1) // 3 + 1, dyes[t % 3]) for t in range(1, 13)]
    rows += [(t, t - 12, iac_channel) for t in range(13, 17)]
    return rows


def mapping_rows():
    by_instrument = {1: dye_rows("TEXAS RED"), 2: dye_rows("TXR")}
    for kit, instruments in KIT_INSTRUMENTS.items():
        for instrument in instruments:
            by_instrument[instrument] = [(t, w, DETECTOR_CHANNEL[t])
                                         for t, w in KIT_ROWS[kit]]
    rows = []
    for instrument in sorted(by_instrument):
        for target, well, channel in by_instrument[instrument]:
            low = (target == LOW_THRESHOLD_TARGET
                   and instrument in LOW_THRESHOLD_INSTRUMENTS)
            rows.append([N(instrument), N(target), N(well), channel,
                         N("0.05" if low else "0.07")])
    return rows


def sql_value(value):
    if isinstance(value, Num):
        return str(value)
    return "'" + value.replace("'", "''") + "'"


def insert(table, columns, values):
    return "INSERT INTO %s (%s) VALUES (%s);" % (
        table, ", ".join(columns), ", ".join(sql_value(v) for v in values))


def section(name, statements):
    return ["#", "#Section generated from '%s' worksheet" % name, "#"] + statements + [""]


def build_lines():
    for rows, expected in ((MODELS, 6), (KITS, 8), (INSTRUMENTS, 24), (TARGETS, 25)):
        assert len(rows) == expected
    mappings = mapping_rows()
    assert len(mappings) == 242, len(mappings)

    lines = ["#This file is automatically generated, please do not edit manually"]
    lines += section("Tables", ["CREATE TABLE %s (%s);" % (t, ", ".join(c))
                                for t, c in TABLES])
    lines += section("Misc_inserts",
                     ["INSERT INTO  SBENCH_VERSION (version) VALUES ('%s');"
                      % SCHEMA_VERSION] + INDEXES)
    lines += section("STD_MODEL", [insert("STD_MODEL", MODEL_COLUMNS, r) for r in MODELS])
    lines += section("STD_KIT", [insert("STD_KIT", KIT_COLUMNS, r) for r in KITS])
    lines += section("STD_INSTR", [
        insert("STD_INSTR", INSTR_COLUMNS, [N(i), N(m), N(k), layout, N(a)])
        for i, m, k, layout, a in INSTRUMENTS])
    lines += section("STD_TGT", [
        insert("STD_TGT", TGT_COLUMNS,
               [N(r[0]), r[1], r[2], r[3], r[4]] + [N(x) for x in r[5:]])
        for r in TARGETS])
    lines += section("TGT_MAPPING", [insert("TGT_MAPPING", MAPPING_COLUMNS, r)
                                     for r in mappings])
    return lines[:-1]  # no empty line after the last section


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    out = argv[1] if len(argv) > 1 else os.path.join(here, "..", "resources", "create_db.sql")
    text = "\r\n".join(build_lines()) + "\r\n"
    data = text.encode("ascii")  # fails on any non-ASCII character
    with open(out, "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
