// The database object: opening, the cache tables, the statement log, plain
// statements, row helpers and the clean-up at release.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "core/reports/report.h"
#include "core/runs/run.h"
#include "core/db/db_row_reader.h"
#include "core/db/db_session.h"
#include "core/platform/message_pump.h"
#include "core/catalogue/std_instrument.h"
#include "core/support/db_fixture.h"

// Before any Open, each of the four session-bound calls throws with the same "Database is not
// open!" message, while the default file name is answered without a session.
TEST_F(DatabaseTest, ClosedObjectRefusesSessionWork)
{
    EXPECT_EQ(ErrorOf([] { Db()->GetSession(); }), "Database is not open!");
    EXPECT_EQ(ErrorOf([] { Db()->Execute("SELECT 1"); }), "Database is not open!");
    EXPECT_EQ(ErrorOf([] { Db()->GetLastRowId(); }), "Database is not open!");
    EXPECT_EQ(ErrorOf([] { Db()->ClearMemCache(); }), "Database is not open!");
    EXPECT_THROW(Db()->GetSession(), std::logic_error);
    EXPECT_EQ(Db()->GetDefaultFileName(), L"sorbeldb.bin");
    EXPECT_EQ(DefaultDatabaseFileName, L"sorbeldb.bin");
}

// Open creates a missing file; a second Open throws, and neither the other file nor the recorded
// path changes.
TEST_F(DatabaseTest, OpenCreatesMissingFileAndRefusesSecondOpen)
{
    ASSERT_FALSE(std::filesystem::exists(Path("new.db")));
    Db()->Open(WPath("new.db"));
    EXPECT_TRUE(std::filesystem::exists(Path("new.db")));
    EXPECT_EQ(Db()->path, WPath("new.db"));

    // The refusal comes before the other file is created, so the session and path from the first
    // Open are left as they were.
    EXPECT_EQ(ErrorOf([this] { Db()->Open(WPath("other.db")); }), "Database already open!");
    EXPECT_FALSE(std::filesystem::exists(Path("other.db")));
    EXPECT_EQ(Db()->path, WPath("new.db"));

    // The first session stays usable.
    Db()->Execute("CREATE TABLE T (id INTEGER PRIMARY KEY, v TEXT)");
    Db()->Execute("INSERT INTO T (v) VALUES ('a')");
    EXPECT_EQ(QueryInt(Db()->GetSession(), "SELECT COUNT(*) FROM T"), 1);
}

// The last row id follows the most recent insert, not a row count: after ids 1 and then an
// explicit 41, it reads 41, not 2, both here and through the session helper.
TEST_F(DatabaseTest, LastRowIdFollowsInserts)
{
    Db()->Open(WPath("rowid.db"));
    EXPECT_EQ(Db()->GetLastRowId(), 0);
    Db()->Execute("CREATE TABLE T (id INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT)");
    Db()->Execute("INSERT INTO T (v) VALUES ('a')");
    EXPECT_EQ(Db()->GetLastRowId(), 1);
    Db()->Execute("INSERT INTO T (id, v) VALUES (41, 'b')");
    EXPECT_EQ(Db()->GetLastRowId(), 41);
    EXPECT_EQ(GetLastInsertRowId(Db()->GetSession()), 41);
}

// The three cache tables live in the attached in-memory database MEM, which Open sets up;
// ClearMemCache empties them and leaves the file's own tables, here KEEP, untouched.
TEST_F(DatabaseTest, CacheTablesAreCreatedAndCleared)
{
    Db()->Open(WPath("cache.db"));
    soci::session& sql = Db()->GetSession();
    sql << "CREATE TABLE KEEP (v INTEGER)";
    sql << "INSERT INTO KEEP (v) VALUES (7)";
    sql << "INSERT INTO MEM.SAMPLE_ROWIDS_CACHE (orig_rowid) VALUES (5)";
    sql << "INSERT INTO MEM.TARGET_CACHE (sample_rowid, std_tgt_rowid, ct, threshold, flags, "
           "proportion) VALUES (5, 1, 20.5, 0.1, 1, 50.0)";
    sql << "INSERT INTO MEM.TARGET_DATA_CACHE (sample_rowid, std_tgt_rowid, value) VALUES (5, 1, 0.5)";
    EXPECT_EQ(QueryInt(sql, "SELECT COUNT(*) FROM MEM.TARGET_CACHE"), 1);

    Db()->ClearMemCache();
    EXPECT_EQ(QueryInt(sql, "SELECT COUNT(*) FROM MEM.SAMPLE_ROWIDS_CACHE"), 0);
    EXPECT_EQ(QueryInt(sql, "SELECT COUNT(*) FROM MEM.TARGET_CACHE"), 0);
    EXPECT_EQ(QueryInt(sql, "SELECT COUNT(*) FROM MEM.TARGET_DATA_CACHE"), 0);
    EXPECT_EQ(QueryInt(sql, "SELECT COUNT(*) FROM KEEP"), 1);
    // Nothing of the cache lives in the file.
    EXPECT_EQ(QueryInt(sql, "SELECT COUNT(*) FROM main.sqlite_master WHERE name LIKE '%CACHE%'"), 0);
    // Open's statements create exactly two indexes in MEM, and none of the cache objects appear in
    // main.sqlite_master.
    EXPECT_EQ(QueryInt(sql, "SELECT COUNT(*) FROM MEM.sqlite_master WHERE type='index'"), 2);
}

