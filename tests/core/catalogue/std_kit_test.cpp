// Standard kits and instrument models: the name tables, loading, and the
// names they register in the dictionary.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "core/base/name_dictionary.h"
#include "core/catalogue/std_kit.h"
#include "core/support/db_fixture.h"

namespace {

class StdKitTest : public DatabaseTest {
protected:
    // The dictionary is process-wide, and the model aliases are registered
    // once per process: each test leaves it as it found it.
    void SetUp() override
    {
        DatabaseTest::SetUp();
        // NameDictionary is a process-wide map: each test saves a copy here and restores it in
        // TearDown, so names a load registers do not leak into the next test.
        saved_dictionary = NameDictionary;
    }
    void TearDown() override
    {
        NameDictionary = saved_dictionary;
        DatabaseTest::TearDown();
    }
    TStringStringMap saved_dictionary;
    // An open database with empty STD_KIT and STD_MODEL tables.
    void OpenCatalogue()
    {
        // Opens a test database and creates both tables empty, for tests that insert their own
        // rows.
        Db()->Open(WPath("kits.db"));
        Db()->Execute("CREATE TABLE STD_KIT (id INTEGER PRIMARY KEY, name TEXT, short_name TEXT, "
                      "kit_type TEXT, active INTEGER DEFAULT 1)");
        Db()->Execute("CREATE TABLE STD_MODEL (id INTEGER PRIMARY KEY, name TEXT, desc TEXT, dfm "
                      "TEXT, sfm TEXT, pri INTEGER, comment TEXT)");
    }
    void AddKit(int id, const std::string& name, const std::string& short_name,
                const std::string& type = "cardo", const std::string& active = "1")
    {
        // Values are spliced into the SQL text; `active` is inserted unquoted, so it must be valid
        // SQL such as 1 or NULL.
        Db()->Execute("INSERT INTO STD_KIT VALUES (" + std::to_string(id) + ", '" + name + "', '" +
                      short_name + "', '" + type + "', " + active + ")");
    }
    void AddModel(int id, const std::string& name, const std::string& sfm = "")
    {
        // pri is 10 times the id, and dfm is always "Text file|*.txt", which the load tests check
        // below.
        Db()->Execute("INSERT INTO STD_MODEL VALUES (" + std::to_string(id) + ", '" + name +
                      "', 'desc', 'Text file|*.txt', '" + sfm + "', " + std::to_string(10 * id) +
                      ", 'note')");
    }
};

}  // namespace

TEST(StdKitNames, KitTypeFromText)
{
    const struct {
        std::wstring text;
        TKitType type;
    } cases[] = {{L"plenar", ktPlenar}, {L"Plenar", ktCardo}, {L"plenar ", ktCardo},
                 {L"", ktCardo},        {L"cardo", ktCardo}};
    for (const auto& c : cases) {
        TStdKit kit(0, L"k", L"k", 1);
        // Starts from a value that no case expects, so every check proves the call wrote the
        // field.
        kit.kit_type = static_cast<TKitType>(7);
        KitTypeFromString(kit, c.text);
        EXPECT_EQ(kit.kit_type, c.type) << std::string(c.text.begin(), c.text.end());
    }
}

