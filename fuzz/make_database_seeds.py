#!/usr/bin/env python3
"""Writes seed database files for database_fuzz into a folder.

Each seed is made by the built-in creation script (resources/create_db.sql,
run line by line as the program runs it: blanks trimmed, empty lines and
lines starting with "#" skipped) and then filled with instruments,
calibrations, runs, samples, target results with 40-value curves and a
report template. Small pages keep the files small, so that the fuzzer's
mutations reach the rows.

    fuzz/make_database_seeds.py <folder>
"""
import os
import sqlite3
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "resources", "create_db.sql")

# Mx3005P / Cardo-3: single-well samples, targets 8, 17, 18 and 1.
STD_INSTRUMENT = 4
TARGETS = [8, 17, 18, 1]


def create(path, page_size):
    if os.path.exists(path):
        os.remove(path)
    db = sqlite3.connect(path, isolation_level=None)
    db.execute("PRAGMA page_size=%d" % page_size)
    db.execute("BEGIN")
    with open(SCRIPT, "rb") as script:
        for raw in script.read().split(b"\n"):
            line = raw.strip()
            if not line or line.startswith(b"#"):
                continue
            db.execute(line.decode("utf-8"))
    db.execute("COMMIT")
    return db


def fill(db, runs, samples_per_run, blanks):
    db.execute("BEGIN")
    instr = []
    for name, cal_date in (("Lab one", 1500000000), ("Lab two", -1)):
        cur = db.execute(
            "INSERT INTO INSTRUMENT (std_instr_rowid, name, cal_date, cal_comments, qc_date_ref) "
            "VALUES (?, ?, ?, 'calibrated', -1)", (STD_INSTRUMENT, name, cal_date))
        instr.append(cur.lastrowid)
    for tgt in TARGETS:
        db.execute("INSERT INTO CALIBRATION (instr_rowid, std_tgt_rowid, threshold) VALUES (?, ?, ?)",
                   (instr[0], tgt, 100.0 + tgt))
    run_ids, sample_ids = [], []
    for r in range(runs):
        cur = db.execute(
            "INSERT INTO RUN (instr_rowid, name, run_date, calibration, flags) VALUES (?, ?, ?, ?, ?)",
            (instr[r % 2], "Run %d" % (r + 1), 1600000000 + r, 1500000000, r))
        run_ids.append(cur.lastrowid)
        ids = []
        for s in range(samples_per_run):
            flags = 0x10 if s == 0 else (0x20 if s == samples_per_run - 1 else 0)
            cur = db.execute(
                "INSERT INTO SAMPLE (run_rowid, name, plate_sample_no, flags, dilution) "
                "VALUES (?, ?, ?, ?, ?)", (run_ids[-1], "S%d" % (s + 1), s + 1, flags, 1.0 + s))
            ids.append(cur.lastrowid)
            for tgt in TARGETS:
                db.execute(
                    "INSERT INTO TARGET (sample_rowid, std_tgt_rowid, ct, threshold, proportion, flags) "
                    "VALUES (?, ?, ?, 0.125, ?, 3)", (ids[-1], tgt, 20.5 + tgt, float(tgt)))
                for cycle in range(40):
                    db.execute("INSERT INTO TARGET_DATA (sample_rowid, std_tgt_rowid, value) "
                               "VALUES (?, ?, ?)", (ids[-1], tgt, ids[-1] * 10.0 + cycle * 0.5))
        sample_ids.append(ids)
    for user, (owner, index) in blanks.items():
        db.execute("UPDATE RUN SET xblank_sample_rowid=? WHERE id=?",
                   (sample_ids[owner][index], run_ids[user]))
    db.execute("INSERT INTO REPORT (name, type, flags) VALUES ('Report', 0, 0)")
    db.execute("COMMIT")


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "database_seeds"
    os.makedirs(folder, exist_ok=True)
    seeds = {
        # The first run owns its extraction negative control, the second
        # shares it, the third has none.
        "shared_blank.db": (3, 3, {0: (0, 2), 1: (0, 2)}),
        # Two runs that use each other's sample.
        "crossed_blanks.db": (2, 2, {0: (1, 1), 1: (0, 1)}),
        # Standard data only.
        "empty.db": (0, 0, {}),
    }
    for name, (runs, samples, blanks) in seeds.items():
        path = os.path.join(folder, name)
        db = create(path, 512)
        fill(db, runs, samples, blanks)
        db.execute("VACUUM")
        db.close()
        print(path, os.path.getsize(path))


if __name__ == "__main__":
    main()