// The plain fixture does not log SQL: neither the ATTACH that Open issues nor the test's own
// statement reaches the log.
TEST_F(DatabaseTest, WithoutLogSqlNoStatementIsLogged)
{
    Db()->Open(WPath("quiet.db"));
    Db()->Execute("CREATE TABLE QUIET (v INTEGER)");
    EXPECT_EQ(Log().find(L"ATTACH"), std::wstring::npos);
    EXPECT_EQ(Log().find(L"QUIET"), std::wstring::npos);
}

// With SQL logging on, Open writes each statement of MemCacheStatements in order, one per line,
// and the log holds nothing else.
TEST_F(LoggedDatabaseTest, LogSqlWritesEveryStatementToTheCurrentLogStream)
{
    Db()->Open(WPath("logged.db"));
    std::wstring expected;
    for (const char* statement : MemCacheStatements)
        expected += std::wstring(statement, statement + std::char_traits<char>::length(statement)) +
                    L"\n";
    EXPECT_EQ(Log(), expected);
    // The 34 characters are exactly the ATTACH line plus its newline, so this checks that the
    // attach is the first statement logged.
    EXPECT_EQ(Log().substr(0, 34), L"ATTACH DATABASE \":memory:\" AS MEM\n");

    // The log's stream changes: the next statements reach the new one, as
    // wide text decoded from UTF-8.
    std::wstringbuf second;
    TXLog::Instance()->SetStream(new logstream(&second));
    // The UTF-8 bytes in the statement must reach the wide stream as the two characters the
    // expectation spells out, not as one character per byte.
    Db()->Execute("SELECT 'Gr\xC3\xBC\xC3\x9F'");
    EXPECT_EQ(second.str(), L"SELECT 'Gr\u00FC\u00DF'\n");
    EXPECT_EQ(Log(), expected);
    // Points the log back at the fixture's buffer so that the fixture's Log() reads the right
    // stream again after this test.
    TXLog::Instance()->SetStream(new logstream(&log_buffer));
}

// A UTF-8 path with accented folder and file names is converted by FromUtf8; the session must name
// the same file on disk, not a re-encoded twin.
TEST_F(DatabaseTest, NonAsciiPathOpensExactlyThatFile)
{
    std::string folder = Path("Pr\xC3\xBC" "fung \xC3\xA9t\xC3\xA9");
    std::filesystem::create_directory(folder);
    std::string file = folder + "/Daten\xC3\xA4.db";
    Db()->Open(FromUtf8(file.c_str()));
    Db()->Execute("CREATE TABLE T (v INTEGER)");
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(std::filesystem::weakly_canonical(GetSessionFileName(Db()->GetSession())),
              std::filesystem::weakly_canonical(file));
    // Only that one file in the folder (journal files come and go).
    int files = 0;
    // Only .db files are counted because journal files may appear and vanish while the session
    // writes.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        files += entry.path().extension() == ".db" ? 1 : 0;
    EXPECT_EQ(files, 1);
}