TEST(StdKitNames, KitAndModelFromTheirTables)
{
    TStdKit kit(0, L"k", L"k", 1);
    // Each short name maps to its index in this list, "invalid" included, which maps to 8.
    const std::wstring shorts[] = {L"plenar12", L"cardo3",    L"plenar16", L"cardo41", L"cardo42",
                                   L"mollicute", L"cardo43", L"cardo44",  L"invalid"};
    for (int i = 0; i < 9; ++i) {
        KitFromShortName(kit, shorts[i]);
        EXPECT_EQ(kit.kit, i);
    }
    // Sets a known value first, so the checks below show that a refused name leaves the kit
    // unchanged.
    KitFromShortName(kit, L"cardo3");
    for (const std::wstring bad : {L"Plenar12", L"plenar12 ", L"", L"Cardo-3"}) {
        EXPECT_EQ(ErrorOf([&] { KitFromShortName(kit, bad); }), "Invalid kit short name!");
        EXPECT_EQ(kit.kit, kitCardo3);
    }

    TStdInstrumentModel model(0, 0, L"m", L"", L"", L"", L"");
    const std::wstring names[] = {L"ZKT4100 v1.4", L"Mx3005P",   L"Chromo4", L"ZKT4100/4100 Fast",
                                  L"Mx3000P",      L"Orbitrak5", L"INVALID INSTRUMENT TYPE NAME"};
    for (int i = 0; i < 7; ++i) {
        ModelFromShortName(model, names[i]);
        EXPECT_EQ(model.model, i);
    }
    // Aliases are known to the dictionary only.
    for (const std::wstring bad : {L"ZKT4100 v2", L"Orbi5", L"mx3005p", L"Mx3005P "}) {
        EXPECT_EQ(ErrorOf([&] { ModelFromShortName(model, bad); }), "Invalid model short name!");
        EXPECT_EQ(model.model, imInvalid);
    }
}

TEST_F(StdKitTest, ShippedCatalogueFillsListsAndDictionary)
{
    OpenStandardDatabase();
    const PTStdKit& plenar = Db()->std_kits[0];
    EXPECT_EQ(plenar->short_name, L"plenar12");
    EXPECT_EQ(plenar->kit_type, ktPlenar);
    EXPECT_EQ(plenar->active, 1);
    EXPECT_EQ(Db()->std_kits[1]->kit_type, ktCardo);
    EXPECT_EQ(Db()->std_kits[3]->active, 0);

    const PTStdInstrumentModel& mx = Db()->std_instrument_models[1];
    EXPECT_EQ(mx->pri, 200);
    // An empty stored sfm is replaced by the dfm when the catalogue is loaded.
    EXPECT_EQ(mx->sfm, mx->dfm);
    EXPECT_EQ(Db()->std_instrument_models[2]->sfm, L"Plate description file|*.plate");

    // Dictionary look-ups ignore case and surrounding blanks and resolve aliases to the catalogue
    // names, while ModelFromShortName accepts exact names only.
    EXPECT_EQ(DictionaryGet(L"ZKT4100 V2"), L"ZKT4100/4100 Fast");
    EXPECT_EQ(DictionaryGet(L"zkt4100 v2.0.6"), L"ZKT4100/4100 Fast");
    EXPECT_EQ(DictionaryGet(L"ZKT4100 v1"), L"ZKT4100 v1.4");
    EXPECT_EQ(DictionaryGet(L"Mx3000P/Mx3005P"), L"Mx3005P");
    EXPECT_EQ(DictionaryGet(L"PLENAR12"), L"Plenar-12");
    EXPECT_EQ(DictionaryGet(L" plenar-12 "), L"Plenar-12");
    EXPECT_EQ(DictionaryGet(L"Chromo4"), L"Chromo4");
    EXPECT_EQ(DictionaryGet(L"Orbi5"), L"Orbitrak5");
    EXPECT_EQ(DictionaryGet(L"cardo41"), L"Cardo-4.1");
    EXPECT_EQ(ErrorOf([] { DictionaryGet(L"INVALID INSTRUMENT TYPE NAME"); }),
              "Item not found in dictionary");
}

TEST_F(StdKitTest, LoadsInIdOrderAndReplacesTheLists)
{
    OpenCatalogue();
    // Rows are inserted out of id order; the loaded lists come back sorted by id.
    AddKit(1, "Cardo-3", "cardo3");
    AddKit(0, "Plenar-12", "plenar12", "plenar");
    AddModel(1, "Mx3005P", "");
    // A sfm of one blank is kept as it is; only an empty sfm falls back to the dfm.
    AddModel(0, "ZKT4100 v1.4", " ");
    // A second load replaces each list instead of adding to it, so both passes see two entries.
    for (int pass = 0; pass < 2; ++pass) {
        LoadStdKits();
        LoadStdModels();
        ASSERT_EQ(Db()->std_kits.size(), 2u);
        EXPECT_EQ(Db()->std_kits[0]->name, L"Plenar-12");
        EXPECT_EQ(Db()->std_kits[1]->name, L"Cardo-3");
        ASSERT_EQ(Db()->std_instrument_models.size(), 2u);
        EXPECT_EQ(Db()->std_instrument_models[0]->sfm, L" ");
        EXPECT_EQ(Db()->std_instrument_models[1]->sfm, L"Text file|*.txt");
        EXPECT_EQ(Db()->std_instrument_models[1]->comment, L"note");
        EXPECT_EQ(Db()->std_instrument_models[1]->desc, L"desc");
        EXPECT_EQ(Db()->std_instrument_models[1]->pri, 10);
    }
}

TEST_F(StdKitTest, EmptyTablesGiveEmptyListsAndRegisterNothing)
{
    OpenCatalogue();
    LoadStdKits();
    LoadStdModels();
    EXPECT_TRUE(Db()->std_kits.empty());
    EXPECT_TRUE(Db()->std_instrument_models.empty());
    // With no rows, the dictionary is still equal to the copy saved in SetUp.
    EXPECT_EQ(NameDictionary, saved_dictionary);
}

TEST_F(StdKitTest, BadRowsStopTheLoadLeavingListsAndDictionaryAsTheyWere)
{
    OpenCatalogue();
    AddKit(0, "Plenar-12", "plenar12", "plenar");
    AddModel(0, "ZKT4100 v1.4");
    LoadStdKits();
    LoadStdModels();
    // These copies hold the same shared pointers, so the equality checks below show that the very
    // same objects remain.
    const std::vector<PTStdKit> kits = Db()->std_kits;
    const std::vector<PTStdInstrumentModel> models = Db()->std_instrument_models;
    const TStringStringMap dictionary = NameDictionary;

    AddKit(1, "Strange", "Strange");
    AddKit(2, "Cardo-3", "cardo3");
    // The load stops at row 1, before it reaches the valid row 2, and keeps neither row.
    EXPECT_EQ(ErrorOf([] { LoadStdKits(); }),
              "Invalid value in table STD_KIT, column short_name, row id 1: \"Strange\" (Invalid kit "
              "short name!)");
    EXPECT_EQ(Db()->std_kits, kits);
    EXPECT_EQ(NameDictionary, dictionary);

    // Row 1 now has a valid short name but a NULL active flag, which is refused as well.
    Db()->Execute("UPDATE STD_KIT SET short_name='cardo41', active=NULL WHERE id=1");
    EXPECT_EQ(ErrorOf([] { LoadStdKits(); }),
              "Null value not allowed for this type in table STD_KIT, column active, row id 1");
    EXPECT_EQ(Db()->std_kits, kits);
    EXPECT_EQ(NameDictionary, dictionary);

    // "ZKT4100 v2" is only a dictionary alias, so as a model name it is refused.
    AddModel(1, "ZKT4100 v2");
    AddModel(2, "Mx3005P");
    EXPECT_EQ(ErrorOf([] { LoadStdModels(); }),
              "Invalid value in table STD_MODEL, column name, row id 1: \"ZKT4100 v2\" (Invalid model "
              "short name!)");
    EXPECT_EQ(Db()->std_instrument_models, models);
}

TEST_F(StdKitTest, FailedStatementLeavesTheListAlone)
{
    // Loading before the database is open throws with this message.
    EXPECT_EQ(ErrorOf([] { LoadStdKits(); }), "Database is not open!");
    OpenCatalogue();
    AddKit(0, "Plenar-12", "plenar12", "plenar");
    LoadStdKits();
    Db()->Execute("DROP TABLE STD_KIT");
    // With the table dropped, the database layer's own error propagates, and the list loaded
    // earlier keeps its one entry.
    EXPECT_THROW(LoadStdKits(), soci::soci_error);
    EXPECT_EQ(Db()->std_kits.size(), 1u);
}