TEST_F(DatabaseTest, PathWithKeyValueTextOpensExactlyThatFile)
{
    // The connection text of the SQLite back end reads "key=value" pairs; a
    // path of that shape must not open another file.
    // Naively split, "<dir>/a=1 db=<dir>/x/other.db" would name <dir>/x/other.db.
    std::filesystem::create_directories(Path("x"));
    // The key=value text sits inside the path itself; create_directories builds the odd folder so
    // the file can be created there.
    std::string file = Path("a=1 db=") + dir + "/x/other.db";
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    Db()->Open(FromUtf8(file.c_str()));
    Db()->Execute("CREATE TABLE T (v INTEGER)");
    EXPECT_TRUE(std::filesystem::exists(file));
    // Had the connection text been split at the blank, this other file would have been opened
    // instead.
    EXPECT_FALSE(std::filesystem::exists(Path("x/other.db")));
    EXPECT_EQ(std::filesystem::weakly_canonical(GetSessionFileName(Db()->GetSession())),
              std::filesystem::weakly_canonical(file));
}

TEST_F(DatabaseTest, SessionOnAnotherFileThanAskedForIsRefused)
{
    // A quote in such a path ends the quoted value early: the connection
    // would name another file, so the opening is refused.
    std::filesystem::create_directories(Path("x"));
    std::string file = Path("q\" db=") + dir + "/x/o.db";
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::string message;
    try {
        Db()->Open(FromUtf8(file.c_str()));
    } catch (const std::logic_error& error) {
        message = error.what();
    }
    // rfind at position 0 tests that the message starts with this text; anything after it is not
    // fixed by the test.
    EXPECT_EQ(message.rfind("Cannot open database file \"" + file + "\"", 0), 0u) << message;
    // A refused Open leaves the object closed: no session and an empty path.
    EXPECT_FALSE(Db()->session);
    EXPECT_TRUE(Db()->path.empty());

    // A path with an embedded NUL must be refused outright; cut at the NUL it would name a.db,
    // which must not be created.
    std::wstring cut = WPath("a.db") + std::wstring(1, L'\0') + L"b";
    EXPECT_THROW(Db()->Open(cut), std::logic_error);
    EXPECT_FALSE(std::filesystem::exists(Path("a.db")));
}

// A session created directly from a path holding "=" and a double blank opens exactly that file.
TEST_F(DatabaseTest, PathWithEqualsSignAndBlanks)
{
    std::string file = Path("name=value with  blanks.db");
    std::unique_ptr<soci::session> session(CreateSession(FromUtf8(file.c_str())));
    *session << "CREATE TABLE T (v INTEGER)";
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(std::filesystem::weakly_canonical(GetSessionFileName(*session)),
              std::filesystem::weakly_canonical(file));
}

// When the folder does not exist, Open throws and leaves neither a session nor a path behind.
TEST_F(DatabaseTest, UnreachableFileLeavesObjectClosed)
{
    EXPECT_ANY_THROW(Db()->Open(WPath("no/such/folder/x.db")));
    EXPECT_FALSE(Db()->session);
    EXPECT_TRUE(Db()->path.empty());
}

// The test's thread as the windows' thread while it lives, its readers
// pumped: their statements step on another thread.
namespace {
// Installs the process-messages hook for its lifetime and removes it in its destructor, so a test
// can switch to pumped reading for one block only.
struct TPumpedThread {
    TPumpedThread() { SetProcessMessagesHook(&Pump); }
    ~TPumpedThread() { SetProcessMessagesHook(nullptr); }
    // The hook does no work itself.
    static void Pump() {}
    TPumpedRowReads reads;
};
}  // namespace

TEST_F(DatabaseTest, RowReaderReadsByStoredTypeAndNamesTheRowOfARefusedValue)
{
    Db()->Open(WPath("rows.db"));
    soci::session& sql = Db()->GetSession();
    // Columns without a declared type keep every value as it was given.
    sql << "CREATE TABLE V (id INTEGER PRIMARY KEY, v)";
    // Untyped column values: integer, integer text, whole real, comma decimal, fraction, word,
    // beyond 32 bits, NULL, blob, 1e999 (read as infinity), leading blank and exponent text.
    sql << "INSERT INTO V VALUES (1, 42), (2, '-7'), (3, 3.0), (4, '2,5'), (5, 1.5), (6, 'yes'), "
           "(7, 5000000000), (8, NULL), (9, X'0102'), (10, 1e999), (11, ' 42'), (12, '+1e3')";
    // As a script reads, and as the windows' thread reads (off it).
    for (const bool pumped : {false, true}) {
        SCOPED_TRACE(pumped ? "pumped" : "in the script");
        // Held in an optional so that the pumped state lasts only for this pass of the loop.
        std::optional<TPumpedThread> windows;
        if (pumped)
            windows.emplace();
        // The third argument is the table name that appears in each refusal message.
        TDbRowReader rows(sql, "SELECT id, v FROM V ORDER BY id", "V");
        // Rewinds and scans from the first row on each call, so every case reads its row
        // regardless of earlier reads; a missing id throws.
        auto at = [&](int id) {
            rows.Rewind();
            while (rows.Next())
                if (rows.GetInt(0) == id)
                    return;
            throw std::logic_error("no row " + std::to_string(id));
        };
        struct Case {
            int id;
            const char* as_int;     // GetInt: the value or the message
            const char* as_double;  // GetDouble: the value or the message
        };
        // Example: "2,5" is refused by GetInt but read by GetDouble as 2.5; "+1e3" reads as 1000
        // only as a double; 5000000000 is out of int range yet is a valid double.
        const Case cases[] = {
            {1, "42", "42"},
            {2, "-7", "-7"},
            {3, "3", "3"},
            {4, "Invalid value in table V, column v, row id 4: \"2,5\" (not a whole number within "
                "-2147483648 to 2147483647)",
             "2.5"},
            {5, "Invalid value in table V, column v, row id 5: 1.5 (not a whole number)", "1.5"},
            {6, "Invalid value in table V, column v, row id 6: \"yes\" (not a whole number within "
                "-2147483648 to 2147483647)",
             "Invalid value in table V, column v, row id 6: \"yes\" (not a number)"},
            {7, "Invalid value in table V, column v, row id 7: 5000000000 (outside -2147483648 to "
                "2147483647)",
             "5e+09"},
            {8, "Null value not allowed for this type in table V, column v, row id 8",
             "Null value not allowed for this type in table V, column v, row id 8"},
            {9, "Invalid value in table V, column v, row id 9: a blob of 2 bytes (not a number)",
             "Invalid value in table V, column v, row id 9: a blob of 2 bytes (not a number)"},
            {10, "Invalid value in table V, column v, row id 10: inf (not a whole number)",
             "Invalid value in table V, column v, row id 10: inf (not a finite number)"},
            {11, "Invalid value in table V, column v, row id 11: \" 42\" (not a whole number within "
                 "-2147483648 to 2147483647)",
             "Invalid value in table V, column v, row id 11: \" 42\" (not a number)"},
            {12, "Invalid value in table V, column v, row id 12: \"+1e3\" (not a whole number within "
                 "-2147483648 to 2147483647)",
             "1000"},
        };
        // Default ostream formatting keeps six significant digits, so 5000000000 prints as 5e+09
        // and 3.0 as 3.
        auto shown = [](double value) {
            std::ostringstream text;
            text << value;
            return text.str();
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.id);
            at(c.id);
            // Turning a successful read into a thrown value lets one string comparison check both
            // returned values and refusal messages.
            std::string as_int = ErrorOf([&] { throw std::runtime_error(std::to_string(rows.GetInt(1))); });
            EXPECT_EQ(as_int, c.as_int);
            std::string as_double = ErrorOf([&] { throw std::runtime_error(shown(rows.GetDouble(1))); });
            EXPECT_EQ(as_double, c.as_double);
        }
        at(1);
        // With bounds 0 to 41 the value 42 is refused with an "outside" message; bounds 42 to 42
        // accept it, so both limits are inclusive.
        EXPECT_EQ(ErrorOf([&] { rows.GetInt(1, 0, 41); }),
                  "Invalid value in table V, column v, row id 1: 42 (outside 0 to 41)");
        EXPECT_EQ(rows.GetInt(1, 42, 42), 42);
        EXPECT_EQ(rows.GetWString(1), L"42");
        std::int64_t whole = 0;
        at(7);
        // TryGetInt64 accepts the value beyond 32 bits but returns false for the fraction and for
        // NULL instead of throwing.
        EXPECT_TRUE(rows.TryGetInt64(1, whole));
        EXPECT_EQ(whole, 5000000000LL);
        at(5);
        EXPECT_FALSE(rows.TryGetInt64(1, whole));
        at(8);
        EXPECT_FALSE(rows.TryGetInt64(1, whole));
        EXPECT_EQ(ErrorOf([&] { rows.GetWString(1); }),
                  "Null value not allowed for this type in table V, column v, row id 8");

        // A statement SQLite cannot prepare fails as the session would.
        EXPECT_THROW(TDbRowReader(sql, "SELECT v FROM NOWHERE", "NOWHERE"), soci::soci_error);
    }
}

TEST_F(DatabaseTest, RowReaderReadsTextWhole)
{
    Db()->Open(WPath("text.db"));
    soci::session& sql = Db()->GetSession();
    sql << "CREATE TABLE W (t TEXT)";
    // The second value holds embedded NUL characters, and the third is empty.
    sql << "INSERT INTO W VALUES ('Staph. aureus \xC3\xA4\xE2\x82\xAC'), "
           "(CAST(X'41004200C3A4' AS TEXT)), ('')";
    // As a script reads, and as the windows' thread reads (off it).
    for (const bool pumped : {false, true}) {
        SCOPED_TRACE(pumped ? "pumped" : "in the script");
        std::optional<TPumpedThread> windows;
        if (pumped)
            windows.emplace();
        TDbRowReader rows(sql, "SELECT t FROM W ORDER BY rowid", "W", -1);
        rows.SetRowLabel("row of the test");
        ASSERT_TRUE(rows.Next());
        EXPECT_EQ(rows.GetWString(0), L"Staph. aureus \u00E4\u20AC");
        ASSERT_TRUE(rows.Next());
        // The five-character expectation shows that the read takes the stored length rather than
        // stopping at the first NUL.
        EXPECT_EQ(rows.GetWString(0), std::wstring(L"A\0B\0\u00E4", 5));
        EXPECT_EQ(ErrorOf([&] { rows.GetDouble(0); }),
                  "Invalid value in table W, column t, row of the test: \"A B \xC3\xA4\" (not a number)");
        ASSERT_TRUE(rows.Next());
        EXPECT_EQ(rows.GetWString(0), L"");
        EXPECT_FALSE(rows.Next());
    }
}

// Release logs a warning for each listed element still shared elsewhere, in the order reports,
// runs, instruments, standard instruments, kits, models.
TEST_F(DatabaseTest, ReleaseWarnsAboutElementsStillShared)
{
    auto model = std::make_shared<TStdInstrumentModel>(1, 0, L"Mx3005P", L"", L"", L"", L"");
    auto kit = std::make_shared<TStdKit>(3, L"Cardo-4.1", L"cardo41", 0);
    auto std_instrument = std::make_shared<TStdInstrument>(7, nullptr, 1, model, kit);
    auto instrument = std::make_shared<TInstrument>(L"Lab 1", std_instrument);
    auto run = std::make_shared<TRun>(5, L"Run A", -1, -1, 0u, instrument);
    auto free_run = std::make_shared<TRun>(6, L"Run B", -1, -1, 0u, instrument);
    auto parent = std::make_shared<TReport>(1, L"Base", 0, 0ul);
    auto report = std::make_shared<TReport>(2, L"", 0, 0ul);
    report->parent = parent.get();

    Db()->std_kits.push_back(kit);
    Db()->std_instrument_models.push_back(model);
    Db()->std_instruments.push_back(std_instrument);
    Db()->instruments.push_back(instrument);
    Db()->runs.push_back(run);
    Db()->runs.push_back(free_run);
    Db()->reports.push_back(report);
    // Dropping the test's own pointers leaves only the database lists and the object links as
    // owners; free_run then has one owner and gets no warning.
    free_run.reset();
    kit.reset();
    model.reset();
    instrument.reset();
    ClearLog();

    // The weak pointer observes the standard instrument without adding to its use count, so the
    // logged count of 3 is the list, the test's pointer and the held instrument.
    std::weak_ptr<TStdInstrument> watch = std_instrument;
    TXDatabase::Release();

    // The test holds a report (named through its parent), a run and the
    // standard instrument; the held run keeps its instrument alive, which
    // keeps the standard instrument, which keeps its kit and model.
    EXPECT_EQ(Log(), L"Cleaning up...\n"
                     L"Warning: reportsBase has wrong use count - 2 \n"
                     L"Warning: runsRun A has wrong use count - 2 \n"
                     L"Warning: instrumentsLab 1 has wrong use count - 2 \n"
                     L"Warning: std_instrumentsMx3005PCardo-4.1 has wrong use count - 3 \n"
                     L"Warning: std_kitsCardo-4.1 has wrong use count - 2 \n"
                     L"Warning: std_instrument_modelsMx3005P has wrong use count - 2 \n");
    // After Release the test's pointer is the run's only owner, so the database has dropped its
    // reference.
    EXPECT_EQ(run.use_count(), 1);
    EXPECT_EQ(run->name, L"Run A");
    // The standard instrument is still alive because the test holds it.
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(report.use_count(), 1);
}
